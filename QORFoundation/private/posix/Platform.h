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

// UTF-16 (char16_t) to UTF-8 and back. Invalid input (a lone surrogate, a malformed UTF-8
// sequence) becomes U+FFFD, as the Windows converter does with default flags. Input ends at its
// first NUL unit. A null input answers false with the error 87 (invalid parameter).
bool UTF16ToUTF8(const char16_t* in, std::string& out, UInt32* outError);
bool UTF8ToUTF16(const char* in, std::u16string& out, UInt32* outError);

}  // namespace Platform
}  // namespace QOR
