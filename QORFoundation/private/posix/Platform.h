// The platform layer: the only code that talks to the operating system directly. Everything
// above it calls these functions; their bodies live in this folder and include the POSIX headers.
#pragma once

#include <string>

#include "QORBasicTypes.h"

namespace QOR {
namespace Platform {

// The calling thread's identifier (gettid), zero-extended.
UInt64 CurrentThreadId();

// Runs handler(context) when the shared object that holds this code is unloaded, or at process exit
// when it stays loaded (__cxa_atexit with this object's handle: such handlers run before the
// object's own static destructors, also under sanitizers that replace atexit). False when the
// handler could not be registered.
bool RegisterUnloadHandler(void (*handler)(void*), void* context);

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
