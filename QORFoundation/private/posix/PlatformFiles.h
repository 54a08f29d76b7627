// Files and folders on Linux: descriptors, the share-mode emulation, folder listing and the
// Windows-shaped error codes that the code above the layer branches on.
//
// A descriptor of -1 is "none". Every file opens with O_CLOEXEC; only regular files open, and a
// directory, FIFO or device is refused without blocking. Read sharing is emulated with flock on
// the open descriptor: a reader takes a shared lock, a writer an exclusive one, never waiting.
#pragma once

#include <string>
#include <vector>

#include "QORBasicTypes.h"
#include "SystemErrors.h"

namespace QOR {
namespace Platform {

constexpr int kNoFile = -1;

// The Windows error codes the design branches on (SystemErrors.h).
using QOR::kErrorAccessDenied;
using QOR::kErrorDiskFull;
using QOR::kErrorFileExists;
using QOR::kErrorFileNotFound;
using QOR::kErrorGeneric;
using QOR::kErrorInvalidParameter;
using QOR::kErrorNone;
using QOR::kErrorPathNotFound;
using QOR::kErrorSharingViolation;

// errno to the Windows code: ENOENT gives 2 when the parent folder of path exists and 3 when it
// does not (path may be null: then 2); ENOTDIR 3; EACCES, EPERM, EISDIR 5; EWOULDBLOCK 32;
// EEXIST 80; ENOSPC 112; anything else 1.
UInt32 WindowsErrorFromErrno(int error, const char* path);

// How an open treats an existing or a missing file.
enum class OpenDisposition {
  kOpenExisting,      // the file must exist
  kOpenAlways,        // open it, or create it when missing; existing data stays
  kTruncateOrCreate,  // empty an existing file once its lock is held, else create a new one
};

// Opens a regular file; answers the descriptor, or -1 with the Windows code in *outError.
int OpenFile(const char* path, bool read, bool write, OpenDisposition disposition,
             UInt32* outError);
// Closes the descriptor; it is released also when the answer is false.
bool CloseFile(int fd, int* outErrno);
// One read (retried on EINTR): the byte count, 0 at the end, -1 on failure.
SInt64 ReadFile(int fd, void* buffer, UInt64 count, int* outErrno);
// Writes every byte unless an error occurs; answers the bytes written (short on failure).
UInt64 WriteFile(int fd, const void* buffer, UInt64 count, int* outErrno);
// whence: 0 from the beginning, 1 from the current position, 2 from the end. -1 on failure.
SInt64 SeekFile(int fd, SInt64 offset, int whence, int* outErrno);
bool GetFileSize(int fd, SInt64* outSize, int* outErrno);
bool TruncateFile(int fd, SInt64 length, int* outErrno);
bool SyncFile(int fd, int* outErrno);
// Opens the regular file at path and syncs it.
bool SyncFileAtPath(const char* path, int* outErrno);
// Syncs the folder that holds path (the folder part before the last "/", else ".").
bool SyncParentFolder(const char* path, int* outErrno);
// rename(2): replaces the target atomically.
bool RenamePath(const char* from, const char* to, int* outErrno);
// Removes a file (never a folder: a folder gives EISDIR).
bool DeleteFile(const char* path, int* outErrno);

// A lock file: an exclusive flock, never waiting, on a file of its own that is created when
// missing and held open while the lock is held. Locks of two descriptors conflict also within
// one process, so a second taker on the same thread fails at once instead of waiting.
enum class LockFileResult {
  kLocked,         // the answer is the descriptor that holds the lock
  kHeldElsewhere,  // another descriptor (any thread or process) holds it
  kFailed,         // the lock file cannot be made or locked (errno in *outErrno)
};
// A lock file that its holder removed between this open and this lock is opened again, so two
// holders never lock two different files of one path.
int LockFileExclusive(const char* path, LockFileResult* outResult, int* outErrno);
// Removes the lock file while the lock is still held, then releases the lock.
void UnlockAndRemoveFile(int fd, const char* path);

enum class PathKind { kMissing, kFile, kFolder, kOther };
// followLinks false looks at a link itself (kOther for a link).
PathKind GetPathKind(const char* path, bool followLinks);
bool IsLink(const char* path);
// The size and the modification time (nanoseconds since the epoch) of the regular file at path,
// following links; false for anything else or a missing file.
bool GetFileSizeAndTime(const char* path, SInt64* outSize, SInt64* outModifiedNs);
// The owner's and others' access bits and the owner of path, without following a link.
struct PathStatus {
  bool exists = false;
  bool isLink = false;
  bool isFolder = false;
  UInt32 owner = 0;
  UInt32 mode = 0;  // the permission bits (07777)
};
PathStatus GetPathStatus(const char* path);
// mkdir with the given mode; true also when the folder was made and then given that exact mode.
bool MakeFolder(const char* path, UInt32 mode, int* outErrno);
bool SetPathMode(const char* path, UInt32 mode);
// rmdir(2): removes an empty folder (never a file or a link).
bool RemoveFolder(const char* path, int* outErrno);

// The names in a folder, "." and ".." left out, as the system returns them (raw bytes).
bool ReadFolderNames(const char* folder, std::vector<std::string>& outNames, int* outErrno);

// strerror text for messages.
std::string ErrnoText(int error);

}  // namespace Platform
}  // namespace QOR
