// Shared by the media-access tests: container and module folders in a test's temporary folder,
// byte-exact file snapshots, and whether a library is loaded in the process.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "FileStream.h"
#include "SFrac64.h"
#include "TempFolder.h"

namespace QOR {
namespace Test {

// The bytes of a file, or "<missing>".
inline std::string Snapshot(const std::string& inPath) {
  if (!std::filesystem::exists(inPath)) return "<missing>";
  FileStream file;
  file.open(inPath.c_str(), FileStream::In);
  std::string bytes;
  char block[65536];
  SInt64 got = 0;
  while (file.read(block, sizeof(block), &got) == kQorError_NoError && got > 0) {
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

// The parent folder a media-access module is looked for under (with its trailing "/"), and the
// module folder inside it.
inline std::string ParentFolder(const TempFolder& inTemp) { return inTemp.Path() + "/"; }
inline std::string ModuleFolder(const TempFolder& inTemp) {
  return inTemp.Path() + "/QOR/MediaAccess";
}

// Copies a built module into the module folder (or a subfolder of it) under inName.
inline std::string InstallModule(const TempFolder& inTemp, const char* inBuilt,
                                 const std::string& inName, const std::string& inSubfolder = "") {
  const std::string folder =
      ModuleFolder(inTemp) + (inSubfolder.empty() ? "" : "/" + inSubfolder);
  std::filesystem::create_directories(folder);
  const std::string target = folder + "/" + inName;
  std::filesystem::copy_file(inBuilt, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

// Whether the library at the path is loaded in this process (asking does not load it).
inline bool IsLoaded(const std::string& inPath) {
  void* handle = dlopen(inPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

inline AvTime Units(SInt64 inUnits) { return AvTime(inUnits, SFrac64::kSecondsDenominator); }

}  // namespace Test
}  // namespace QOR
