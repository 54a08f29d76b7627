// The data cache table as a plug-in uses it: every word called through DataCacheSuite with a
// C-style record of the plug-in's own and its callback, including the refusals of bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DataCacheEx.h"
#include "DataCacheTestSupport.h"
#include "LogCapture.h"
#include "QOR/QORDataCache.h"
#include "QorPrinters.h"
#include "TempFolder.h"

namespace QOR {
namespace {

// What a plug-in keeps of the samples handed to its record.
struct Received {
  // The starting values cannot be mistaken for a delivery of the empty sample: its time is -1/-1,
  // not 0/0, and its payload is null.
  int calls = 0;
  std::string uid;
  SFrac64Value time{0, 0};
  std::string payload;
  bool payloadNull = false;
};

// Copies all it is given into the Received behind mContext, so the tests can look at it after the
// word has returned without leaning on the pointers passed in.
bool ReceiveSample(SampleData* self, const AvTime* time, const void* payload, int32_t size,
                   const char* uid) {
  Received* received = static_cast<Received*>(self->mContext);
  ++received->calls;
  // A null UID gets a text of its own, because the tests expect the empty sample to carry "" and
  // the two must not look alike.
  received->uid = uid != nullptr ? uid : "(null)";
  // Takes the raw numerator and denominator, so a test can insist on 20000000/10000000 and not
  // merely on 2 seconds.
  std::memcpy(&received->time, time, sizeof(received->time));
  received->payloadNull = payload == nullptr;
  // A null payload forces the length to 0, whatever size says. payloadNull is kept apart because
  // the copied string is empty both for null and for a real block of size 0.
  received->payload.assign(static_cast<const char*>(payload), payload != nullptr ? size : 0);
  return true;
}

// Opens a three-track file through the table itself, so each test starts with an open cache and a
// record wired to mReceived. A failed Open ends SetUp with a fatal failure, and the test body is
// then skipped.
class DataCacheSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Track "t" at 1, 2 and 3 s; track "u" at 1.5 s; track "empty" without records.
    mFolder.WriteFile("clip.bmf",
                      QOR::Test::InterleavedTracksFile({{0, "t"}, {1, "u"}, {2, "empty"}}));
    mPath = mFolder / "clip.bmf";
    mSuite = mCache.GetSuite();
    ASSERT_TRUE(mSuite->Open(mSuite, mPath.c_str(), false));
    mRecord.mContext = &mReceived;
    mRecord.SetData = &ReceiveSample;
  }

  // Builds a record to hand to Add. It borrows the UID and payload pointers, so both must outlive
  // the call, and it has no callback, since data flows only inwards here.
  SampleData Outgoing(const char* uid, Float64 seconds, const char* payload, int32_t size) {
    SampleData record{};
    record.mGUID = uid;
    record.mTimeStamp = AvTime(seconds).GetValue();
    record.mSize = size;
    record.mData = const_cast<char*>(payload);
    return record;
  }

  // Members are destroyed in reverse order, so the cache goes before the log capture and before
  // the folder that holds its file. Keep the folder first.
  QOR::Test::TempFolder mFolder;
  QOR::Test::LogCapture mLog;
  std::string mPath;
  DataCacheEx mCache;
  DataCacheSuite* mSuite = nullptr;
  Received mReceived;
  SampleData mRecord{};
};

TEST_F(DataCacheSuiteTest, TheTableIsTheObjects) {
  EXPECT_EQ(mSuite->context, &mCache);
  // The track without records counts too.
  EXPECT_EQ(mSuite->GetTrackCount(mSuite), 3);
  const char* path = nullptr;
  EXPECT_EQ(mSuite->GetFilename(mSuite, nullptr), kQorError_InvalidParameter);
  ASSERT_EQ(mSuite->GetFilename(mSuite, &path), kQorError_NoError);
  EXPECT_EQ(std::string(path), mPath);
}

TEST_F(DataCacheSuiteTest, Word2ReadNextSampleCallsBackAlsoAtTheEnd) {
  std::vector<std::string> payloads;
  while (mSuite->ReadNextSample(mSuite, &mRecord)) payloads.push_back(mReceived.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{"t1", "u1x", "t2", "t3"}));
  // Four samples make four calls, and the read past the end makes a fifth with the empty sample.
  // That word answers false even though the callback returned true, so the loop stops without
  // storing a payload.
  EXPECT_EQ(mReceived.calls, 5);
  EXPECT_EQ(mReceived.uid, "");
  EXPECT_EQ(mReceived.time.num, -1);
  EXPECT_EQ(mReceived.time.denom, -1);
  EXPECT_TRUE(mReceived.payloadNull);
  EXPECT_EQ(mReceived.payload.size(), 0u);
  EXPECT_FALSE(mSuite->ReadNextSample(mSuite, nullptr));
}

TEST_F(DataCacheSuiteTest, Words3And4ReadByTimeAndByIndex) {
  // 2.5 s lies between the samples at 2 s and 3 s, and the earlier one is delivered.
  ASSERT_TRUE(mSuite->ReadSampleAtTime(mSuite, "t", 2.5, &mRecord));
  EXPECT_EQ(mReceived.payload, "t2");
  EXPECT_EQ(mReceived.uid, "t");
  EXPECT_EQ(mReceived.time.num, 20000000);
  EXPECT_EQ(mReceived.time.denom, 10000000);
  // Before the first sample: false, and the record is left alone.
  EXPECT_FALSE(mSuite->ReadSampleAtTime(mSuite, "t", 0.5, &mRecord));
  EXPECT_FALSE(mSuite->ReadSampleAtTime(mSuite, nullptr, 2.0, &mRecord));
  // Still 1: a failed read by time does not call back, unlike a failed read by index or of the
  // next sample.
  EXPECT_EQ(mReceived.calls, 1);

  ASSERT_TRUE(mSuite->ReadSampleByIndex(mSuite, 0, 2, &mRecord));
  EXPECT_EQ(mReceived.payload, "t3");
  // Valid indices for the three samples are 0 to 2.
  EXPECT_FALSE(mSuite->ReadSampleByIndex(mSuite, 0, 3, &mRecord));
  EXPECT_EQ(mReceived.calls, 3);  // called with the empty sample
  EXPECT_EQ(mReceived.uid, "");
  EXPECT_EQ(mReceived.time.denom, -1);
}

TEST_F(DataCacheSuiteTest, Words5To7FindSeekAndTell) {
  AvTime in(2.5);
  AvTime out;
  int64_t position = 1234;
  ASSERT_TRUE(mSuite->FindSamplePosition(mSuite, 0, &in, &out, &position));
  EXPECT_EQ(out, AvTime(2.0));
  // Positions are byte offsets of records. In this file t1 takes 26 bytes with a 2-byte payload
  // and u1x takes 27 with 3, so the records start at 0, 26, 53 and 79.
  EXPECT_EQ(position, 53);
  in = AvTime(0.5);
  position = 1234;
  // No sample lies at or before 0.5 s. The out time becomes invalid but the position is left
  // alone, so a caller has to go by the answer and not by the position.
  EXPECT_FALSE(mSuite->FindSamplePosition(mSuite, 0, &in, &out, &position));
  EXPECT_TRUE(out.IsInvalid());
  EXPECT_EQ(position, 1234);
  EXPECT_FALSE(mSuite->FindSamplePosition(mSuite, 0, nullptr, &out, &position));

  const int64_t target = 26;
  // Seek moves the place from which ReadNextSample goes on; 26 is the start of the only record of
  // track "u".
  ASSERT_TRUE(mSuite->Seek(mSuite, &target));
  EXPECT_EQ(mSuite->GetPosition(mSuite), 26);
  ASSERT_TRUE(mSuite->ReadNextSample(mSuite, &mRecord));
  EXPECT_EQ(mReceived.payload, "u1x");
  const int64_t beyond = 100000;
  EXPECT_FALSE(mSuite->Seek(mSuite, &beyond));
  EXPECT_FALSE(mSuite->Seek(mSuite, nullptr));
}

TEST_F(DataCacheSuiteTest, Words8To10AnswerSecondsAndOneForTheInvalidTime) {
  const int32_t t = 0;
  const int32_t u = 1;
  const int32_t empty = 2;
  const int32_t unknown = 9;
  EXPECT_DOUBLE_EQ(mSuite->EstimateSampleDuration(mSuite, &t), 1.0);
  // The invalid time is -1/-1, which divides out to 1.0. The number alone therefore looks the same
  // as the real spacing of 1 s on the line above.
  EXPECT_DOUBLE_EQ(mSuite->EstimateSampleDuration(mSuite, &u), 1.0);  // one sample: invalid
  EXPECT_DOUBLE_EQ(mSuite->EstimateSampleDuration(mSuite, &empty), 0.0);
  EXPECT_DOUBLE_EQ(mSuite->GetFirstSampleTime(mSuite, &t), 1.0);
  EXPECT_DOUBLE_EQ(mSuite->GetLastSampleTime(mSuite, &t), 3.0);
  EXPECT_DOUBLE_EQ(mSuite->GetLastSampleTime(mSuite, &u), 1.5);
  EXPECT_DOUBLE_EQ(mSuite->GetFirstSampleTime(mSuite, &unknown), 1.0);
  EXPECT_DOUBLE_EQ(mSuite->GetFirstSampleTime(mSuite, nullptr), 1.0);
  // A null key gives 0.0 for the duration but 1.0 for the first time, so the two words do not
  // share a failure value.
  EXPECT_DOUBLE_EQ(mSuite->EstimateSampleDuration(mSuite, nullptr), 0.0);
}

TEST_F(DataCacheSuiteTest, Words11To16NameCountAndWalkTheTracks) {
  EXPECT_EQ(mSuite->GetKeyFromUid(mSuite, "u"), 1);
  EXPECT_EQ(mSuite->GetKeyFromUid(mSuite, "nope"), -1);
  EXPECT_TRUE(mLog.Contains("DataCache::GetKeyFromUid - unknown uid"));
  EXPECT_EQ(mSuite->GetKeyFromUid(mSuite, nullptr), -1);
  // A track is known by its name even when it holds no sample.
  EXPECT_TRUE(mSuite->HasUid(mSuite, "empty"));
  EXPECT_FALSE(mSuite->HasUid(mSuite, "nope"));
  EXPECT_FALSE(mSuite->HasUid(mSuite, nullptr));

  const int32_t t = 0;
  const int32_t empty = 2;
  EXPECT_EQ(mSuite->GetSampleCount(mSuite, &t), 3);
  // A known track without samples answers -1, not 0.
  EXPECT_EQ(mSuite->GetSampleCount(mSuite, &empty), -1);
  int64_t p = mSuite->GetFirstSamplePosition(mSuite, &t);
  EXPECT_EQ(p, 0);
  p = mSuite->GetNextSamplePosition(mSuite, &t, &p);
  EXPECT_EQ(p, 53);
  p = mSuite->GetNextSamplePosition(mSuite, &t, &p);
  EXPECT_EQ(p, 79);
  // At the last sample the word returns the position it was given. A walk over a track has to stop
  // when the position no longer moves; waiting for -1 would loop for ever.
  EXPECT_EQ(mSuite->GetNextSamplePosition(mSuite, &t, &p), 79);
  EXPECT_EQ(mSuite->GetFirstSamplePosition(mSuite, &empty), -1);
  EXPECT_EQ(mSuite->GetNextSamplePosition(mSuite, &t, nullptr), -1);

  // A marker that no real size can equal, to show whether the word wrote to it.
  int32_t size = -7;
  AvTime time;
  ASSERT_TRUE(mSuite->GetSampleInfoByIndex(mSuite, 1, 0, &size, &time));
  EXPECT_EQ(size, 3);
  EXPECT_EQ(time, AvTime(1.5));
  size = -7;
  EXPECT_FALSE(mSuite->GetSampleInfoByIndex(mSuite, 1, 1, &size, &time));
  EXPECT_TRUE(time.IsInvalid());
  EXPECT_EQ(size, -7);  // untouched after a failure before the header
}

TEST_F(DataCacheSuiteTest, Word1AddsToTheTransactionOnly) {
  SampleData record = Outgoing("t", 5.0, "t5", 2);
  ASSERT_TRUE(mSuite->Add(mSuite, &record));
  // No payload but a size of 8: the sample is accepted and stored as eight zero bytes, which the
  // end of the test reads back.
  SampleData zeros = Outgoing("z", 1.0, nullptr, 8);
  ASSERT_TRUE(mSuite->Add(mSuite, &zeros));
  // Reads do not see the transaction yet.
  const int32_t t = 0;
  // The sample at 5 s has been accepted, yet the last time is still the 3 s of the file on disk.
  EXPECT_DOUBLE_EQ(mSuite->GetLastSampleTime(mSuite, &t), 3.0);
  EXPECT_FALSE(mSuite->HasUid(mSuite, "z"));

  // Refused: no UID, a negative size, a denominator of 0, a time before 0, no record.
  SampleData noUid = Outgoing(nullptr, 6.0, "x", 1);
  EXPECT_FALSE(mSuite->Add(mSuite, &noUid));
  EXPECT_TRUE(mLog.Contains("no track UID"));
  SampleData negative = Outgoing("t", 6.0, "x", -1);
  EXPECT_FALSE(mSuite->Add(mSuite, &negative));
  EXPECT_TRUE(mLog.Contains("negative size"));
  SampleData zeroDenominator = Outgoing("t", 6.0, "x", 1);
  // Set by hand, because Outgoing derives the fraction from seconds and the other fields must stay
  // valid for the refusal to concern the denominator.
  zeroDenominator.mTimeStamp.denom = 0;
  EXPECT_FALSE(mSuite->Add(mSuite, &zeroDenominator));
  SampleData early = Outgoing("t", -1.0, "x", 1);
  EXPECT_FALSE(mSuite->Add(mSuite, &early));
  EXPECT_FALSE(mSuite->Add(mSuite, nullptr));

  // Word 18 refuses to reopen an object with uncommitted changes.
  EXPECT_FALSE(mSuite->Open(mSuite, mPath.c_str(), false));
  // A null list is fine with a count of 0: no track is left out. Commit also closes the object,
  // which is why the filename is empty afterwards and the file has to be opened again.
  ASSERT_TRUE(mSuite->Commit(mSuite, nullptr, 0));
  const char* path = "unset";
  ASSERT_EQ(mSuite->GetFilename(mSuite, &path), kQorError_NoError);
  EXPECT_STREQ(path, "");

  ASSERT_TRUE(mSuite->Open(mSuite, mPath.c_str(), false));
  // Keys follow the order of the merge: "z" at 1 s came first.
  const int32_t tAfter = mSuite->GetKeyFromUid(mSuite, "t");
  // The key of "t" was 0 before the commit. Keys do not survive a merge, so look them up again by
  // UID after reopening.
  EXPECT_EQ(tAfter, 1);
  EXPECT_DOUBLE_EQ(mSuite->GetLastSampleTime(mSuite, &tAfter), 5.0);
  const int32_t z = mSuite->GetKeyFromUid(mSuite, "z");
  // Fatal on purpose, since -1 must not go on to be used as a key.
  ASSERT_GE(z, 0);
  ASSERT_TRUE(mSuite->ReadSampleByIndex(mSuite, z, 0, &mRecord));
  EXPECT_EQ(mReceived.payload, std::string(8, '\0'));
}

TEST_F(DataCacheSuiteTest, Word19CommitDropsTheNamedTracks) {
  // The list names the tracks to leave out, not those to keep, so of the three only "u" remains.
  const char* uids[] = {"t", "empty"};
  ASSERT_TRUE(mSuite->Commit(mSuite, uids, 2));
  ASSERT_TRUE(mSuite->Open(mSuite, mPath.c_str(), false));
  EXPECT_EQ(mSuite->GetTrackCount(mSuite), 1);
  EXPECT_FALSE(mSuite->HasUid(mSuite, "t"));
  EXPECT_TRUE(mSuite->HasUid(mSuite, "u"));
  // A count without a list is refused, and the object stays open, as the successful Commit on the
  // next line shows.
  EXPECT_FALSE(mSuite->Commit(mSuite, nullptr, 3));
  EXPECT_TRUE(mSuite->Commit(mSuite, uids, -1));  // nothing excluded, nothing pending
  EXPECT_FALSE(mSuite->Commit(mSuite, nullptr, 0));  // closed now
  EXPECT_FALSE(mSuite->Open(mSuite, nullptr, true));
  // A path without an extension is refused even when a new file is asked for.
  EXPECT_FALSE(mSuite->Open(mSuite, (mFolder / "noextension").c_str(), true));
}

TEST_F(DataCacheSuiteTest, NullTablesAreRefused) {
  DataCacheSuite empty{};
  // The empty table has no functions of its own, so the words are taken from the good table and
  // given a bad first argument. Each one must answer its failure value instead of following the
  // null context or null table.
  EXPECT_FALSE(mSuite->Add(&empty, nullptr));
  EXPECT_EQ(mSuite->GetPosition(&empty), -1);
  EXPECT_EQ(mSuite->GetTrackCount(nullptr), 0);
  EXPECT_EQ(mSuite->GetSampleCount(nullptr, nullptr), -1);
  EXPECT_EQ(mSuite->GetFilename(nullptr, nullptr), kQorError_InvalidParameter);
  EXPECT_FALSE(mSuite->Commit(nullptr, nullptr, 0));
}

// ---- Exceptions at the boundary ----

void ThrowBadAlloc(const char*) { throw std::bad_alloc(); }
// Stands for any exception other than std::bad_alloc. Only GetFilename reports the two
// differently, as kQorError_OutOfMemory and kQorError_Exception.
void ThrowOther(const char*) { throw std::runtime_error("not a data cache failure"); }

class DataCacheSuiteGuardTest : public DataCacheSuiteTest {
 protected:
  // The hook is installed through a free function and does not belong to the fixture, so it is
  // cleared here too; a test that stopped early would otherwise leave the words of later tests
  // throwing.
  void TearDown() override { SetDataCacheSuiteWordHook(nullptr); }

  // A word called with good arguments; its answer as a number (bool 0 or 1).
  struct Row {
    // Has to match the table's member name exactly, since the expected log line is built from it.
    const char* word;
    std::function<double(DataCacheSuite*, SampleData*, AvTime*)> call;
    double onBadAlloc;
    double onOther;
    bool callsBackEmpty;  // the record's callback gets the empty sample after the failure
    bool invalidatesTime;  // the out time becomes the invalid time after the failure
  };
};

// Runs each row twice, once per kind of exception, with a hook that throws inside the word. The
// arguments are valid, so the failure can come from the hook alone.
TEST_F(DataCacheSuiteGuardTest, EveryWordAnswersItsFailureValueAndLogsOnceWhenItsBodyThrows) {
  static const char kPayload[] = "pay";
  const double invalidSeconds = AvTime::Invalid().GetFloat64();  // 1.0
  const AvTime at(2.0);
  const int32_t key = 0;
  const int64_t position = 0;
  const std::vector<Row> rows = {
      {"Add",
       [&](DataCacheSuite* t, SampleData*, AvTime*) {
         SampleData in = Outgoing("t", 9.0, kPayload, 3);
         return double(t->Add(t, &in));
       },
       0, 0, false, false},
      {"ReadNextSample",
       [](DataCacheSuite* t, SampleData* out, AvTime*) { return double(t->ReadNextSample(t, out)); },
       0, 0, true, false},
      {"ReadSampleAtTime",
       [](DataCacheSuite* t, SampleData* out, AvTime*) {
         // Shares its arguments with a read that works, but expects no call back: after an
         // exception, too, a read by time leaves the record alone.
         return double(t->ReadSampleAtTime(t, "t", 2.0, out));
       },
       0, 0, false, false},
      {"ReadSampleByIndex",
       [](DataCacheSuite* t, SampleData* out, AvTime*) {
         return double(t->ReadSampleByIndex(t, 0, 1, out));
       },
       0, 0, true, false},
      {"FindSamplePosition",
       [&](DataCacheSuite* t, SampleData*, AvTime* outTime) {
         int64_t p = 77;
         const bool ok = t->FindSamplePosition(t, 0, &at, outTime, &p);
         // On failure the position keeps its marker, while the out time is made invalid and is
         // checked in the loop below.
         EXPECT_EQ(p, 77);
         return double(ok);
       },
       0, 0, false, true},
      {"Seek",
       [&](DataCacheSuite* t, SampleData*, AvTime*) { return double(t->Seek(t, &position)); }, 0,
       0, false, false},
      {"GetPosition",
       [](DataCacheSuite* t, SampleData*, AvTime*) { return double(t->GetPosition(t)); }, -1, -1,
       false, false},
      {"EstimateSampleDuration",
       [&](DataCacheSuite* t, SampleData*, AvTime*) { return t->EstimateSampleDuration(t, &key); },
       invalidSeconds, invalidSeconds, false, false},
      {"GetLastSampleTime",
       [&](DataCacheSuite* t, SampleData*, AvTime*) { return t->GetLastSampleTime(t, &key); },
       invalidSeconds, invalidSeconds, false, false},
      {"GetFirstSampleTime",
       [&](DataCacheSuite* t, SampleData*, AvTime*) { return t->GetFirstSampleTime(t, &key); },
       invalidSeconds, invalidSeconds, false, false},
      {"GetKeyFromUid",
       [](DataCacheSuite* t, SampleData*, AvTime*) { return double(t->GetKeyFromUid(t, "u")); },
       -1, -1, false, false},
      {"GetFirstSamplePosition",
       [&](DataCacheSuite* t, SampleData*, AvTime*) {
         return double(t->GetFirstSamplePosition(t, &key));
       },
       -1, -1, false, false},
      {"GetNextSamplePosition",
       [&](DataCacheSuite* t, SampleData*, AvTime*) {
         return double(t->GetNextSamplePosition(t, &key, &position));
       },
       -1, -1, false, false},
      {"HasUid",
       [](DataCacheSuite* t, SampleData*, AvTime*) { return double(t->HasUid(t, "t")); }, 0, 0,
       false, false},
      {"GetSampleCount",
       [&](DataCacheSuite* t, SampleData*, AvTime*) { return double(t->GetSampleCount(t, &key)); },
       -1, -1, false, false},
      {"GetSampleInfoByIndex",
       [](DataCacheSuite* t, SampleData*, AvTime* outTime) {
         int32_t size = 55;
         const bool ok = t->GetSampleInfoByIndex(t, 0, 0, &size, outTime);
         EXPECT_EQ(size, 55);
         return double(ok);
       },
       0, 0, false, true},
      {"GetFilename",
       [](DataCacheSuite* t, SampleData*, AvTime*) {
         const char* path = "untouched";
         const double answer = t->GetFilename(t, &path);
         EXPECT_STREQ(path, "untouched");
         return answer;
       },
       kQorError_OutOfMemory, kQorError_Exception, false, false},
      {"Open",
       [&](DataCacheSuite* t, SampleData*, AvTime*) {
         // The cache is already open at this point, and the track count after the loop shows that
         // the failed Open did not lose it.
         return double(t->Open(t, mPath.c_str(), false));
       },
       0, 0, false, false},
      {"Commit",
       [](DataCacheSuite* t, SampleData*, AvTime*) { return double(t->Commit(t, nullptr, 0)); }, 0,
       0, false, false},
      {"GetTrackCount",
       [](DataCacheSuite* t, SampleData*, AvTime*) { return double(t->GetTrackCount(t)); }, 0, 0,
       false, false},
  };
  // Guards against a word being added to the table without a row here: 21 words less the context
  // makes 20.
  ASSERT_EQ(rows.size(), 20u);  // every word but the context
  for (const Row& row : rows) {
    for (const bool badAlloc : {true, false}) {
      SCOPED_TRACE(std::string(row.word) + (badAlloc ? " std::bad_alloc" : " other exception"));
      // Both the record's owner and the log carry over between passes, so they are emptied for the
      // counts below to concern one call.
      mReceived = Received();
      mLog.Clear();
      SetDataCacheSuiteWordHook(badAlloc ? &ThrowBadAlloc : &ThrowOther);
      // Starts valid, so that turning invalid is visible.
      AvTime outTime(5.0);
      double answer = 0;
      EXPECT_NO_THROW(answer = row.call(mSuite, &mRecord, &outTime));
      // Removed before the checks, so the hook is active for exactly one call.
      SetDataCacheSuiteWordHook(nullptr);
      EXPECT_EQ(answer, badAlloc ? row.onBadAlloc : row.onOther);
      // Together with the next check: the one line logged is the one that names this word, and
      // nothing else is written.
      EXPECT_EQ(mLog.Entries().size(), 1u);
      EXPECT_EQ(mLog.Count("QORFoundation: exception thrown in DataCacheSuite::" +
                           std::string(row.word)),
                1u);
      if (row.callsBackEmpty) {
        EXPECT_EQ(mReceived.calls, 1);
        EXPECT_EQ(mReceived.uid, "");
        EXPECT_TRUE(mReceived.payloadNull);
        EXPECT_EQ(mReceived.time.denom, -1);
      } else {
        EXPECT_EQ(mReceived.calls, 0);
      }
      if (row.invalidatesTime) {
        EXPECT_TRUE(outTime.IsInvalid());
      }
    }
  }
  // The object is still usable: the words answer again once their bodies stop throwing.
  EXPECT_EQ(mSuite->GetTrackCount(mSuite), 3);
  EXPECT_TRUE(mSuite->HasUid(mSuite, "t"));
}

// A global, because the callback below ignores the record and so cannot reach the fixture.
int gThrowingCallbackCalls = 0;

bool ThrowingCallback(SampleData*, const AvTime*, const void*, int32_t, const char*) {
  // Counted before the throw, or the call would leave no trace.
  ++gThrowingCallbackCalls;
  throw std::bad_alloc();
}

TEST_F(DataCacheSuiteGuardTest, AThrowingSampleCallbackIsContained) {
  mRecord.SetData = &ThrowingCallback;
  // Called once, whether the read succeeded (words 2 to 4) or failed (words 2 and 4 call back
  // with the empty sample): one line each, nothing escapes.
  const std::vector<std::pair<const char*, std::function<bool()>>> reads = {
      {"ReadSampleAtTime", [&] { return mSuite->ReadSampleAtTime(mSuite, "t", 2.0, &mRecord); }},
      {"ReadNextSample", [&] { return mSuite->ReadNextSample(mSuite, &mRecord); }},
      {"ReadSampleByIndex", [&] { return mSuite->ReadSampleByIndex(mSuite, 0, 1, &mRecord); }},
      {"ReadSampleByIndex", [&] { return mSuite->ReadSampleByIndex(mSuite, 0, 9, &mRecord); }},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.first);
    mLog.Clear();
    gThrowingCallbackCalls = 0;
    // Starts as true, so the expected false has to come from the word itself.
    bool answer = true;
    EXPECT_NO_THROW(answer = read.second());
    EXPECT_FALSE(answer);
    // A read that succeeded and then met the exception must not try the callback again with the
    // empty sample, which would make this 2.
    EXPECT_EQ(gThrowingCallbackCalls, 1);
    EXPECT_EQ(mLog.Entries().size(), 1u);
    EXPECT_EQ(mLog.Count("exception thrown in DataCacheSuite::" + std::string(read.first)), 1u);
  }
}

}  // namespace
}  // namespace QOR
