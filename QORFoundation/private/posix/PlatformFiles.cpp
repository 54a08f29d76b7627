// Files and folders on Linux (see PlatformFiles.h).
#include "PlatformFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QOR {
namespace Platform {
namespace {

// The folder part of a path: the text before the last "/" ("/" for a top-level name, "." for a
// bare name).
std::string FolderOf(const char* path) {
  // "/tmp/a" gives "/tmp", "/a" gives "/" and "a" gives ".".
  const std::string text(path);
  const size_t slash = text.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return text.substr(0, slash);
}

// Uses stat, so a link that leads to a folder counts as one.
bool FolderExists(const std::string& folder) {
  struct stat info;
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Retries when a signal interrupts the open and leaves errno for the caller. The mode matters only
// together with O_CREAT.
int OpenRaw(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Keeps the errno of the failure that led to the close, which close itself could overwrite.
void CloseQuietly(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

// The error comes in as a value because the folder check below calls stat, which may change errno.
UInt32 WindowsErrorFromErrno(int error, const char* path) {
  switch (error) {
    case 0: return kErrorNone;
    case ENOENT:
      if (path == nullptr) return kErrorFileNotFound;
      // ENOENT does not tell which component is missing: for "/a/b/f" the answer is file not found
      // when "/a/b" exists and path not found when it does not.
      return FolderExists(FolderOf(path)) ? kErrorFileNotFound : kErrorPathNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EWOULDBLOCK: return kErrorSharingViolation;
    case EEXIST: return kErrorFileExists;
    case ENOSPC: return kErrorDiskFull;
    default: return kErrorGeneric;
  }
}

// Opens, checks the type, locks, empties if asked and then restores blocking mode, in that order.
// Each failure after the open closes the descriptor and answers kNoFile. On success the caller
// owns the descriptor, and the lock lasts as long as that open file does.
int OpenFile(const char* path, bool read, bool write, OpenDisposition disposition,
             UInt32* outError) {
  UInt32 ignored = 0;
  // Pointing at a local lets the rest of the function write the error without null checks.
  if (outError == nullptr) outError = &ignored;
  *outError = kErrorNone;
  if (path == nullptr || (!read && !write)) {
    *outError = kErrorInvalidParameter;
    return kNoFile;
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end; it is cleared again
  // once the file is known to be a regular one.
  const int access = (read && write) ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
  // O_CLOEXEC keeps the descriptor, and the lock that goes with it, out of programs started by
  // exec; O_NOCTTY keeps a terminal from becoming the controlling one.
  const int base = access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

  int fd = kNoFile;
  bool truncate = false;
  switch (disposition) {
    case OpenDisposition::kOpenExisting:
      fd = OpenRaw(path, base);
      break;
    case OpenDisposition::kOpenAlways:
      // Existing contents are kept. The umask reduces the 0666 given to a new file.
      fd = OpenRaw(path, base | O_CREAT, 0666);
      break;
    case OpenDisposition::kTruncateOrCreate:
      // Never O_TRUNC: the file is emptied only once its lock is held, so a truncating open
      // cannot empty a file that another stream holds.
      for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        // An existing file is tried first, because only that one needs emptying later.
        fd = OpenRaw(path, base);
        if (fd >= 0) {
          truncate = true;
          break;
        }
        if (errno != ENOENT) break;
        // O_EXCL makes this succeed only for a file created here. EEXIST means that someone else
        // created it since the open above, so the next round opens that one; after three such
        // rounds the result is kErrorFileExists.
        fd = OpenRaw(path, base | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno != EEXIST) break;
      }
      break;
  }
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking open for writing with ENXIO: like every
    // file that is not a regular one, it is refused as access denied.
    *outError = errno == ENXIO ? kErrorAccessDenied : WindowsErrorFromErrno(errno, path);
    return kNoFile;
  }

  struct stat info;
  if (::fstat(fd, &info) != 0) {
    *outError = WindowsErrorFromErrno(errno, path);
    CloseQuietly(fd);
    return kNoFile;
  }
  if (!S_ISREG(info.st_mode)) {
    *outError = kErrorAccessDenied;
    CloseQuietly(fd);
    return kNoFile;
  }

  int locked;
  do {
    // Readers share the file while a writer needs it alone. LOCK_NB turns a conflict into an
    // immediate sharing violation instead of a wait. The lock is advisory and binds only those who
    // also use flock.
    locked = ::flock(fd, (write ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    *outError = (errno == EWOULDBLOCK) ? kErrorSharingViolation : WindowsErrorFromErrno(errno, path);
    CloseQuietly(fd);
    return kNoFile;
  }

  if (truncate && ::ftruncate(fd, 0) != 0) {
    *outError = WindowsErrorFromErrno(errno, path);
    CloseQuietly(fd);
    return kNoFile;
  }

  // Reads the current flags first so that only O_NONBLOCK is removed.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *outError = WindowsErrorFromErrno(errno, path);
    CloseQuietly(fd);
    return kNoFile;
  }
  return fd;
}

// A negative descriptor counts as already closed and succeeds.
bool CloseFile(int fd, int* outErrno) {
  if (fd < 0) return true;
  // Linux releases the descriptor even when close reports an error (EINTR included), so it is
  // never closed a second time.
  if (::close(fd) != 0 && errno != EINTR) {
    if (outErrno != nullptr) *outErrno = errno;
    return false;
  }
  return true;
}

// Makes one successful read at most, so fewer bytes than count may arrive; 0 means end of file for
// a nonzero count and -1 an error. Callers that need an exact amount must loop.
SInt64 ReadFile(int fd, void* buffer, UInt64 count, int* outErrno) {
  ssize_t got;
  do {
    got = ::read(fd, buffer, static_cast<size_t>(count));
  } while (got < 0 && errno == EINTR);
  if (got < 0 && outErrno != nullptr) *outErrno = errno;
  return static_cast<SInt64>(got);
}

// Continues after partial writes and answers the bytes written. If 60 of 100 go out before the
// disk fills, the result is 60 and outErrno holds ENOSPC; outErrno is left alone on full success.
UInt64 WriteFile(int fd, const void* buffer, UInt64 count, int* outErrno) {
  const char* bytes = static_cast<const char*>(buffer);
  UInt64 done = 0;
  while (done < count) {
    const ssize_t put = ::write(fd, bytes + done, static_cast<size_t>(count - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (outErrno != nullptr) *outErrno = errno;
      break;
    }
    // Without this exit a write that accepts nothing would repeat forever; it is reported like a
    // full disk.
    if (put == 0) {
      if (outErrno != nullptr) *outErrno = ENOSPC;
      break;
    }
    done += static_cast<UInt64>(put);
  }
  return done;
}

// A whence of 1 counts from the current position and 2 from the end; other values count from the
// start. The result is the new position from the start, or -1.
SInt64 SeekFile(int fd, SInt64 offset, int whence, int* outErrno) {
  const int how = whence == 2 ? SEEK_END : (whence == 1 ? SEEK_CUR : SEEK_SET);
  const off_t result = ::lseek(fd, static_cast<off_t>(offset), how);
  if (result < 0 && outErrno != nullptr) *outErrno = errno;
  return static_cast<SInt64>(result);
}

bool GetFileSize(int fd, SInt64* outSize, int* outErrno) {
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    if (outErrno != nullptr) *outErrno = errno;
    return false;
  }
  if (outSize != nullptr) *outSize = static_cast<SInt64>(info.st_size);
  return true;
}

// A length beyond the end extends the file with zero bytes. The descriptor's position does not
// move, even when the file becomes shorter than it.
bool TruncateFile(int fd, SInt64 length, int* outErrno) {
  int result;
  do {
    result = ::ftruncate(fd, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result != 0 && outErrno != nullptr) *outErrno = errno;
  return result == 0;
}

bool SyncFile(int fd, int* outErrno) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && outErrno != nullptr) *outErrno = errno;
  return result == 0;
}

// A read-only descriptor is enough for fsync on Linux, and data written earlier through other
// descriptors is flushed too.
bool SyncFileAtPath(const char* path, int* outErrno) {
  if (path == nullptr) {
    if (outErrno != nullptr) *outErrno = EINVAL;
    return false;
  }
  const int fd = OpenRaw(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (outErrno != nullptr) *outErrno = errno;
    return false;
  }
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // A failed fstat and a file that is not regular both come out as EINVAL.
  if (!ok && outErrno != nullptr) *outErrno = EINVAL;
  if (ok) ok = SyncFile(fd, outErrno);
  CloseQuietly(fd);
  return ok;
}

// Syncing a file does not make its directory entry durable; after a create or rename the folder
// needs its own fsync.
bool SyncParentFolder(const char* path, int* outErrno) {
  if (path == nullptr) {
    if (outErrno != nullptr) *outErrno = EINVAL;
    return false;
  }
  const std::string folder = FolderOf(path);
  const int fd = OpenRaw(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (outErrno != nullptr) *outErrno = errno;
    return false;
  }
  const bool ok = SyncFile(fd, outErrno);
  CloseQuietly(fd);
  return ok;
}

// An existing target file is replaced in one step. Both paths must be on the same file system,
// otherwise rename fails with EXDEV.
bool RenamePath(const char* from, const char* to, int* outErrno) {
  if (from == nullptr || to == nullptr) {
    if (outErrno != nullptr) *outErrno = EINVAL;
    return false;
  }
  if (::rename(from, to) != 0) {
    if (outErrno != nullptr) *outErrno = errno;
    return false;
  }
  return true;
}

// Removes the name: for a link that is the link itself, not its target, and a folder is refused.
bool DeleteFile(const char* path, int* outErrno) {
  if (path == nullptr) {
    if (outErrno != nullptr) *outErrno = EINVAL;
    return false;
  }
  if (::unlink(path) != 0) {
    if (outErrno != nullptr) *outErrno = errno;
    return false;
  }
  return true;
}

int LockFileExclusive(const char* path, LockFileResult* outResult, int* outErrno) {
  *outResult = LockFileResult::kFailed;
  if (path == nullptr) {
    if (outErrno != nullptr) *outErrno = EINVAL;
    return kNoFile;
  }
  // A few rounds are enough: each retry means that a holder released the lock meanwhile.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = OpenRaw(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
      if (outErrno != nullptr) *outErrno = errno;
      return kNoFile;
    }
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      CloseQuietly(fd);
      if (error == EWOULDBLOCK) {
        *outResult = LockFileResult::kHeldElsewhere;
        return kNoFile;
      }
      if (outErrno != nullptr) *outErrno = error;
      return kNoFile;
    }
    // The lock counts only when the path still names the locked file.
    struct stat held;
    struct stat named;
    if (::fstat(fd, &held) == 0 && ::stat(path, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      *outResult = LockFileResult::kLocked;
      return fd;
    }
    CloseQuietly(fd);
  }
  if (outErrno != nullptr) *outErrno = EAGAIN;
  return kNoFile;
}

void UnlockAndRemoveFile(int fd, const char* path) {
  if (fd < 0) return;
  if (path != nullptr) ::unlink(path);
  CloseQuietly(fd);
}

// A failure of stat for other reasons, such as a folder that may not be searched, also reads as
// kMissing. A link is kOther when not followed; a dangling one is kMissing when followed.
PathKind GetPathKind(const char* path, bool followLinks) {
  if (path == nullptr) return PathKind::kMissing;
  struct stat info;
  const int result = followLinks ? ::stat(path, &info) : ::lstat(path, &info);
  if (result != 0) return PathKind::kMissing;
  if (S_ISREG(info.st_mode)) return PathKind::kFile;
  if (S_ISDIR(info.st_mode)) return PathKind::kFolder;
  return PathKind::kOther;
}

// Follows links and accepts regular files only. A time of 2 s and 5 ns comes out as 2,000,000,005.
bool GetFileSizeAndTime(const char* path, SInt64* outSize, SInt64* outModifiedNs) {
  if (path == nullptr) return false;
  struct stat info;
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (outSize != nullptr) *outSize = static_cast<SInt64>(info.st_size);
  if (outModifiedNs != nullptr) {
    *outModifiedNs = static_cast<SInt64>(info.st_mtim.tv_sec) * 1000000000LL +
                     static_cast<SInt64>(info.st_mtim.tv_nsec);
  }
  return true;
}

bool IsLink(const char* path) {
  if (path == nullptr) return false;
  struct stat info;
  return ::lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

// Looks at the path itself, so a link to a folder has isLink set and isFolder clear. When lstat
// fails, the status is returned as default-constructed.
PathStatus GetPathStatus(const char* path) {
  PathStatus status;
  if (path == nullptr) return status;
  struct stat info;
  if (::lstat(path, &info) != 0) return status;
  status.exists = true;
  status.isLink = S_ISLNK(info.st_mode);
  status.isFolder = S_ISDIR(info.st_mode);
  status.owner = static_cast<UInt32>(info.st_uid);
  // The mask drops the file-type bits: 040700 becomes 0700.
  status.mode = static_cast<UInt32>(info.st_mode & 07777);
  return status;
}

bool MakeFolder(const char* path, UInt32 mode, int* outErrno) {
  if (path == nullptr) {
    if (outErrno != nullptr) *outErrno = EINVAL;
    return false;
  }
  // A folder that already exists fails here with EEXIST and keeps its mode.
  if (::mkdir(path, static_cast<mode_t>(mode)) != 0) {
    if (outErrno != nullptr) *outErrno = errno;
    return false;
  }
  // The umask may have taken bits away; the folder gets exactly the mode asked for, or is not
  // made at all (a private folder must never be left open to others).
  if (::chmod(path, static_cast<mode_t>(mode)) != 0) {
    // Saved first because rmdir may overwrite it.
    const int error = errno;
    ::rmdir(path);
    if (outErrno != nullptr) *outErrno = error;
    return false;
  }
  return true;
}

bool SetPathMode(const char* path, UInt32 mode) {
  return path != nullptr && ::chmod(path, static_cast<mode_t>(mode)) == 0;
}

bool RemoveFolder(const char* path, int* outErrno) {
  if (path == nullptr) {
    if (outErrno != nullptr) *outErrno = EINVAL;
    return false;
  }
  if (::rmdir(path) != 0) {
    if (outErrno != nullptr) *outErrno = errno;
    return false;
  }
  return true;
}

// Names come in the order the system delivers them, unsorted. The list is cleared at the start and
// may hold a partial result when reading fails midway.
bool ReadFolderNames(const char* folder, std::vector<std::string>& outNames, int* outErrno) {
  outNames.clear();
  if (folder == nullptr) {
    if (outErrno != nullptr) *outErrno = EINVAL;
    return false;
  }
  const int fd = OpenRaw(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (outErrno != nullptr) *outErrno = errno;
    return false;
  }
  // From here on the stream owns the descriptor and closedir closes it; only when fdopendir fails
  // must it be closed directly.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    if (outErrno != nullptr) *outErrno = errno;
    CloseQuietly(fd);
    return false;
  }
  try {
    for (;;) {
      // readdir answers null both at the end and on error, and only errno tells them apart. It is
      // cleared each round because the work in between may have changed it.
      errno = 0;
      const struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      outNames.emplace_back(name);
    }
  } catch (...) {
    ::closedir(dir);
    // An allocation failure still reaches the caller, but only after the stream is closed.
    throw;
  }
  // Must be read before closedir, which can change errno.
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) {
    if (outErrno != nullptr) *outErrno = readError;
    return false;
  }
  return true;
}

std::string ErrnoText(int error) {
  char buffer[256];
  buffer[0] = '\0';
  // GNU strerror_r answers the text, which may or may not be the buffer.
  const char* text = ::strerror_r(error, buffer, sizeof(buffer));
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace Platform
}  // namespace QOR
