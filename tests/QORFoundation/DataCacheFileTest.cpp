// The data cache file format: golden bytes of what the writer produces, the loader's answers for
// good and damaged files, the unfinished test, and the checked finishing sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "CacheFileBuilder.h"
#include "DataCache.h"
#include "DataCacheFile.h"
#include "DataCacheTestSupport.h"
#include "FileFaultInjector.h"
#include "LogCapture.h"
#include "QorPrinters.h"
#include "TempFolder.h"

namespace QOR {
namespace {

using Test::CacheFileBuilder;
using Track = CacheFileBuilder::Track;

// The expected bytes follow one layout: an 8-byte header with the footer's position; records made
// of a 24-byte header (key, payload size, time, link to the track's next record) and the payload;
// then a footer with the track table, the metadata size and the metadata. The footer's position
// counts from the start of the file, links count from the first record, 8 bytes later.
class DataCacheFileTest : public QOR::Test::DataCacheFolderTest {};

// ---- Golden bytes ----

TEST_F(DataCacheFileTest, NewFileIsTwelveBytesOfFF) {
  DataCache cache(kDataCacheTransactionalThreshold);
  SInt32 error = -1;
  ASSERT_TRUE(cache.Open(Path(), true, &error));
  EXPECT_EQ(error, 0);
  // Read while the cache is still open: creation writes these bytes at once, and the first eight
  // of them, a header of -1, stay until a close gets as far as the header.
  EXPECT_EQ(Bytes(), CacheFileBuilder::NewFileBytes());
  EXPECT_TRUE(DataCache::IsMarkedIncomplete(Path()));
}

TEST_F(DataCacheFileTest, EmptyCacheClosesToSixteenBytes) {
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    ASSERT_TRUE(cache.Close());
  }
  CacheFileBuilder expected;
  expected.Header().Footer({});
  // 8 bytes of header, 4 for a track count of 0 and 4 for a metadata size of 0. The header holds
  // 8, as the footer follows it directly.
  ASSERT_EQ(expected.Size(), 16u);
  EXPECT_EQ(Bytes(), expected.Bytes());
  EXPECT_EQ(CacheFileBuilder::ReadS64(Bytes(), 0), 8);
}

TEST_F(DataCacheFileTest, OneSampleFileIsFiftyThreeBytes) {
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(1.5), 3, "xyz"));
    ASSERT_TRUE(cache.Close());
  }
  CacheFileBuilder expected;
  expected.Header().Record(0, 1.5, "xyz").Footer({{0, "a"}});
  // 8 for the header, 24 + 3 for the record and 18 for the footer: track count 4, key 4, UID
  // length 4, "a" with its zero 2, metadata size 4. The footer starts at 8 + 27 = 35.
  ASSERT_EQ(expected.Size(), 53u);
  EXPECT_EQ(Bytes(), expected.Bytes());
  EXPECT_EQ(CacheFileBuilder::ReadS64(Bytes(), 0), 35);
}

TEST_F(DataCacheFileTest, SecondSampleLinksTheFirstRecord) {
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(1.5), 3, "xyz"));
    ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(2.0), 2, "pq"));
    ASSERT_TRUE(cache.Close());
  }
  CacheFileBuilder expected;
  expected.Header().Record(0, 1.5, "xyz", 27).Record(0, 2.0, "pq").Footer({{0, "a"}});
  EXPECT_EQ(Bytes(), expected.Bytes());
  // The link is the last field of the record header, 16 bytes into it. It holds 27, the length of
  // the first record, although the second one stands at file offset 35.
  EXPECT_EQ(CacheFileBuilder::ReadS64(Bytes(), 8 + 16), 27);
}

TEST_F(DataCacheFileTest, ProcessNextEntryIs124Bytes) {
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(15, 10)));
    ASSERT_TRUE(cache.Close());
  }
  const std::string entry = CacheFileBuilder::ProcessNextEntry("a", 15, 10);
  ASSERT_EQ(entry.size(), 124u);
  CacheFileBuilder expected;
  // No track is listed: setting "ProcessNext" writes metadata and does not register the UID as a
  // track.
  expected.Header().Footer({}, entry);
  EXPECT_EQ(Bytes(), expected.Bytes());

  // Read back, and overwritten in place by a second set.
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), false, nullptr));
  AvTime t;
  ASSERT_TRUE(cache.GetProcessNext(UTF8String("a"), t));
  EXPECT_EQ(t.GetNum(), 15);
  EXPECT_EQ(t.GetDenom(), 10);
  ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(7, 1000)));
  // The numerator and the denominator are 8-byte integers, so new values fit into the old entry
  // and the size stays at 124 whatever they are.
  EXPECT_EQ(cache.GetMetadata().GetSize(), 124);
  ASSERT_TRUE(cache.GetProcessNext(UTF8String("a"), t));
  EXPECT_EQ(t.GetNum(), 7);
  EXPECT_EQ(t.GetDenom(), 1000);
}

TEST_F(DataCacheFileTest, AppendingToALoadedFileReplacesItsFooter) {
  CacheFileBuilder original;
  original.Header().Record(0, 1.5, "xyz").Footer({{0, "a"}}, CacheFileBuilder::ProcessNextEntry("a", 3, 2));
  Write(original.Bytes());
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), false, nullptr));
    // The new data starts where the old footer stood, at data position 27. "!" makes a record of
    // 25 bytes, so the next sample of "a" lands at 27 + 25 = 52, and the loaded record, already on
    // disk with a link of 0, has to be changed to that.
    ASSERT_TRUE(cache.AddSampleData(UTF8String("b"), AvTime(0.5), 1, "!"));
    ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(2.0), 0, nullptr));
    ASSERT_TRUE(cache.Close());
  }
  // The loaded record links to the appended one; the metadata is written back unchanged.
  CacheFileBuilder expected;
  expected.Header()
      .Record(0, 1.5, "xyz", 27 + 25)
      .Record(1, 0.5, "!")
      .Record(0, 2.0, "")
      .Footer({{0, "a"}, {1, "b"}}, CacheFileBuilder::ProcessNextEntry("a", 3, 2));
  EXPECT_EQ(Bytes(), expected.Bytes());
}

// ---- Golden bytes spelled out ----
//
// The files above are compared with the builder's output; these pin the builder and the writer
// to bytes written out by hand, one field per line.

// Bytes from a list of values 0..255.
std::string Hex(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The 53-byte file: track "a", one sample at 1.5 s with the payload "xyz".
std::string OneSampleFileByHand() {
  // Numbers are stored with the lowest byte first: 0x23 is 35, and the bytes ending in 0xF8, 0x3F
  // are 0x3FF8000000000000, which is 1.5 as a Float64.
  return Hex({0x23, 0, 0, 0, 0, 0, 0, 0}) +                    // footer at 35
         Hex({0, 0, 0, 0}) +                                    // key 0
         Hex({3, 0, 0, 0}) +                                    // payload size 3
         Hex({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}) +                  // 1.5
         Hex({0, 0, 0, 0, 0, 0, 0, 0}) +                        // no next record
         "xyz" +                                                // payload
         Hex({1, 0, 0, 0}) +                                    // N = 1
         Hex({0, 0, 0, 0}) + Hex({1, 0, 0, 0}) + "a" + Hex({0}) +  // key 0, length 1, "a"
         Hex({0, 0, 0, 0});                                     // M = 0
}

// The metadata entry "a" { "ProcessNext" { "Numerator" 15, "Denominator" 10 } }.
std::string ProcessNextEntryByHand() {
  const std::string name = Hex({0x05, 0x91, 0xAE, 0x74});
  const std::string node = Hex({0x00, 0x91, 0xAE, 0x74});
  const std::string int64 = Hex({0x0B, 0x91, 0xAE, 0x74});
  const std::string levelEnd = Hex({0x09, 0x91, 0xAE, 0x74, 0xBB, 0xBB, 0xAA, 0xAA});
  // A name's length counts its closing zero, 2 for "a" and 12 for "ProcessNext", unlike a UID's
  // length in the track table. A node's size covers its contents without its own level end: 18 +
  // 12 + 20 + 12 = 62 for the inner node, and 20 + 8 + 62 + 8 = 98 for the outer one, whose
  // contents include the inner level end.
  return name + Hex({2, 0, 0, 0}) + "a" + Hex({0}) +                    // 10
         node + Hex({98, 0, 0, 0}) +                                    // 8
         name + Hex({12, 0, 0, 0}) + "ProcessNext" + Hex({0}) +         // 20
         node + Hex({62, 0, 0, 0}) +                                    // 8
         name + Hex({10, 0, 0, 0}) + "Numerator" + Hex({0}) +           // 18
         int64 + Hex({15, 0, 0, 0, 0, 0, 0, 0}) +                       // 12
         name + Hex({12, 0, 0, 0}) + "Denominator" + Hex({0}) +         // 20
         int64 + Hex({10, 0, 0, 0, 0, 0, 0, 0}) +                       // 12
         levelEnd + levelEnd;                                           // 16
}

TEST_F(DataCacheFileTest, HandWrittenGoldenFilesMatchTheBuilder) {
  EXPECT_EQ(CacheFileBuilder::NewFileBytes(), std::string(12, '\xFF'));
  EXPECT_EQ(CacheFileBuilder().Header().Footer({}).Bytes(),
            Hex({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(OneSampleFileByHand().size(), 53u);
  EXPECT_EQ(CacheFileBuilder().Header().Record(0, 1.5, "xyz").Footer({{0, "a"}}).Bytes(),
            OneSampleFileByHand());
  ASSERT_EQ(ProcessNextEntryByHand().size(), 124u);
  EXPECT_EQ(CacheFileBuilder::ProcessNextEntry("a", 15, 10), ProcessNextEntryByHand());
}

TEST_F(DataCacheFileTest, WriterProducesTheHandWrittenBytes) {
  // Creation empties whatever the path held.
  Write(std::string(100, 'j'));
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    // The 100 old bytes are gone at creation, not just overwritten at the front; otherwise the
    // file would still be 100 bytes long.
    EXPECT_EQ(Bytes(), std::string(12, '\xFF'));
    ASSERT_TRUE(cache.Close());
  }
  EXPECT_EQ(Bytes(), Hex({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(15, 10), 3, "xyz"));
    ASSERT_TRUE(cache.Close());
  }
  EXPECT_EQ(Bytes(), OneSampleFileByHand());

  // A second sample of 2 bytes at 2 s: the first record's next field holds 27.
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(1.5), 3, "xyz"));
    ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(2.0), 2, "pq"));
    ASSERT_TRUE(cache.Close());
  }
  const std::string twoSamples = Hex({0x3D, 0, 0, 0, 0, 0, 0, 0}) +                  // footer at 61
                                 Hex({0, 0, 0, 0, 3, 0, 0, 0}) +                      // key 0, size 3
                                 Hex({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}) +                // 1.5
                                 Hex({27, 0, 0, 0, 0, 0, 0, 0}) + "xyz" +             // next 27
                                 Hex({0, 0, 0, 0, 2, 0, 0, 0}) +                      // key 0, size 2
                                 Hex({0, 0, 0, 0, 0, 0, 0, 0x40}) +                   // 2.0
                                 Hex({0, 0, 0, 0, 0, 0, 0, 0}) + "pq" +               // last
                                 Hex({1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}) + "a" + Hex({0}) +
                                 Hex({0, 0, 0, 0});
  EXPECT_EQ(Bytes(), twoSamples);

  // The "ProcessNext" entry as the whole metadata of an empty cache.
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(15, 10)));
    ASSERT_TRUE(cache.Close());
  }
  EXPECT_EQ(Bytes(), Hex({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 124, 0, 0, 0}) +
                         ProcessNextEntryByHand());
}

TEST_F(DataCacheFileTest, TimesAreStoredAsNumeratorOverDenominatorAndReadBackTruncated) {
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(1, 3), 0, nullptr));
    ASSERT_TRUE(cache.Close());
  }
  const std::string bytes = Bytes();
  ASSERT_EQ(bytes.size(), 8u + 24u + 18u);
  // 1/3 as a Float64: 0x3FD5555555555555.
  EXPECT_EQ(bytes.substr(16, 8), Hex({0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xD5, 0x3F}));
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), false, nullptr));
  DataCacheSample s;
  // The file keeps the quotient and not the fraction 1/3, so a time read back may lie slightly
  // below the one that was added and have another denominator.
  ASSERT_TRUE(cache.ReadNextSample(s));
  // 3,333,333.33... units of 100 ns, truncated toward zero.
  EXPECT_EQ(s.GetTime().GetNum(), 3333333);
  EXPECT_EQ(s.GetTime().GetDenom(), 10000000);
}

TEST_F(DataCacheFileTest, TrackWithoutRecordsStandsInTheFooter) {
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    // Registers "a" under key 0 without a sample. The close must list the track in the footer
    // although no record refers to it.
    cache.EnsureTrack(UTF8String("a"));
    ASSERT_TRUE(cache.Close());
  }
  EXPECT_EQ(Bytes(), Hex({8, 0, 0, 0, 0, 0, 0, 0,  // footer at 8
                          1, 0, 0, 0,              // N = 1
                          0, 0, 0, 0, 1, 0, 0, 0}) +
                         "a" + Hex({0, 0, 0, 0, 0}));  // "a", zero, M = 0
}

// The loader reads ahead through a block of kDataCacheLoadReadAhead bytes and seeks past payloads
// that reach beyond it: records larger than the block among runs of small ones are all indexed,
// in file order, with their own times.
TEST_F(DataCacheFileTest, RecordsLargerThanTheReadAheadAreIndexedAmongSmallOnes) {
  // A little over half the block, so two such payloads do not fit into one block. The small
  // records in the long run below grow from 100 to 499 payload bytes, so block ends fall at
  // varying places within a record.
  const std::string big(static_cast<size_t>(kDataCacheLoadReadAhead / 2 + 4096), 'B');
  CacheFileBuilder builder;
  builder.Header();
  std::vector<std::pair<uint32_t, double>> records;
  auto add = [&](uint32_t key, const std::string& payload) {
    // The time is the record's number in the file, so a sample that is read tells which record it
    // came from. No link to the next record is given: the index has to come from walking the
    // records.
    const double seconds = static_cast<double>(records.size());
    builder.Record(key, seconds, payload);
    records.emplace_back(key, seconds);
  };
  for (int i = 0; i < 3; ++i) add(0, "small");
  for (int i = 0; i < 3; ++i) add(1, big);
  for (int i = 0; i < 400; ++i) add(0, std::string(static_cast<size_t>(100 + i), 's'));
  add(1, big);
  add(0, "last");
  builder.Footer({{0, "small"}, {1, "big"}});
  Write(builder.Bytes());

  DataCache cache(kDataCacheTransactionalThreshold);
  SInt32 error = -1;
  ASSERT_TRUE(cache.Open(Path(), false, &error));
  EXPECT_EQ(error, 0);
  ASSERT_EQ(cache.GetSampleCount(0), 404);
  ASSERT_EQ(cache.GetSampleCount(1), 4);
  SInt32 index[2] = {0, 0};
  for (const auto& record : records) {
    const SInt32 key = static_cast<SInt32>(record.first);
    DataCacheSample sample;
    ASSERT_TRUE(cache.ReadSampleByIndex(key, index[key]++, sample)) << record.second;
    EXPECT_DOUBLE_EQ(sample.GetTime().GetFloat64(), record.second);
    EXPECT_EQ(static_cast<size_t>(sample.GetSize()) == big.size(), key == 1) << record.second;
  }
  cache.CloseReadOnly();
}

TEST_F(DataCacheFileTest, ProcessNextEntriesKeepTheirOrderAndAreOverwrittenInPlace) {
  {
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(Path(), true, nullptr));
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(1, 2)));
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("b"), AvTime(3, 4)));
    // "a" keeps its place before "b" when it is set again; appending the new value would give
    // three entries or the order "b", "a".
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(15, 10)));
    ASSERT_TRUE(cache.Close());
  }
  const std::string metadata =
      ProcessNextEntryByHand() + CacheFileBuilder::ProcessNextEntry("b", 3, 4);
  EXPECT_EQ(Bytes(), CacheFileBuilder().Header().Footer({}, metadata).Bytes());
}

TEST_F(DataCacheFileTest, AChangedLoadedFileHoldsMinusOneUntilItIsFinished) {
  // Other metadata of a loaded file is written back unchanged.
  PropertyList other("note%s", "kept");
  const std::string otherBytes(reinterpret_cast<const char*>(other.GetData()),
                               static_cast<size_t>(other.GetSize()));
  CacheFileBuilder original;
  original.Header().Record(0, 1.5, "xyz").Footer({{0, "a"}}, otherBytes);
  Write(original.Bytes());
  const std::string payload(80, 'p');
  // The threshold of 100 bytes is below the 24 + 80 = 104 bytes of the new record, so adding it
  // writes to the file at once and the test can look at the file in mid-change.
  DataCache cache(100);
  ASSERT_TRUE(cache.Open(Path(), false, nullptr));
  ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(2.0), 80, payload.data()));
  // Flushed at once (104 bytes): the header is invalid, the loaded record links to data
  // position 27 in the file, and the new record stands behind it.
  std::string bytes = Bytes();
  // The old footer is no longer in the file, and the header of -1 accounts for that: if the
  // process ended now, the file would be seen as unfinished instead of leading the loader into
  // record data.
  ASSERT_EQ(bytes.size(), 8u + 27u + 104u);
  EXPECT_EQ(bytes.substr(0, 8), std::string(8, '\xFF'));
  EXPECT_EQ(bytes.substr(8, 16), Hex({0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  EXPECT_EQ(bytes.substr(24, 8), Hex({27, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes.substr(32, 3), "xyz");
  EXPECT_TRUE(DataCache::IsMarkedIncomplete(Path()));
  ASSERT_TRUE(cache.Close());
  CacheFileBuilder expected;
  expected.Header().Record(0, 1.5, "xyz", 27).Record(0, 2.0, payload).Footer({{0, "a"}}, otherBytes);
  EXPECT_EQ(Bytes(), expected.Bytes());
}

// ---- The loader ----

struct LoadCase {
  // loads is what Open has to return. error is 0 for a file that loads, 8 for damage and 1 for a
  // UID beyond the limit.
  const char* name;
  std::string bytes;
  bool loads;
  SInt32 error;
};

std::vector<LoadCase> LoadCases() {
  std::vector<LoadCase> cases;
  auto add = [&](const char* name, const std::string& bytes, bool loads, SInt32 error) {
    cases.push_back(LoadCase{name, bytes, loads, error});
  };
  CacheFileBuilder b;

  add("empty finished", CacheFileBuilder().Header().Footer({}).Bytes(), true, 0);
  add("one sample", CacheFileBuilder().Header().Record(0, 1.5, "xyz").Footer({{0, "a"}}).Bytes(),
      true, 0);
  add("track without records", CacheFileBuilder().Header().Footer({{0, "a"}}).Bytes(), true, 0);
  add("header -1 (unfinished)", CacheFileBuilder::NewFileBytes(), false, 8);
  add("header -2", CacheFileBuilder().Header(-2).Footer({}).Bytes(), false, 8);
  add("0 bytes", std::string(), false, 8);
  add("3 bytes of FF", std::string(3, '\xFF'), false, 8);
  add("7 zero bytes", std::string(7, '\0'), false, 8);
  {
    CacheFileBuilder f;
    f.Header().Footer({{0, std::string(1023, 'u')}});
    add("UID of 1,023 bytes", f.Bytes(), true, 0);
  }
  {
    CacheFileBuilder f;
    f.Header().Footer({{0, std::string(1024, 'u')}});
    // A UID that is too long is answered with 1 and not 8. DataCacheEx::Open recreates damaged
    // files, so the separate code keeps it from replacing this one.
    add("UID of 1,024 bytes", f.Bytes(), false, 1);
  }
  // The footer must lie within the file, not before byte 8, and have room for both its 4-byte
  // counts. 1000 is past the 16 bytes here, 4 is inside the header, and the third file ends after
  // the track count.
  add("footer past the end", CacheFileBuilder().Header(1000).Footer({}).Bytes(), false, 8);
  add("footer inside the header", CacheFileBuilder().Header(4).Footer({}).Bytes(), false, 8);
  add("footer without room for its sizes", CacheFileBuilder().Header(8).U32(0).Bytes(), false, 8);
  {
    // The record claims 100 payload bytes; only 3 lie before the footer.
    CacheFileBuilder f;
    f.Header().RecordHeader(0, 100, 1.0, 0).Raw("xyz").Footer({{0, "a"}});
    add("record overrunning the footer", f.Bytes(), false, 8);
  }
  {
    CacheFileBuilder f;
    // Records must end exactly at the footer. 10 bytes are left here, too few for a 24-byte record
    // header.
    f.Header().Record(0, 1.0, "xyz").Raw(std::string(10, '\0')).Footer({{0, "a"}});
    add("truncated record header", f.Bytes(), false, 8);
  }
  {
    CacheFileBuilder f;
    // 0x80000000 is 2^31 and would be negative as an SInt32.
    f.Header().RecordHeader(0, 0x80000000u, 1.0, 0).Footer({{0, "a"}});
    add("payload size over 2^31-1", f.Bytes(), false, 8);
  }
  // With N tracks the keys have to be 0 to N - 1, each used once, and no UID may appear twice. In
  // the sparse case below, key 2 is out of range for two tracks.
  add("duplicate keys",
      CacheFileBuilder().Header().Footer({{0, "a"}, {0, "b"}}).Bytes(), false, 8);
  add("sparse keys", CacheFileBuilder().Header().Footer({{0, "a"}, {2, "b"}}).Bytes(), false, 8);
  add("duplicate UIDs",
      CacheFileBuilder().Header().Footer({{0, "a"}, {1, "a"}}).Bytes(), false, 8);
  add("record of an unknown key",
      CacheFileBuilder().Header().Record(1, 1.0, "x").Footer({{0, "a"}}).Bytes(), false, 8);
  add("NaN time",
      CacheFileBuilder().Header().Record(0, std::nan(""), "x").Footer({{0, "a"}}).Bytes(), false,
      8);
  add("infinite time",
      CacheFileBuilder().Header().Record(0, HUGE_VAL, "x").Footer({{0, "a"}}).Bytes(), false, 8);
  add("negative time",
      CacheFileBuilder().Header().Record(0, -1.0, "x").Footer({{0, "a"}}).Bytes(), false, 8);
  {
    CacheFileBuilder f;
    // A billion tracks would need at least 8 bytes each for key and length, while the file ends 4
    // bytes after the count.
    f.Header().U32(1000000000u).U32(0);
    add("track count beyond the file", f.Bytes(), false, 8);
  }
  {
    CacheFileBuilder f;
    f.Header().U32(1).U32(0).U32(5).Raw("ab");
    add("UID cut off by the end", f.Bytes(), false, 8);
  }
  {
    CacheFileBuilder f;
    f.Header().FooterWithMetadataSize({{0, "a"}}, 200, "short");
    add("metadata size past the end", f.Bytes(), false, 8);
  }
  {
    CacheFileBuilder f;
    f.Header().Footer({}, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    add("metadata not a property list", f.Bytes(), false, 8);
  }
  {
    // Fewer than 4 metadata bytes leave the metadata empty.
    CacheFileBuilder f;
    f.Header().Footer({{0, "a"}}, "zz");
    add("metadata size below 4", f.Bytes(), true, 0);
  }
  {
    // The UID is the text up to its first zero byte.
    CacheFileBuilder f;
    f.Header().Record(0, 1.0, "x").Footer({{0, std::string("a\0b", 3)}});
    add("UID with a zero inside", f.Bytes(), true, 0);
  }
  {
    CacheFileBuilder f;
    // The footer ends where its own sizes say; what follows is ignored and does not make the file
    // damaged.
    f.Header().Footer({}, CacheFileBuilder::ProcessNextEntry("a", 1, 2)).Raw("trailing bytes");
    add("bytes after the metadata", f.Bytes(), true, 0);
  }
  return cases;
}

TEST_F(DataCacheFileTest, LoaderAnswersEachFileAsItDeserves) {
  for (const LoadCase& c : LoadCases()) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    DataCache cache(kDataCacheTransactionalThreshold);
    SInt32 error = -1;
    EXPECT_EQ(cache.Open(Path(), false, &error), c.loads);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(cache.IsOpen(), c.loads);
    // Close succeeds on a cache that failed to open, and on one that was loaded and not changed it
    // writes nothing.
    EXPECT_TRUE(cache.Close());
    // Loading never changes a file, whatever it holds.
    EXPECT_EQ(Bytes(), c.bytes);
  }
}

TEST_F(DataCacheFileTest, ARecordHeaderCutOffByTheFooterIsLogged) {
  CacheFileBuilder f;
  // The record ends at offset 35 and the footer starts at 45, so 10 bytes remain where a record
  // header needs 4 + 4 + 8 + 8 = 24. The log holds the text of the loader's condition, so
  // rewording that expression breaks this test.
  f.Header().Record(0, 1.0, "xyz").Raw(std::string(10, '\0')).Footer({{0, "a"}});
  Write(f.Bytes());
  DataCache cache(kDataCacheTransactionalThreshold);
  SInt32 error = -1;
  EXPECT_FALSE(cache.Open(Path(), false, &error));
  EXPECT_EQ(error, kQorError_InvalidData);
  EXPECT_TRUE(mLog.Contains(
      "ASSERT FAILED: footer_pos - p >= static_cast<SInt32>(sizeof(UInt32)) + "
      "static_cast<SInt32>(sizeof(UInt32)) + static_cast<SInt32>(sizeof(Float64)) + "
      "static_cast<SInt32>(sizeof(SInt64))"));
}

TEST_F(DataCacheFileTest, MissingFileCannotBeLoaded) {
  DataCacheFile file;
  // Load takes the path from the object, so it has to be set first. A missing file is reported as
  // kQorError_FileNotFound, kept apart from damage.
  file.mFilename = Path("missing.bmf");
  SInt32 error = -1;
  EXPECT_FALSE(file.Load(&error));
  EXPECT_EQ(error, kQorError_FileNotFound);
}

TEST_F(DataCacheFileTest, LoadedIndexDescribesTheFile) {
  CacheFileBuilder b;
  // The first link spans the two records before its target: "a1" with 26 and "b1x" with 27 bytes.
  // The footer names key 1 before key 0, so the checks below show that the stored key counts and
  // not the place in the table.
  b.Header()
      .Record(0, 1.0, "a1", 27 + 26)
      .Record(1, 1.0, "b1x")
      .Record(0, 2.0, "a2")
      .Footer({{1, "second"}, {0, "first"}});
  Write(b.Bytes());
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(Path(), false, nullptr));
  EXPECT_EQ(cache.GetTrackCount(), 2);
  EXPECT_EQ(cache.GetKeyFromUid(UTF8String("first")), 0);
  EXPECT_EQ(cache.GetUidFromKey(1), UTF8String("second"));
  EXPECT_EQ(cache.GetSampleCount(0), 2);
  EXPECT_EQ(cache.GetSampleCount(1), 1);
  // The data size covers the three records without header and footer, and the positions below
  // count from the first record too.
  EXPECT_EQ(cache.GetSize(), 26 + 27 + 26);
  EXPECT_FALSE(cache.IsEmpty());
  const DataCacheNavIndex* nav = cache.GetNavIndex(0);
  ASSERT_NE(nav, nullptr);
  ASSERT_EQ(nav->size(), 2u);
  EXPECT_EQ((*nav)[0].position, 0);
  EXPECT_EQ((*nav)[1].position, 53);
}

// ---- The unfinished test ----

TEST_F(DataCacheFileTest, IsMarkedIncompleteReadsOnlyTheHeader) {
  struct Case {
    const char* name;
    std::string bytes;
    bool incomplete;
  };
  // At most the first 8 bytes matter, and the file is unfinished when all of those present are FF,
  // which holds for an empty file as well. A header of -2 begins with the byte 0xFE and is damage,
  // not an unfinished file.
  const std::vector<Case> cases = {
      {"empty file", "", true},
      {"8 bytes FF", std::string(8, '\xFF'), true},
      {"new file", CacheFileBuilder::NewFileBytes(), true},
      {"3 bytes FF", std::string(3, '\xFF'), true},
      {"7 bytes FF and a zero", std::string(7, '\xFF') + std::string(1, '\0'), false},
      {"7 zero bytes", std::string(7, '\0'), false},
      {"header -2", CacheFileBuilder().Header(-2).Bytes(), false},
      {"finished empty", CacheFileBuilder().Header().Footer({}).Bytes(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    EXPECT_EQ(DataCache::IsMarkedIncomplete(Path()), c.incomplete);
  }
  // A missing file is not an unfinished one, so a false result does not show that a file exists.
  EXPECT_FALSE(DataCache::IsMarkedIncomplete(Path("missing.bmf")));
}

// ---- Finishing: every write checked, footer first, header last ----

TEST_F(DataCacheFileTest, FailedFinishLeavesTheFileUnfinishedAndARetryWritesRecordsOnce) {
  const std::string path = PathText();
  CacheFileBuilder expected;
  expected.Header().Record(0, 1.5, "xyz").Footer({{0, "a"}});
  // Writes of Close: 1 the window's records, 2 the footer, 3 the header.
  for (UInt64 failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    DataCache cache(kDataCacheTransactionalThreshold);
    ASSERT_TRUE(cache.Open(UTF8String(path), true, nullptr));
    ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(1.5), 3, "xyz"));
    {
      FileFault fault;
      fault.operations = FileOperationBit(FileOperation::kWrite);
      fault.failAt = failing;
      FileFaultInjector::Scope scope(fault);
      EXPECT_FALSE(cache.Close());
    }
    // The failed close keeps the cache open and the header at -1, which makes a retry possible.
    EXPECT_TRUE(cache.IsOpen());
    EXPECT_TRUE(DataCache::IsMarkedIncomplete(UTF8String(path)));
    // In rounds 2 and 3 the records reached the file in the first attempt. Writing them again
    // would give 53 + 27 = 80 bytes, so the cache has to remember what it has already written.
    ASSERT_TRUE(cache.Close());
    EXPECT_EQ(Bytes(), expected.Bytes());
  }
}

TEST_F(DataCacheFileTest, FailedSyncFailsTheClose) {
  const std::string path = PathText();
  DataCache cache(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(cache.Open(UTF8String(path), true, nullptr));
  ASSERT_TRUE(cache.AddSampleData(UTF8String("a"), AvTime(1.5), 3, "xyz"));
  // Syncs of Close: 1 after the footer (the header is then never written), 2 after the header.
  for (UInt64 failing = 1; failing <= 2; ++failing) {
    SCOPED_TRACE(failing);
    FileFault fault;
    fault.operations = FileOperationBit(FileOperation::kSync);
    fault.failAt = failing;
    // Each round sets up the fault anew, while both use one cache. The second is therefore already
    // a retry of the first: it gets past the sync after the footer and fails at the one after the
    // header.
    FileFaultInjector::Scope scope(fault);
    EXPECT_FALSE(cache.Close());
    EXPECT_TRUE(cache.IsOpen());
    // When the second sync fails, the header has already been written, so the unfinished mark is
    // checked in the first round alone.
    if (failing == 1) {
      EXPECT_TRUE(DataCache::IsMarkedIncomplete(UTF8String(path)));
    }
  }
  ASSERT_TRUE(cache.Close());
  EXPECT_FALSE(DataCache::IsMarkedIncomplete(UTF8String(path)));
}

TEST_F(DataCacheFileTest, ShortWriteOfTheCreationFailsTheOpen) {
  FileFault fault;
  fault.operations = FileOperationBit(FileOperation::kWrite);
  fault.failAt = 1;
  // 5 of the 12 bytes get through. The caller gets a failure and no open cache, though a fragment
  // may be left on disk.
  fault.shortWriteBytes = 5;
  DataCache cache(kDataCacheTransactionalThreshold);
  SInt32 error = -1;
  {
    FileFaultInjector::Scope scope(fault);
    EXPECT_FALSE(cache.Open(Path(), true, &error));
  }
  EXPECT_EQ(error, kQorError_Failure);
  EXPECT_FALSE(cache.IsOpen());
}

TEST_F(DataCacheFileTest, FailedFileOperationsDuringLoadingAreNeverTrusted) {
  CacheFileBuilder good;
  good.Header().Record(0, 1.5, "xyz").Footer({{0, "a"}});
  Write(good.Bytes());
  DataCacheFile file;
  file.mFilename = Path();
  SInt32 error = -1;
  FileFault fault;
  fault.operations = FileOperationBit(FileOperation::kOpen);
  fault.failAt = 1;
  {
    FileFaultInjector::Scope scope(fault);
    EXPECT_FALSE(file.Load(&error));
  }
  EXPECT_EQ(error, kQorError_FileNotFound);
  // Reads: 1 the header, 2 the footer, 3 the records. A failure of any is damage, never a
  // shorter index.
  for (UInt64 failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    fault.operations = FileOperationBit(FileOperation::kRead);
    fault.failAt = failing;
    {
      FileFaultInjector::Scope scope(fault);
      EXPECT_FALSE(file.Load(&error));
    }
    EXPECT_EQ(error, kQorError_InvalidData);
    // The index stays empty even when the third read fails, after the footer with its tracks has
    // been read.
    EXPECT_TRUE(file.mTypeMap.empty());
  }
  // The same object loads the file once reads work again, so the failed attempts left nothing in
  // it that gets in the way; a record counted twice would show in the size below.
  EXPECT_TRUE(file.Load(&error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(file.mRecordPositions.at(0).size(), 1u);
}

}  // namespace
}  // namespace QOR
