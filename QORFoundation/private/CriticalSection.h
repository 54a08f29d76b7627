// The library's only lock type, recursive, with its scoped guard.
//
// The mutex lives inside the object, so making a lock allocates nothing; a mutex the system
// refuses to make is fatal (logged, then std::terminate), never a lock that does not lock. After
// its destructor has run a section passes every Enter and Leave through; the process-wide locks
// are never destroyed, so late callers never reach a destroyed mutex.
#pragma once

#include <atomic>
#include <cstddef>

namespace QOR {

// Room for the platform's recursive mutex (checked against the real size where it is built).
constexpr std::size_t kRecursiveMutexStorageSize = 64;

class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  void Leave();

 private:
  alignas(std::max_align_t) unsigned char mStorage[kRecursiveMutexStorageSize];
  std::atomic<bool> mAlive{false};
};

// Enters the section for the guard's lifetime.
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& section) : mSection(&section) { mSection->Enter(); }
  ~ScopedLock() { mSection->Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection* mSection;
};

}  // namespace QOR
