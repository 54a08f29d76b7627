// Process facts: the number of usable processors, random identifiers and their text form.
#pragma once

#include <array>

#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

using UUIDBytes = std::array<UInt8, 16>;

// The number of CPUs in the process's affinity set (else the online processors); 0, after the
// error "CPU count returned incorrect value", when neither is known.
SInt32 GetCPUCount();
// The calling thread's identifier (the system's thread id), as log entries and the connection
// registry record it.
UInt64 GetCurrentThreadID();
// Runs inHandler(inContext) when the library that holds this code is unloaded (dlclose), or at
// process exit while it stays loaded, before the library's own static destructors. False when it
// could not be registered.
bool RegisterUnloadHandler(void (*inHandler)(void*), void* inContext);
// A random version-4 UUID from a generator made for this call (a Mersenne twister seeded from
// the system's entropy source).
UUIDBytes GenerateUUID();
// 8-4-4-4-12 lowercase hexadecimal digits, bytes in order, high half first (36 characters).
UTF8String UUIDToString(const UUIDBytes& uuid);

}  // namespace QOR
