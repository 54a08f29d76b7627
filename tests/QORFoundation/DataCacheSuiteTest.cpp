// The data cache table as a plug-in uses it: every word called through DataCacheSuite with a
// C-style record of the plug-in's own and its callback, including the refusals of bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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
  int calls = 0;
  std::string uid;
  SFrac64Value time{0, 0};
  std::string payload;
  bool payloadNull = false;
};

bool ReceiveSample(SampleData* self, const AvTime* time, const void* payload, int32_t size,
                   const char* uid) {
  Received* received = static_cast<Received*>(self->mContext);
  ++received->calls;
  received->uid = uid != nullptr ? uid : "(null)";
  std::memcpy(&received->time, time, sizeof(received->time));
  received->payloadNull = payload == nullptr;
  received->payload.assign(static_cast<const char*>(payload), payload != nullptr ? size : 0);
  return true;
}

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

  SampleData Outgoing(const char* uid, Float64 seconds, const char* payload, int32_t size) {
    SampleData record{};
    record.mGUID = uid;
    record.mTimeStamp = AvTime(seconds).GetValue();
    record.mSize = size;
    record.mData = const_cast<char*>(payload);
    return record;
  }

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
  EXPECT_EQ(mReceived.calls, 5);
  EXPECT_EQ(mReceived.uid, "");
  EXPECT_EQ(mReceived.time.num, -1);
  EXPECT_EQ(mReceived.time.denom, -1);
  EXPECT_TRUE(mReceived.payloadNull);
  EXPECT_EQ(mReceived.payload.size(), 0u);
  EXPECT_FALSE(mSuite->ReadNextSample(mSuite, nullptr));
}

TEST_F(DataCacheSuiteTest, Words3And4ReadByTimeAndByIndex) {
  ASSERT_TRUE(mSuite->ReadSampleAtTime(mSuite, "t", 2.5, &mRecord));
  EXPECT_EQ(mReceived.payload, "t2");
  EXPECT_EQ(mReceived.uid, "t");
  EXPECT_EQ(mReceived.time.num, 20000000);
  EXPECT_EQ(mReceived.time.denom, 10000000);
  // Before the first sample: false, and the record is left alone.
  EXPECT_FALSE(mSuite->ReadSampleAtTime(mSuite, "t", 0.5, &mRecord));
  EXPECT_FALSE(mSuite->ReadSampleAtTime(mSuite, nullptr, 2.0, &mRecord));
  EXPECT_EQ(mReceived.calls, 1);

  ASSERT_TRUE(mSuite->ReadSampleByIndex(mSuite, 0, 2, &mRecord));
  EXPECT_EQ(mReceived.payload, "t3");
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
  EXPECT_EQ(position, 53);
  in = AvTime(0.5);
  position = 1234;
  EXPECT_FALSE(mSuite->FindSamplePosition(mSuite, 0, &in, &out, &position));
  EXPECT_TRUE(out.IsInvalid());
  EXPECT_EQ(position, 1234);
  EXPECT_FALSE(mSuite->FindSamplePosition(mSuite, 0, nullptr, &out, &position));

  const int64_t target = 26;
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
  EXPECT_DOUBLE_EQ(mSuite->EstimateSampleDuration(mSuite, &u), 1.0);  // one sample: invalid
  EXPECT_DOUBLE_EQ(mSuite->EstimateSampleDuration(mSuite, &empty), 0.0);
  EXPECT_DOUBLE_EQ(mSuite->GetFirstSampleTime(mSuite, &t), 1.0);
  EXPECT_DOUBLE_EQ(mSuite->GetLastSampleTime(mSuite, &t), 3.0);
  EXPECT_DOUBLE_EQ(mSuite->GetLastSampleTime(mSuite, &u), 1.5);
  EXPECT_DOUBLE_EQ(mSuite->GetFirstSampleTime(mSuite, &unknown), 1.0);
  EXPECT_DOUBLE_EQ(mSuite->GetFirstSampleTime(mSuite, nullptr), 1.0);
  EXPECT_DOUBLE_EQ(mSuite->EstimateSampleDuration(mSuite, nullptr), 0.0);
}

TEST_F(DataCacheSuiteTest, Words11To16NameCountAndWalkTheTracks) {
  EXPECT_EQ(mSuite->GetKeyFromUid(mSuite, "u"), 1);
  EXPECT_EQ(mSuite->GetKeyFromUid(mSuite, "nope"), -1);
  EXPECT_TRUE(mLog.Contains("DataCache::GetKeyFromUid - unknown uid"));
  EXPECT_EQ(mSuite->GetKeyFromUid(mSuite, nullptr), -1);
  EXPECT_TRUE(mSuite->HasUid(mSuite, "empty"));
  EXPECT_FALSE(mSuite->HasUid(mSuite, "nope"));
  EXPECT_FALSE(mSuite->HasUid(mSuite, nullptr));

  const int32_t t = 0;
  const int32_t empty = 2;
  EXPECT_EQ(mSuite->GetSampleCount(mSuite, &t), 3);
  EXPECT_EQ(mSuite->GetSampleCount(mSuite, &empty), -1);
  int64_t p = mSuite->GetFirstSamplePosition(mSuite, &t);
  EXPECT_EQ(p, 0);
  p = mSuite->GetNextSamplePosition(mSuite, &t, &p);
  EXPECT_EQ(p, 53);
  p = mSuite->GetNextSamplePosition(mSuite, &t, &p);
  EXPECT_EQ(p, 79);
  EXPECT_EQ(mSuite->GetNextSamplePosition(mSuite, &t, &p), 79);
  EXPECT_EQ(mSuite->GetFirstSamplePosition(mSuite, &empty), -1);
  EXPECT_EQ(mSuite->GetNextSamplePosition(mSuite, &t, nullptr), -1);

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
  SampleData zeros = Outgoing("z", 1.0, nullptr, 8);
  ASSERT_TRUE(mSuite->Add(mSuite, &zeros));
  // Reads do not see the transaction yet.
  const int32_t t = 0;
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
  zeroDenominator.mTimeStamp.denom = 0;
  EXPECT_FALSE(mSuite->Add(mSuite, &zeroDenominator));
  SampleData early = Outgoing("t", -1.0, "x", 1);
  EXPECT_FALSE(mSuite->Add(mSuite, &early));
  EXPECT_FALSE(mSuite->Add(mSuite, nullptr));

  // Word 18 refuses to reopen an object with uncommitted changes.
  EXPECT_FALSE(mSuite->Open(mSuite, mPath.c_str(), false));
  ASSERT_TRUE(mSuite->Commit(mSuite, nullptr, 0));
  const char* path = "unset";
  ASSERT_EQ(mSuite->GetFilename(mSuite, &path), kQorError_NoError);
  EXPECT_STREQ(path, "");

  ASSERT_TRUE(mSuite->Open(mSuite, mPath.c_str(), false));
  // Keys follow the order of the merge: "z" at 1 s came first.
  const int32_t tAfter = mSuite->GetKeyFromUid(mSuite, "t");
  EXPECT_EQ(tAfter, 1);
  EXPECT_DOUBLE_EQ(mSuite->GetLastSampleTime(mSuite, &tAfter), 5.0);
  const int32_t z = mSuite->GetKeyFromUid(mSuite, "z");
  ASSERT_GE(z, 0);
  ASSERT_TRUE(mSuite->ReadSampleByIndex(mSuite, z, 0, &mRecord));
  EXPECT_EQ(mReceived.payload, std::string(8, '\0'));
}

TEST_F(DataCacheSuiteTest, Word19CommitDropsTheNamedTracks) {
  const char* uids[] = {"t", "empty"};
  ASSERT_TRUE(mSuite->Commit(mSuite, uids, 2));
  ASSERT_TRUE(mSuite->Open(mSuite, mPath.c_str(), false));
  EXPECT_EQ(mSuite->GetTrackCount(mSuite), 1);
  EXPECT_FALSE(mSuite->HasUid(mSuite, "t"));
  EXPECT_TRUE(mSuite->HasUid(mSuite, "u"));
  EXPECT_FALSE(mSuite->Commit(mSuite, nullptr, 3));
  EXPECT_TRUE(mSuite->Commit(mSuite, uids, -1));  // nothing excluded, nothing pending
  EXPECT_FALSE(mSuite->Commit(mSuite, nullptr, 0));  // closed now
  EXPECT_FALSE(mSuite->Open(mSuite, nullptr, true));
  EXPECT_FALSE(mSuite->Open(mSuite, (mFolder / "noextension").c_str(), true));
}

TEST_F(DataCacheSuiteTest, NullTablesAreRefused) {
  DataCacheSuite empty{};
  EXPECT_FALSE(mSuite->Add(&empty, nullptr));
  EXPECT_EQ(mSuite->GetPosition(&empty), -1);
  EXPECT_EQ(mSuite->GetTrackCount(nullptr), 0);
  EXPECT_EQ(mSuite->GetSampleCount(nullptr, nullptr), -1);
  EXPECT_EQ(mSuite->GetFilename(nullptr, nullptr), kQorError_InvalidParameter);
  EXPECT_FALSE(mSuite->Commit(nullptr, nullptr, 0));
}

}  // namespace
}  // namespace QOR
