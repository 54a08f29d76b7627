// QOR::DataCache: appending (tracks, refusals, the window and its flushes, links, roll-back),
// closing (what is written and what is left alone), "ProcessNext", and reading and navigation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CacheFileBuilder.h"
#include "DataCache.h"
#include "DataCacheTestSupport.h"
#include "FileFaultInjector.h"
#include "FileStream.h"
#include "LogCapture.h"
#include "QorPrinters.h"
#include "TempFolder.h"

namespace QOR {
namespace {

using Test::CacheFileBuilder;

class DataCacheTest : public QOR::Test::DataCacheFolderTest {
 protected:
  static bool Add(DataCache& c, const char* uid, Float64 seconds, const std::string& payload) {
    return c.AddSampleData(UTF8String(uid), AvTime(seconds), static_cast<SInt32>(payload.size()),
                           payload.data());
  }
};

// ---- Appending ----

TEST_F(DataCacheTest, RefusedSamplesStillMarkTheCacheModified) {
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  EXPECT_FALSE(cache.IsModified());
  EXPECT_FALSE(Add(cache, "a", -0.5, "x"));
  EXPECT_TRUE(cache.IsModified());
  EXPECT_EQ(cache.GetTrackCount(), 0);
  EXPECT_TRUE(cache.IsEmpty());
  // Other refusals: a negative size, a denominator of 0 or less.
  EXPECT_FALSE(cache.AddSampleData(UTF8String("a"), AvTime(1.0), -1, "x"));
  EXPECT_FALSE(cache.AddSampleData(UTF8String("a"), AvTime(5, 0), 1, "x"));
  EXPECT_FALSE(cache.AddSampleData(UTF8String("a"), AvTime(-5, -1), 1, "x"));
  EXPECT_FALSE(cache.AddSampleData(UTF8String("a"), AvTime::Invalid(), 1, "x"));
  EXPECT_EQ(cache.GetTrackCount(), 0);
  // A closed cache takes nothing.
  DataCache closed(kDataCacheTransactionalThreshold);
  EXPECT_FALSE(Add(closed, "a", 1.0, "x"));
}

TEST_F(DataCacheTest, SamplesMustComeStrictlyLaterBeyondTheTolerance) {
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(10000000, 10000000), 0, nullptr));
  // One unit later at 1e7 counts as the same time.
  EXPECT_FALSE(cache.AddSampleData(UTF8String("a"), AvTime(10000001, 10000000), 0, nullptr));
  EXPECT_FALSE(cache.AddSampleData(UTF8String("a"), AvTime(0.5), 0, nullptr));
  EXPECT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(1.1), 0, nullptr));
  // Another track is compared with its own samples only; 0 s is accepted.
  EXPECT_TRUE(cache.AddSampleData(UTF8String("b"), AvTime(0.0), 0, nullptr));
  ASSERT_TRUE(cache.Close());
  ASSERT_TRUE(cache.Open(Path(), false, nullptr));
  EXPECT_EQ(cache.GetSampleCount(0), 2);
  // After loading, the first new sample of a track is compared with nothing.
  EXPECT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(0.25), 0, nullptr));
}

TEST_F(DataCacheTest, TimesOverAnotherDenominatorAreOrderedExactly) {
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(5, 25), 0, nullptr));
  // 35/150 s is 1/30 s after 5/25 s, though it truncates to 5/25 over the coarser denominator.
  EXPECT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(35, 150), 0, nullptr));
  EXPECT_FALSE(cache.AddSampleData(UTF8String("a"), AvTime(7, 30), 0, nullptr)) << "the same time";
  EXPECT_FALSE(cache.AddSampleData(UTF8String("a"), AvTime(1, 5), 0, nullptr)) << "earlier";
}

TEST_F(DataCacheTest, KeysFollowTheOrderOfFirstUse) {
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  ASSERT_TRUE(Add(cache, "zz", 1.0, ""));
  ASSERT_TRUE(Add(cache, "a", 1.0, ""));
  ASSERT_TRUE(Add(cache, "zz", 2.0, ""));
  EXPECT_EQ(cache.GetKeyFromUid(UTF8String("zz")), 0);
  EXPECT_EQ(cache.GetKeyFromUid(UTF8String("a")), 1);
  EXPECT_EQ(cache.GetUidFromKey(1), UTF8String("a"));
  EXPECT_TRUE(cache.HasUid(UTF8String("a")));
  EXPECT_FALSE(cache.HasUid(UTF8String("b")));
  EXPECT_FALSE(mLog.Contains("unknown uid"));
  EXPECT_EQ(cache.GetKeyFromUid(UTF8String("b")), -1);
  EXPECT_TRUE(mLog.Contains("DataCache::GetKeyFromUid - unknown uid"));
  EXPECT_EQ(cache.GetUidFromKey(2), UTF8String());
  EXPECT_TRUE(mLog.Contains("ASSERT FAILED: false"));
  EXPECT_TRUE(cache.Close());
  CacheFileBuilder expected;
  expected.Header().Record(0, 1.0, "", 48).Record(1, 1.0, "").Record(0, 2.0, "").Footer(
      {{0, "zz"}, {1, "a"}});
  EXPECT_EQ(Bytes(), expected.Bytes());
}

TEST_F(DataCacheTest, AThresholdOf100FlushesEvery104ByteRecordAndPatchesLinksInTheFile) {
  const std::string payload(80, 'p');
  DataCache cache(100);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Add(cache, "a", 1.0 + i, payload));
    // The record is in the file at once: header -1, then every record so far.
    const std::string bytes = Bytes();
    ASSERT_EQ(bytes.size(), 8u + 104u * (i + 1));
    EXPECT_EQ(CacheFileBuilder::ReadS64(bytes, 0), -1);
    EXPECT_EQ(cache.GetSize(), 104 * (i + 1));
    // The previous record's link was patched in the file.
    if (i > 0) {
      EXPECT_EQ(CacheFileBuilder::ReadS64(bytes, 8 + 104 * (i - 1) + 16), 104 * i);
    }
    EXPECT_EQ(CacheFileBuilder::ReadS64(bytes, 8 + 104 * i + 16), 0);
  }
  ASSERT_TRUE(cache.Close());
  CacheFileBuilder expected;
  expected.Header()
      .Record(0, 1.0, payload, 104)
      .Record(0, 2.0, payload, 208)
      .Record(0, 3.0, payload)
      .Footer({{0, "a"}});
  EXPECT_EQ(Bytes(), expected.Bytes());
}

TEST_F(DataCacheTest, SmallRecordsWaitInTheWindowUntilTheThresholdIsPassed) {
  DataCache cache(100);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  ASSERT_TRUE(Add(cache, "a", 1.0, std::string(20, 'x')));  // 44 bytes held
  ASSERT_TRUE(Add(cache, "a", 2.0, std::string(20, 'y')));  // 88 bytes held
  EXPECT_EQ(Bytes(), CacheFileBuilder::NewFileBytes());
  EXPECT_EQ(cache.GetSize(), 88);
  ASSERT_TRUE(Add(cache, "a", 3.0, std::string(20, 'z')));  // 132: written
  EXPECT_EQ(Bytes().size(), 8u + 132u);
  // A payload larger than the block grows it.
  ASSERT_TRUE(Add(cache, "a", 4.0, std::string(5000, 'w')));
  ASSERT_TRUE(cache.Close());
  ASSERT_TRUE(cache.Open(Path(), false, nullptr));
  DataCacheSample s;
  ASSERT_TRUE(cache.ReadSampleByIndex(0, 3, s));
  EXPECT_EQ(Payload(s), std::string(5000, 'w'));
}

TEST_F(DataCacheTest, AppendingToALoadedTrackLinksFromItsLastRecordInFileOrder) {
  // Track 0 written in three openings: 1.0 and 5.0, then 2.0 (times are not compared after a
  // load), so its greatest time is not its last record.
  CacheFileBuilder b;
  b.Header().Record(0, 1.0, "a", 25).Record(0, 5.0, "b", 50).Record(0, 2.0, "c").Footer({{0, "t"}});
  Write(b.Bytes());
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), false, nullptr));
    ASSERT_TRUE(Add(cache, "t", 3.0, "d"));
    ASSERT_TRUE(cache.Close());
  }
  CacheFileBuilder expected;
  expected.Header()
      .Record(0, 1.0, "a", 25)
      .Record(0, 5.0, "b", 50)
      .Record(0, 2.0, "c", 75)
      .Record(0, 3.0, "d")
      .Footer({{0, "t"}});
  EXPECT_EQ(Bytes(), expected.Bytes());
}

TEST_F(DataCacheTest, AFailedAddIsRolledBackCompletely) {
  DataCache cache(100);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  ASSERT_TRUE(Add(cache, "a", 1.0, std::string(80, 'a')));
  // The next add's flush fails: a new track and the record are taken back.
  {
    FileFault fault;
    fault.operations = FileOperationBit(FileOperation::kWrite);
    fault.failAt = 2;  // 1 the record's header, 2 its payload, 3 the link of the first record
    FileFaultInjector::Scope scope(fault);
    EXPECT_FALSE(Add(cache, "a", 2.0, std::string(80, 'b')));
  }
  {
    FileFault fault;
    fault.operations = FileOperationBit(FileOperation::kWrite);
    fault.failAt = 1;
    FileFaultInjector::Scope scope(fault);
    EXPECT_FALSE(Add(cache, "b", 2.0, std::string(80, 'b')));
  }
  EXPECT_EQ(cache.GetTrackCount(), 1);
  EXPECT_EQ(cache.GetSize(), 104);
  // The same times are accepted once the file works again.
  ASSERT_TRUE(Add(cache, "b", 2.0, std::string(80, 'b')));
  ASSERT_TRUE(Add(cache, "a", 2.0, std::string(80, 'c')));
  ASSERT_TRUE(cache.Close());
  CacheFileBuilder expected;
  expected.Header()
      .Record(0, 1.0, std::string(80, 'a'), 208)
      .Record(1, 2.0, std::string(80, 'b'))
      .Record(0, 2.0, std::string(80, 'c'))
      .Footer({{0, "a"}, {1, "b"}});
  EXPECT_EQ(Bytes(), expected.Bytes());
}

TEST_F(DataCacheTest, LinksIntoTheFileTravelWithTheWindowsNextWrite) {
  // Threshold 100: the first record of each track (104 bytes) goes to the file at once; the
  // second ones stay in the window, and the links of the first ones wait for its flush.
  DataCache cache(100);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  ASSERT_TRUE(Add(cache, "a", 1.0, std::string(80, 'a')));
  ASSERT_TRUE(Add(cache, "b", 1.0, std::string(80, 'b')));
  ASSERT_TRUE(Add(cache, "a", 2.0, "x"));
  ASSERT_TRUE(Add(cache, "b", 2.0, "y"));
  CacheFileBuilder expected;
  expected.Header()
      .Record(0, 1.0, std::string(80, 'a'), 208)
      .Record(1, 1.0, std::string(80, 'b'), 233)
      .Record(0, 2.0, "x")
      .Record(1, 2.0, "y")
      .Footer({{0, "a"}, {1, "b"}});
  {
    // A flush whose second link fails keeps every link pending.
    FileFault fault;
    fault.operations = FileOperationBit(FileOperation::kWrite);
    fault.failAt = 3;  // 1 the window, 2 and 3 the links
    FileFaultInjector::Scope scope(fault);
    EXPECT_FALSE(cache.Flush());
  }
  {
    // The retry writes the window and both links in one opening.
    FileFault counting;
    counting.operations = FileOperationBit(FileOperation::kOpen);
    FileFaultInjector::Scope scope(counting);
    ASSERT_TRUE(cache.Flush());
    EXPECT_EQ(FileFaultInjector::CountedOperations(), 1u);
  }
  // A read of the first record sees its link.
  EXPECT_EQ(cache.GetNextSamplePosition(0, 0), 208);
  ASSERT_TRUE(cache.Close());
  EXPECT_EQ(Bytes(), expected.Bytes());
}

TEST_F(DataCacheTest, AFileDeletedUnderTheCacheIsNotRecreated) {
  DataCache cache(100);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  ASSERT_TRUE(Add(cache, "a", 1.0, std::string(80, 'a')));
  ASSERT_EQ(FileStream::Delete(Path().c_str()), kQorError_NoError);
  EXPECT_FALSE(Add(cache, "a", 2.0, std::string(80, 'b')));
  EXPECT_FALSE(cache.Close());
  EXPECT_FALSE(FileStream::Exists(Path().c_str()));
  cache.CloseReadOnly();
  EXPECT_FALSE(cache.IsOpen());
  EXPECT_FALSE(FileStream::Exists(Path().c_str()));
}

// ---- Closing ----

TEST_F(DataCacheTest, OpenAndCloseWithoutChangesLeavesTheBytesAlone) {
  const std::vector<std::string> files = {
      CacheFileBuilder().Header().Record(0, 1.0, "abc").Footer({{0, "a"}}).Bytes(),
      CacheFileBuilder().Header().Footer({}).Bytes(),
      // A file rewritten shorter keeps old bytes behind its metadata.
      CacheFileBuilder().Header().Footer({{0, "a"}}, CacheFileBuilder::ProcessNextEntry("a", 1, 2))
              .Raw("old tail")
              .Bytes(),
  };
  for (const std::string& bytes : files) {
    Write(bytes);
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), false, nullptr));
    // Reads do not change anything either, nor does a "ProcessNext" without added samples.
    DataCacheSample s;
    cache.ReadNextSample(s);
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(9.0)));
    ASSERT_TRUE(cache.Close());
    EXPECT_EQ(Bytes(), bytes);
  }
}

TEST_F(DataCacheTest, CloseOnAClosedCacheDoesNothing) {
  DataCache cache(kDataCacheTransactionalThreshold);
  EXPECT_TRUE(cache.Close());
  EXPECT_FALSE(cache.IsOpen());
  const char* path = "unset";
  EXPECT_EQ(cache.GetFilename(nullptr), kQorError_InvalidParameter);
  EXPECT_EQ(cache.GetFilename(&path), kQorError_NoError);
  EXPECT_STREQ(path, "");
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  EXPECT_EQ(cache.GetFilename(&path), kQorError_NoError);
  EXPECT_STREQ(path, Path().c_str());
}

TEST_F(DataCacheTest, CloseReadOnlyNeverWrites) {
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  ASSERT_TRUE(Add(cache, "a", 1.0, "abc"));
  cache.CloseReadOnly();
  EXPECT_FALSE(cache.IsOpen());
  EXPECT_EQ(Bytes(), CacheFileBuilder::NewFileBytes());
}

TEST_F(DataCacheTest, OpenFailureLeavesTheCacheClosed) {
  Write(CacheFileBuilder().Header(-2).Bytes());
  DataCache cache(kDataCacheTransactionalThreshold);
  SInt32 error = 0;
  EXPECT_FALSE(cache.Open(Path(), false, &error));
  EXPECT_EQ(error, kQorError_InvalidData);
  EXPECT_FALSE(cache.IsOpen());
  EXPECT_TRUE(cache.Close());
  EXPECT_EQ(Bytes(), CacheFileBuilder().Header(-2).Bytes());
  // A folder is not a cache file.
  mFolder.MakeFolder("dir.bmf");
  EXPECT_FALSE(cache.Open(Path("dir.bmf"), false, &error));
  EXPECT_EQ(error, kQorError_FileNotFound);
  EXPECT_FALSE(cache.Open(Path("dir.bmf"), true, &error));
  EXPECT_EQ(error, kQorError_Failure);
}

// ---- "ProcessNext" ----

TEST_F(DataCacheTest, ProcessNextNeedsTwoSInt64ValuesAndAPositiveDenominator) {
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  AvTime t;
  EXPECT_FALSE(cache.GetProcessNext(UTF8String("a"), t));
  EXPECT_FALSE(cache.SetProcessNext(UTF8String("a"), AvTime(1, 0)));
  EXPECT_FALSE(cache.SetProcessNext(UTF8String("a"), AvTime::Invalid()));
  EXPECT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(2.5)));
  EXPECT_TRUE(cache.SetProcessNext(UTF8String("b"), AvTime(1, 3)));
  ASSERT_TRUE(cache.GetProcessNext(UTF8String("a"), t));
  EXPECT_EQ(t, AvTime(2.5));
  ASSERT_TRUE(cache.Close());
  ASSERT_TRUE(cache.Open(Path(), false, nullptr));
  ASSERT_TRUE(cache.GetProcessNext(UTF8String("b"), t));
  EXPECT_EQ(t.GetNum(), 1);
  EXPECT_EQ(t.GetDenom(), 3);

  // Stored entries of other shapes are refused both ways.
  struct Case {
    const char* name;
    PropertyList metadata;
  };
  std::vector<Case> cases;
  cases.push_back({"SInt32 values", PropertyList("a%n%[ProcessNext%n%[Numerator%iDenominator%i%]%]",
                                                  1, 2)});
  cases.push_back({"zero denominator",
                   PropertyList("a%n%[ProcessNext%n%[Numerator%jDenominator%j%]%]", SInt64(1),
                                SInt64(0))});
  cases.push_back({"no ProcessNext node", PropertyList("a%n%[Other%j%]", SInt64(1))});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string metadata(reinterpret_cast<const char*>(c.metadata.GetData()),
                               static_cast<size_t>(c.metadata.GetSize()));
    Write(CacheFileBuilder().Header().Footer({}, metadata).Bytes());
    DataCache loaded(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(loaded.Open(Path(), false, nullptr));
    EXPECT_FALSE(loaded.GetProcessNext(UTF8String("a"), t));
    if (std::string(c.name) != "zero denominator") {
      EXPECT_FALSE(loaded.SetProcessNext(UTF8String("a"), AvTime(1.0)));
    }
  }
}

// Updates once per frame go straight to where a track's values were last found; they must land
// there only while the metadata they were found in is still the one held.
TEST_F(DataCacheTest, RepeatedProcessNextUpdatesStayWithTheirTrack) {
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), true, nullptr));
  for (SInt64 i = 1; i <= 3; ++i) {
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(i, 10)));
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("b"), AvTime(i, 20)));
  }
  // A new track grows the list; the earlier ones still update in place.
  ASSERT_TRUE(cache.SetProcessNext(UTF8String("c"), AvTime(1, 30)));
  ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(4, 10)));
  ASSERT_TRUE(cache.SetProcessNext(UTF8String("c"), AvTime(2, 30)));
  AvTime t;
  ASSERT_TRUE(cache.GetProcessNext(UTF8String("a"), t));
  EXPECT_EQ(t, AvTime(4, 10));
  ASSERT_TRUE(cache.GetProcessNext(UTF8String("b"), t));
  EXPECT_EQ(t, AvTime(3, 20));
  ASSERT_TRUE(cache.GetProcessNext(UTF8String("c"), t));
  EXPECT_EQ(t, AvTime(2, 30));
  ASSERT_TRUE(cache.Close());

  // The same object opens another file in which "b" stands where "a" stood.
  const PropertyList metadata(
      "b%n%[ProcessNext%n%[Numerator%jDenominator%j%]%]a%n%[ProcessNext%n%[Numerator%jDenominator%j"
      "%]%]",
      SInt64(5), SInt64(7), SInt64(6), SInt64(7));
  const std::string bytes(reinterpret_cast<const char*>(metadata.GetData()),
                          static_cast<size_t>(metadata.GetSize()));
  Write(CacheFileBuilder().Header().Footer({}, bytes).Bytes(), "other.bmf");
  ASSERT_TRUE(cache.Open(Path("other.bmf"), false, nullptr));
  ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(9, 10)));
  ASSERT_TRUE(cache.GetProcessNext(UTF8String("a"), t));
  EXPECT_EQ(t, AvTime(9, 10));
  ASSERT_TRUE(cache.GetProcessNext(UTF8String("b"), t));
  EXPECT_EQ(t.GetNum(), 5);
  EXPECT_EQ(t.GetDenom(), 7);
  EXPECT_TRUE(cache.Close());
}

// ---- Reading ----

class DataCacheReadTest : public DataCacheTest {
 protected:
  // Track "t" at 1, 2 and 3 s, interleaved with track "u".
  void SetUp() override {
    Write(QOR::Test::InterleavedTracksFile({{0, "t"}, {1, "u"}}));
    ASSERT_TRUE(mCache.Open(Path(), false, nullptr));
  }
  DataCache mCache{kDataCacheTransactionalThreshold};
};

TEST_F(DataCacheReadTest, FindSamplePositionTakesTheLastRecordAtOrBeforeTheTime) {
  struct Case {
    AvTime time;
    bool found;
    Float64 seconds;
    SInt64 position;
  };
  const std::vector<Case> cases = {
      {AvTime(2.5), true, 2.0, 53},  {AvTime(3.0), true, 3.0, 79},
      {AvTime(10.0), true, 3.0, 79}, {AvTime(0.5), false, 0, 0},
      {AvTime(9999999, 10000000), true, 1.0, 0},  // 1 unit before the first: within tolerance
      {AvTime(3, 2), true, 1.0, 0},               // another denominator
      {AvTime(1, 0), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time.GetFloat64());
    AvTime found;
    SInt64 position = -1;
    EXPECT_EQ(mCache.FindSamplePosition(0, c.time, &found, &position), c.found);
    if (c.found) {
      EXPECT_EQ(found, AvTime(c.seconds));
      EXPECT_EQ(found.GetDenom(), 10000000);
      EXPECT_EQ(position, c.position);
    }
  }
  EXPECT_FALSE(mCache.FindSamplePosition(-1, AvTime(2.0), nullptr, nullptr));
  EXPECT_FALSE(mCache.FindSamplePosition(2, AvTime(2.0), nullptr, nullptr));
}

TEST_F(DataCacheReadTest, ReadsByTimeByIndexAndInFileOrder) {
  DataCacheSample s;
  ASSERT_TRUE(mCache.ReadSampleAtTime(UTF8String("t"), AvTime(2.9), s));
  EXPECT_EQ(Payload(s), "t2");
  EXPECT_EQ(s.GetUid(), UTF8String("t"));
  EXPECT_EQ(s.GetTime(), AvTime(2.0));
  EXPECT_FALSE(mCache.ReadSampleAtTime(UTF8String("t"), AvTime(0.5), s));
  ASSERT_TRUE(mCache.ReadSampleByIndex(1, 0, s));
  EXPECT_EQ(Payload(s), "u1x");
  mLog.Clear();
  EXPECT_FALSE(mCache.ReadSampleByIndex(0, 3, s));
  EXPECT_FALSE(mCache.ReadSampleByIndex(0, -1, s));
  EXPECT_TRUE(mLog.Entries().empty());

  ASSERT_TRUE(mCache.Seek(0));
  std::vector<std::string> payloads;
  while (mCache.GetPosition() < mCache.GetSize()) {
    ASSERT_TRUE(mCache.ReadNextSample(s));
    payloads.push_back(Payload(s));
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{"t1", "u1x", "t2", "t3"}));
  EXPECT_FALSE(mCache.ReadNextSample(s));
  EXPECT_FALSE(mCache.Seek(-1));
  EXPECT_FALSE(mCache.Seek(mCache.GetSize() + 1));
  EXPECT_TRUE(mCache.Seek(mCache.GetSize()));

  SInt32 size = -1;
  AvTime time;
  ASSERT_TRUE(mCache.GetSampleInfoByIndex(0, 2, &size, &time));
  EXPECT_EQ(size, 2);
  EXPECT_EQ(time, AvTime(3.0));
  EXPECT_FALSE(mCache.GetSampleInfoByIndex(0, 3, &size, &time));
}

TEST_F(DataCacheReadTest, NavigationFollowsTheLinks) {
  EXPECT_EQ(mCache.GetSampleCount(0), 3);
  EXPECT_EQ(mCache.GetSampleCount(5), -1);
  EXPECT_EQ(mCache.GetFirstSamplePosition(1), 26);
  SInt64 p = mCache.GetFirstSamplePosition(0);
  std::vector<SInt64> chain;
  for (;;) {
    chain.push_back(p);
    const SInt64 next = mCache.GetNextSamplePosition(0, p);
    if (next <= p) {
      EXPECT_EQ(next, p);  // the last record answers itself
      break;
    }
    p = next;
  }
  EXPECT_EQ(chain, (std::vector<SInt64>{0, 53, 79}));
  EXPECT_EQ(mCache.GetNextSamplePosition(1, 0), -1);  // a record of another track
  EXPECT_EQ(mCache.GetNextSamplePosition(-1, 0), -1);
  EXPECT_EQ(mCache.GetFirstSamplePosition(-1), -1);
  EXPECT_EQ(mCache.GetFirstSampleTime(0), AvTime(1.0));
  EXPECT_EQ(mCache.GetLastSampleTime(0), AvTime(3.0));
  EXPECT_TRUE(mCache.GetFirstSampleTime(7).IsInvalid());
  EXPECT_TRUE(mLog.Contains("ASSERT FAILED: false"));
}

TEST_F(DataCacheReadTest, FindSampleAtTimeAnswersFalseOnceSamplesWereAdded) {
  AvTime found;
  EXPECT_TRUE(mCache.FindSampleAtTime(UTF8String("t"), AvTime(2.0), &found, nullptr));
  ASSERT_TRUE(mCache.AddSampleData(UTF8String("t"), AvTime(4.0), 0, nullptr));
  EXPECT_FALSE(mCache.FindSampleAtTime(UTF8String("t"), AvTime(2.0), &found, nullptr));
  EXPECT_TRUE(mCache.GetLastSampleTime(0).IsInvalid());
  EXPECT_TRUE(mLog.Contains("ASSERT FAILED: ret"));
}

TEST_F(DataCacheTest, EstimateSampleDurationIsRobustAgainstGaps) {
  struct Case {
    const char* name;
    std::vector<Float64> times;
    AvTime expected;
  };
  const std::vector<Case> cases = {
      {"a gap of 7", {0, 1, 2, 3, 10}, AvTime(1.0)},
      {"a gap of 4", {0, 1, 2, 6}, AvTime(1.0)},
      {"regular 40 ms", {0, 0.04, 0.08, 0.12}, AvTime(0.04)},
      {"one sample", {5}, AvTime::Invalid()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      DataCache cache(kDataCacheTransactionalThreshold);
      ASSERT_TRUE(cache.Open(Path(), true, nullptr));
      for (Float64 t : c.times) ASSERT_TRUE(Add(cache, "a", t, ""));
      ASSERT_TRUE(Add(cache, "empty", 0, ""));
      ASSERT_TRUE(cache.Close());
    }
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), false, nullptr));
    const AvTime estimate = cache.EstimateSampleDuration(0);
    if (c.expected.IsInvalid()) {
      EXPECT_TRUE(estimate.IsInvalid());
    } else {
      EXPECT_EQ(estimate, c.expected);
    }
  }
  // A track without records: 0 s.
  Write(CacheFileBuilder().Header().Footer({{0, "a"}}).Bytes());
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), false, nullptr));
  mLog.Clear();
  EXPECT_EQ(cache.EstimateSampleDuration(0).GetNum(), 0);
  // Looking for the track's first record ran off the end of the data.
  EXPECT_TRUE(mLog.Contains("ASSERT FAILED: assertResult"));
  EXPECT_EQ(cache.EstimateSampleDuration(-1).GetNum(), 0);
}

TEST_F(DataCacheTest, SequentialReadsRefillTheWindowAcrossLargePayloads) {
  // Payloads around and above the threshold of 100.
  std::vector<std::string> payloads;
  for (size_t i = 0; i < 40; ++i) {
    std::string p(static_cast<size_t>((i * 37) % 450), static_cast<char>('a' + i % 26));
    if (!p.empty()) p[0] = static_cast<char>(i);
    payloads.push_back(p);
  }
  CacheFileBuilder b;
  b.Header();
  for (size_t i = 0; i < payloads.size(); ++i) b.Record(static_cast<uint32_t>(i % 3), 1.0 + i, payloads[i]);
  b.Footer({{0, "x"}, {1, "y"}, {2, "z"}});
  Write(b.Bytes());
  DataCache cache(100);
  ASSERT_TRUE(cache.Open(Path(), false, nullptr));
  DataCacheSample s;
  for (size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(cache.ReadNextSample(s));
    EXPECT_EQ(Payload(s), payloads[i]);
    EXPECT_EQ(s.GetTime(), AvTime(1.0 + i));
  }
  EXPECT_EQ(cache.GetPosition(), cache.GetSize());
  // Random access back and forth through the same window.
  for (SInt32 index : {12, 3, 12, 0, 13, 1}) {
    ASSERT_TRUE(cache.ReadSampleByIndex(index % 3, index / 3, s));
    EXPECT_EQ(Payload(s), payloads[static_cast<size_t>(index)]);
  }
}

TEST_F(DataCacheTest, ReadingWhileAppendingNeverLosesTheAppendedRecords) {
  Write(CacheFileBuilder().Header().Record(0, 1.0, "old").Footer({{0, "a"}}).Bytes());
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), false, nullptr));
  ASSERT_TRUE(Add(cache, "a", 2.0, "new1"));
  ASSERT_TRUE(Add(cache, "b", 2.0, "new2"));
  // The appended records sit in the window; reading from the start needs the file.
  ASSERT_TRUE(cache.Seek(0));
  DataCacheSample s;
  std::vector<std::string> read;
  while (cache.GetPosition() < cache.GetSize()) {
    ASSERT_TRUE(cache.ReadNextSample(s));
    read.push_back(Payload(s));
  }
  EXPECT_EQ(read, (std::vector<std::string>{"old", "new1", "new2"}));
  // A track with records only in this opening is found by walking them.
  EXPECT_EQ(cache.GetFirstSamplePosition(1), 27 + 28);
  ASSERT_TRUE(Add(cache, "a", 3.0, "new3"));
  ASSERT_TRUE(cache.Close());
  CacheFileBuilder expected;
  expected.Header()
      .Record(0, 1.0, "old", 27)
      .Record(0, 2.0, "new1", 27 + 28 + 28)
      .Record(1, 2.0, "new2")
      .Record(0, 3.0, "new3")
      .Footer({{0, "a"}, {1, "b"}});
  EXPECT_EQ(Bytes(), expected.Bytes());
}

}  // namespace
}  // namespace QOR
