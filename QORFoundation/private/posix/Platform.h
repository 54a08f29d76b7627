// The platform layer: the only code that talks to the operating system directly. Everything
// above it calls these functions; their bodies live in this folder and include the POSIX headers.
#pragma once

#include <string>

#include "QORBasicTypes.h"

namespace QOR {
namespace Platform {

// The calling thread's identifier (gettid), zero-extended.
UInt64 CurrentThreadId();

// Sleeps ms milliseconds; 0 yields the processor.
void SleepMs(UInt32 ms);

// CLOCK_MONOTONIC in nanoseconds.
SInt64 MonotonicNanoseconds();

// A recursive mutex built in storage the caller holds (kRecursiveMutexStorageSize bytes, aligned
// for any type). Init answers false when the mutex could not be made; the others take storage
// that Init succeeded on.
bool InitRecursiveMutex(void* storage);
void DestroyRecursiveMutex(void* storage);
void LockMutex(void* storage);
void UnlockMutex(void* storage);

}  // namespace Platform
}  // namespace QOR
