#include "ModuleManager.h"

#include <memory>
#include <string>
#include <type_traits>

#include "FileStream.h"
#include "Log.h"
#include "ModuleLoading.h"
#include "Paths.h"
#include "PlatformFiles.h"

namespace QOR {
namespace {

// Splits at separator: consecutive separators give empty pieces, a separator at the very end
// gives no empty last piece, and an empty text gives one empty piece.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty()) {
    pieces.emplace_back();
    return pieces;
  }
  size_t at = 0;
  while (at < text.size()) {
    const size_t next = text.find(separator, at);
    if (next == std::string::npos) {
      pieces.push_back(text.substr(at));
      break;
    }
    pieces.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  return pieces;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Steps over the inserted text, so a replacement that contains the searched text is not
    // replaced again.
    at += to.size();
  }
  return text;
}

std::shared_ptr<ModuleDescription> FindIn(const ModuleManager::Descriptions& list,
                                          const UTF8String& uid) {
  for (const std::shared_ptr<ModuleDescription>& description : list) {
    if (description && description->GetUID() == uid) return description;
  }
  return nullptr;
}

}  // namespace

void ToLowerAscii(UTF8String& text) {
  if (!utf8is_ascii(text.c_str())) return;
  std::string bytes(text.c_str());
  for (char& c : bytes) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  text = UTF8String(bytes);
}

ModuleManager::ModuleManager(FilterFunction filter)
    : mFilter(std::move(filter)), mExtensions{UTF8String("dll")} {}

void ModuleManager::Scan(SInt32 inMaxNumOfNestedFolder) {
  if (inMaxNumOfNestedFolder < 1) {
    QOR_ASSERT_FAILED("QORFoundation", "inMaxNumOfNestedFolder > 0");
    return;
  }
  std::vector<UTF8String> files;
  CollectModuleFiles(mFolder, files, 0, inMaxNumOfNestedFolder);

  Descriptions modules;
  for (const UTF8String& path : files) {
    // Without a filter every file counts as a module with an empty identifier. The duplicate check
    // is left out here, as all of them would collide.
    if (!mFilter) {
      modules.push_back(std::make_shared<ModuleDescription>(UTF8String(), GetFileName(path), path));
      continue;
    }
    Descriptions found;
    const long answer = mFilter(UTF8String(path), found);
    if (answer == 0 || found.empty()) continue;
    for (const std::shared_ptr<ModuleDescription>& description : found) {
      if (!description) continue;
      // The first description with an identifier wins, so the order of the files decides which one
      // stays.
      if (FindIn(modules, description->GetUID())) {
        QOR_LOG_ERROR("QORFoundation", "Already existing module UID found in: %s",
                      description->GetPath().c_str());
        continue;
      }
      modules.push_back(description);
    }
  }
  mModules.swap(modules);
}

void ModuleManager::CollectModuleFiles(const UTF8String& folder, std::vector<UTF8String>& out,
                                       SInt32 level, SInt32 limit) const {
  std::vector<UTF8String> entries;
  if (!ListFolder(folder.c_str(), entries, false)) return;
  std::vector<UTF8String> local;
  for (const UTF8String& entry : entries) {
    // The level starts at 0: with a limit of 1 the test 0 + 1 < 1 fails and only the given folder
    // is read, while a limit of 2 adds its direct subfolders.
    if (FileStream::IsFolder(entry.c_str())) {
      // A linked folder is never entered, so a scan stays inside the tree it was given.
      if (level + 1 < limit && !Platform::IsLink(entry.c_str())) {
        UTF8String subfolder = entry;
        AppendPathSeparator(subfolder);
        CollectModuleFiles(subfolder, local, level + 1, limit);
      }
      continue;
    }
    UTF8String extension = GetFileExtension(entry);
    ToLowerAscii(extension);
    for (const UTF8String& accepted : mExtensions) {
      if (extension == accepted) {
        local.push_back(entry);
        break;
      }
    }
  }
  out.insert(out.end(), local.begin(), local.end());
}

std::shared_ptr<ModuleDescription> ModuleManager::FindModuleByUID(const UTF8String& uid) const {
  return FindIn(mModules, uid);
}

bool ModuleManager::ParseModuleUIDs(const UTF8String& resourceName, const UTF8String& modulePath,
                                    Descriptions& out) {
  std::vector<UInt8> bytes;
  {
    // Released on every way out, an exception of the resource read (memory ran out) included.
    std::unique_ptr<std::remove_pointer_t<OSModuleHandle>, void (*)(OSModuleHandle)> module(
        OSLoadLibrary(modulePath, true), &OSFreeLibrary);
    if (!module) return false;
    if (!OSLoadResourceData(module.get(), resourceName, UTF8String("txt"), bytes)) return false;
  }

  // The bytes are taken as UTF-8 text up to a first NUL, if any.
  std::string text(bytes.begin(), bytes.end());
  text = text.substr(0, text.find('\0'));
  text = ReplaceAll(ReplaceAll(text, "\r\n", "\r"), "\n", "\r");

  Descriptions local;
  for (const std::string& line : Split(text, '\r')) {
    const std::vector<std::string> pieces = Split(line, ':');
    const std::string name = pieces.size() > 0 ? pieces[0] : std::string();
    const std::string uid = pieces.size() > 1 ? pieces[1] : std::string();
    if (name.empty() || uid.empty()) {
      QOR_LOG_ERROR("QORFoundation", "Something went wrong when parsing UIDs. Find out more...");
      break;
    }
    local.push_back(std::make_shared<ModuleDescription>(UTF8String(uid), UTF8String(name),
                                                        modulePath));
  }
  out.swap(local);
  return !out.empty();
}

}  // namespace QOR
