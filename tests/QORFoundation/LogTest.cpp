/*
 * Checks the logging path from a log call down to the sink that receives the entry: how the text
 * is composed, which lengths are dropped, which entries the logger keeps for later reading, and
 * what happens when a sink throws, logs again or blocks. Most tests collect output through
 * LogCapture; the misbehaving sinks are put in place with SinkOverride, which swaps the source of
 * the active sink and puts the earlier one back. Both the source and the logger are shared state,
 * so kept messages are cleared around such a swap. The last tests cover the formatting processor
 * and the fallback for a source that returns null.
 */
#include "Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Platform.h"

// The length tests hand the log call formats built at run time, on purpose.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace QOR {
namespace {

// CopyMessages fills a vector owned by the caller, so the result stays valid while later calls
// push entries out of the logger.
std::vector<std::string> KeptMessages() {
  std::vector<std::string> result;
  GetLogger()->CopyMessages(result);
  return result;
}

// A sink installed through the replaceable source for one test, restoring the previous source.
class SinkOverride {
 public:
  // The suite is filled before the source is swapped, so a log call that arrives right after the
  // swap already finds the new function. Clearing the kept messages lets a test count from zero.
  explicit SinkOverride(SInt32 (*log)(LogProcessorSuite*, const LogEntry*)) {
    gSuite.context = nullptr;
    gSuite.Log = log;
    GetLogger()->ClearMessages();
    mPrevious = SetLogProcessorSource([] { return &gSuite; });
  }
  // The earlier source comes back first; then the errors logged through the test's sink are
  // cleared so that they don't show up in the next test's counts.
  ~SinkOverride() {
    SetLogProcessorSource(mPrevious);
    GetLogger()->ClearMessages();
  }

 private:
  // Static because the lambda given to SetLogProcessorSource captures nothing and so can't reach a
  // member of the object. All instances share it: a second one alive at the same time would
  // overwrite the first one's function.
  static LogProcessorSuite gSuite;
  LogProcessorSource mPrevious;
};
LogProcessorSuite SinkOverride::gSuite;

TEST(LogMessage, ComposesComponentMessageAndLocation) {
  QOR::Test::LogCapture log;
  // The location check below finds this line as __LINE__ - 4, so the distance between the two has
  // to stay at exactly four lines. Put nothing between them without changing that number.
  QOR_LOG_ERROR("QORCore", "value %d of %s", 7, "x");
  QOR_LOG_INFO_PLAIN("QOR", "plain");
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "QORCore: value 7 of x -> (LogTest.cpp, " + std::to_string(__LINE__ - 4) + ")");
  EXPECT_EQ(entries[0].component, "QORCore");
  EXPECT_EQ(entries[0].flags, 2u);
  EXPECT_EQ(entries[0].severity, 4u);
  EXPECT_EQ(entries[0].threadId, Platform::CurrentThreadId());
  EXPECT_EQ(entries[1].text, "QOR: plain");
  EXPECT_EQ(entries[1].flags, 8u);
  EXPECT_EQ(entries[1].severity, 1u);
}

TEST(LogMessage, HostTextIsNeverAFormat) {
  QOR::Test::LogCapture log;
  // If this text were taken as the format, %s would read an argument that was not passed and %n
  // would write through one. Passed as the argument of "%s", it has to arrive byte for byte.
  const char* hostText = "100%s done %n";
  LogMessage(nullptr, 0, kLogFlagError, kLogSeverityError, "QOR", "%s", hostText);
  ASSERT_EQ(log.Texts().size(), 1u);
  EXPECT_EQ(log.Texts()[0], "QOR: 100%s done %n");
}

TEST(LogMessage, ComposedFormatOf512BytesIsDropped) {
  QOR::Test::LogCapture log;
  // "%s: " (4 bytes) + format, without location.
  const std::string fits(507, 'f');
  // 4 + 507 = 511 is the longest composed format that gets through; 4 + 508 = 512 is dropped
  // whole, not cut short.
  const std::string tooLong(508, 'f');
  LogMessage(nullptr, 0, kLogFlagInformation, kLogSeverityInformation, "C", fits.c_str());
  LogMessage(nullptr, 0, kLogFlagInformation, kLogSeverityInformation, "C", tooLong.c_str());
  // With location the suffix " -> (%s, %i)" (12 bytes) counts too.
  const std::string fitsWithLocation(495, 'g');
  // 4 + 495 + 12 = 511 still passes and 4 + 496 + 12 = 512 doesn't. The file name and line number
  // count here as their placeholders, not as their expanded text.
  const std::string tooLongWithLocation(496, 'g');
  LogMessage("f.cpp", 1, kLogFlagInformation, kLogSeverityInformation, "C", fitsWithLocation.c_str());
  LogMessage("f.cpp", 1, kLogFlagInformation, kLogSeverityInformation, "C", tooLongWithLocation.c_str());
  const auto texts = log.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "C: " + fits);
  EXPECT_EQ(texts[1], "C: " + fitsWithLocation + " -> (f.cpp, 1)");
}

TEST(LogMessage, TextOf1022BytesIsDeliveredAnd1023Dropped) {
  QOR::Test::LogCapture log;
  // The format is just "%s", so the limit on formats plays no part here: 3 + 1019 = 1022
  // characters of finished text are delivered, 3 + 1020 = 1023 are not.
  const std::string fits(1022 - 3, 't');  // "C: " + text
  const std::string tooLong(1023 - 3, 't');
  LogMessage(nullptr, 0, kLogFlagError, kLogSeverityError, "C", "%s", fits.c_str());
  LogMessage(nullptr, 0, kLogFlagError, kLogSeverityError, "C", "%s", tooLong.c_str());
  const auto texts = log.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].size(), 1022u);
  // The dropped message doesn't reach the logger's own list either, although it is an error.
  EXPECT_EQ(KeptMessages().size(), 1u);
}

TEST(Logger, KeepsTheLastTenErrorsOldestFirst) {
  QOR::Test::LogCapture log;
  // Eleven errors, numbered 0 to 10, are one more than the logger keeps, so "error 0" has to make
  // room.
  for (int i = 0; i < 11; ++i) {
    LogMessage(nullptr, 0, kLogFlagError, kLogSeverityError, "C", "error %d", i);
    QOR_LOG_INFO_PLAIN("C", "information %d", i);  // never kept
  }
  const auto kept = KeptMessages();
  ASSERT_EQ(kept.size(), 10u);
  // The oldest survivor is kept[0], "error 1", and the newest is kept[9], "error 10"; hence the i
  // + 1.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(kept[static_cast<size_t>(i)], "C: error " + std::to_string(i + 1));
  EXPECT_EQ(GetLogger()->GetNumberOfMessages(), 10);
  EXPECT_STREQ(GetLogger()->GetMessages()[9], "C: error 10");

  GetLogger()->ClearMessages();
  EXPECT_EQ(GetLogger()->GetNumberOfMessages(), 0);
  // An error logged after clearing has to be the sole entry, which shows that none of the ten
  // older texts come back once the list fills again.
  LogMessage(nullptr, 0, kLogFlagError, kLogSeverityError, "C", "after");
  EXPECT_EQ(KeptMessages(), std::vector<std::string>{"C: after"});
}

TEST(Logger, KeepsEntriesByFlagOrSeverity) {
  QOR::Test::LogCapture log;
  struct Case {
    UInt64 flags;
    UInt32 severity;
    bool kept;
  };
  // Flags 1 and 2 are enough even at severity 0. With flag 8 the severity decides, so 3 is kept
  // and 1 is not; severity 2 without a flag isn't kept either.
  const Case cases[] = {{1, 0, true}, {2, 0, true}, {8, 3, true}, {8, 1, false}, {0, 2, false}};
  for (const Case& c : cases) {
    GetLogger()->ClearMessages();
    LogEntry entry;
    ASSERT_TRUE(LogEntry::Set(&entry, "text", c.flags, c.severity, 1));
    // Handing the entry straight to the logger allows pairs of flag and severity that the logging
    // macros used in these tests don't produce.
    GetLogger()->Log(&entry);
    EXPECT_EQ(GetLogger()->GetNumberOfMessages(), c.kept ? 1 : 0) << c.flags << "/" << c.severity;
  }
}

TEST(LogEntry, SetFillsAndRefuses) {
  LogEntry entry;
  std::memset(&entry, 0, sizeof(entry));
  // A thread identifier of ~0 together with a text makes Set fill in the calling thread's own
  // identifier. The checks below also hold it to the lower 32 bits.
  ASSERT_TRUE(LogEntry::Set(&entry, "hello", 8, 1, ~0ull));
  EXPECT_STREQ(entry.message, "hello");
  EXPECT_EQ(static_cast<UInt64>(entry.threadId), Platform::CurrentThreadId());
  EXPECT_EQ(static_cast<UInt64>(entry.threadId) >> 32, 0u);
  EXPECT_GT(static_cast<SInt64>(entry.counter), 0);

  // A null text keeps the message and the unknown thread identifier.
  ASSERT_TRUE(LogEntry::Set(&entry, nullptr, 2, 4, ~0ull));
  EXPECT_STREQ(entry.message, "hello");
  EXPECT_EQ(static_cast<UInt64>(entry.threadId), ~0ull);
  EXPECT_EQ(static_cast<UInt64>(entry.flags), 2u);

  // 1022 characters are the longest text that Set takes, the same limit that LogMessage has for
  // its finished text; 1023 are refused with false.
  const std::string limit(1022, 'x');
  EXPECT_TRUE(LogEntry::Set(&entry, limit.c_str(), 8, 1, 5));
  const std::string over(1023, 'x');
  EXPECT_FALSE(LogEntry::Set(&entry, over.c_str(), 8, 1, 5));
}

TEST(FormatLogMessage, RefusesLongFormatsAndOverlongExpansions) {
  QOR::Test::LogCapture log;
  char out[kMaxLogMessageLength];
  EXPECT_TRUE(FormatLogMessage(out, "%s-%d", "a", 5));
  EXPECT_STREQ(out, "a-5");
  const std::string longFormat(512, 'f');
  // The format itself (not its expansion) is what must stay below 512 bytes.
  EXPECT_FALSE(FormatLogMessage(out, longFormat.c_str()));
  EXPECT_EQ(log.Count("ASSERT FAILED: strlen(format) < LogEntry::kMaxLogMessageLength - "
                      "kMaxFormatLogMessageLength"),
            1u);
  // The format is two bytes long and passes the first check; the expansion to 1024 characters is
  // what makes this call fail.
  const std::string big(1024, 'b');
  EXPECT_FALSE(FormatLogMessage(out, "%s", big.c_str()));
}

// ---- Sinks that misbehave ----------------------------------------------------------------------

SInt32 ThrowingSink(LogProcessorSuite*, const LogEntry*) { throw std::runtime_error("sink failed"); }

// The exception has to stop inside the logger, since a log statement may stand where the caller
// can't deal with one. The entry is kept all the same, so keeping it doesn't depend on the sink
// succeeding.
TEST(Logger, AThrowingSinkDoesNotDisturbTheCaller) {
  SinkOverride sink(&ThrowingSink);
  EXPECT_NO_THROW(QOR_LOG_ERROR("C", "still kept"));
  const auto kept = KeptMessages();
  ASSERT_EQ(kept.size(), 1u);
  // rfind with position 0 compares the beginning only, because the location with its line number
  // follows the text.
  EXPECT_EQ(kept[0].rfind("C: still kept", 0), 0u);
}

// Counts how often the sink is entered, nested calls included. It outlives the test, which
// therefore sets it to zero before installing the sink.
std::atomic<int> gReentrantCalls{0};
SInt32 ReentrantSink(LogProcessorSuite*, const LogEntry*) {
  ++gReentrantCalls;
  // Each entry into the sink logs again before returning, so nothing in the sink itself ends the
  // recursion; the logger's limit on calls under way has to.
  QOR_LOG_ERROR("C", "logged from inside the sink");
  return 0;
}

TEST(Logger, ASinkThatLogsFromItsOwnLogTerminates) {
  gReentrantCalls = 0;
  SinkOverride sink(&ReentrantSink);
  QOR_LOG_ERROR("C", "first");
  // Nine calls can be under way at once: the recursion ends there.
  EXPECT_EQ(gReentrantCalls.load(), Logger::kMaxConcurrentCalls);
}

// A sink that holds every "block" entry until the test lets it go.
struct BlockingSink {
  // Guards the other members below. The test thread and the sink calls, which run on several
  // threads, share them.
  static std::mutex mutex;
  // One condition serves two kinds of waiter, held sink calls and the test thread, so each change
  // is announced with notify_all; waking a single thread could pick the wrong one.
  static std::condition_variable changed;
  // Number of sink calls held at the moment. The test reads it to learn when the logger's slots
  // are taken.
  static int inside;
  // Each permit lets one held call go, and that call uses it up: setting 1 releases one call, not
  // all nine.
  static int permits;
  static std::vector<std::string> delivered;
  static SInt32 Log(LogProcessorSuite*, const LogEntry* entry) {
    std::unique_lock<std::mutex> lock(mutex);
    // Recorded before the text is examined, so a message counts as delivered even while its call
    // is still held.
    delivered.emplace_back(entry->message);
    if (std::strstr(entry->message, "block") == nullptr) return 0;
    ++inside;
    changed.notify_all();
    // Waiting gives up the mutex, which lets further calls enter the sink and lets the test thread
    // read the counters.
    changed.wait(lock, [] { return permits > 0; });
    --permits;
    --inside;
    // Tells the test thread that inside and permits have both gone down; it waits for 8 and 0.
    changed.notify_all();
    return 0;
  }
};
std::mutex BlockingSink::mutex;
std::condition_variable BlockingSink::changed;
int BlockingSink::inside = 0;
int BlockingSink::permits = 0;
std::vector<std::string> BlockingSink::delivered;

TEST(Logger, ATenthConcurrentCallIsDropped) {
  SinkOverride sink(&BlockingSink::Log);
  BlockingSink::delivered.clear();
  std::vector<std::thread> threads;
  for (int i = 0; i < 9; ++i) {
    threads.emplace_back([] { QOR_LOG_INFO_PLAIN("C", "block"); });
  }
  {
    // Waits until all nine threads are held in the sink. Before that a slot might still be free
    // and the next message could be delivered.
    std::unique_lock<std::mutex> lock(BlockingSink::mutex);
    BlockingSink::changed.wait(lock, [] { return BlockingSink::inside == 9; });
  }
  // Logged by the test thread itself. The text has no "block" in it, so the sink would record it
  // and return at once if the call got through.
  QOR_LOG_INFO_PLAIN("C", "tenth");
  {
    std::unique_lock<std::mutex> lock(BlockingSink::mutex);
    BlockingSink::permits = 1;
    BlockingSink::changed.notify_all();
    BlockingSink::changed.wait(lock, [] { return BlockingSink::inside == 8 && BlockingSink::permits == 0; });
  }
  // The released call still has to leave the logger; retry until its slot is free.
  bool delivered = false;
  // The number of attempts is bounded, so a slot that never becomes free ends in a failed
  // expectation and not in an endless loop.
  for (int attempt = 0; attempt < 100000 && !delivered; ++attempt) {
    QOR_LOG_INFO_PLAIN("C", "eleventh");
    // Locked after the log call, not before: the sink takes the same mutex on this thread and
    // would wait for it forever.
    std::lock_guard<std::mutex> lock(BlockingSink::mutex);
    for (const std::string& text : BlockingSink::delivered) delivered |= text == "C: eleventh";
    if (!delivered) std::this_thread::yield();
  }
  {
    std::lock_guard<std::mutex> lock(BlockingSink::mutex);
    // Any number from 8 up releases the calls still held; without it the joins below would not
    // return.
    BlockingSink::permits = 100;
    BlockingSink::changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(delivered);
  // Read without the mutex, which is fine once the threads that used the list have been joined.
  for (const std::string& text : BlockingSink::delivered) EXPECT_NE(text, "C: tenth");
}

TEST(Logger, CopiesAreTheCallersOwnWhileOthersLogAndCopy) {
  QOR::Test::LogCapture log;
  // Fills the list to its limit of ten before any thread starts. Nobody clears it afterwards, so a
  // copy of any other length is a wrong one.
  for (int i = 0; i < 10; ++i) LogMessage(nullptr, 0, kLogFlagError, kLogSeverityError, "C", "before %d", i);
  std::vector<std::string> texts;
  GetLogger()->CopyMessages(texts);
  ASSERT_EQ(texts.size(), 10u);
  std::atomic<bool> stop{false};
  std::atomic<int> badCopies{0};
  std::vector<std::thread> threads;
  // Each turn adds one writer and one reader, which makes eight threads in all.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&stop, t] {
      for (int i = 0; i < 2000 && !stop; ++i) LogMessage(nullptr, 0, kLogFlagError, kLogSeverityError, "C", "writer %d %d", t, i);
    });
    // Two readers asking at once each get ten whole texts of their own.
    threads.emplace_back([&stop, &badCopies] {
      std::vector<std::string> copy;
      for (int i = 0; i < 500 && !stop; ++i) {
        GetLogger()->CopyMessages(copy);
        if (copy.size() != 10u) ++badCopies;
        for (const std::string& text : copy) {
          // Writers and the set-up loop both use the component "C", so a text with another
          // beginning was copied while it was being changed.
          if (text.rfind("C: ", 0) != 0) ++badCopies;
        }
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    for (size_t i = 0; i < texts.size(); ++i) {
      // The writers replace the kept entries during this loop. The copy taken earlier must still
      // read "before 0" to "before 9".
      ASSERT_EQ(texts[i], "C: before " + std::to_string(i));
    }
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(badCopies.load(), 0);
}

// ---- Processors ----------------------------------------------------------------------------------

struct Recorder : LogProcessor {
  std::vector<std::string> texts;
  // Takes a copy of the characters, because a caller may refill the same entry after the call, as
  // the test below does.
  void Log(const LogEntry* entry) override { texts.emplace_back(entry->message); }
};

struct BracketFormat {
  // Copies the whole entry first, so flags, severity and thread carry over and just the text is
  // rewritten. False tells the formatter that there is no formatted version.
  static bool Format(const UInt64* start, LogEntry* out, const LogEntry* in) {
    *out = *in;
    if (std::strlen(in->message) > 100) return false;
    const std::string text = "[" + std::to_string(*start) + "] " + in->message;
    // The text checked above has at most 100 characters, and a UInt64 at most 20 digits, so 1 + 20
    // + 2 + 100 characters and the closing NUL make 124 bytes, far below the 1022 characters that
    // an entry can hold.
    std::memcpy(out->message, text.c_str(), text.size() + 1);
    return true;
  }
};

TEST(LogProcessorFormatter, ForwardsFormattedOrUnchangedEntries) {
  auto target = std::make_shared<Recorder>();
  const UInt64 start = 42;
  LogProcessorFormatter<BracketFormat> formatter(target, &start);
  LogEntry entry;
  ASSERT_TRUE(LogEntry::Set(&entry, "short", 8, 1, 1));
  LogProcessorSuite* suite = formatter.GetSuite();
  // The context leads back from the suite to the formatter, which a plain function pointer
  // couldn't find by itself.
  EXPECT_EQ(suite->context, static_cast<void*>(&formatter));
  suite->Log(suite, &entry);
  // 200 characters exceed the 100 that BracketFormat accepts, so the entry has to arrive without
  // the "[42] " in front.
  const std::string longText(200, 'l');
  ASSERT_TRUE(LogEntry::Set(&entry, longText.c_str(), 8, 1, 1));
  suite->Log(suite, &entry);
  ASSERT_EQ(target->texts.size(), 2u);
  EXPECT_EQ(target->texts[0], "[42] short");
  EXPECT_EQ(target->texts[1], longText);

  LogProcessorFormatter<BracketFormat> withoutTarget(nullptr, &start);
  withoutTarget.Log(&entry);  // nothing to forward to
}

TEST(ActiveSink, SourceIsReplaceableAndNeverNull) {
  // The return type is spelled out because a lambda that returns just nullptr would otherwise have
  // the type std::nullptr_t.
  LogProcessorSource previous = SetLogProcessorSource([]() -> LogProcessorSuite* { return nullptr; });
  EXPECT_NE(GetActiveLogProcessorSuite(), nullptr);
  SetLogProcessorSource(previous);
  EXPECT_EQ(GetDefaultLogProcessorSuite(), GetDefaultLogProcessorSuite());
}

}  // namespace
}  // namespace QOR
