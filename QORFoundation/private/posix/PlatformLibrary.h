// The dynamic loader on Linux: load for execution, look up a symbol, release.
#pragma once

#include <string>

namespace QOR {
namespace Platform {

// dlopen(path, RTLD_NOW | RTLD_LOCAL); a path without "/" gets "./" first, so the loader's
// search path is never consulted. On failure answers null and the dlerror text.
void* OpenLibrary(const char* path, std::string* outError);
// The program itself (dlopen of no file).
void* OpenMainProgram();
void* LibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);
// Whether the library at path is loaded in the process (dlopen with RTLD_NOLOAD); loads nothing.
bool IsLibraryLoaded(const char* path);

}  // namespace Platform
}  // namespace QOR
