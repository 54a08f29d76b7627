/*
 * Creates a uniquely named folder with mkdtemp, points three environment variables at subfolders
 * of it, and undoes both on destruction. The variables belong to the whole process, so fixtures
 * that overlap must be destroyed in reverse order of creation for the first values to come back.
 */
#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace QOR {
namespace Test {
namespace fs = std::filesystem;

namespace {
// The base is taken once, before any fixture changes TMPDIR.
const std::string& BaseFolder() {
  // Filled during the first constructor, ahead of its setenv; if TMPDIR were read afresh, a second
  // live fixture would land inside the first one's folder. An unset, empty or relative value gives
  // /tmp.
  static const std::string base = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    return folder;
  }();
  return base;
}
}  // namespace

TempFolder::TempFolder() {
  std::string pattern = BaseFolder() + "/qor-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  mPath = pattern;
  fs::create_directories(mPath + "/home");
  fs::create_directories(mPath + "/data");
  fs::create_directories(mPath + "/tmp");
  const std::pair<const char*, std::string> variables[] = {
      {"HOME", mPath + "/home"}, {"XDG_DATA_HOME", mPath + "/data"}, {"TMPDIR", mPath + "/tmp"}};
  for (const auto& variable : variables) {
    const char* old = std::getenv(variable.first);
    if (old != nullptr) {
      mSavedEnvironment.emplace_back(variable.first, old);
    } else {
      // A variable that was unset is kept apart so that it is removed again, not restored as an
      // empty string.
      mUnsetEnvironment.emplace_back(variable.first);
    }
    ::setenv(variable.first, variable.second.c_str(), 1);
  }
}

TempFolder::~TempFolder() {
  for (const auto& saved : mSavedEnvironment) ::setenv(saved.first.c_str(), saved.second.c_str(), 1);
  for (const auto& name : mUnsetEnvironment) ::unsetenv(name.c_str());
  std::error_code ignored;
  // Make everything writable first so that tests of permission checks can be cleaned up.
  for (auto it = fs::recursive_directory_iterator(mPath, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // fs::permissions follows links, so links are skipped to leave targets outside the folder
    // unchanged.
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(mPath, ignored);
}

std::string TempFolder::WriteFile(const std::string& relative, const std::string& bytes) const {
  const fs::path full = fs::path(mPath) / relative;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full.string();
}

std::string TempFolder::ReadFile(const std::string& relative) const {
  std::ifstream in(fs::path(mPath) / relative, std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened gives an empty string, the same as an empty file.
  content << in.rdbuf();
  return content.str();
}

std::string TempFolder::MakeFolder(const std::string& relative) const {
  const fs::path full = fs::path(mPath) / relative;
  fs::create_directories(full);
  return full.string();
}

}  // namespace Test
}  // namespace QOR
