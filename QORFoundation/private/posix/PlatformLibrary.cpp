// The dynamic loader on Linux (see PlatformLibrary.h).
#include "PlatformLibrary.h"

#include <dlfcn.h>


namespace QOR {
namespace Platform {
namespace {

// A name without a slash would send dlopen to its search path, so "codec.so" becomes "./codec.so",
// while "lib/codec.so" and "/opt/codec.so" pass unchanged. OpenLibrary and IsLibraryLoaded both
// use this, so the same input names the same file in each.
std::string LoaderPath(const char* path) {
  std::string text(path);
  if (text.find('/') == std::string::npos) text = "./" + text;
  return text;
}

}  // namespace

void* OpenLibrary(const char* path, std::string* outError) {
  if (outError != nullptr) outError->clear();
  if (path == nullptr || path[0] == '\0') {
    if (outError != nullptr) *outError = "no path";
    return nullptr;
  }
  const std::string loaderPath = LoaderPath(path);
  ::dlerror();
  void* library = ::dlopen(loaderPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && outError != nullptr) {
    // dlerror hands out its message once and may reuse the storage, so the text is copied straight
    // away.
    const char* text = ::dlerror();
    *outError = text != nullptr ? text : "unknown loader error";
  }
  return library;
}

void* OpenMainProgram() { return ::dlopen(nullptr, RTLD_NOW); }

void* LibrarySymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  ::dlerror();
  return ::dlsym(library, name);
}

void CloseLibrary(void* library) {
  if (library != nullptr) ::dlclose(library);
}

bool IsLibraryLoaded(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  const std::string loaderPath = LoaderPath(path);
  void* library = ::dlopen(loaderPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    ::dlerror();
    return false;
  }
  ::dlclose(library);
  // RTLD_NOLOAD still takes a reference when it finds the library; without the dlclose above, each
  // query would keep it loaded.
  return true;
}

}  // namespace Platform
}  // namespace QOR
