/*
 * Pins down the behaviour of FileStream on real files: how mode bits choose between creating,
 * keeping and emptying, how streams exclude each other, and which codes and log entries a failure
 * gives. For most refusals open still answers kQorError_NoError, so the tests look at is_open and
 * then at GetLastErrorCode, which uses Windows numbers. Each fixture test has its own folder and
 * log capture, so log counts belong to that test alone. Sharing is tried between streams of one
 * process and against a forked child. The static file functions, ReadLine and file stamps come
 * last.
 */
#include "FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PlatformFiles.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace fs = std::filesystem;
using Test::LogCapture;
using Test::TempFolder;

class FileStreamTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    return temp.WriteFile(name, bytes);
  }

  TempFolder temp;
  LogCapture log;
};

// ---- Dispositions ----

TEST_F(FileStreamTest, OutOnlyCreatesAMissingFileAndEmptiesAnExistingOne) {
  const std::string missing = temp / "new.bin";
  FileStream created;
  EXPECT_EQ(created.open(missing.c_str(), FileStream::Out), kQorError_NoError);
  ASSERT_TRUE(created.is_open());
  EXPECT_EQ(created.write("abc", 3), kQorError_NoError);
  created.close();
  EXPECT_EQ(temp.ReadFile("new.bin"), "abc");

  const std::string existing = Write("old.bin", "0123456789");
  FileStream emptied;
  // Opening is enough to empty the file; no write follows.
  emptied.open(existing.c_str(), FileStream::Out);
  ASSERT_TRUE(emptied.is_open());
  emptied.close();
  EXPECT_EQ(temp.ReadFile("old.bin"), "");
}

TEST_F(FileStreamTest, InOnAMissingFileOpensNothingAndLogsNothing) {
  for (const UInt32 mode : {FileStream::In, FileStream::In | FileStream::Ate}) {
    FileStream stream;
    // A missing file is an ordinary outcome, not a failure of the call: the answer is NoError, the
    // log stays empty, and only is_open and the code show it. The name is kept although nothing
    // was opened.
    EXPECT_EQ(stream.open((temp / "missing.bin").c_str(), mode), kQorError_NoError);
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(stream.GetLastErrorCode(), 2u);
    EXPECT_EQ(stream.GetFilename(), UTF8String((temp / "missing.bin").c_str()));
  }
  FileStream inMissingFolder;
  inMissingFolder.open((temp / "nofolder/missing.bin").c_str(), FileStream::In);
  // The code tells the cases apart: 2 when only the file is missing, 3 when its folder is missing
  // too.
  EXPECT_EQ(inMissingFolder.GetLastErrorCode(), 3u);
  EXPECT_TRUE(log.Entries().empty());
  EXPECT_FALSE(fs::exists(temp / "missing.bin"));
}

TEST_F(FileStreamTest, InOutKeepsDataOrCreatesAndAteMovesToTheEnd) {
  const std::string path = Write("data.bin", "hello");
  FileStream stream;
  // In keeps the five bytes and Ate puts the position after them, so the write appends. From
  // position 0, " world" would have overwritten "hello".
  stream.open(path.c_str(), FileStream::In | FileStream::Out | FileStream::Ate);
  ASSERT_TRUE(stream.is_open());
  EXPECT_EQ(stream.tellg(), 5);
  EXPECT_EQ(stream.write(" world", 6), kQorError_NoError);
  stream.close();
  EXPECT_EQ(temp.ReadFile("data.bin"), "hello world");

  FileStream created;
  created.open((temp / "fresh.bin").c_str(), FileStream::In | FileStream::Out);
  EXPECT_TRUE(created.is_open());
  EXPECT_TRUE(fs::exists(temp / "fresh.bin"));
}

TEST_F(FileStreamTest, ANullPathAnswersOneAndNoModeOpensNothing) {
  FileStream stream;
  EXPECT_EQ(stream.open(nullptr, FileStream::In), kQorError_Failure);
  EXPECT_FALSE(stream.is_open());
  EXPECT_EQ(log.Count("ASSERT FAILED: assertResult"), 1u);
  EXPECT_EQ(log.Count("FileStream::open() - could not get utf16 from utf8"), 1u);

  const std::string path = Write("x.bin", "x");
  // Binary has neither the In nor the Out bit, so there is nothing to open, and that is not
  // counted as an error.
  EXPECT_EQ(stream.open(path.c_str(), FileStream::Binary), kQorError_NoError);
  EXPECT_FALSE(stream.is_open());
}

TEST_F(FileStreamTest, DirectoriesFifosAndDevicesAreRefusedAtOnce) {
  const std::string folder = temp.MakeFolder("folder");
  const std::string fifo = temp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer would block an ordinary open; the test's timeout catches a hang.
  for (const std::string& path : {folder, fifo, std::string("/dev/null")}) {
    // Out matters most here: a refusal has to come without creating, emptying or waiting for
    // anything.
    for (const UInt32 mode : {FileStream::In, FileStream::Out, FileStream::In | FileStream::Out}) {
      FileStream stream;
      stream.open(path.c_str(), mode);
      EXPECT_FALSE(stream.is_open()) << path << " mode " << mode;
      // Access denied for each, also a FIFO opened for writing without a reader (ENXIO).
      EXPECT_EQ(stream.GetLastErrorCode(), 5u) << path << " mode " << mode;
    }
  }
  EXPECT_TRUE(fs::is_directory(folder));
}

// ---- Reading, seeking, sizes ----

TEST_F(FileStreamTest, ReadChecksItsCountAndAnswersEndOfFile) {
  const std::string path = Write("ten.bin", "0123456789");
  FileStream stream;
  stream.open(path.c_str(), FileStream::In);
  ASSERT_TRUE(stream.is_open());
  // A heap block: the system checks that the whole requested range lies in user space, which a
  // buffer near the top of the stack plus 2,000,000,000 bytes need not do.
  std::vector<char> block(16, '\0');
  char* buffer = block.data();
  SInt64 got = -1;
  // The limit is 2,000,000,000 bytes. One more is refused before any reading, and the count is set
  // to 0 so that a caller who ignores the answer sees no bytes.
  EXPECT_EQ(stream.read(buffer, 2000000001, &got), kQorError_InvalidParameter);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(stream.read(buffer, -1, &got), kQorError_InvalidParameter);
  EXPECT_EQ(stream.tellg(), 0);  // nothing was read
  // The largest count reads; the file has fewer bytes, so only those are written.
  EXPECT_EQ(stream.read(buffer, 2000000000, &got), kQorError_NoError);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  got = -1;
  // End of file is answered only when no byte could be read. The short read above, 10 bytes of a
  // far larger request, was a success, so callers must look at the count.
  EXPECT_EQ(stream.read(buffer, 4, &got), kQorError_EndOfFile);
  EXPECT_EQ(got, 0);
  // The count pointer may be null.
  EXPECT_EQ(stream.read(buffer, 4, nullptr), kQorError_EndOfFile);
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(FileStreamTest, SeekDirectionsAreTestedBeginningFirstThenEndThenCurrent) {
  const std::string path = Write("sixteen.bin", "0123456789abcdef");
  FileStream stream;
  stream.open(path.c_str(), FileStream::In);
  ASSERT_TRUE(stream.is_open());
  // The cases share one stream and depend on their order: SeekCur with 2 gives 5 because the case
  // before it left the position at 3. For the pair of bits 0x30 the end gives 16 - 4 = 12, where
  // the current position would have given 8 - 4 = 4.
  struct Case {
    SInt64 offset;
    UInt32 flags;
    SInt64 expected;
  } cases[] = {
      {8, 0, 8},                        // no direction: from the beginning
      {-4, 0x30, 12},                   // end and current: the end wins
      {3, FileStream::SeekBeg, 3},
      {2, FileStream::SeekCur, 5},
      {-1, FileStream::SeekEnd, 15},
      {1, 0x70, 1},                     // every bit: the beginning wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream.seekg(c.offset, c.flags), kQorError_NoError);
    EXPECT_EQ(stream.tellg(), c.expected) << c.offset << " " << c.flags;
  }
  EXPECT_EQ(stream.seekg(-1, FileStream::SeekBeg), kQorError_Failure);
  // The log entry carries the system's own errno, 22 for EINVAL, while GetLastErrorCode gives the
  // translated number.
  EXPECT_EQ(log.Count("FileStream::seekg() failed in SetFilePointerEx, GetLastError reports: 22"), 1u);
}

TEST_F(FileStreamTest, SizeAndSetEndOfFileTruncateOrExtendAtThePosition) {
  const std::string path = Write("s.bin", "0123456789");
  FileStream stream;
  stream.open(path.c_str(), FileStream::In | FileStream::Out);
  SInt64 size = -1;
  EXPECT_EQ(stream.size(&size), kQorError_NoError);
  EXPECT_EQ(size, 10);
  stream.seekg(4, FileStream::SeekBeg);
  EXPECT_EQ(stream.SetEndOfFile(), kQorError_NoError);
  stream.size(&size);
  EXPECT_EQ(size, 4);
  // Seeking past the end is allowed and leaves the size alone; SetEndOfFile then makes the file 6
  // bytes long, and the gap reads as zeros.
  stream.seekg(6, FileStream::SeekBeg);
  EXPECT_EQ(stream.SetEndOfFile(), kQorError_NoError);
  stream.size(&size);
  EXPECT_EQ(size, 6);
  stream.close();
  // The length 6 is passed explicitly, as the string would otherwise stop at the first zero byte.
  EXPECT_EQ(temp.ReadFile("s.bin"), std::string("0123\0\0", 6));

  FileStream closed;
  size = 7;
  EXPECT_EQ(closed.size(&size), kQorError_Failure);
  // A failed size call overwrites the caller's 7 with 0, so no old value can pass for a size.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(log.Count("Error Calling FileStream::size, GetLastError reports "), 1u);
}

TEST_F(FileStreamTest, OperationsOnAClosedStreamFailWithTheirMessages) {
  FileStream stream;
  char byte = 0;
  EXPECT_EQ(stream.read(&byte, 1, nullptr), kQorError_Failure);
  EXPECT_EQ(stream.write("x", 1), kQorError_Failure);
  EXPECT_EQ(stream.tellg(), -1);
  EXPECT_EQ(stream.SetEndOfFile(), kQorError_Failure);
  EXPECT_EQ(stream.Sync(), kQorError_Failure);
  // Closing a stream that holds nothing is a success and logs nothing, so close may be called more
  // than once.
  EXPECT_EQ(stream.close(), kQorError_NoError);
  const std::vector<std::string> expected = {
      "FileStream::read failed", "FileStream::write failed (1)", "FileStream::tellg failed",
      "Error Calling FileStream::SetEndOfFile, GetLastError reports ", "FileStream::Sync failed"};
  // Each failed call writes its own message exactly once, which lets the log tell which operation
  // went wrong.
  for (const std::string& text : expected) EXPECT_EQ(log.Count(text), 1u) << text;
  for (const ::QOR::Test::CapturedEntry& entry : log.Entries()) {
    EXPECT_EQ(entry.component, "QORFoundation");
    EXPECT_EQ(entry.flags, 2u);
    EXPECT_NE(entry.text.find(" -> (FileStream.cpp, "), std::string::npos) << entry.text;
  }
}

// ---- Closing ----

TEST_F(FileStreamTest, CloseForgetsTheDescriptorEvenWhenTheSystemCloseFails) {
  const std::string path = Write("c.bin", "c");
  // The stream gets the lowest free descriptor, found beforehand.
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The number is only useful if nothing else in the process opens a descriptor between here and
  // the stream's open; the check of FD_CLOEXEC below confirms that the stream got it.
  ASSERT_GE(probe, 0);
  ::close(probe);
  FileStream stream;
  stream.open(path.c_str(), FileStream::In);
  ASSERT_TRUE(stream.is_open());
  ASSERT_EQ(::fcntl(probe, F_GETFD), FD_CLOEXEC) << "the stream did not get the probed descriptor";
  ::close(probe);  // behind the stream's back: its own close now fails

  EXPECT_EQ(stream.close(), kQorError_Failure);
  EXPECT_FALSE(stream.is_open());
  EXPECT_EQ(log.Count("FileStream::close failed"), 1u);

  // Whoever gets the number next keeps it: the stream never closes it a second time.
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The system hands out the lowest free number, so this open takes the one the stream used to
  // hold. That sets up the danger: a stream that still remembered it would close a file belonging
  // to someone else.
  ASSERT_EQ(other, probe);
  EXPECT_EQ(stream.close(), kQorError_NoError);
  // F_GETFD answers -1 for a closed descriptor, so any other value means the second close left it
  // alone.
  EXPECT_NE(::fcntl(other, F_GETFD), -1);
  ::close(other);
  // The name outlives the close, even a failed one.
  EXPECT_EQ(stream.GetFilename(), UTF8String(path.c_str()));
}

TEST_F(FileStreamTest, OpeningAgainReleasesTheFileHeldBefore) {
  const std::string path = Write("again.bin", "x");
  FileStream stream;
  stream.open(path.c_str(), FileStream::In | FileStream::Out);
  ASSERT_TRUE(stream.is_open());
  // Without the release, the stream's own earlier lock would refuse this open.
  stream.open(path.c_str(), FileStream::In | FileStream::Out);
  EXPECT_TRUE(stream.is_open());
  stream.close();
  FileStream other;
  // A writer needs the file to itself, so this open succeeds only if close gave up the lock from
  // the second open and none from the first was left behind.
  other.open(path.c_str(), FileStream::Out);
  EXPECT_TRUE(other.is_open());
}

// ---- Sharing ----

TEST_F(FileStreamTest, ReadersShareAndWritersExcludeWithinOneProcess) {
  const std::string path = Write("shared.bin", "keep me");
  struct Case {
    UInt32 first;
    UInt32 second;
    bool secondOpens;
  } cases[] = {
      {FileStream::In, FileStream::In, true},
      {FileStream::In, FileStream::Out, false},
      {FileStream::In, FileStream::In | FileStream::Out, false},
      {FileStream::In | FileStream::Out, FileStream::In, false},
      {FileStream::Out, FileStream::In, false},
      {FileStream::In | FileStream::Out, FileStream::In | FileStream::Out, false},
  };
  for (const Case& c : cases) {
    // Written anew for each pair, because a first stream opened with Out alone empties the file.
    temp.WriteFile("shared.bin", "keep me");
    FileStream first;
    first.open(path.c_str(), c.first);
    ASSERT_TRUE(first.is_open());
    FileStream second;
    // Being refused is not an error of the call; the stream stays closed and holds code 32, the
    // Windows sharing violation.
    EXPECT_EQ(second.open(path.c_str(), c.second), kQorError_NoError);
    EXPECT_EQ(second.is_open(), c.secondOpens) << c.first << " then " << c.second;
    if (!c.secondOpens) {
      EXPECT_EQ(second.GetLastErrorCode(), 32u);
    }
  }
}

TEST_F(FileStreamTest, ATruncatingOpenNeverEmptiesAFileAnotherStreamHolds) {
  const std::string path = Write("held.bin", "precious bytes");
  FileStream reader;
  reader.open(path.c_str(), FileStream::In);
  ASSERT_TRUE(reader.is_open());
  FileStream truncating;
  // The file may be emptied only after the lock is held. If truncation were part of the system
  // open, the reader's bytes would be gone before the conflict was noticed.
  truncating.open(path.c_str(), FileStream::Out);
  EXPECT_FALSE(truncating.is_open());
  EXPECT_EQ(truncating.GetLastErrorCode(), 32u);
  EXPECT_EQ(temp.ReadFile("held.bin"), "precious bytes");
  reader.close();
  // A refused stream can be used again: the same object gets the file once the reader has let go.
  truncating.open(path.c_str(), FileStream::Out);
  EXPECT_TRUE(truncating.is_open());
  EXPECT_EQ(temp.ReadFile("held.bin"), "");
}

// The child opens the file itself and reports through its exit status whether it got it.
bool ChildCanOpen(const std::string& path, UInt32 mode) {
  // A second process is needed because locks can behave differently between processes than between
  // two streams of one. The child leaves through _exit, which skips the exit handlers and stream
  // flushing it inherited from the test program.
  const pid_t child = ::fork();
  if (child == 0) {
    FileStream stream;
    stream.open(path.c_str(), mode);
    ::_exit(stream.is_open() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Only a normal exit with status 1 counts as opened, so a child that crashes is taken as one
  // that did not get the file.
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST_F(FileStreamTest, SharingHoldsAgainstAnotherProcess) {
  const std::string path = Write("cross.bin", "data");
  {
    FileStream reader;
    reader.open(path.c_str(), FileStream::In);
    ASSERT_TRUE(reader.is_open());
    EXPECT_TRUE(ChildCanOpen(path, FileStream::In));
    EXPECT_FALSE(ChildCanOpen(path, FileStream::Out));
    EXPECT_FALSE(ChildCanOpen(path, FileStream::In | FileStream::Out));
  }
  for (const UInt32 held : {FileStream::In | FileStream::Out, FileStream::Out}) {
    // Restores the content for each round. Holding with In and Out keeps "data", while Out alone
    // empties the file at the holder's own open, which is why the last check expects an empty
    // string there.
    temp.WriteFile("cross.bin", "data");
    FileStream writer;
    writer.open(path.c_str(), held);
    ASSERT_TRUE(writer.is_open());
    for (const UInt32 mode : {FileStream::In, FileStream::Out, FileStream::In | FileStream::Out}) {
      EXPECT_FALSE(ChildCanOpen(path, mode)) << "held " << held << ", child " << mode;
    }
    // The children's refused truncating opens left the file as its holder has it.
    EXPECT_EQ(temp.ReadFile("cross.bin"), (held & FileStream::In) != 0 ? "data" : "") << held;
  }
  // No close was called above: leaving the loop body destroyed the writer, and that alone released
  // the file.
  EXPECT_TRUE(ChildCanOpen(path, FileStream::Out));
}

// ---- Statics ----

TEST_F(FileStreamTest, ErrnoMapsToTheWindowsCodes) {
  const std::string file = Write("present.bin", "x");
  const std::string inFolder = temp / "missing.bin";
  const std::string inMissingFolder = temp / "no_folder/missing.bin";
  // ENOENT is the one error here whose code depends on the path: 2 if the containing folder
  // exists, 3 if it does not, and 2 when no path is given. Errors outside the known set fall back
  // to 1, and 0 stays 0.
  struct Case {
    int error;
    const char* path;
    UInt32 expected;
  } cases[] = {
      {ENOENT, inFolder.c_str(), 2},   {ENOENT, inMissingFolder.c_str(), 3},
      {ENOENT, nullptr, 2},            {ENOTDIR, file.c_str(), 3},
      {EACCES, nullptr, 5},            {EPERM, nullptr, 5},
      {EISDIR, nullptr, 5},            {EWOULDBLOCK, nullptr, 32},
      {EEXIST, nullptr, 80},           {ENOSPC, nullptr, 112},
      {EINVAL, nullptr, 1},            {EIO, nullptr, 1},
      {ELOOP, nullptr, 1},             {0, nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Platform::WindowsErrorFromErrno(c.error, c.path), c.expected)
        << c.error << " " << (c.path != nullptr ? c.path : "(no path)");
  }
  // A failing seek reports the generic code, as every unlisted error does.
  FileStream stream;
  stream.open(file.c_str(), FileStream::In);
  ASSERT_TRUE(stream.is_open());
  EXPECT_EQ(stream.seekg(-1, FileStream::SeekBeg), kQorError_Failure);
  EXPECT_EQ(stream.GetLastErrorCode(), 1u);
}

TEST_F(FileStreamTest, DeleteMapsTheSystemErrors) {
  const std::string file = Write("gone.bin", "x");
  const std::string folder = temp.MakeFolder("a_folder");
  EXPECT_EQ(FileStream::Delete(file.c_str()), kQorError_NoError);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(FileStream::Delete(file.c_str()), kQorError_NoError);  // already missing
  // Deleting a file that is already missing succeeds, but a missing folder on the way is a
  // failure. Callers can therefore repeat a delete without checking first.
  EXPECT_EQ(FileStream::Delete((temp / "no_folder/file.bin").c_str()), kQorError_Failure);
  // A folder is never removed by this call; it has an answer of its own, different from the
  // general failure.
  EXPECT_EQ(FileStream::Delete(folder.c_str()), kQorError_AccessDenied);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(log.Entries().empty());
  EXPECT_EQ(FileStream::Delete(nullptr), kQorError_Failure);
  EXPECT_EQ(log.Count("ASSERT FAILED: assertResult"), 1u);
}

TEST_F(FileStreamTest, ExistsAndIsFolder) {
  const std::string file = Write("f.bin", "x");
  const std::string folder = temp.MakeFolder("d");
  const std::string link = temp / "link_to_d";
  fs::create_directory_symlink(folder, link);
  EXPECT_TRUE(FileStream::Exists(file.c_str()));
  EXPECT_TRUE(FileStream::Exists(folder.c_str()));
  EXPECT_FALSE(FileStream::Exists((temp / "nothing").c_str()));
  EXPECT_FALSE(FileStream::IsFolder(file.c_str()));
  EXPECT_TRUE(FileStream::IsFolder(folder.c_str()));
  // The question is about the target of a link, so a link to a folder counts as a folder.
  EXPECT_TRUE(FileStream::IsFolder(link.c_str()));
  EXPECT_FALSE(FileStream::IsFolder((temp / "nothing").c_str()));
  EXPECT_TRUE(log.Entries().empty());
  // Null gives the same false as a missing path, but unlike that one it is logged, with a
  // different text for each function.
  EXPECT_FALSE(FileStream::Exists(nullptr));
  EXPECT_FALSE(FileStream::IsFolder(nullptr));
  EXPECT_EQ(log.Count("Error returned by GetUTF16 during checking on existence!"), 1u);
  EXPECT_EQ(log.Count("Error returned by GetUTF16 during checking on file/folder!"), 1u);
}

TEST_F(FileStreamTest, RenameReplacesTheTargetAndSyncWritesThrough) {
  const std::string from = Write("new.bin", "new content");
  const std::string to = Write("main.bin", "old content");
  EXPECT_EQ(FileStream::SyncFile(from.c_str()), kQorError_NoError);
  EXPECT_EQ(FileStream::Rename(from.c_str(), to.c_str()), kQorError_NoError);
  EXPECT_EQ(temp.ReadFile("main.bin"), "new content");
  EXPECT_FALSE(fs::exists(from));
  EXPECT_TRUE(log.Entries().empty());

  // The first rename took the source away, so this one has nothing to move. It must fail without
  // touching the target.
  EXPECT_EQ(FileStream::Rename(from.c_str(), to.c_str()), kQorError_Failure);
  EXPECT_EQ(log.Count("FileStream::Rename failed"), 1u);
  EXPECT_EQ(temp.ReadFile("main.bin"), "new content");
  EXPECT_EQ(FileStream::SyncFile(from.c_str()), kQorError_Failure);
  EXPECT_EQ(log.Count("FileStream::SyncFile failed"), 1u);

  FileStream stream;
  // Ate places the write after the existing content; flush and Sync are then expected to succeed
  // on a stream with unsaved bytes.
  stream.open(to.c_str(), FileStream::In | FileStream::Out | FileStream::Ate);
  EXPECT_EQ(stream.write("!", 1), kQorError_NoError);
  EXPECT_EQ(stream.flush(), kQorError_NoError);
  EXPECT_EQ(stream.Sync(), kQorError_NoError);
}

// ---- ReadLine ----

struct LineCase {
  // Shown in failure messages, so a failing row can be found in the table.
  const char* name;
  std::string bytes;
  // Passed to ReadLine on every call for this row.
  SInt32 maximum;
  std::vector<std::pair<std::string, bool>> expected;  // successive (text, answer)
};

// The long rows aim at an internal scan limit near 252 bytes, where a line end or a 4-byte
// character could be cut in two. A CR at 251 with its LF at 252 must still be one line end, or an
// empty line would appear before "tail". With a maximum of 10, the first call returns a whole
// piece of 252 characters and false, and the next gives the other 300 - 252 = 48 and true. False
// with text therefore means an unfinished line, and false without text means no more.
std::vector<LineCase> LineCases() {
  // Starting at index 251, it takes up bytes 251 to 254 and so lies across the limit.
  const std::string emoji = "\xF0\x9F\x98\x80";  // a 4-byte character
  return {
      {"crlf then last line", "a\r\nb", 1048576, {{"a", true}, {"b", true}, {"", false}}},
      {"lf, cr and an empty line", "a\rb\n\nc\n", 1048576,
       {{"a", true}, {"b", true}, {"", true}, {"c", true}, {"", false}}},
      {"300 characters without a line end", std::string(300, 'x'), 1048576,
       {{std::string(300, 'x'), true}, {"", false}}},
      {"cr at index 251, lf at 252", std::string(251, 'x') + "\r\ntail", 1048576,
       {{std::string(251, 'x'), true}, {"tail", true}, {"", false}}},
      {"4-byte character over the scan limit", std::string(251, 'x') + emoji + "yz\n", 1048576,
       {{std::string(251, 'x') + emoji + "yz", true}, {"", false}}},
      {"4-byte character after the scan limit", std::string(254, 'x') + emoji + "\nz", 1048576,
       {{std::string(254, 'x') + emoji, true}, {"z", true}, {"", false}}},
      {"maximum reached mid-line", std::string(300, 'x') + "\n", 10,
       {{std::string(252, 'x'), false}, {std::string(48, 'x'), true}, {"", false}}},
      {"embedded zero byte", std::string("ab\0cd\nef", 8), 1048576,
       {{"ab", true}, {"ef", true}, {"", false}}},
      {"empty file", "", 1048576, {{"", false}}},
      {"maximum of zero", "abc\n", 0, {{"", false}, {"", false}}},
  };
}

TEST_F(FileStreamTest, ReadLineTable) {
  for (const LineCase& c : LineCases()) {
    const std::string path = Write("lines.txt", c.bytes);
    FileStream stream;
    stream.open(path.c_str(), FileStream::In);
    ASSERT_TRUE(stream.is_open()) << c.name;
    // All calls go to one stream, so each expected pair also checks where the call before it
    // stopped reading.
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // Starting with other text shows that ReadLine replaces the string, also when it has nothing
      // to give.
      UTF8String line("junk");
      const bool answer = stream.ReadLine(line, c.maximum);
      // The comparison stops at the first zero byte. In the row with an embedded zero it sees
      // "ab", and the "ef" that follows shows that "cd" was consumed with the same line.
      EXPECT_EQ(std::string(line.c_str()), c.expected[i].first) << c.name << " line " << i;
      EXPECT_EQ(answer, c.expected[i].second) << c.name << " line " << i;
    }
  }
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(FileStreamTest, ReadLineOnAClosedStreamEnds) {
  FileStream stream;
  UTF8String line("junk");
  EXPECT_FALSE(stream.ReadLine(line, 100));
  // The old text is cleared even though nothing could be read.
  EXPECT_TRUE(line.empty());
}

}  // namespace
}  // namespace QOR

namespace QOR {
namespace {

TEST(FileStreamStamp, GivesSizeAndModificationTimeOfRegularFilesOnly) {
  ::QOR::Test::TempFolder folder;
  const std::string path = folder.WriteFile("stamp.bin", "12345");
  SInt64 size = -1;
  SInt64 modified = -1;
  ASSERT_TRUE(FileStream::GetFileStamp(path.c_str(), &size, &modified));
  EXPECT_EQ(5, size);
  EXPECT_GT(modified, 0);
  // A change of time alone is seen.
  struct timespec times[2] = {{1000, 5}, {1000, 5}};
  // The first entry is the access time and the second the modification time. A fixed past value
  // makes the result exact and changes nothing but the times.
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
  // Either output may be null when the caller needs only the other.
  ASSERT_TRUE(FileStream::GetFileStamp(path.c_str(), nullptr, &modified));
  // The time is in nanoseconds since 1970: 1000 seconds and 5 nanoseconds give 1,000,000,000,005.
  EXPECT_EQ(1000LL * 1000000000LL + 5, modified);

  // A marker value: after the folder, the missing file and the null path have all been refused, 77
  // must still be there. Unlike size on a stream, a failed stamp leaves the outputs untouched.
  size = 77;
  EXPECT_FALSE(FileStream::GetFileStamp(folder.Path().c_str(), &size, nullptr));
  EXPECT_FALSE(FileStream::GetFileStamp((folder / "missing").c_str(), &size, nullptr));
  EXPECT_FALSE(FileStream::GetFileStamp(nullptr, &size, nullptr));
  EXPECT_EQ(77, size);
}

}  // namespace
}  // namespace QOR
