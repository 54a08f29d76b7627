/*
 * Checks that chosen file operations can be made to fail on demand and that FileStream then
 * reports them like real failures. A FileFault selects kinds of operations by bit mask and says
 * which counted one fails; a Scope arms it for its lifetime, and the streams need no knowledge of
 * it. The tests then compare three things: the answers of the stream, the bytes left on disk and
 * the injector's own counters. The counters are read while the Scope is still alive.
 */
#include "FileFaultInjector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileStream.h"
#include "LogCapture.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace fs = std::filesystem;
using Test::LogCapture;
using Test::TempFolder;

class FileFaultInjectorTest : public ::testing::Test {
 protected:
  // The injector is process-wide state, so a fault left armed would reach the next test. This runs
  // even when a test body ends early at a failed ASSERT.
  ~FileFaultInjectorTest() override { FileFaultInjector::Disarm(); }
  TempFolder temp;
  LogCapture log;
};

TEST_F(FileFaultInjectorTest, DisarmedCountsNothingAndChangesNothing) {
  const std::string path = temp / "a.bin";
  FileStream stream;
  stream.open(path.c_str(), FileStream::Out);
  EXPECT_EQ(stream.write("abc", 3), kQorError_NoError);
  stream.close();
  // An open and a write went by, yet the count stays 0: operations are counted only while a fault
  // is armed.
  EXPECT_EQ(FileFaultInjector::CountedOperations(), 0u);
  EXPECT_EQ(temp.ReadFile("a.bin"), "abc");
}

TEST_F(FileFaultInjectorTest, TheNthWriteFailsAndOnlyThatOne) {
  FileFault fault;
  fault.operations = FileOperationBit(FileOperation::kWrite);
  // Counting starts at 1 and covers only the kinds in the mask, so this hits the second write,
  // whatever other operations come between.
  fault.failAt = 2;
  fault.error = 112;
  FileFaultInjector::Scope scope(fault);
  FileStream stream;
  stream.open((temp / "w.bin").c_str(), FileStream::Out);
  EXPECT_EQ(stream.write("one", 3), kQorError_NoError);
  EXPECT_EQ(stream.write("two", 3), kQorError_Failure);
  EXPECT_EQ(stream.GetLastErrorCode(), 112u);
  EXPECT_EQ(stream.write("three", 5), kQorError_NoError);
  stream.close();
  // The failed write put no bytes down and did not move the position, so "three" follows "one"
  // directly.
  EXPECT_EQ(temp.ReadFile("w.bin"), "onethree");
  EXPECT_EQ(log.Count("FileStream::write failed (1)"), 1u);
  // Three writes are counted, the failed one included; the open is not in the mask and does not
  // add to it.
  EXPECT_EQ(FileFaultInjector::CountedOperations(), 3u);
  EXPECT_EQ(FileFaultInjector::FailedOperations(), 1u);
}

TEST_F(FileFaultInjectorTest, AShortWriteLeavesPartOfTheBytes) {
  FileFault fault;
  fault.operations = FileOperationBit(FileOperation::kWrite);
  fault.failAt = 1;
  // Three of the ten bytes reach the file before the write reports failure. The log text ends in
  // (2) here and in (1) for a write that fails outright, which tells the two apart.
  fault.shortWriteBytes = 3;
  FileFaultInjector::Scope scope(fault);
  FileStream stream;
  stream.open((temp / "s.bin").c_str(), FileStream::Out);
  EXPECT_EQ(stream.write("0123456789", 10), kQorError_Failure);
  stream.close();
  EXPECT_EQ(temp.ReadFile("s.bin"), "012");
  EXPECT_EQ(log.Count("FileStream::write failed (2)"), 1u);
}

TEST_F(FileFaultInjectorTest, StickyFailsEveryLaterCountedOperation) {
  FileFault fault;
  fault.operations = FileOperationBit(FileOperation::kRead) | FileOperationBit(FileOperation::kSeek);
  fault.failAt = 2;
  fault.sticky = true;
  const std::string path = temp.WriteFile("r.bin", "abcdef");
  FileFaultInjector::Scope scope(fault);
  FileStream stream;
  stream.open(path.c_str(), FileStream::In);  // opens are not counted here
  ASSERT_TRUE(stream.is_open());
  char buffer[4];
  SInt64 got = 0;
  // Reads and seeks share one count: this read is 1 and passes, seekg is 2 and fails, and sticky
  // then fails the read at 3 and tellg at 4. That makes three failures, and it shows that tellg
  // counts as a seek.
  EXPECT_EQ(stream.read(buffer, 2, &got), kQorError_NoError);
  EXPECT_EQ(stream.seekg(0, 0), kQorError_Failure);
  EXPECT_EQ(stream.read(buffer, 2, &got), kQorError_Failure);
  EXPECT_EQ(stream.tellg(), -1);
  EXPECT_EQ(FileFaultInjector::FailedOperations(), 3u);
}

TEST_F(FileFaultInjectorTest, EachKindOfOperationCanFail) {
  const std::string path = temp.WriteFile("k.bin", "abc");
  const std::string other = temp.WriteFile("k2.bin", "xyz");
  // Each case runs one operation under a fault and answers true when the failure came out as
  // expected.
  struct Case {
    FileOperation operation;
    std::function<bool()> failed;
  };
  std::vector<Case> cases = {
      {FileOperation::kOpen,
       [&] {
         FileStream s;
         s.open(path.c_str(), FileStream::In);
         // The fault names no error code, and the stream then reports the generic 1.
         return !s.is_open() && s.GetLastErrorCode() == 1u;
       }},
      {FileOperation::kFlush,
       [&] {
         FileStream s;
         s.open(path.c_str(), FileStream::In | FileStream::Out);
         return s.flush() == kQorError_Failure;
       }},
      {FileOperation::kSync,
       [&] {
         FileStream s;
         s.open(path.c_str(), FileStream::In | FileStream::Out);
         return s.Sync() == kQorError_Failure;
       }},
      {FileOperation::kSync, [&] { return FileStream::SyncFile(path.c_str()) == kQorError_Failure; }},
      {FileOperation::kSize,
       [&] {
         FileStream s;
         s.open(path.c_str(), FileStream::In);
         SInt64 size = 0;
         return s.size(&size) == kQorError_Failure;
       }},
      {FileOperation::kTruncate,
       [&] {
         FileStream s;
         s.open(path.c_str(), FileStream::In | FileStream::Out);
         return s.SetEndOfFile() == kQorError_Failure;
       }},
      {FileOperation::kDelete,
       [&] { return FileStream::Delete(other.c_str()) == kQorError_Failure && fs::exists(other); }},
      {FileOperation::kRename,
       [&] {
         // Needs k2.bin still in place, which holds because the delete case before it was made to
         // fail.
         return FileStream::Rename(other.c_str(), (temp / "k3.bin").c_str()) == kQorError_Failure &&
                fs::exists(other);
       }},
  };
  for (const Case& c : cases) {
    FileFault fault;
    fault.operations = FileOperationBit(c.operation);
    fault.failAt = 1;
    // A new Scope for each case starts the counters again, so exactly one failure is expected
    // every time.
    FileFaultInjector::Scope scope(fault);
    EXPECT_TRUE(c.failed()) << static_cast<int>(c.operation);
    EXPECT_EQ(FileFaultInjector::FailedOperations(), 1u) << static_cast<int>(c.operation);
  }
  // The truncate case stood at position 0, so a truncation that went through would have emptied
  // this file.
  EXPECT_EQ(temp.ReadFile("k.bin"), "abc");
}

TEST_F(FileFaultInjectorTest, RenameFailsWhenItsFolderCannotBeSynced) {
  const std::string from = temp.WriteFile("n.bin", "new");
  const std::string to = temp.WriteFile("m.bin", "old");
  FileFault fault;
  fault.operations = FileOperationBit(FileOperation::kSync);
  // The only sync in a rename is the one for the folder, and it comes after the file has its new
  // name.
  fault.failAt = 1;
  FileFaultInjector::Scope scope(fault);
  // The rename itself happened; the answer says it is not known to be durable.
  EXPECT_EQ(FileStream::Rename(from.c_str(), to.c_str()), kQorError_Failure);
  EXPECT_EQ(temp.ReadFile("m.bin"), "new");
  EXPECT_EQ(log.Count("FileStream::Rename failed"), 1u);
}

// Collects what the hook is told: kind and running number in one list, the path at the same index
// in the other.
struct Seen {
  std::vector<std::pair<FileOperation, UInt64>> operations;
  std::vector<std::string> paths;
};

void Record(FileOperation operation, UInt64 index, const char* path, void* context) {
  Seen* seen = static_cast<Seen*>(context);
  seen->operations.emplace_back(operation, index);
  // Stored as a string, so the record does not depend on how long the passed pointer stays valid.
  seen->paths.emplace_back(path);
}

TEST_F(FileFaultInjectorTest, TheHookSeesEveryCountedOperationInOrder) {
  Seen seen;
  FileFault fault;  // every kind counted, none fails
  fault.hook = &Record;
  fault.hookContext = &seen;
  const std::string path = temp / "h.bin";
  const std::string target = temp / "h2.bin";
  {
    // The inner block ends the Scope before the checks, so nothing done after it can add to the
    // record.
    FileFaultInjector::Scope scope(fault);
    FileStream stream;
    stream.open(path.c_str(), FileStream::Out);
    stream.write("x", 1);
    stream.Sync();
    stream.close();
    FileStream::Rename(path.c_str(), target.c_str());
    FileStream::Delete(target.c_str());
  }
  // Rename takes two numbers, 4 for the rename and 5 for the sync of its folder. Close does not
  // appear, and deleting is not followed by a sync.
  const std::vector<std::pair<FileOperation, UInt64>> expected = {
      {FileOperation::kOpen, 1}, {FileOperation::kWrite, 2}, {FileOperation::kSync, 3},
      {FileOperation::kRename, 4}, {FileOperation::kSync, 5}, {FileOperation::kDelete, 6}};
  EXPECT_EQ(seen.operations, expected);
  EXPECT_EQ(seen.paths.front(), path);
  // Index 3 is operation 4, the rename, which reports its target and not its source.
  EXPECT_EQ(seen.paths[3], target);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace QOR
