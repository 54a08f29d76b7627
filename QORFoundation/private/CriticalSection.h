// The library's only lock type, recursive, with its scoped guard.
#pragma once

#include "Platform.h"

namespace QOR {

class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter();
  void Leave();

 private:
  Platform::RecursiveMutex* mSection;
};

// Enters the section for the guard's lifetime; a section that holds no mutex is passed through.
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
