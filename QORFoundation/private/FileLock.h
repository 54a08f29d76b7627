// QOR::FileLock: an exclusive lock on a lock file of its own, taken without waiting and held
// until it is released (or its holder ends: the system drops the locks of a dead process).
//
// The lock file is created when missing and removed when the lock is released. Two FileLock
// objects conflict also within one thread, so a second taker is told at once that the lock is
// held and nothing can deadlock. Not copyable; one owner at a time.
#pragma once

#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class FileLock {
 public:
  enum class Result {
    kLocked,         // held by this object now
    kHeldElsewhere,  // another holder (thread or process) has it
    kNotPermitted,   // no lock file can be made there (a read-only folder)
    kFailed,         // any other failure
  };

  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock at inPath; an object that holds another lock releases it first. Answers
  // kLocked at once when this object already holds inPath.
  Result Acquire(const UTF8String& inPath);
  void Release();
  bool IsHeld() const { return mFile >= 0; }
  // The path held (empty when none is).
  const UTF8String& GetPath() const { return mPath; }

 private:
  int mFile = -1;
  UTF8String mPath;
};

}  // namespace QOR
