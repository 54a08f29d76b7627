// The file stream over a descriptor, its file and folder operations and special paths.
#include "FileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "FileFaultInjector.h"
#include "Log.h"
#include "Paths.h"
#include "PlatformFiles.h"

namespace QOR {
namespace {

// Silence applies to the calling thread alone, and only to messages sent through QOR_FILE_ERROR;
// direct QOR_LOG_ERROR calls below still appear.
thread_local bool tQuiet = false;

// An injected failure reports itself as an I/O error in messages.
constexpr int kInjectedErrno = EIO;

constexpr SInt32 kLineChunkBytes = 256;
// Scanning stops four bytes before the end of the chunk. A four-byte character that starts at
// index 251 moves the index to 255, which is still inside the 256-byte buffer.
constexpr SInt32 kLineScanLimit = 252;

}  // namespace

#define QOR_FILE_ERROR(format, ...)                                      \
  do {                                                                   \
    if (!tQuiet) QOR_LOG_ERROR("QORFoundation", format, ##__VA_ARGS__); \
  } while (0)

// The earlier state is saved so that scopes can nest: the end of an inner scope restores silence,
// and only the outermost one lets messages through again.
FileStream::QuietScope::QuietScope() : mWasQuiet(tQuiet) { tQuiet = true; }

FileStream::QuietScope::~QuietScope() { tQuiet = mWasQuiet; }

bool FileStream::QuietScope::IsActive() { return tQuiet; }

FileStream::~FileStream() {
  // The result of close is dropped here, so a caller that must know about a failed close has to
  // call it before destruction.
  if (is_open()) close();
}

// Shared gate for read, seekg, tellg, size, SetEndOfFile and Sync. The injector is asked before
// the open check, so operations on a closed stream are counted too. On failure the system error
// goes to the caller for its message, while mLastError keeps the Windows-form code; on success
// mLastError is reset to 0.
template <typename SystemCall>
bool FileStream::CallOnFile(FileOperation operation, int* outSystemError, SystemCall call) {
  UInt32 injected = 0;
  if (FileFaultInjector::ShouldFail(operation, mFilename.c_str(), nullptr, &injected)) {
    *outSystemError = kInjectedErrno;
    // The two codes differ on purpose: with an armed error of 112, LastError-style reporting sees
    // 112 while the message shows EIO.
    mLastError = injected;
    return false;
  }
  if (!is_open()) {
    *outSystemError = EBADF;
    mLastError = Platform::kErrorInvalidParameter;
    return false;
  }
  const bool ok = call(outSystemError);
  mLastError = ok ? 0 : Platform::WindowsErrorFromErrno(*outSystemError, nullptr);
  return ok;
}

// Only a null path gives a failure result. A missing file, a refused open or a mode without In and
// Out still returns kQorError_NoError, so callers learn whether the file opened from is_open(),
// and the reason from mLastError.
QorError FileStream::open(const char* path, UInt32 mode) {
  // A descriptor still held would otherwise leak, and its lock would refuse every later open of
  // that file.
  if (is_open()) close();
  mFilename = UTF8String(path);
  mFile = Platform::kNoFile;
  mLastError = 0;
  if (path == nullptr) {
    QOR_FILE_ERROR("ASSERT FAILED: %s", "assertResult");
    QOR_FILE_ERROR("FileStream::open() - could not get utf16 from utf8");
    mLastError = Platform::kErrorInvalidParameter;
    return kQorError_Failure;
  }
  const bool read = (mode & In) != 0;
  const bool write = (mode & Out) != 0;
  if (!read && !write) {
    mLastError = Platform::kErrorInvalidParameter;
    return kQorError_NoError;
  }
  UInt32 injected = 0;
  if (FileFaultInjector::ShouldFail(FileOperation::kOpen, path, nullptr, &injected)) {
    mLastError = injected;
    return kQorError_NoError;
  }
  // In alone asks for an existing file, In with Out for opening in either case, and Out alone for
  // truncating or creating. A caller that wants to add to existing content therefore passes In as
  // well as Out, usually with Ate.
  const Platform::OpenDisposition disposition =
      read ? (write ? Platform::OpenDisposition::kOpenAlways : Platform::OpenDisposition::kOpenExisting)
           : Platform::OpenDisposition::kTruncateOrCreate;
  UInt32 error = 0;
  mFile = Platform::OpenFile(path, read, write, disposition, &error);
  mLastError = error;
  if (mFile >= 0 && (mode & Ate) != 0) {
    int systemError = 0;
    if (Platform::SeekFile(mFile, 0, 2, &systemError) < 0) {
      // A stream that cannot start at the end must not write over the beginning.
      Platform::CloseFile(mFile, nullptr);
      mFile = Platform::kNoFile;
      mLastError = Platform::WindowsErrorFromErrno(systemError, nullptr);
    }
  }
  return kQorError_NoError;
}

// Success can deliver fewer bytes than asked for, so callers must use outCount. It is zeroed first
// and stays 0 at the end of the file and on every failure. A count out of range is refused before
// the injector counts it and leaves mLastError alone.
QorError FileStream::read(void* buffer, SInt64 count, SInt64* outCount) {
  if (outCount != nullptr) *outCount = 0;
  if (count < 0 || count > kMaxReadCount) return kQorError_InvalidParameter;
  int systemError = 0;
  // Starts at -1 so that an injected failure or a closed stream, where the lambda never runs, is
  // taken as a failure and not as the end of the file.
  SInt64 got = -1;
  CallOnFile(FileOperation::kRead, &systemError, [&](int* outError) {
    // The count's low 32 bits, as the system read of the design takes them.
    got = Platform::ReadFile(mFile, buffer, static_cast<UInt64>(count) & 0xFFFFFFFFu, outError);
    return got >= 0;
  });
  if (got == 0) return kQorError_EndOfFile;
  if (got < 0) {
    QOR_FILE_ERROR("FileStream::read failed");
    return kQorError_Failure;
  }
  if (outCount != nullptr) *outCount = got;
  return kQorError_NoError;
}

// Succeeds only when all bytes were written. Message (1) means that nothing was written, and (2)
// that part of the data was, so after a failure the file may hold an incomplete record. A zero
// count returns before the injector and is not counted.
QorError FileStream::write(const void* buffer, UInt32 count) {
  if (count == 0) return kQorError_NoError;
  SInt64 shortBytes = 0;
  UInt32 injected = 0;
  if (FileFaultInjector::ShouldFail(FileOperation::kWrite, mFilename.c_str(), &shortBytes,
                                    &injected)) {
    // A short write: part of the bytes reach the file, then the write fails.
    UInt64 partial = static_cast<UInt64>(shortBytes) < count ? static_cast<UInt64>(shortBytes) : count;
    // An injected failure must never write everything. With count 10 and 50 short bytes, partial
    // is first limited to 10 and then lowered to 9; with count 1 it becomes 0.
    if (partial == count) partial = count - 1;
    if (partial > 0 && is_open()) Platform::WriteFile(mFile, buffer, partial, nullptr);
    mLastError = injected;
    if (partial > 0) {
      QOR_FILE_ERROR("FileStream::write failed (2)");
    } else {
      QOR_FILE_ERROR("FileStream::write failed (1)");
    }
    return kQorError_Failure;
  }
  if (!is_open() || buffer == nullptr) {
    mLastError = Platform::kErrorInvalidParameter;
    QOR_FILE_ERROR("FileStream::write failed (1)");
    return kQorError_Failure;
  }
  int systemError = 0;
  const UInt64 written = Platform::WriteFile(mFile, buffer, count, &systemError);
  if (written == count) {
    mLastError = 0;
    return kQorError_NoError;
  }
  mLastError = Platform::WindowsErrorFromErrno(systemError, nullptr);
  if (written == 0) {
    QOR_FILE_ERROR("FileStream::write failed (1)");
  } else {
    QOR_FILE_ERROR("FileStream::write failed (2)");
  }
  return kQorError_Failure;
}

QorError FileStream::seekg(SInt64 offset, UInt32 flags) {
  // The whence values 0, 1 and 2 mean start, current position and end. If several flags are set,
  // SeekBeg wins over SeekEnd and SeekEnd over SeekCur; with none of them the offset counts from
  // the start.
  int whence = 0;
  if ((flags & SeekBeg) != 0) {
    whence = 0;
  } else if ((flags & SeekEnd) != 0) {
    whence = 2;
  } else if ((flags & SeekCur) != 0) {
    whence = 1;
  }
  int systemError = 0;
  const bool ok = CallOnFile(FileOperation::kSeek, &systemError, [&](int* outError) {
    return Platform::SeekFile(mFile, offset, whence, outError) >= 0;
  });
  if (!ok) {
    QOR_FILE_ERROR("FileStream::seekg() failed in SetFilePointerEx, GetLastError reports: %d",
                   systemError);
    return kQorError_Failure;
  }
  return kQorError_NoError;
}

// Finds the position by seeking 0 bytes from the current one, so the injector counts it as kSeek.
// That matters when choosing failAt for code that calls ReadLine.
SInt64 FileStream::tellg() {
  int systemError = 0;
  SInt64 position = -1;
  const bool ok = CallOnFile(FileOperation::kSeek, &systemError, [&](int* outError) {
    position = Platform::SeekFile(mFile, 0, 1, outError);
    return position >= 0;
  });
  if (!ok) {
    QOR_FILE_ERROR("FileStream::tellg failed");
    return -1;
  }
  return position;
}

// Closing a closed stream succeeds and leaves mLastError as it was. After a failed close the
// stream still counts as closed, so it can be opened again. The injector is not consulted here.
QorError FileStream::close() {
  if (!is_open()) return kQorError_NoError;
  const int file = mFile;
  // Forgotten before the close: closing it again after a failure could close a descriptor
  // that another thread has been given since.
  mFile = Platform::kNoFile;
  int systemError = 0;
  if (!Platform::CloseFile(file, &systemError)) {
    mLastError = Platform::WindowsErrorFromErrno(systemError, nullptr);
    QOR_FILE_ERROR("FileStream::close failed");
    return kQorError_Failure;
  }
  mLastError = 0;
  return kQorError_NoError;
}

QorError FileStream::size(SInt64* outSize) {
  if (outSize != nullptr) *outSize = 0;
  int systemError = 0;
  SInt64 bytes = 0;
  const bool ok = CallOnFile(FileOperation::kSize, &systemError, [&](int* outError) {
    return Platform::GetFileSize(mFile, &bytes, outError);
  });
  if (!ok) {
    QOR_FILE_ERROR("Error Calling FileStream::size, GetLastError reports %d", systemError);
    return kQorError_Failure;
  }
  if (outSize != nullptr) *outSize = bytes;
  return kQorError_NoError;
}

// Makes the current position the new length, so the caller seeks first: after seekg(100, SeekBeg)
// the file is cut to 100 bytes. Finding the position and truncating count as one kTruncate
// operation, with no separate kSeek.
QorError FileStream::SetEndOfFile() {
  int systemError = 0;
  const bool ok = CallOnFile(FileOperation::kTruncate, &systemError, [this](int* outError) {
    const SInt64 position = Platform::SeekFile(mFile, 0, 1, outError);
    return position >= 0 && Platform::TruncateFile(mFile, position, outError);
  });
  if (!ok) {
    QOR_FILE_ERROR("Error Calling FileStream::SetEndOfFile, GetLastError reports %d", systemError);
    return kQorError_Failure;
  }
  return kQorError_NoError;
}

// The stream keeps no buffer of its own, since write hands its bytes straight to the platform.
// This only checks that the stream is open and gives the injector a point of failure; use Sync to
// ask for the data to reach the disk.
QorError FileStream::flush() {
  UInt32 injected = 0;
  if (FileFaultInjector::ShouldFail(FileOperation::kFlush, mFilename.c_str(), nullptr, &injected)) {
    mLastError = injected;
    QOR_FILE_ERROR("FileStream::flush failed");
    return kQorError_Failure;
  }
  if (!is_open()) {
    mLastError = Platform::kErrorInvalidParameter;
    QOR_FILE_ERROR("FileStream::flush failed");
    return kQorError_Failure;
  }
  return kQorError_NoError;
}

QorError FileStream::Sync() {
  int systemError = 0;
  const bool ok = CallOnFile(FileOperation::kSync, &systemError, [this](int* outError) {
    return Platform::SyncFile(mFile, outError);
  });
  if (!ok) {
    QOR_FILE_ERROR("FileStream::Sync failed, error %d", systemError);
    return kQorError_Failure;
  }
  return kQorError_NoError;
}

// Returns true for a line that ended in LF, CR or CR LF, even an empty one, and for a last line
// without an ending. False means the end of the file, an error or the length limit, and out may
// then still hold the text gathered so far. The stream must be seekable, because each chunk reads
// ahead and the position is set back afterwards.
bool FileStream::ReadLine(UTF8String& out, SInt32 maxBytes) {
  out.clear();
  if (maxBytes <= 0) return false;
  SInt64 chunkStart = tellg();
  if (chunkStart < 0) return false;
  std::string text;
  for (;;) {
    unsigned char chunk[kLineChunkBytes];
    // Bytes beyond a short read must be zero: if the data ends in CR, the look at the next byte
    // then finds no LF and the ending counts as one byte.
    std::memset(chunk, 0, sizeof(chunk));
    SInt64 got = 0;
    const QorError result = read(chunk, kLineChunkBytes, &got);
    if (result == kQorError_EndOfFile) {
      out = UTF8String(text);
      return !text.empty();
    }
    if (result != kQorError_NoError) {
      // A failing read ends the line rather than reading the same chunk again.
      out = UTF8String(text);
      return false;
    }
    SInt64 index = 0;
    SInt64 endLength = 0;
    while (index < kLineScanLimit && index < got) {
      const unsigned char byte = chunk[index];
      // A zero byte does not stop the search for the line ending. For "ab", a zero byte, "cd" and
      // LF, the text is "ab", yet the position moves past the LF to offset 6.
      if (byte == 0) {
        ++index;
        continue;
      }
      if (byte == '\n') {
        endLength = 1;
        break;
      }
      if (byte == '\r') {
        // The chunk buffer always extends past the scan limit, so the next byte is readable.
        endLength = chunk[index + 1] == '\n' ? 2 : 1;
        break;
      }
      // Stepping by whole characters keeps a chunk from being cut inside one. A length of 0 still
      // advances by one byte, otherwise the scan would never end.
      const UInt32 length = utf8charlen(byte);
      index += length == 0 ? 1 : static_cast<SInt64>(length);
    }
    // The text taken from a chunk ends at its first zero byte.
    const SInt64 taken = endLength > 0 ? index : (index < got ? index : got);
    // For 300 plain letters, the first chunk gives 252 bytes and the second the remaining 48. A
    // character that runs past the data read is limited to the bytes received.
    const void* zero = std::memchr(chunk, 0, static_cast<size_t>(taken));
    const size_t textBytes =
        zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - chunk)
                        : static_cast<size_t>(taken);
    text.append(reinterpret_cast<const char*>(chunk), textBytes);
    if (endLength > 0) {
      // Puts the position right behind the line ending. For "ab", CR LF, "cd" read from offset 0,
      // index is 2 and endLength is 2, so the next call starts at offset 4.
      seekg(chunkStart + index + endLength, SeekBeg);
      out = UTF8String(text);
      return true;
    }
    // The next read starts at the first byte not taken, not where the last read stopped: after 256
    // bytes read and 252 taken, four are read again. At least one byte is taken whenever data
    // arrived, so the loop moves on.
    chunkStart += taken;
    if (seekg(chunkStart, SeekBeg) != kQorError_NoError) {
      out = UTF8String(text);
      return false;
    }
    // The limit is tested only between chunks, so it is a soft one. With maxBytes 10, a finished
    // line of 200 bytes is returned whole with true, while one of 300 bytes gives its first 252
    // with false, and the next call continues with the rest.
    if (static_cast<SInt64>(text.size()) >= maxBytes) {
      out = UTF8String(text);
      return false;
    }
  }
}

// ---- Files ----

QorError FileStream::Delete(const char* path) {
  if (path == nullptr) {
    QOR_FILE_ERROR("ASSERT FAILED: %s", "assertResult");
    return kQorError_Failure;
  }
  // No error code is requested, because this static function has no stream whose mLastError could
  // hold it.
  if (FileFaultInjector::ShouldFail(FileOperation::kDelete, path, nullptr, nullptr)) {
    return kQorError_Failure;
  }
  int systemError = 0;
  if (Platform::DeleteFile(path, &systemError)) return kQorError_NoError;
  switch (Platform::WindowsErrorFromErrno(systemError, path)) {
    // A file that is already gone counts as deleted, so cleanup code can call this again without
    // special handling.
    case Platform::kErrorFileNotFound: return kQorError_NoError;
    case Platform::kErrorAccessDenied: return kQorError_AccessDenied;
    default: return kQorError_Failure;
  }
}

bool FileStream::Exists(const char* path) {
  if (path == nullptr) {
    QOR_FILE_ERROR("Error returned by GetUTF16 during checking on existence!");
    return false;
  }
  // Every kind other than kMissing counts, so a folder exists as well as a file; use IsFolder to
  // tell them apart.
  return Platform::GetPathKind(path, true) != Platform::PathKind::kMissing;
}

bool FileStream::IsFolder(const char* path) {
  if (path == nullptr) {
    QOR_FILE_ERROR("Error returned by GetUTF16 during checking on file/folder!");
    return false;
  }
  return Platform::GetPathKind(path, true) == Platform::PathKind::kFolder;
}

bool FileStream::GetFileStamp(const char* path, SInt64* outSize, SInt64* outModifiedNs) {
  // Logs nothing on failure and is not counted by the injector, unlike size().
  return Platform::GetFileSizeAndTime(path, outSize, outModifiedNs);
}

// Failure does not mean that nothing changed: if the folder sync fails, the file already has its
// new name and is not moved back. The injector sees a kRename and then a kSync, so with all kinds
// counted and failAt 2, the rename is done and the sync fails.
QorError FileStream::Rename(const char* fromPath, const char* toPath) {
  if (fromPath == nullptr || toPath == nullptr) {
    QOR_FILE_ERROR("ASSERT FAILED: %s", "assertResult");
    return kQorError_Failure;
  }
  int systemError = 0;
  if (FileFaultInjector::ShouldFail(FileOperation::kRename, toPath, nullptr, nullptr) ||
      !Platform::RenamePath(fromPath, toPath, &systemError)) {
    QOR_FILE_ERROR("FileStream::Rename failed");
    return kQorError_Failure;
  }
  // The rename is durable only once the folder that now names the file is on disk.
  if (FileFaultInjector::ShouldFail(FileOperation::kSync, toPath, nullptr, nullptr) ||
      !Platform::SyncParentFolder(toPath, &systemError)) {
    QOR_FILE_ERROR("FileStream::Rename failed");
    return kQorError_Failure;
  }
  return kQorError_NoError;
}

// Works from a path alone, for a file that the caller does not hold open as a stream.
QorError FileStream::SyncFile(const char* path) {
  if (path == nullptr) {
    QOR_FILE_ERROR("ASSERT FAILED: %s", "assertResult");
    return kQorError_Failure;
  }
  int systemError = 0;
  if (FileFaultInjector::ShouldFail(FileOperation::kSync, path, nullptr, nullptr) ||
      !Platform::SyncFileAtPath(path, &systemError)) {
    QOR_FILE_ERROR("FileStream::SyncFile failed");
    return kQorError_Failure;
  }
  return kQorError_NoError;
}

// ---- Special folders ----

bool FileStream::GetSpecialFolderPath(SInt32 csidl, UInt32 flags, UTF8String& outPath) {
  (void)flags;
  outPath.clear();
  const bool create = (static_cast<UInt32>(csidl) & kCSIDL_FlagCreate) != 0;
  // The low eight bits select the folder; the create flag is tested separately on the full value.
  const SInt32 folderId = static_cast<SInt32>(static_cast<UInt32>(csidl) & 0xFFu);
  std::string folder;
  // Application data is the one folder supported, and any other id ends in the failure below.
  // Without the create flag the path is returned with no attempt to make the folder.
  bool ok = folderId == kCSIDL_AppData && GetAppDataFolder(folder);
  if (ok && create) ok = MakeFolders(folder);
  if (!ok) {
    QOR_LOG_ERROR("QORFoundation", "Could not retrieve special folder location");
    return false;
  }
  outPath = UTF8String(folder);
  return true;
}

// Longer paths are built by recursion: the marker asks for the user data folder, which asks for
// application data. A failure at any level returns false and leaves outPath empty.
bool FileStream::GetSpecialPath(SInt32 kind, UTF8String& outPath) {
  outPath.clear();
  switch (kind) {
    case kSpecialPath_AppData:
      // The create flag is passed here, so asking for any path built on this one also makes the
      // application data folder. The user data folder below it is only named, not made.
      return GetSpecialFolderPath(static_cast<SInt32>(kCSIDL_AppData | kCSIDL_FlagCreate), 0,
                                  outPath);
    case kSpecialPath_UserDataFolder: {
      UTF8String base;
      // No base folder gives no path: a folder under the file-system root is never used.
      if (!GetSpecialPath(kSpecialPath_AppData, base)) return false;
      AppendPathSeparator(base);
      outPath = base + UTF8String(kApplicationDataFolderName);
      return true;
    }
    case kSpecialPath_KeepTempFilesMarker: {
      UTF8String folder;
      if (!GetSpecialPath(kSpecialPath_UserDataFolder, folder)) return false;
      // No separator is added at this join, so it has to come from one of the two name constants.
      outPath = folder + UTF8String(kKeepTempFilesMarkerName);
      return true;
    }
    case kSpecialPath_Temp: {
      std::string folder;
      if (!GetPrivateTemporaryFolder(folder)) return false;
      outPath = UTF8String(folder);
      return true;
    }
    default:
      return false;
  }
}

// ---- Folder browsing ----

bool FileStream::BrowseFolder(const char* folder, std::vector<UTF8String>& outPaths) {
  // On failure outPaths keeps its old content, because the new list is built aside and swapped in
  // at the end. An empty folder is a success with an empty list.
  if (folder == nullptr || folder[0] == '\0') {
    QOR_LOG_ERROR("QORFoundation", "FileStream::BrowseFolder returned false!");
    return false;
  }
  std::string base(folder);
  if (base.back() != kPathSeparator) base += kPathSeparator;
  std::vector<std::string> names;
  int error = 0;
  if (!Platform::ReadFolderNames(base.c_str(), names, &error)) {
    QOR_LOG_ERROR("QORFoundation", "FileStream::BrowseFolder returned false!");
    return false;
  }
  std::vector<UTF8String> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) {
    // The test for a leading dot also drops the "." and ".." entries.
    if (name.empty() || name[0] == '.') continue;
    if (!IsValidUTF8(name.c_str())) {
      QOR_LOG_INFO("QORFoundation", "Skipped a file name that is not valid UTF-8 in: %s",
                   base.c_str());
      continue;
    }
    paths.emplace_back(base + name);
  }
  // The system lists names in no fixed order, so sorting gives callers the same sequence for the
  // same content.
  std::sort(paths.begin(), paths.end());
  outPaths.swap(paths);
  return true;
}

// With allowLeadingDot false, both an empty name and one such as ".cache" are refused. With it
// true that first test is skipped, and only the check of each byte decides.
bool FileStream::IsValidFileName(const UTF8String& name, bool allowLeadingDot) {
  const std::string text(name.c_str());
  if (!allowLeadingDot && (text.empty() || text[0] == '.')) return false;
  return std::none_of(text.begin(), text.end(), IsForbiddenFileNameByte);
}

}  // namespace QOR
