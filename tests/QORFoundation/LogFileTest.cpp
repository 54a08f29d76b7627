/*
 * Checks a log sink that writes a headed text file next to a marker file, along with the formatter
 * that turns entries into stamped lines. The fixture tests build a sink on a temporary folder, let
 * it choose and open a file in its constructor, then read the bytes back from disk. The later
 * plain tests call the header, elapsed-time and line formatting functions directly, without a
 * file. Several tests change process-wide state, namely the executable path, the log processor
 * source and the counter frequency, and have to put it back before they end, because the next test
 * relies on the defaults.
 */
#include "LogFile.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Clock.h"
#include "FileFaultInjector.h"
#include "LogCapture.h"
#include "ModuleLoading.h"
#include "SystemInfo.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace fs = std::filesystem;
using Test::LogCapture;
using Test::TempFolder;

// 62 bytes: 60 signs plus CR LF. The files hold CR LF on Linux too, so comparisons are made on raw
// bytes.
const std::string kRule = std::string(60, '=') + "\r\n";

std::string ExecutablePath() { return fs::read_symlink("/proc/self/exe").string(); }

// Works out the name from /proc rather than from GetLogFileName, so the expected value does not
// come from the code under test. The cut is at the last dot: "a.b.c" gives "a.b". A name without a
// dot, or whose last dot is its first character, stays whole.
std::string ExecutableStem() {
  std::string name = fs::path(ExecutablePath()).filename().string();
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

class LogFile : public ::testing::Test {
 protected:
  // Keeps its trailing slash, because LogPath and several tests append a file name directly.
  std::string Folder() const { return temp / "data/Keldo/QOR/"; }
  std::string LogPath() const { return Folder() + ExecutableStem() + ".log"; }
  // The empty log.txt switches file logging on: a sink constructed while it is absent stays
  // closed.
  void MakeMarker() { temp.WriteFile("data/Keldo/QOR/log.txt", ""); }
  // Binary mode leaves CR LF untouched. A file that cannot be opened reads as an empty string, so
  // a missing log shows up as a content mismatch.
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The numbers are flags 8, severity 1 and thread id 0x1F2C, in that order.
  LogEntry Entry(const char* text) const {
    LogEntry entry;
    LogEntry::Set(&entry, text, 8, 1, 0x1F2C);
    return entry;
  }

  TempFolder temp;
  LogCapture log;
};

// ---- Place and name ----

TEST_F(LogFile, TheFolderAndNameFollowTheDataHomeAndTheExecutable) {
  UTF8String folder;
  ASSERT_TRUE(GetLogFolder(folder));
  EXPECT_EQ(std::string(folder.c_str()), Folder());
  UTF8String name;
  ASSERT_TRUE(GetLogFileName(name));
  EXPECT_EQ(std::string(name.c_str()), ExecutableStem() + ".log");

  struct Case {
    const char* executable;
    const char* expected;
  } cases[] = {
      {"/opt/host/app.exe", "app.log"},
      {"/opt/host/app", "app.log"},
      {"/opt/host.d/app", "app.log"},  // a folder's dot is never used
      {"/opt/a.b.c", "a.b.log"},
      {"/opt/.hidden", ".hidden.log"},
  };
  for (const Case& c : cases) {
    SetExecutablePathForTesting(c.executable);
    ASSERT_TRUE(GetLogFileName(name));
    EXPECT_EQ(std::string(name.c_str()), c.expected) << c.executable;
  }
  // An empty override stands for an unknown executable path and yields no name, while nullptr ends
  // the override so that later tests see the real executable again.
  SetExecutablePathForTesting("");
  EXPECT_FALSE(GetLogFileName(name));
  SetExecutablePathForTesting(nullptr);
}

TEST_F(LogFile, WithoutTheMarkerThereIsNoFile) {
  // The folder is created on purpose: the absent marker is then the reason the sink stays closed,
  // not an absent folder.
  temp.MakeFolder("data/Keldo/QOR");
  LogProcessorFileSystem sink(true);
  EXPECT_FALSE(sink.IsOpen());
  const LogEntry entry = Entry("dropped");
  sink.Log(&entry);
  EXPECT_FALSE(fs::exists(LogPath()));
  // Creating the marker later does not open a closed sink.
  MakeMarker();
  sink.Log(&entry);
  EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(LogFile, WithoutTheExecutablesPathThereIsNoFile) {
  MakeMarker();
  SetExecutablePathForTesting("");
  LogProcessorFileSystem sink(true);
  SetExecutablePathForTesting(nullptr);
  EXPECT_FALSE(sink.IsOpen());
  EXPECT_TRUE(fs::is_empty(Folder()) || !fs::exists(LogPath()));
}

// ---- Opening ----

TEST_F(LogFile, ANewFileStartsWithTheHeaderAndTakesLines) {
  MakeMarker();
  {
    // The inner block destroys the sink before the file is read, so the checks see its finished
    // content.
    LogProcessorFileSystem sink(true);
    ASSERT_TRUE(sink.IsOpen());
    EXPECT_EQ(std::string(sink.GetOpenPath().c_str()), LogPath());
    const LogEntry entry = Entry("QORCore: Done with all threads");
    sink.Log(&entry);
  }
  const std::string content = Read(LogPath());
  ASSERT_EQ(content.compare(0, kRule.size(), kRule), 0) << content;
  // regex_match has to cover the whole file, so extra text before, between or after these lines
  // fails. The day may be padded with a blank, as in "Jan  1", and the bundle line accepts
  // anything up to CR because a long path drops the closing signs.
  const std::regex header(
      "={60}\r\n"
      "===== Timestamp: [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} {14}=====\r\n"
      "===== Bundle Name: [^\r]*\r\n"
      "===== ProcessID: \\d+ +=====\r\n"
      "===== CPU Count: \\d+ +=====\r\n"
      "={60}\r\n"
      "QORCore: Done with all threads\r\n");
  EXPECT_TRUE(std::regex_match(content, header)) << content;
  EXPECT_NE(content.find("===== Bundle Name: " + ExecutablePath()), std::string::npos);
  EXPECT_NE(content.find(LogProcessorFileSystem::FormatHeaderFieldInt("ProcessID", ::getpid())),
            std::string::npos);
  EXPECT_NE(content.find(LogProcessorFileSystem::FormatHeaderFieldInt("CPU Count", GetCPUCount())),
            std::string::npos);
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(LogFile, AFileUpToSixteenMebibytesIsContinued) {
  MakeMarker();
  // resize_file needs an existing file, so an empty one is written first.
  temp.WriteFile("data/Keldo/QOR/" + ExecutableStem() + ".log", "");
  fs::resize_file(LogPath(), 16777216);  // sparse
  {
    LogProcessorFileSystem sink(true);
    ASSERT_TRUE(sink.IsOpen());
  }
  std::ifstream in(LogPath(), std::ios::binary);
  // Reading starts at the old size, so the tail is exactly what the sink added: three CR LF pairs
  // (6 bytes) to set the sessions apart, then the header.
  in.seekg(16777216);
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(tail.compare(0, 6 + kRule.size(), "\r\n\r\n\r\n" + kRule), 0) << tail.substr(0, 80);
  // The last old byte is still the zero that resize_file put there, which shows that the new text
  // was appended and not written over it.
  in.seekg(16777215);
  EXPECT_EQ(in.get(), 0);
}

TEST_F(LogFile, ALargerFileIsEmptied) {
  MakeMarker();
  temp.WriteFile("data/Keldo/QOR/" + ExecutableStem() + ".log", "");
  // One byte over the limit of 16 * 1024 * 1024 = 16777216. The file then begins directly with the
  // rule, without the separating blank lines of a continued file.
  fs::resize_file(LogPath(), 16777217);
  {
    LogProcessorFileSystem sink(true);
    ASSERT_TRUE(sink.IsOpen());
  }
  EXPECT_LT(fs::file_size(LogPath()), 1000u);
  EXPECT_EQ(Read(LogPath()).compare(0, kRule.size(), kRule), 0);
}

TEST_F(LogFile, AFileThatCannotBePlacedOrTakeItsHeaderIsNoLog) {
  // The nth counted operation of the open fails: without its place at the end, or without a
  // whole header, later lines would land inside earlier text.
  struct Case {
    const char* what;
    UInt32 operations;
    bool large;  // a file over 16 MiB is emptied first (seek to the start, then truncate)
  } cases[] = {
      {"seek to the end", FileOperationBit(FileOperation::kSeek), false},
      {"seek to the start", FileOperationBit(FileOperation::kSeek), true},
      {"truncate", FileOperationBit(FileOperation::kTruncate), true},
      {"header write", FileOperationBit(FileOperation::kWrite), false},
  };
  MakeMarker();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    temp.WriteFile("data/Keldo/QOR/" + ExecutableStem() + ".log", "earlier text\r\n");
    // The size selects the path taken, so the same fault on the first seek hits the seek to the
    // end in a small file and the seek to the start in a large one.
    if (c.large) fs::resize_file(LogPath(), 16777217);
    const uintmax_t before = fs::file_size(LogPath());
    FileFault fault;
    fault.operations = c.operations;
    fault.failAt = 1;
    bool open = true;
    {
      // The fault is in force just while the sink lives; preparing the file and measuring it
      // happen outside.
      FileFaultInjector::Scope scope(fault);
      LogProcessorFileSystem sink(true);
      open = sink.IsOpen();
    }
    EXPECT_FALSE(open);
    // A small file must keep its exact size, so not even part of a header may remain. In the large
    // cases the emptying itself is interrupted, and the size is left unchecked.
    if (!c.large) {
      EXPECT_EQ(fs::file_size(LogPath()), before);
    }
  }
}

TEST_F(LogFile, ASecondSinkGetsTheFirstFreeFallbackName) {
  MakeMarker();
  const std::string second = Folder() + ExecutableStem() + "_2.log";
  // An existing file does not make a name taken; a live sink holding it does. The leftover is
  // therefore reused, and emptied although it is far below the size limit.
  temp.WriteFile("data/Keldo/QOR/" + ExecutableStem() + "_2.log", "left over from before");
  LogProcessorFileSystem first(true);
  ASSERT_TRUE(first.IsOpen());
  LogProcessorFileSystem other(true);
  ASSERT_TRUE(other.IsOpen());
  EXPECT_EQ(std::string(other.GetOpenPath().c_str()), second);
  const std::string content = Read(second);
  EXPECT_EQ(content.compare(0, kRule.size(), kRule), 0);  // emptied, not continued
  EXPECT_EQ(content.find("left over"), std::string::npos);
  EXPECT_TRUE(log.Entries().empty());
}

TEST_F(LogFile, WhenEveryNameIsHeldThereIsNoLog) {
  MakeMarker();
  // Keeps the sinks alive, since each one holds its name. The first takes the plain name and the
  // second "_2", so the hundredth, at i = 99, takes "_100"; a further sink finds nothing free.
  std::vector<std::unique_ptr<LogProcessorFileSystem>> sinks;
  for (int i = 0; i < 100; ++i) {
    sinks.push_back(std::make_unique<LogProcessorFileSystem>(true));
    ASSERT_TRUE(sinks.back()->IsOpen()) << i;
  }
  EXPECT_EQ(std::string(sinks.back()->GetOpenPath().c_str()),
            Folder() + ExecutableStem() + "_100.log");
  LogProcessorFileSystem last(true);
  EXPECT_FALSE(last.IsOpen());
  EXPECT_FALSE(fs::exists(Folder() + ExecutableStem() + "_101.log"));
}

TEST_F(LogFile, AFailingFileNeverComesBackIntoTheLogger) {
  MakeMarker();
  // Static because the source is a plain function pointer, and a lambda converts to one only if it
  // captures nothing.
  static std::shared_ptr<ILogProcessor> chain;
  std::shared_ptr<ILogProcessor> file = std::make_shared<LogProcessorFileSystem>(true);
  const UInt64 start = static_cast<UInt64>(GetPerformanceCounter());
  chain = std::make_shared<LogProcessorFormatter<DebugLogFormat>>(file, &start);
  const LogProcessorSource previous =
      SetLogProcessorSource([]() -> LogProcessorSuite* { return chain->GetSuite(); });
  // Drops messages kept from earlier tests, which would otherwise count among the ten checked
  // below.
  GetLogger()->ClearMessages();
  {
    FileFault fault;
    fault.operations = FileOperationBit(FileOperation::kWrite);
    fault.failAt = 1;
    // Makes the fault last beyond the first write, so that all twelve lines fail to reach the
    // file.
    fault.sticky = true;
    FileFaultInjector::Scope scope(fault);
    for (int i = 0; i < 12; ++i) QOR_LOG_ERROR("QORCore", "real error %d", i);
    EXPECT_GE(FileFaultInjector::FailedOperations(), 12u);
  }
  // Logged after the fault has ended: the sink must still be open and take this line, while the
  // twelve lost ones are not written later.
  QOR_LOG_INFO_PLAIN("QORCore", "after the failure");
  // The source goes back first, so that the logger no longer calls the lambda when chain becomes
  // empty. The reset also matters because the formatter was given the address of the local start,
  // which the static chain would outlive.
  SetLogProcessorSource(previous);
  chain.reset();

  // The kept ten are the real errors, not the file's own failures.
  std::vector<std::string> messages;
  GetLogger()->CopyMessages(messages);
  const SInt32 count = static_cast<SInt32>(messages.size());
  ASSERT_EQ(count, 10);
  for (SInt32 i = 0; i < count; ++i) {
    // Twelve errors with ten kept leaves numbers 2 to 11, hence i + 2. Had the write failures been
    // logged as errors, they would have pushed real ones out. Searching with rfind from position 0
    // matches the start of the message only.
    EXPECT_EQ(messages[static_cast<size_t>(i)].rfind("QORCore: real error " + std::to_string(i + 2) + " ", 0), 0u)
        << messages[static_cast<size_t>(i)];
  }
  const std::string content = Read(LogPath());
  EXPECT_EQ(content.find("real error"), std::string::npos);
  EXPECT_EQ(content.find("FileStream::write failed"), std::string::npos);
  EXPECT_NE(content.find("QORCore: after the failure ["), std::string::npos);
}

// ---- Header fields ----

TEST(LogFileHeader, FieldLinesAreSixtyCharactersWide) {
  const std::string v35(35, 'v');
  const std::string v36(36, 'v');
  const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC";  // three characters, six bytes
  struct Case {
    std::string key;
    std::string value;
    std::string expected;
  } cases[] = {
      {"Bundle Name", v35, "===== Bundle Name: " + v35 + " =====\r\n"},
      {"Bundle Name", v36, "===== Bundle Name: " + v36 + "\r\n"},
      {"Bundle Name", "/a/" + std::string(40, 'x'), "===== Bundle Name: /a/" + std::string(40, 'x') + "\r\n"},
      {"Name", umlauts, "===== Name: " + umlauts + std::string(40, ' ') + "=====\r\n"},
      {"Timestamp", "Thu Jan  1 09:03:41 2015", "===== Timestamp: Thu Jan  1 09:03:41 2015" +
                                                    std::string(14, ' ') + "=====\r\n"},
      {std::string(20, 'k'), std::string(30, 'v'),
       "===== " + std::string(20, 'k') + ": " + std::string(30, 'v') + "=====\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogProcessorFileSystem::FormatHeaderField(c.key.c_str(), c.value.c_str()), c.expected)
        << c.key << " " << c.value;
  }
  const std::string pid = LogProcessorFileSystem::FormatHeaderFieldInt("ProcessID", 1234);
  EXPECT_EQ(pid, "===== ProcessID: 1234" + std::string(34, ' ') + "=====\r\n");
  EXPECT_EQ(pid.size(), 62u);
  EXPECT_EQ(LogProcessorFileSystem::FormatHeaderFieldInt("CPU Count", -8),
            "===== CPU Count: -8" + std::string(36, ' ') + "=====\r\n");
  EXPECT_EQ(LogProcessorFileSystem::FormatHeaderFieldInt(std::string(50, 'k').c_str(), 1),
            "===== " + std::string(50, 'k') + ": 1=====\r\n");
}

// ---- Line format ----

TEST(LogLineFormat, TheExampleLine) {
  LogEntry in;
  LogEntry::Set(&in, "QORCore: Done with all threads", 2, 4, 0x1F2C);
  const UInt64 start = 1000;
  // 3723.25 s is 1 h (3600) + 2 min (120) + 3 s + 250 ms, giving 001:02:03:250. The thread id is
  // printed as 14 hex digits.
  in.counter = static_cast<SInt64>(start + 3723250000000ull);  // 3,723.25 s later, in ns
  LogEntry out;
  ASSERT_TRUE(DebugLogFormat::Format(&start, &out, &in));
  EXPECT_STREQ(out.message, "[001:02:03:250] QORCore: Done with all threads [0x00000000001f2c]");
  // The fields are packed: read them by value.
  const UInt64 flags = out.flags;
  const UInt32 severity = out.severity;
  const UInt64 thread = out.threadId;
  const SInt64 counter = out.counter;
  const SInt64 inCounter = in.counter;
  EXPECT_EQ(flags, 2u);
  EXPECT_EQ(severity, 4u);
  EXPECT_EQ(thread, 0x1F2Cu);
  EXPECT_EQ(counter, inCounter);

  // A counter value before the start shows the absolute difference.
  const UInt64 later = static_cast<UInt64>(in.counter) + 1500000000ull;
  ASSERT_TRUE(DebugLogFormat::Format(&later, &out, &in));
  EXPECT_EQ(std::string(out.message, 15), "[000:00:01:500]");
}

// Hours have at least three digits and grow beyond that rather than wrap: 3,600,000 s is 1000
// hours.
TEST(LogLineFormat, ElapsedTimes) {
  struct Case {
    UInt64 nanoseconds;
    const char* expected;
  } cases[] = {
      {0, "[000:00:00:000]"},
      {999000000ull, "[000:00:00:999]"},
      {59000000000ull, "[000:00:59:000]"},
      {3600000000000ull, "[001:00:00:000]"},
      {3723250000000ull, "[001:02:03:250]"},
      {3600000000000000ull, "[1000:00:00:000]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(FormatElapsedTime(c.nanoseconds).c_str()), c.expected) << c.nanoseconds;
  }
  // The argument is really counter ticks, which equal nanoseconds at the default frequency. At
  // 10,000,000 ticks per second, 25,000,000 ticks are 2.5 s.
  const UInt32 previous = SetCounterFrequencyForTesting(10000000);
  EXPECT_EQ(std::string(FormatElapsedTime(25000000).c_str()), "[000:00:02:500]");
  SetCounterFrequencyForTesting(previous);
}

// The stamp and thread id add 35 characters here, so a text of 1000 fits in an entry on its own
// but not once formatted. Format then returns false and the formatter passes on the original
// entry, so the line loses its stamp but not its text.
TEST(LogLineFormat, ALineThatDoesNotFitIsForwardedUnchanged) {
  struct Target : ILogProcessor {
    void Log(const LogEntry* entry) override { texts.emplace_back(entry->message); }
    LogProcessorSuite* GetSuite() override { return nullptr; }
    std::vector<std::string> texts;
  };
  auto target = std::make_shared<Target>();
  const UInt64 start = 0;
  LogProcessorFormatter<DebugLogFormat> formatter(target, &start);
  LogEntry entry;
  const std::string longText(1000, 'x');
  LogEntry::Set(&entry, longText.c_str(), 8, 1, 7);
  entry.counter = 0;
  LogEntry out;
  EXPECT_FALSE(DebugLogFormat::Format(&start, &out, &entry));
  formatter.Log(&entry);
  LogEntry::Set(&entry, "short", 8, 1, 7);
  // Equal to start, so the elapsed time is exactly zero and the expected line is fixed.
  entry.counter = 0;
  formatter.Log(&entry);
  ASSERT_EQ(target->texts.size(), 2u);
  EXPECT_EQ(target->texts[0], longText);
  EXPECT_EQ(target->texts[1], "[000:00:00:000] short [0x00000000000007]");
}

}  // namespace
}  // namespace QOR
