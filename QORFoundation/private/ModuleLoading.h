// Loading libraries, for execution or as resources only, reading their resources, looking up
// their exports, and the paths of modules.
//
// A library loaded for execution goes to the dynamic loader (dlopen, RTLD_NOW | RTLD_LOCAL); a
// plug-in finds the libraries beside it through its own run path ($ORIGIN). A library loaded as a
// resource is only read as ELF data and never passed to the loader, so none of its code runs;
// its resources are its sections named ".qorres.<TYPE>.<NAME>" (see ElfResources.h).
#pragma once

#include <vector>

#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

// A loaded module; opaque above this unit. Null is "no module".
struct OSModule;
using OSModuleHandle = OSModule*;

// 0 (null) on failure. A failed load for execution logs nothing here: its loader text is kept
// for the caller (OSGetLastLoadError). A file that is not a library, loaded as a resource, is
// "no library", silently.
OSModuleHandle OSLoadLibrary(const UTF8String& path, bool asImageResource);
// The loader's text for the calling thread's last failed load for execution.
UTF8String OSGetLastLoadError();
void OSFreeLibrary(OSModuleHandle module);
// Null for a null module and for a module loaded as a resource.
void* OSGetProcAddress(OSModuleHandle module, const char* name);
// Reads the resource (name, type) into out: true when found (a resource of 0 bytes leaves out
// as it was), false when missing. Resources are capped at 1 MiB.
bool OSLoadResourceData(OSModuleHandle module, const UTF8String& inResourceName,
                        const UTF8String& inResourceType, std::vector<UInt8>& out);
// The host executable, not this library. Never released.
OSModuleHandle OSGetMainModuleHandle();
// The module's file path; for the main module the executable's path, or the empty text (after
// an error message) when it cannot be found.
UTF8String OSGetModuleFilePath(OSModuleHandle module);
// Kinds 1 and 2: the folder of the module's file followed by "/"; the empty text when the path
// is unknown. Any other kind gives the empty text and logs an error.
void OSGetModuleFolder(UTF8String& out, OSModuleHandle module, SInt32 kind);

// For tests: the path reported for the executable (null restores the real one; an empty text
// stands for "cannot be found").
void SetExecutablePathForTesting(const char* path);

}  // namespace QOR
