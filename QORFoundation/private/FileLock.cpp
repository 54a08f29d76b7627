// The lock file, over the platform layer's never-waiting exclusive lock.
#include "FileLock.h"

#include <cerrno>

#include "PlatformFiles.h"

namespace QOR {

FileLock::Result FileLock::Acquire(const UTF8String& inPath) {
  if (IsHeld() && mPath == inPath) return Result::kLocked;
  // The old lock is given up before the new one is tried, so any result but kLocked leaves this
  // object holding nothing.
  Release();
  Platform::LockFileResult result = Platform::LockFileResult::kFailed;
  int error = 0;
  const int fd = Platform::LockFileExclusive(inPath.c_str(), &result, &error);
  switch (result) {
    case Platform::LockFileResult::kLocked:
      mFile = fd;
      mPath = inPath;
      return Result::kLocked;
    case Platform::LockFileResult::kHeldElsewhere:
      return Result::kHeldElsewhere;
    case Platform::LockFileResult::kFailed:
      break;
  }
  // Only a permission refusal or a read-only file system counts as kNotPermitted; ENOSPC, for
  // example, gives kFailed.
  return (error == EACCES || error == EPERM || error == EROFS) ? Result::kNotPermitted
                                                               : Result::kFailed;
}

void FileLock::Release() {
  // A repeated call, such as the destructor's after an explicit Release, ends here because mFile
  // is already -1.
  if (!IsHeld()) return;
  Platform::UnlockAndRemoveFile(mFile, mPath.c_str());
  mFile = -1;
  mPath.clear();
}

}  // namespace QOR
