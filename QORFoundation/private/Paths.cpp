// Path text operations, special folders, folder browsing, unique names and text lines.
#include "Paths.h"

#include <algorithm>
#include <string>

#include "FileStream.h"
#include "Log.h"
#include "ModuleLoading.h"
#include "PlatformFiles.h"
#include "PlatformSystem.h"
#include "SystemInfo.h"

namespace QOR {
namespace {

constexpr char kSeparator = kPathSeparator;

std::string Bytes(const UTF8String& text) { return std::string(text.c_str()); }

// The byte offset where the last component begins (after the last separator).
size_t LastComponentStart(const std::string& path) {
  const size_t slash = path.find_last_of(kSeparator);
  return slash == std::string::npos ? 0 : slash + 1;
}

// The position of the last "." of the last component, or npos.
size_t ExtensionDot(const std::string& path) {
  // A dot in a folder name does not count: in "a.b/c" the dot at 1 lies before the start at 4, so
  // there is no extension.
  const size_t start = LastComponentStart(path);
  const size_t dot = path.find_last_of('.');
  return (dot == std::string::npos || dot < start) ? std::string::npos : dot;
}

// The separator that ends the folder part: the last one, passing over a trailing one.
size_t FolderSeparator(const std::string& path) {
  if (path.empty()) return std::string::npos;
  size_t end = path.size();
  // For "/a/b/" the end drops from 5 to 4 and the search finds the separator at 2, so the folder
  // is "/a" and the name "b/". Just one trailing separator is passed over.
  if (path[end - 1] == kSeparator) --end;
  // For a lone "/" the subtraction below would wrap round to npos and the search would find that
  // same separator.
  if (end == 0) return std::string::npos;
  return path.find_last_of(kSeparator, end - 1);
}

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == kSeparator) path.pop_back();
  return path;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == kSeparator; }

}  // namespace

// ---- Path text operations ----

UTF8String GetFileExtension(const UTF8String& path) {
  const std::string text = Bytes(path);
  const size_t dot = ExtensionDot(text);
  return dot == std::string::npos ? UTF8String() : UTF8String(text.substr(dot + 1));
}

UTF8String RemoveFileExtension(const UTF8String& path) {
  const std::string text = Bytes(path);
  const size_t dot = ExtensionDot(text);
  // A path without an extension gives the empty text, not the path itself, so callers must handle
  // that case.
  return dot == std::string::npos ? UTF8String() : UTF8String(text.substr(0, dot));
}

UTF8String GetParentFolder(const UTF8String& path) {
  const std::string text = Bytes(path);
  const size_t slash = FolderSeparator(text);
  // A path without a folder part comes back whole, while "/a" gives the empty text because its
  // separator is at 0.
  return slash == std::string::npos ? path : UTF8String(text.substr(0, slash));
}

UTF8String GetFileName(const UTF8String& path) {
  const std::string text = Bytes(path);
  const size_t slash = FolderSeparator(text);
  return slash == std::string::npos ? path : UTF8String(text.substr(slash + 1));
}

// Both start and the answer count characters, not bytes. When no separator is found, a backward
// search gives -1 and a forward one the number of characters; an empty text gives -1 either way.
SInt32 FindPathSeparator(const UTF8String& path, UInt32 start, bool backward) {
  const std::string text = Bytes(path);
  if (text.empty()) return -1;
  // Character starts, a character being measured by its lead byte.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size();) {
    starts.push_back(i);
    const UInt32 length = utf8charlen(static_cast<UInt8>(text[i]));
    // A length of 0 is stepped over as one byte; otherwise the loop would never advance.
    i += length == 0 ? 1 : length;
  }
  const size_t count = starts.size();
  // A start past the end means the last character, so 0xFFFFFFFF with backward searches the whole
  // text.
  const size_t from = start < count ? start : count - 1;
  if (backward) {
    // The test comes before the decrement, so index 0 is still examined and the unsigned counter
    // does not wrap inside the body.
    for (size_t i = from + 1; i-- > 0;) {
      if (text[starts[i]] == kSeparator) return static_cast<SInt32>(i);
    }
    return -1;
  }
  for (size_t i = from; i < count; ++i) {
    if (text[starts[i]] == kSeparator) return static_cast<SInt32>(i);
  }
  return static_cast<SInt32>(count);
}

void AppendPathSeparator(UTF8String& path) {
  // An empty path becomes "/", which turns the empty parent folder of "/a" back into the root.
  if (!EndsWithPathSeparator(path)) path += UTF8String("/");
}

bool EndsWithPathSeparator(const UTF8String& path) {
  const SInt32 length = path.GetByteLength();
  return length > 0 && path.c_str()[length - 1] == kSeparator;
}

UTF8String GetPathSeparator() { return UTF8String("/"); }

// Apart from a leading ".", which stands for the executable's folder, this works on the text
// alone: "/a/./b//../c/" becomes "/a/c/". Links are not resolved, so ".." simply drops the name
// before it.
UTF8String NormalizePath(const UTF8String& path) {
  std::string text = Bytes(path);
  if (text.empty()) return path;
  const bool trailing = text.back() == kSeparator;
  if (text == "." || text.compare(0, 2, "./") == 0) {
    UTF8String folder;
    OSGetModuleFolder(folder, OSGetMainModuleHandle(), 2);
    // Without the executable's folder a relative path stays relative (never made root-based).
    if (folder.empty()) return path;
    // Only the dot is cut off: "/opt/x/" and "./y" join to "/opt/x//y", and the loop below drops
    // the empty name.
    text = std::string(folder.c_str()) + text.substr(1);
  }
  const bool absolute = IsAbsolute(text);
  std::vector<std::string> kept;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(kSeparator, at);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // "a/../../b" becomes "../b", but "/../b" becomes "/b", since nothing lies above the root.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(name);  // above the start of a relative path: still meaningful
      }
      continue;
    }
    kept.push_back(name);
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += kSeparator;
    result += kept[i];
  }
  // An empty result stays empty, as a separator would turn "a/../" into the root; the result "/"
  // gets no second one.
  if (trailing && !result.empty() && result.back() != kSeparator) result += kSeparator;
  return UTF8String(result);
}

// ---- Special folders ----

bool IsForbiddenFileNameByte(char c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

// Creates the missing folders of path (mode 0700), parents first.
bool MakeFolders(const std::string& path) {
  if (Platform::GetPathKind(path.c_str(), true) == Platform::PathKind::kFolder) return true;
  const size_t slash = path.find_last_of(kSeparator);
  // The recursion stops below the root: for "/a/b" the call for "/a" finds its separator at 0 and
  // makes the folder directly.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  int error = 0;
  if (Platform::MakeFolder(path.c_str(), 0700, &error)) return true;
  // A failed creation still counts as success when the folder is there now, for instance because
  // another process made it after the first check.
  return Platform::GetPathKind(path.c_str(), true) == Platform::PathKind::kFolder;
}

// A value that is not absolute counts as unset and the next source is tried. The folder is neither
// made nor checked here, and out stays unchanged on failure.
bool GetAppDataFolder(std::string& out) {
  std::string value;
  if (Platform::GetEnvironmentValue("XDG_DATA_HOME", value) && IsAbsolute(value)) {
    out = WithoutTrailingSeparators(value);
    return true;
  }
  if (Platform::GetEnvironmentValue("HOME", value) && IsAbsolute(value)) {
    out = WithoutTrailingSeparators(value) + "/.local/share";
    return true;
  }
  if (Platform::GetPasswordHomeFolder(value) && IsAbsolute(value)) {
    out = WithoutTrailingSeparators(value) + "/.local/share";
    return true;
  }
  return false;
}

// The private per-user temporary folder, "<TMPDIR or /tmp>/qor-<uid>/", made with mode 0700
// and used only when it is a real folder (not a link) of this user that others cannot reach.
bool GetPrivateTemporaryFolder(std::string& out) {
  std::string base;
  if (!Platform::GetEnvironmentValue("TMPDIR", base) || !IsAbsolute(base)) base = "/tmp";
  base = WithoutTrailingSeparators(base);
  const UInt32 user = Platform::UserId();
  // A base of "/" is dropped so that the path starts with one separator, not two.
  std::string folder = (base == "/" ? std::string() : base) + "/qor-" + std::to_string(user);
  int error = 0;
  // The answer is ignored because the folder may remain from an earlier run; the status read
  // afterwards decides.
  Platform::MakeFolder(folder.c_str(), 0700, &error);
  const Platform::PathStatus status = Platform::GetPathStatus(folder.c_str());
  // The mask 077 covers the permissions of group and others: mode 0700 passes, while 0755 leaves
  // 055 and is refused.
  if (!status.exists || status.isLink || !status.isFolder || status.owner != user ||
      (status.mode & 077) != 0) {
    QOR_LOG_ERROR("QORFoundation", "The temporary folder is not private to this user: %s",
                  folder.c_str());
    return false;
  }
  out = folder + "/";
  return true;
}

// ---- Folder listings ----

bool ListFolder(const char* folder, std::vector<UTF8String>& outPaths, bool recursive) {
  // The plain listing keeps folders among its entries; the recursive one adds files only.
  if (!recursive) return FileStream::BrowseFolder(folder, outPaths);
  std::vector<UTF8String> entries;
  if (!FileStream::BrowseFolder(folder, entries)) return false;
  for (const UTF8String& entry : entries) {
    // The answer of the nested call is ignored, so a subfolder that cannot be listed is left out
    // without failing the whole listing.
    if (FileStream::IsFolder(entry.c_str())) {
      // A linked folder is never entered: links could lead in circles or out of the tree.
      if (!Platform::IsLink(entry.c_str())) ListFolder(entry.c_str(), outPaths, true);
      continue;
    }
    outPaths.push_back(entry);
  }
  return true;
}

// ---- Unique names and text lines ----

QorError MakeUniqueFilePath(const UTF8String& folder, const UTF8String& extension,
                            const UTF8String& prefix, UTF8String& outPath) {
  return MakeUniqueFilePath(folder, extension, prefix, outPath, &GenerateUUID);
}

QorError MakeUniqueFilePath(const UTF8String& folder, const UTF8String& extension,
                            const UTF8String& prefix, UTF8String& outPath,
                            const UUIDSource& source) {
  // Cleared first, so a failed call leaves no earlier path behind.
  outPath.clear();
  UTF8String base;
  if (folder.empty()) {
    if (!FileStream::GetSpecialPath(kSpecialPath_Temp, base)) return kQorError_Failure;
  } else {
    if (!FileStream::IsFolder(folder.c_str())) {
      QOR_LOG_ERROR("QORFoundation", "MakeUniqueFilePath: no such folder: %s", folder.c_str());
      return kQorError_InvalidParameter;
    }
    base = folder;
    AppendPathSeparator(base);
  }
  if (extension.empty() || !FileStream::IsValidFileName(extension, true)) {
    QOR_LOG_ERROR("QORFoundation", "MakeUniqueFilePath: invalid extension: %s", extension.c_str());
    return kQorError_InvalidParameter;
  }
  if (!prefix.empty() && !FileStream::IsValidFileName(prefix, false)) {
    QOR_LOG_ERROR("QORFoundation", "MakeUniqueFilePath: invalid prefix: %s", prefix.c_str());
    return kQorError_InvalidParameter;
  }
  if (!source) return kQorError_InvalidParameter;
  // Names take the form "<prefix>_<process id>_<UUID>.<extension>", without the first part when
  // the prefix is empty.
  std::string stem = base.c_str();
  if (!prefix.empty()) stem += std::string(prefix.c_str()) + "_";
  stem += std::to_string(Platform::ProcessId()) + "_";
  // The limit makes a source that keeps repeating a used identifier end in an error instead of an
  // endless loop.
  for (SInt32 i = 0; i < kMaxUniquePathCandidates; ++i) {
    const std::string candidate =
        stem + UUIDToString(source()).c_str() + "." + extension.c_str();
    // No file is created here; the answer is a name that was unused at this test.
    if (!FileStream::Exists(candidate.c_str())) {
      outPath = UTF8String(candidate);
      return kQorError_NoError;
    }
  }
  QOR_LOG_ERROR("QORFoundation", "MakeUniqueFilePath: no unused name found in: %s", base.c_str());
  return kQorError_Aborted;
}

QorError ReadAllLines(const char* path, std::vector<UTF8String>& outLines) {
  FileStream stream;
  const QorError opened = stream.open(path, FileStream::In);
  if (opened != kQorError_NoError) return opened;
  if (!stream.is_open()) return kQorError_FileNotFound;
  for (;;) {
    UTF8String line;
    const bool more = stream.ReadLine(line, kMaxLineBytes);
    // The line is stored before the end is tested, so the last one is kept even without a line
    // break. Lines are added to what outLines holds, and an opened file gives at least one,
    // possibly empty.
    outLines.push_back(line);
    if (!more) break;
  }
  return kQorError_NoError;
}

}  // namespace QOR
