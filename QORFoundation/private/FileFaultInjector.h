// A fault-injection seam in QOR::FileStream, for tests of failure paths.
//
// Armed with a FileFault, the injector counts the file operations of the kinds the fault names
// (open, read, write, seek, flush, sync, rename, delete, size, truncate) and makes the Nth of
// them fail (or, with `sticky`, that one and every later one). A failing write may first write
// some of its bytes (a short write). A hook may watch every counted operation before it runs,
// for example to kill a child process at a chosen step.
//
// Disarmed (the default) each operation costs one relaxed atomic load and a branch.
#pragma once

#include <atomic>

#include "QORBasicTypes.h"

namespace QOR {

enum class FileOperation : UInt32 {
  kOpen = 0,
  kRead,
  kWrite,
  kSeek,  // seekg and tellg
  kFlush,
  kSync,  // FileStream::Sync, FileStream::SyncFile and the folder sync of Rename
  kRename,
  kDelete,
  kSize,
  kTruncate,  // SetEndOfFile
  kCount
};

constexpr UInt32 FileOperationBit(FileOperation operation) {
  return 1u << static_cast<UInt32>(operation);
}
constexpr UInt32 kAllFileOperations = (1u << static_cast<UInt32>(FileOperation::kCount)) - 1u;

// Called before every counted operation with its 1-based index among the counted ones.
using FileOperationHook = void (*)(FileOperation operation, UInt64 index, const char* path,
                                   void* context);

struct FileFault {
  UInt32 operations = kAllFileOperations;  // the kinds that are counted (FileOperationBit)
  UInt64 failAt = 0;          // 1-based index of the counted operation that fails; 0: none fails
  bool sticky = false;        // every counted operation from failAt on fails
  SInt64 shortWriteBytes = 0; // a failing write first writes this many bytes (at most its count)
  UInt32 error = 1;           // the Windows-form code the failure reports (1 generic, 112 disk full)
  FileOperationHook hook = nullptr;
  void* hookContext = nullptr;
};

class FileFaultInjector {
 public:
  // Arms the fault and restarts the count. Not for use while other threads do file operations.
  static void Arm(const FileFault& fault);
  static void Disarm();
  // Counted operations since Arm, and how many of them were made to fail.
  static UInt64 CountedOperations();
  static UInt64 FailedOperations();

  // For FileStream: whether this operation fails. For a failing write *outShortWriteBytes gets
  // the bytes to write first; *outError the code to report.
  static bool ShouldFail(FileOperation operation, const char* path, SInt64* outShortWriteBytes,
                         UInt32* outError) {
    if (!sArmed.load(std::memory_order_relaxed)) return false;
    return Check(operation, path, outShortWriteBytes, outError);
  }

  // Arms for one scope and disarms at its end.
  class Scope {
   public:
    explicit Scope(const FileFault& fault) { Arm(fault); }
    ~Scope() { Disarm(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

 private:
  static bool Check(FileOperation operation, const char* path, SInt64* outShortWriteBytes,
                    UInt32* outError);
  static std::atomic<bool> sArmed;
};

}  // namespace QOR
