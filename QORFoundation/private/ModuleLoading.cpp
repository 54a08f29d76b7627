#include "ModuleLoading.h"

#include <cstdio>

#include <memory>
#include <mutex>
#include <string>

#include "ElfResources.h"
#include "Log.h"
#include "Paths.h"
#include "PlatformLibrary.h"
#include "PlatformSystem.h"

namespace QOR {

struct OSModule {
  void* library = nullptr;               // the loader's handle; null for a resource-only load
  Platform::ElfImage* image = nullptr;   // the checked file of a resource-only load
  std::string path;
  bool isMain = false;
};

namespace {

// A plain buffer, not a string: a thread-local with a destructor would keep the library that holds
// it loaded after dlclose until the thread ends.
constexpr size_t kLastLoadErrorSize = 1024;
thread_local char tLastLoadError[kLastLoadErrorSize];

// The executable path reported while a test overrides it. Process-wide, never destroyed.
struct ExecutableOverride {
  std::mutex mutex;
  bool active = false;
  std::string path;
};

ExecutableOverride& Override() {
  static ExecutableOverride* instance = new ExecutableOverride;
  return *instance;
}

bool FindExecutablePath(std::string& out) {
  ExecutableOverride& override = Override();
  {
    std::lock_guard<std::mutex> lock(override.mutex);
    if (override.active) {
      out = override.path;
      return !out.empty();
    }
  }
  return Platform::GetExecutablePath(out);
}

OSModule* MainModule() {
  static OSModule* module = [] {
    OSModule* main = new OSModule;
    main->isMain = true;
    main->library = Platform::OpenMainProgram();
    return main;
  }();
  return module;
}

}  // namespace

OSModuleHandle OSLoadLibrary(const UTF8String& path, bool asImageResource) {
  if (path.empty()) return nullptr;
  if (asImageResource) {
    // Read as data only: the loader never sees the file, so none of its code runs. The record is
    // made first, so nothing that can throw comes after the file is open.
    std::unique_ptr<OSModule> module(new OSModule);
    module->path = path.c_str();
    module->image = Platform::OpenElfImage(path.c_str());
    if (module->image == nullptr) return nullptr;
    return module.release();
  }
  std::unique_ptr<OSModule> module(new OSModule);
  module->path = path.c_str();
  std::string error;
  module->library = Platform::OpenLibrary(path.c_str(), &error);
  if (module->library == nullptr) {
    std::snprintf(tLastLoadError, kLastLoadErrorSize, "%s", error.c_str());
    return nullptr;
  }
  tLastLoadError[0] = '\0';
  return module.release();
}

UTF8String OSGetLastLoadError() { return UTF8String(tLastLoadError); }

void OSFreeLibrary(OSModuleHandle module) {
  if (module == nullptr || module->isMain) return;
  Platform::CloseElfImage(module->image);
  Platform::CloseLibrary(module->library);
  delete module;
}

void* OSGetProcAddress(OSModuleHandle module, const char* name) {
  if (module == nullptr || module->library == nullptr) return nullptr;
  return Platform::LibrarySymbol(module->library, name);
}

bool OSLoadResourceData(OSModuleHandle module, const UTF8String& inResourceName,
                        const UTF8String& inResourceType, std::vector<UInt8>& out) {
  if (!utf8is_ascii(inResourceName.c_str()) || !utf8is_ascii(inResourceType.c_str())) {
    QOR_ASSERT_FAILED("QORFoundation",
                      "QOR::utf8is_ascii(inResourceName.c_str()) && "
                      "QOR::utf8is_ascii(inResourceType.c_str())");
  }
  if (module == nullptr) return false;

  // A library loaded for execution is read from its file like a resource-only one.
  std::unique_ptr<Platform::ElfImage, void (*)(Platform::ElfImage*)> ownImage(
      nullptr, &Platform::CloseElfImage);
  Platform::ElfImage* image = module->image;
  std::string path = module->path;
  if (image == nullptr) {
    if (module->isMain && !FindExecutablePath(path)) return false;
    ownImage.reset(Platform::OpenElfImage(path.c_str()));
    image = ownImage.get();
    if (image == nullptr) return false;
  }

  std::vector<UInt8> bytes;
  switch (Platform::ReadElfResource(image, inResourceType.c_str(), inResourceName.c_str(), bytes)) {
    case Platform::ResourceLookup::kFound:
      if (!bytes.empty()) out.swap(bytes);
      return true;
    case Platform::ResourceLookup::kTooLarge:
      QOR_LOG_ERROR("QORFoundation", "Resource larger than 1 MiB ignored in: %s", path.c_str());
      return false;
    case Platform::ResourceLookup::kReadFailed:
      QOR_LOG_ERROR("QORFoundation", "Resource could not be read from: %s", path.c_str());
      return false;
    case Platform::ResourceLookup::kNotFound:
      break;
  }
  return false;
}

OSModuleHandle OSGetMainModuleHandle() { return MainModule(); }

UTF8String OSGetModuleFilePath(OSModuleHandle module) {
  if (module != nullptr && !module->isMain) return UTF8String(module->path);
  std::string path;
  if (!FindExecutablePath(path)) {
    QOR_LOG_ERROR("QORFoundation", "The path of the executable could not be found");
    return UTF8String();
  }
  return UTF8String(path);
}

void OSGetModuleFolder(UTF8String& out, OSModuleHandle module, SInt32 kind) {
  out.clear();
  if (kind != 1 && kind != 2) {
    QOR_LOG_ERROR("QORFoundation", "OSGetModuleFolder: unknown folder kind %d", static_cast<int>(kind));
    return;
  }
  const UTF8String path = OSGetModuleFilePath(module);
  // An unknown path gives no folder at all, never the file-system root.
  if (path.empty()) return;
  if (FindPathSeparator(path, 0xFFFFFFFFu, true) < 0) {
    out = "./";
    return;
  }
  out = GetParentFolder(path);
  AppendPathSeparator(out);
}

void SetExecutablePathForTesting(const char* path) {
  ExecutableOverride& override = Override();
  std::lock_guard<std::mutex> lock(override.mutex);
  override.active = path != nullptr;
  override.path = path != nullptr ? path : "";
}

}  // namespace QOR
