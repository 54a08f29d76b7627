// QOR::FileStream: the library's only file object, a file descriptor with stream-like
// operations, a line reader, and static operations on paths and folders.
//
// Streams share their file for reading only: while a stream holds a file with write access no
// other stream (of this process or another) can open it; readers may open it together. A
// conflicting open fails with the sharing violation (GetLastErrorCode() == 32). Only regular
// files open. Every stream is binary; writes go straight to the system (there is no buffer).
#pragma once

#include <vector>

#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

enum class FileOperation : UInt32;

// The special path kinds of FileStream::GetSpecialPath; the numbers are fixed.
constexpr SInt32 kSpecialPath_AppData = 4;
constexpr SInt32 kSpecialPath_UserDataFolder = 7;
constexpr SInt32 kSpecialPath_KeepTempFilesMarker = 8;
constexpr SInt32 kSpecialPath_Temp = 9;

// The special folder of FileStream::GetSpecialFolderPath: the application-data folder, and the
// flag, or'ed into it, that creates the folder when missing.
constexpr SInt32 kCSIDL_AppData = 26;
constexpr UInt32 kCSIDL_FlagCreate = 0x8000;

class FileStream {
 public:
  // Open modes (combined by or).
  static constexpr UInt32 Binary = 1;  // no effect: every stream is binary
  static constexpr UInt32 In = 2;      // read access
  static constexpr UInt32 Out = 4;     // write access
  static constexpr UInt32 Ate = 8;     // move to the end after opening
  // Seek directions of seekg; flags without a direction seek from the beginning, like SeekBeg.
  static constexpr UInt32 SeekBeg = 0x40;
  static constexpr UInt32 SeekEnd = 0x20;
  static constexpr UInt32 SeekCur = 0x10;

  // The largest count that read accepts.
  static constexpr SInt64 kMaxReadCount = 2000000000;

  FileStream() = default;
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Opens path: In only opens an existing file; In|Out opens or creates it, keeping its data;
  // Out only empties an existing file once its lock is held, or creates a new one. Answers 1 only
  // for a null path; otherwise 0, also when no file opened (is_open tells). A file the stream
  // still holds is closed first.
  QorError open(const char* path, UInt32 mode);
  bool is_open() const { return mFile >= 0; }
  // Reads up to count bytes: 2 for a count below 0 or above kMaxReadCount, 17 at the end of the
  // file (0 bytes), 1 when the system read fails, else 0 (also for a short read).
  QorError read(void* buffer, SInt64 count, SInt64* outCount);
  // Writes all count bytes: 0, or 1 when they could not all be written.
  QorError write(const void* buffer, UInt32 count);
  QorError seekg(SInt64 offset, UInt32 flags);
  // The current position; -1 when the system cannot report it.
  SInt64 tellg();
  // Closes the descriptor, which is forgotten also when the system close fails (then 1).
  QorError close();
  QorError size(SInt64* outSize);
  // Truncates or extends the file at the current position.
  QorError SetEndOfFile();
  // Nothing is buffered above the system: a seam for callers that flush before syncing.
  QorError flush();
  // Writes the file's data and metadata through to the disk (fsync).
  QorError Sync();
  // Reads one line of UTF-8 text ending at LF, CR or CRLF (see FileStream.cpp).
  bool ReadLine(UTF8String& out, SInt32 maxBytes);

  const UTF8String& GetFilename() const { return mFilename; }
  // The Windows-form code of the last failed operation of this stream (0 after a success).
  UInt32 GetLastErrorCode() const { return mLastError; }

  // ---- Files ----
  // 0 when deleted or when the file does not exist (its folder does); 9 when access is denied
  // (also for a folder); 1 otherwise.
  static QorError Delete(const char* path);
  static bool Exists(const char* path);
  static bool IsFolder(const char* path);
  // The size in bytes and the modification time (nanoseconds since the epoch) of a regular file;
  // false, outputs untouched, for a missing path or anything but a regular file. Either output
  // may be null.
  static bool GetFileStamp(const char* path, SInt64* outSize, SInt64* outModifiedNs);
  // Replaces the target atomically (rename) and syncs the target's folder; 0 or 1.
  static QorError Rename(const char* fromPath, const char* toPath);
  // Syncs a closed file's data to disk, as a commit does before renaming it into place; 0 or 1.
  static QorError SyncFile(const char* path);

  // ---- Folders (Paths.cpp) ----
  // The folder, without a trailing separator, for kCSIDL_AppData (possibly or'ed with
  // kCSIDL_FlagCreate); flags (the kind of path asked for) has no meaning here. On failure logs
  // "Could not retrieve special folder location" and answers false with an empty path.
  static bool GetSpecialFolderPath(SInt32 csidl, UInt32 flags, UTF8String& outPath);
  // 4 the application-data folder; 7 its "Keldo/QOR/" folder; 8 the keep-temporary-files marker
  // in it; 9 the private temporary folder, ending with "/". Any other kind answers false; so does
  // a kind whose base folder is unavailable, with an empty path.
  static bool GetSpecialPath(SInt32 kind, UTF8String& outPath);
  // The sorted full paths of a folder's entries (names beginning with "." left out). On failure
  // the list is left as it was.
  static bool BrowseFolder(const char* folder, std::vector<UTF8String>& outPaths);
  static bool IsValidFileName(const UTF8String& name, bool allowLeadingDot);

  // While one lives on a thread, the streams of that thread log none of their failures: the log
  // file writes through it, so that its own failures never come back into the logger.
  class QuietScope {
   public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
    // Whether one lives on the calling thread.
    static bool IsActive();

   private:
    bool mWasQuiet;
  };

 private:
  // One counted operation on the descriptor: the fault seam and the open check come first, then
  // call(&systemError) runs the system call and answers whether it succeeded. mLastError tells the
  // outcome; *outSystemError the errno (EIO for an injected fault, EBADF without a file).
  template <typename SystemCall>
  bool CallOnFile(FileOperation operation, int* outSystemError, SystemCall call);

  UTF8String mFilename;
  int mFile = -1;
  UInt32 mLastError = 0;
};

}  // namespace QOR
