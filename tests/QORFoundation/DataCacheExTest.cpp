// QOR::DataCacheEx: companions and their names, opening with and without recovery, transactions
// and commits, the merge and its tie-breaking, the concatenation with a shift.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CacheFileBuilder.h"
#include "DataCacheEx.h"
#include "DataCacheTestSupport.h"
#include "FileStream.h"
#include "LogCapture.h"
#include "QorPrinters.h"
#include "TempFolder.h"

namespace QOR {
namespace {

using Test::CacheFileBuilder;

class DataCacheExTest : public QOR::Test::DataCacheFolderTest {
 protected:
  bool Exists(const std::string& name) const { return FileStream::Exists(PathText(name).c_str()); }
  // The size leaves out the terminating zero. A literal passed as payload becomes a temporary
  // string that lives until the end of the full expression, so the result is meant to be used at
  // once, as in Add(Sample(...)).
  static DataCacheSample Sample(const char* uid, Float64 seconds, const std::string& payload) {
    return DataCacheSample(UTF8String(uid), AvTime(seconds), static_cast<SInt32>(payload.size()),
                           payload.data());
  }
  // Every sample of a cache file in file order, as "uid@seconds=payload".
  std::vector<std::string> Contents(const std::string& name = "clip.bmf") const {
    // A separate plain reader, so the result shows what is in the file and not what a writer still
    // holds in memory.
    DataCache cache(kDataCacheTransactionalThreshold);
    std::vector<std::string> out;
    SInt32 error = 0;
    if (!cache.Open(Path(name), false, &error)) {
      // The failure becomes an entry of the result, so a comparison that fails prints the error
      // code in place of an empty list.
      out.push_back("unreadable " + std::to_string(error));
      return out;
    }
    DataCacheSample s;
    // The loop also ends at a record that cannot be read, which then shows as missing entries.
    while (cache.GetPosition() < cache.GetSize() && cache.ReadNextSample(s)) {
      // std::to_string writes six decimals and four characters are kept, so 1.0 becomes "1.00".
      // Two decimals are left for times below 10 s, and differences smaller than that cannot be
      // seen here.
      out.push_back(std::string(s.GetUid().c_str()) + "@" + std::to_string(s.GetTime().GetFloat64()).substr(0, 4) +
                    "=" + Payload(s));
    }
    cache.CloseReadOnly();
    return out;
  }
};

// ---- Companion names ----

TEST_F(DataCacheExTest, MakeTempFileNamesNeedsADotInTheLastComponent) {
  struct Case {
    const char* path;
    bool ok;
    const char* temp;
    const char* fresh;
  };
  // The suffix goes in front of the last dot, so "/a/clip.tar.gz" gives "/a/clip.tar_temp.gz". A
  // final dot with nothing behind it is enough, as in "/a/clip.", but the dot of a folder is not.
  // Without a dot there are no companion names, and the cache cannot be opened for writing.
  const std::vector<Case> cases = {
      {"/a/clip.bmf", true, "/a/clip_temp.bmf", "/a/clip_new.bmf"},
      {"clip.bmf", true, "clip_temp.bmf", "clip_new.bmf"},
      {"/a/clip.tar.gz", true, "/a/clip.tar_temp.gz", "/a/clip.tar_new.gz"},
      {"/a.b/clip", false, "", ""},
      {"/a/clip", false, "", ""},
      {"/a/clip.", true, "/a/clip_temp.", "/a/clip_new."},
      {"a\\b.c", true, "a\\b_temp.c", "a\\b_new.c"},  // "\" is an ordinary byte
      {"", false, "", ""},
      {"/h\xC3\xA9.bmf", true, "/h\xC3\xA9_temp.bmf", "/h\xC3\xA9_new.bmf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UTF8String temp;
    UTF8String fresh;
    EXPECT_EQ(DataCacheEx::MakeTempFileNames(UTF8String(c.path), temp, fresh), c.ok);
    // The two output names are checked just on success.
    if (c.ok) {
      EXPECT_EQ(temp, UTF8String(c.temp));
      EXPECT_EQ(fresh, UTF8String(c.fresh));
    }
  }
}

// ---- Opening ----

TEST_F(DataCacheExTest, OpenRefusesAPathWithoutCompanionsWith2) {
  DataCacheEx cache;
  SInt32 error = 0;
  // The refusal comes before anything is created: no file "clip" may be left behind.
  EXPECT_FALSE(cache.Open(Path("clip"), false, &error));
  EXPECT_EQ(error, kQorError_InvalidParameter);
  EXPECT_FALSE(Exists("clip"));
  EXPECT_TRUE(mLog.Contains("has no file extension"));
}

TEST_F(DataCacheExTest, OpenRecreatesOnlyAFileWhoseHeaderIsNegative) {
  // A negative header, the header of a new file that was never finished, and an empty file, which
  // has no header at all. The three are treated alike: logged, deleted and created anew.
  const std::vector<std::string> files = {
      CacheFileBuilder().Header(-2).Footer({}).Bytes(),
      CacheFileBuilder::NewFileBytes(),
      "",
  };
  for (const std::string& bytes : files) {
    Write(bytes);
    mLog.Clear();
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    EXPECT_TRUE(mLog.Contains(PathText() + " is marked as corrupt. deleting and creating new file"));
    EXPECT_EQ(cache.GetMainCache().GetTrackCount(), 0);
    EXPECT_TRUE(cache.GetMainCache().IsEmpty());
    // The new file starts out unfinished as well. The commit has to complete it even though
    // nothing was added, so that the next open finds a valid empty cache and does not recreate it
    // again.
    ASSERT_TRUE(cache.Commit());
    EXPECT_EQ(Bytes(), CacheFileBuilder().Header().Footer({}).Bytes());
  }
}

// A file named as the cache that does not load, and whose header does not say that it is
// unfinished or corrupt: the writer's open refuses it and never writes it.
TEST_F(DataCacheExTest, OpenRefusesEveryOtherFileThatDoesNotLoadAndLeavesItAlone) {
  // For these files a recovery would destroy data that might still be of use, so the open fails
  // with the particular problem in the log. The object then has to behave as closed: Add and
  // Commit fail, and the destructor, which commits too, runs before the file is compared.
  for (const auto& c : QOR::Test::DamagedCacheFiles()) {
    SCOPED_TRACE(c.what);
    Write(c.bytes);
    mLog.Clear();
    {
      DataCacheEx cache;
      SInt32 error = 0;
      EXPECT_FALSE(cache.Open(Path(), false, &error));
      EXPECT_NE(error, kQorError_NoError);
      EXPECT_TRUE(mLog.Contains(PathText() + " could not be opened. (" + c.problem + ")"));
      EXPECT_FALSE(mLog.Contains("is marked as corrupt"));
      EXPECT_FALSE(cache.Add(Sample("a", 3.0, "t3")));
      EXPECT_FALSE(cache.Commit());
    }
    EXPECT_EQ(Bytes(), c.bytes);
    EXPECT_FALSE(Exists("clip_temp.bmf"));
    EXPECT_FALSE(Exists("clip_new.bmf"));
  }
}

// Every single flipped bit of a real cache: whether the writer's open accepts the file (a flip
// that leaves the structure consistent, in a time or a payload) or refuses it, the file is never
// rewritten. Only the header's sign bit is left out: it makes the header negative, which marks
// the file corrupt, and such a file is recreated.
TEST_F(DataCacheExTest, NoFlippedBitEverGetsTheFileRewritten) {
  // Links count from the first record, behind the 8-byte header. A record has 24 bytes before its
  // payload, so the first one takes 26 and links to 26, where the second begins.
  const std::string cache =
      CacheFileBuilder()
          .Header()
          .Record(0, 1.0, "t1", 26)
          .Record(0, 2.0, "t2")
          .Footer({{0, "a"}}, CacheFileBuilder::ProcessNextEntry("a", 3, 1))
          .Bytes();
  for (size_t byte = 0; byte < cache.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      // The header is a little-endian SInt64, so its sign is the top bit of byte 7.
      if (byte == 7 && bit == 7) continue;
      std::string bytes = cache;
      bytes[byte] = static_cast<char>(bytes[byte] ^ (1 << bit));
      Write(bytes);
      {
        DataCacheEx writer;
        // Nothing was added, so this commit and the one in the destructor have nothing to merge
        // and must leave the bytes alone, including a flipped time or payload that the open could
        // not notice.
        if (writer.Open(Path(), false)) writer.Commit();
      }
      ASSERT_EQ(Bytes(), bytes) << "byte " << byte << " bit " << bit;
    }
  }
}

TEST_F(DataCacheExTest, OpenLogsAFileThatCannotBeOpened) {
  // The header and footer are in order, but the track name has 1024 characters. The open fails
  // with a general error and without recreating the file.
  const std::string bytes = CacheFileBuilder().Header().Footer({{0, std::string(1024, 'x')}}).Bytes();
  Write(bytes);
  DataCacheEx cache;
  SInt32 error = 0;
  EXPECT_FALSE(cache.Open(Path(), false, &error));
  EXPECT_EQ(error, kQorError_Failure);
  EXPECT_TRUE(mLog.Contains(PathText() + " could not be opened."));
  EXPECT_EQ(Bytes(), bytes);
  // Committing after the failed open must fail too, and the bytes are compared again to show that
  // it wrote nothing.
  EXPECT_FALSE(cache.Commit());
  EXPECT_EQ(Bytes(), bytes);
}

// Open would recreate a file with these bytes. This way of opening is for readers, so it returns
// the error, logs nothing and changes nothing.
TEST_F(DataCacheExTest, OpenWithoutRecoveryLeavesADamagedFileAlone) {
  const std::string bytes = CacheFileBuilder().Header(-2).Footer({}).Bytes();
  Write(bytes);
  DataCacheEx cache;
  SInt32 error = 0;
  EXPECT_FALSE(cache.OpenWithoutRecovery(Path(), &error));
  EXPECT_EQ(error, kQorError_InvalidData);
  EXPECT_TRUE(mLog.Entries().empty());
  EXPECT_EQ(Bytes(), bytes);
}

// ---- Transactions ----

TEST_F(DataCacheExTest, ATransactionMergesIntoTheMainFileInTimeOrder) {
  Write(CacheFileBuilder()
            .Header()
            .Record(0, 2.0, "M2", 26)
            .Record(0, 4.0, "M4")
            .Footer({{0, "a"}}, CacheFileBuilder::ProcessNextEntry("a", 40, 10))
            .Bytes());
  {
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    EXPECT_FALSE(cache.IsModified());
    ASSERT_TRUE(cache.Add(Sample("a", 1.0, "T1")));
    ASSERT_TRUE(cache.Add(Sample("a", 2.0, "T2")));
    // The three new samples lie before, at and between the two of the main file, so the merge has
    // to interleave them and settle one tie at 2 s.
    ASSERT_TRUE(cache.Add(Sample("a", 3.0, "T3")));
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(5.0)));
    EXPECT_TRUE(cache.IsModified());
    EXPECT_TRUE(Exists("clip_temp.bmf"));
    EXPECT_TRUE(Exists("clip_new.bmf"));
    // Reads still answer from the main file.
    DataCacheSample s;
    ASSERT_TRUE(cache.ReadSampleAtTime(UTF8String("a"), AvTime(3.0), s));
    // In the main file the last sample not after 3 s is M2 at 2 s. T3 lies at exactly 3 s but
    // waits in the companion.
    EXPECT_EQ(Payload(s), "M2");
    AvTime next;
    ASSERT_TRUE(cache.GetProcessNext(UTF8String("a"), next));
    // The stored 40/10 of the main file, not the 5.0 set above.
    EXPECT_EQ(next, AvTime(4.0));
    ASSERT_TRUE(cache.Commit());
    EXPECT_FALSE(cache.IsModified());
    // A commit also closes the cache, so it has to be opened again before further use.
    EXPECT_TRUE(cache.GetFilename().empty());
  }
  // At 2 s the transaction's sample stays; the temporary value of "ProcessNext" wins.
  CacheFileBuilder expected;
  expected.Header()
      .Record(0, 1.0, "T1", 26)
      .Record(0, 2.0, "T2", 52)
      .Record(0, 3.0, "T3", 78)
      .Record(0, 4.0, "M4")
      .Footer({{0, "a"}}, CacheFileBuilder::ProcessNextEntry("a", 50000000, 10000000));
  EXPECT_EQ(Bytes(), expected.Bytes());
  EXPECT_FALSE(Exists("clip_temp.bmf"));
  EXPECT_FALSE(Exists("clip_new.bmf"));
}

TEST_F(DataCacheExTest, ACommitRenumbersTracksByTheirFirstSampleAndCopiesProcessNextInKeyOrder) {
  // Main: "b" (key 0) at 2 s, "a" (key 1) at 1 and 3 s; its metadata names "a" before "b".
  Write(CacheFileBuilder()
            .Header()
            .Record(0, 2.0, "b", 0)
            .Record(1, 1.0, "a", 50)
            .Record(1, 3.0, "A")
            .Footer({{0, "b"}, {1, "a"}}, CacheFileBuilder::ProcessNextEntry("a", 1, 1) +
                                              CacheFileBuilder::ProcessNextEntry("b", 2, 1))
            .Bytes());
  {
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    // The earliest sample of all, so the new track takes key 0 and pushes the others up. One-byte
    // payloads make records of 25 bytes: "a" now begins at 25 and "A" at 75, so the link of "a"
    // changes from 50 to 75.
    ASSERT_TRUE(cache.Add(Sample("c", 0.5, "c")));
    // Given as a fraction, the time is stored as 3/1 and not in units of 10^-7 s.
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("c"), AvTime(3, 1)));
    ASSERT_TRUE(cache.Commit());
  }
  // Keys by the first merged sample: "c" 0, "a" 1, "b" 2. "ProcessNext" of the main cache's
  // tracks in its key order ("b", then "a"), then the temporary cache's.
  EXPECT_EQ(Bytes(), CacheFileBuilder()
                         .Header()
                         .Record(0, 0.5, "c")
                         .Record(1, 1.0, "a", 75)
                         .Record(2, 2.0, "b")
                         .Record(1, 3.0, "A")
                         .Footer({{0, "c"}, {1, "a"}, {2, "b"}},
                                 CacheFileBuilder::ProcessNextEntry("b", 2, 1) +
                                     CacheFileBuilder::ProcessNextEntry("a", 1, 1) +
                                     CacheFileBuilder::ProcessNextEntry("c", 3, 1))
                         .Bytes());
}

TEST_F(DataCacheExTest, CommitExcludingDropsATrackButKeepsItsProcessNext) {
  const std::string meta =
      CacheFileBuilder::ProcessNextEntry("a", 1, 1) + CacheFileBuilder::ProcessNextEntry("b", 2, 1);
  Write(CacheFileBuilder()
            .Header()
            .Record(0, 1.0, "a1")
            .Record(1, 1.0, "b1")
            .Footer({{0, "a"}, {1, "b"}}, meta)
            .Bytes());
  DataCacheEx cache;
  ASSERT_TRUE(cache.Open(Path(), false));
  // Nothing was added, yet the main file is rewritten, because excluding a track is a change in
  // itself. The entry of "b" survives, since the main cache still knows the track "b" while it is
  // being merged.
  ASSERT_TRUE(cache.CommitExcluding({UTF8String("b")}));
  EXPECT_EQ(Bytes(), CacheFileBuilder().Header().Record(0, 1.0, "a1").Footer({{0, "a"}}, meta).Bytes());
  // Excluding the only track with records leaves an empty file that still has its entry; the
  // entry of "b", whose track is gone, is not carried over any more.
  ASSERT_TRUE(cache.Open(Path(), false));
  // The commit before closed the cache, hence the new open. It loaded a file without the track
  // "b", and entries are copied track by track, so this time the entry of "b" is left behind.
  ASSERT_TRUE(cache.CommitExcluding({UTF8String("a")}));
  EXPECT_EQ(Bytes(), CacheFileBuilder()
                         .Header()
                         .Footer({}, CacheFileBuilder::ProcessNextEntry("a", 1, 1))
                         .Bytes());
}

TEST_F(DataCacheExTest, CommitWithoutATransactionRemovesLeftoversAndLeavesMainAlone) {
  const std::string main = CacheFileBuilder().Header().Record(0, 1.0, "m").Footer({{0, "a"}}).Bytes();
  Write(main);
  // An interrupted transaction: its samples in the temporary companion, a merge begun.
  Write(CacheFileBuilder().Header().Record(0, 9.0, "t").Footer({{0, "a"}}).Bytes(), "clip_temp.bmf");
  Write(CacheFileBuilder::NewFileBytes(), "clip_new.bmf");
  {
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    // No Add came before, so the companions were never opened and the leftover sample at 9 s is
    // discarded. A transaction would have merged it, as a later test shows.
    ASSERT_TRUE(cache.Commit());
  }
  EXPECT_EQ(Bytes(), main);
  EXPECT_FALSE(Exists("clip_temp.bmf"));
  EXPECT_FALSE(Exists("clip_new.bmf"));
  DataCacheEx closed;
  // A cache that was never opened has nothing to commit and says so.
  EXPECT_FALSE(closed.Commit());
}

// The leftover companion may belong to a writer at work, so a reader has to leave it alone however
// it ends: by Commit, which answers true without doing anything, by CloseReadOnly, or by its
// destructor.
TEST_F(DataCacheExTest, AReaderNeverWritesOrDeletes) {
  const std::string main = CacheFileBuilder().Header().Record(0, 1.0, "m").Footer({{0, "a"}}).Bytes();
  const std::string temp = CacheFileBuilder().Header().Record(0, 9.0, "t").Footer({{0, "a"}}).Bytes();
  Write(main);
  Write(temp, "clip_temp.bmf");
  {
    DataCacheEx reader;
    // Set to -1 to show that a successful open writes 0 here.
    SInt32 error = -1;
    ASSERT_TRUE(reader.OpenWithoutRecovery(Path(), &error));
    EXPECT_EQ(error, 0);
    DataCacheSample s;
    ASSERT_TRUE(reader.ReadNextSample(s));
    EXPECT_TRUE(reader.Commit());
  }
  {
    DataCacheEx reader;
    ASSERT_TRUE(reader.OpenWithoutRecovery(Path(), nullptr));
    reader.CloseReadOnly();
    EXPECT_TRUE(reader.GetFilename().empty());
  }
  EXPECT_EQ(Bytes(), main);
  EXPECT_EQ(Bytes("clip_temp.bmf"), temp);
}

TEST_F(DataCacheExTest, LeftoverSamplesOfAnInterruptedTransactionAreMergedByTheNextOne) {
  Write(CacheFileBuilder().Header().Record(0, 2.0, "m2").Footer({{0, "a"}}).Bytes());
  // The leftover holds "a" at 5 s; the next transaction appends "a" at 1 s behind it (times of a
  // loaded track are not compared), so its record order is not its time order.
  Write(CacheFileBuilder().Header().Record(0, 5.0, "t5").Footer({{0, "a"}}).Bytes(), "clip_temp.bmf");
  {
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    ASSERT_TRUE(cache.Add(Sample("a", 1.0, "t1")));
    EXPECT_TRUE(mLog.Contains("ASSERT FAILED: assertResult"));  // the leftover is reported
    // The companion holds 5 s and then 1 s, so the merge cannot simply walk the two files side by
    // side in record order. It has to go by time to give 1, 2 and 5.
    ASSERT_TRUE(cache.Commit());
  }
  EXPECT_EQ(Contents(), (std::vector<std::string>{"a@1.00=t1", "a@2.00=m2", "a@5.00=t5"}));
}

TEST_F(DataCacheExTest, AProcessNextSetOnALeftoverCompanionAloneReachesTheMainFile) {
  Write(CacheFileBuilder().Header().Record(0, 2.0, "m2").Footer({{0, "a"}}).Bytes());
  Write(CacheFileBuilder().Header().Record(0, 5.0, "t5").Footer({{0, "a"}}).Bytes(), "clip_temp.bmf");
  {
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    // Setting the value opens the companions just as Add does. That takes in the leftover sample
    // at 5 s, so the commit merges it along with the new value although no sample was added.
    ASSERT_TRUE(cache.SetProcessNext(UTF8String("a"), AvTime(6.0)));
    ASSERT_TRUE(cache.Commit());
  }
  EXPECT_EQ(Bytes(), CacheFileBuilder()
                         .Header()
                         .Record(0, 2.0, "m2", 26)
                         .Record(0, 5.0, "t5")
                         .Footer({{0, "a"}}, CacheFileBuilder::ProcessNextEntry("a", 60000000,
                                                                                10000000))
                         .Bytes());
  EXPECT_FALSE(Exists("clip_temp.bmf"));
}

TEST_F(DataCacheExTest, AnUnfinishedLeftoverCompanionNeverStopsACommit) {
  const std::string main =
      CacheFileBuilder().Header().Record(0, 1.0, "a1").Record(1, 1.0, "b1").Footer({{0, "a"}, {1, "b"}}).Bytes();
  // What a job killed while writing its companion leaves: the unfinished header and some bytes.
  const std::string leftover = CacheFileBuilder::NewFileBytes() + "partial record";
  {
    // A commit that only drops a track.
    Write(main);
    Write(leftover, "clip_temp.bmf");
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    // The leftover does not load, so it adds nothing to the merge and is deleted. Treating it as
    // an error would block commits for as long as the file lay there.
    ASSERT_TRUE(cache.CommitExcluding({UTF8String("a")}));
    EXPECT_EQ(Contents(), (std::vector<std::string>{"b@1.00=b1"}));
    EXPECT_FALSE(Exists("clip_temp.bmf"));
    EXPECT_FALSE(Exists("clip_new.bmf"));
  }
  {
    // A transaction: the leftover is recreated when the companions are opened.
    Write(main);
    Write(leftover, "clip_temp.bmf");
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    // At this point the companion is opened for writing, found unfinished and started anew. The
    // partial bytes are lost, but "a2" is added and committed as usual.
    ASSERT_TRUE(cache.Add(Sample("a", 2.0, "a2")));
    ASSERT_TRUE(cache.Commit());
    EXPECT_EQ(Contents(), (std::vector<std::string>{"a@1.00=a1", "b@1.00=b1", "a@2.00=a2"}));
    EXPECT_FALSE(Exists("clip_temp.bmf"));
  }
}

TEST_F(DataCacheExTest, TheDestructorCommits) {
  {
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), true));
    // There is no explicit commit; leaving the scope has to do the merge and remove the companion.
    ASSERT_TRUE(cache.Add(Sample("a", 1.0, "x")));
  }
  EXPECT_EQ(Contents(), (std::vector<std::string>{"a@1.00=x"}));
  EXPECT_FALSE(Exists("clip_temp.bmf"));
}

TEST_F(DataCacheExTest, OpenWithUncommittedChangesIsRefused) {
  DataCacheEx cache;
  ASSERT_TRUE(cache.Open(Path(), true));
  ASSERT_TRUE(cache.Add(Sample("a", 1.0, "x")));
  SInt32 error = 0;
  // Opening another file now would lose the sample that was added. The call is refused and the
  // object stays on its first file, so the commit below still works and frees it for the second
  // path.
  EXPECT_FALSE(cache.Open(Path("other.bmf"), true, &error));
  EXPECT_EQ(error, kQorError_InvalidParameter);
  EXPECT_EQ(cache.GetFilename(), Path());
  ASSERT_TRUE(cache.Commit());
  EXPECT_TRUE(cache.Open(Path("other.bmf"), true, &error));
}

// ---- Recovery of an interrupted commit ----

TEST_F(DataCacheExTest, OpenAdoptsAFinishedNewCompanion) {
  // The state after a merge that was completed but whose result did not yet take the place of the
  // main file: both companions are there, and the temporary one holds samples that the result
  // already contains.
  const std::string result = CacheFileBuilder().Header().Record(0, 1.0, "new").Footer({{0, "a"}}).Bytes();
  const std::string temp = CacheFileBuilder().Header().Record(0, 1.0, "new").Footer({{0, "a"}}).Bytes();
  for (bool mainPresent : {false, true}) {
    SCOPED_TRACE(mainPresent);
    if (mainPresent) {
      Write(CacheFileBuilder().Header().Footer({}).Bytes());
    } else {
      // The first round runs without a main file, as if the interruption came after the old one
      // was removed. The return value is ignored, since there may be nothing to delete.
      FileStream::Delete(PathText().c_str());
    }
    Write(result, "clip_new.bmf");
    Write(temp, "clip_temp.bmf");
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    EXPECT_EQ(cache.GetMainCache().GetSampleCount(0), 1);
    // The companion becomes the main file byte for byte. The temporary one has to go as well, or
    // its samples would be merged a second time.
    EXPECT_EQ(Bytes(), result);
    EXPECT_FALSE(Exists("clip_new.bmf"));
    EXPECT_FALSE(Exists("clip_temp.bmf"));
    ASSERT_TRUE(cache.Commit());
  }
}

TEST_F(DataCacheExTest, AnUnfinishedOrEmptyNewCompanionIsNeverAdopted) {
  const std::string main = CacheFileBuilder().Header().Record(0, 1.0, "old").Footer({{0, "a"}}).Bytes();
  // A new file's header, a finished cache without samples, and a record without a footer. The
  // second one is valid, but adopting it would replace the old sample with nothing.
  for (const std::string& leftover :
       {CacheFileBuilder::NewFileBytes(), CacheFileBuilder().Header().Footer({}).Bytes(),
        CacheFileBuilder().Header().Record(0, 1.0, "part").Bytes()}) {
    Write(main);
    Write(leftover, "clip_new.bmf");
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    EXPECT_EQ(Bytes(), main);
    // The commit has nothing to merge. It just clears the companion away, and the main file keeps
    // its bytes.
    ASSERT_TRUE(cache.Commit());
    EXPECT_EQ(Bytes(), main);
    EXPECT_FALSE(Exists("clip_new.bmf"));
  }
}

TEST_F(DataCacheExTest, AFinishedResultIsNeverDeletedBeforeItIsAdopted) {
  const std::string main = CacheFileBuilder().Header().Record(0, 1.0, "old").Footer({{0, "a"}}).Bytes();
  const std::string result = CacheFileBuilder().Header().Record(0, 1.0, "new").Footer({{0, "a"}}).Bytes();
  Write(main);
  DataCacheEx reader;
  ASSERT_TRUE(reader.OpenWithoutRecovery(Path(), nullptr));
  // The result appears after the reader was opened, so no open has had the chance to adopt it.
  // Creating a new companion under that name would wipe out a finished merge.
  Write(result, "clip_new.bmf");
  // The companions cannot be opened over it, and committing leaves it for the next Open.
  EXPECT_FALSE(reader.Add(Sample("a", 2.0, "x")));
  EXPECT_TRUE(mLog.Contains("could not open temporary datacache files for " + PathText()));
  EXPECT_FALSE(reader.IsModified());
  reader.CloseReadOnly();
  DataCacheEx writer;
  ASSERT_TRUE(writer.OpenWithoutRecovery(Path(), nullptr));
  // Unlike an unfinished companion, which such a commit deletes, the finished one has to stay. The
  // commit still answers true.
  EXPECT_TRUE(writer.Commit());
  EXPECT_EQ(Bytes("clip_new.bmf"), result);
  // Open with recovery is what adopts the result; OpenWithoutRecovery left it where it was.
  ASSERT_TRUE(writer.Open(Path(), false));
  EXPECT_EQ(Bytes(), result);
}

// ---- Merge ----

// ---- One writer at a time ----

TEST_F(DataCacheExTest, ASecondWriterIsRefusedAtOnceAndReadersAreNot) {
  Write(CacheFileBuilder().Header().Record(0, 1.0, "m1").Footer({{0, "m"}}).Bytes());
  DataCacheEx first;
  ASSERT_TRUE(first.Open(Path(), false));
  // The lock is a file beside the cache, named after the whole file name with ".lock" added. It
  // exists from the open until the commit.
  EXPECT_TRUE(Exists("clip.bmf.lock"));
  ASSERT_TRUE(first.Add(Sample("a", 1.0, "a1")));
  {
    DataCacheEx second;
    SInt32 error = 0;
    EXPECT_FALSE(second.Open(Path(), false, &error));
    // A refused writer gets the same code as for a file that cannot be found, so the log message
    // is what tells the two apart.
    EXPECT_EQ(error, kQorError_FileNotFound);
    EXPECT_TRUE(mLog.Contains(PathText() + " is being written by another task"));
    EXPECT_FALSE(second.Add(Sample("b", 1.0, "b1")));
    EXPECT_FALSE(second.Commit());
    // A reader is never blocked, and sees the main file as it is.
    DataCacheEx reader;
    ASSERT_TRUE(reader.OpenWithoutRecovery(Path(), &error));
    EXPECT_TRUE(reader.HasUid(UTF8String("m")));
    reader.CloseReadOnly();
  }
  EXPECT_TRUE(Exists("clip_temp.bmf")) << "the refused writer left the first one's companion";
  // The second writer's failed Commit and its destructor have both run by now, and neither may
  // have removed what this commit needs.
  ASSERT_TRUE(first.Commit());
  EXPECT_FALSE(Exists("clip.bmf.lock"));
  DataCacheEx second;
  ASSERT_TRUE(second.Open(Path(), false));
  ASSERT_TRUE(second.Add(Sample("b", 1.0, "b1")));
  ASSERT_TRUE(second.Commit());
  // The three samples have the same time but different tracks, so all of them are kept. At equal
  // times the samples of the transaction go before those of the main file: the first commit gives
  // a, m and the second puts b in front.
  EXPECT_EQ(Contents(), (std::vector<std::string>{"b@1.00=b1", "a@1.00=a1", "m@1.00=m1"}));
  EXPECT_FALSE(Exists("clip_temp.bmf"));
  EXPECT_FALSE(Exists("clip_new.bmf"));
  EXPECT_FALSE(Exists("clip.bmf.lock"));
}

TEST_F(DataCacheExTest, AnIdleWriterHoldsNoLockAndReloadsWhatAnotherCommitted) {
  Write(CacheFileBuilder().Header().Record(0, 1.0, "m1").Footer({{0, "m"}}).Bytes());
  // Held by pointer so that the test can destroy it at a chosen moment further down.
  auto idle = std::make_unique<DataCacheEx>();
  ASSERT_TRUE(idle->Open(Path(), false));
  idle->ReleaseWriterLock();
  EXPECT_FALSE(idle->HoldsWriterLock());
  {
    DataCacheEx other;
    // This succeeds just because the idle writer gave up its lock; otherwise it would be refused
    // like any second writer.
    ASSERT_TRUE(other.Open(Path(), false));
    ASSERT_TRUE(other.Add(Sample("o", 2.0, "o2")));
    SInt32 error = 0;
    // The lock is taken again on resuming, so this fails while the other writer holds it and can
    // be tried again after that one's commit.
    EXPECT_FALSE(idle->ResumeWriting(&error));
    EXPECT_EQ(error, kQorError_FileNotFound);
    ASSERT_TRUE(other.Commit());
  }
  SInt32 error = 0;
  ASSERT_TRUE(idle->ResumeWriting(&error));
  EXPECT_TRUE(idle->HasUid(UTF8String("o"))) << "the index was reloaded";
  // The sample is added to the reloaded state. Merging from the index loaded before would have
  // written a file without "o".
  ASSERT_TRUE(idle->Add(Sample("i", 3.0, "i3")));
  ASSERT_TRUE(idle->Commit());
  EXPECT_EQ(Contents(), (std::vector<std::string>{"m@1.00=m1", "o@2.00=o2", "i@3.00=i3"}));

  // An idle writer that ends while another one writes touches neither the main file nor the
  // other's companions.
  idle = std::make_unique<DataCacheEx>();
  ASSERT_TRUE(idle->Open(Path(), false));
  idle->ReleaseWriterLock();
  DataCacheEx other;
  ASSERT_TRUE(other.Open(Path(), false));
  ASSERT_TRUE(other.Add(Sample("p", 4.0, "p4")));
  const std::string main = Bytes();
  // The destructor commits, and a commit normally removes leftover companions. Without the lock it
  // must not, because the "clip_temp.bmf" found here holds the sample "p" of the other writer.
  idle.reset();
  EXPECT_EQ(Bytes(), main);
  EXPECT_TRUE(Exists("clip_temp.bmf"));
  ASSERT_TRUE(other.Commit());
  // One sample each of m, o, i and p.
  EXPECT_EQ(Contents().size(), 4u);
}

// ---- Stored times ----

// The stored seconds of every record of a track in a cache file, in file order, read from the
// bytes themselves.
std::vector<UInt64> StoredTimeBits(const std::string& bytes, UInt32 key) {
  // The times are returned as raw bits, so a comparison notices a change in the last binary digit
  // that a printed or rounded time would hide.
  std::vector<UInt64> bits;
  SInt64 footer = 0;
  std::memcpy(&footer, bytes.data(), 8);
  // The first 8 bytes hold the offset of the footer, and the records lie between them and it. A
  // record starts with its key, its payload size, its time at byte 8 and its link at byte 16, 24
  // bytes in all.
  for (SInt64 p = 8; p + 24 <= footer;) {
    UInt32 recordKey = 0;
    UInt32 size = 0;
    UInt64 time = 0;
    std::memcpy(&recordKey, bytes.data() + p, 4);
    std::memcpy(&size, bytes.data() + p + 4, 4);
    std::memcpy(&time, bytes.data() + p + 8, 8);
    if (recordKey == key) bits.push_back(time);
    // Steps over the 24 bytes and the payload: a payload of one byte moves on by 25. Records of
    // other tracks are stepped over in the same way, without being collected.
    p += 24 + size;
  }
  return bits;
}

TEST_F(DataCacheExTest, StoredTimesStayBitIdenticalOverAThousandCommits) {
  // Frame times of 30000/1001 media: many of them do not survive a round trip through the
  // reader's 10^-7 s grid.
  constexpr int kFrames = 200;
  {
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), true));
    for (int k = 0; k < kFrames; ++k) {
      // Frame 1 lies at 1001/30000 = 0.0333666... s. On a grid of 10^-7 s it would become
      // 0.0333667, another double, so a commit that copied the time it had read would alter the
      // file.
      ASSERT_TRUE(cache.AddSampleData(UTF8String("video"), AvTime(k * 1001LL, 30000), 1, "v"));
    }
    ASSERT_TRUE(cache.Commit());
  }
  const std::vector<UInt64> first = StoredTimeBits(Bytes(), 0);
  ASSERT_EQ(first.size(), static_cast<size_t>(kFrames));
  for (int k = 0; k < kFrames; ++k) {
    // The same division in double that the stored value has to come from, compared bit by bit.
    const Float64 written = static_cast<Float64>(k * 1001LL) / 30000.0;
    UInt64 expected = 0;
    std::memcpy(&expected, &written, 8);
    ASSERT_EQ(first[static_cast<size_t>(k)], expected) << "frame " << k;
  }
  // Every later commit rewrites the file with one more sample of another track.
  for (int commit = 1; commit < 1000; ++commit) {
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(Path(), false));
    // A sample without a payload, so the size is 0 and the pointer null. Its time is at least 1 s,
    // while "video" starts at 0 s, so "video" remains key 0 in each renumbering and can be looked
    // up by that key below.
    ASSERT_TRUE(cache.AddSampleData(UTF8String("other"), AvTime(commit, 1), 0, nullptr));
    ASSERT_TRUE(cache.Commit());
  }
  EXPECT_EQ(StoredTimeBits(Bytes(), 0), first);
  // The loop runs from 1 to 999. Together with the first commit that makes a thousand.
  EXPECT_EQ(StoredTimeBits(Bytes(), 1).size(), 999u);
}

TEST_F(DataCacheExTest, ConcatCachesKeepsTheFirstCachesStoredTimes) {
  // 43043/30000 = 1.4347666... s, a time that does not lie on the 10^-7 s grid.
  const Float64 stored = 43 * 1001.0 / 30000.0;
  Write(CacheFileBuilder().Header().Record(0, stored, "a").Footer({{0, "u"}}).Bytes(), "a.bmf");
  Write(CacheFileBuilder().Header().Footer({}).Bytes(), "b.bmf");
  DataCache a(kDataCacheTransactionalThreshold);
  DataCache b(kDataCacheTransactionalThreshold);
  DataCache target(kDataCacheTransactionalThreshold);
  ASSERT_TRUE(a.Open(Path("a.bmf"), false, nullptr));
  ASSERT_TRUE(b.Open(Path("b.bmf"), false, nullptr));
  ASSERT_TRUE(target.Open(Path("target.bmf"), true, nullptr));
  // The second cache is empty, so the shift has nothing to move, and the target must equal the
  // first file in each byte, the time included.
  ASSERT_TRUE(DataCacheEx::ConcatCaches(a, b, target, AvTime(1.0)));
  ASSERT_TRUE(target.Close());
  EXPECT_EQ(Bytes("target.bmf"), Bytes("a.bmf"));
}

// Calls the merge and the concatenation directly on plain caches, without the companions and
// commits of DataCacheEx. Both take two loaded sources and an open, empty target, which a test
// closes to complete the file before reading it.
class DataCacheMergeTest : public DataCacheExTest {
 protected:
  void Open(DataCache& cache, const std::string& name, const std::string& bytes) {
    Write(bytes, name);
    ASSERT_TRUE(cache.Open(Path(name), false, nullptr));
  }
  DataCache mFirst{kDataCacheTransactionalThreshold};
  DataCache mSecond{kDataCacheTransactionalThreshold};
  DataCache mTarget{kDataCacheTransactionalThreshold};
};

TEST_F(DataCacheMergeTest, EqualTimesKeepTheFirstSourceThenTheLowerKey) {
  // The record of "q" comes before that of "p" in the file, but "p" has the lower key. The result
  // has "p" first, so the key decides at equal times and not the file order.
  Open(mFirst, "first.bmf",
       CacheFileBuilder()
           .Header()
           .Record(1, 1.0, "q1")
           .Record(0, 1.0, "p1")
           .Record(2, 2.0, "x2f")
           .Footer({{0, "p"}, {1, "q"}, {2, "x"}})
           .Bytes());
  // The track "x" has key 1 here and key 2 in the first source, so the two are matched by UID. Its
  // sample at 2 s loses to the first source's, and the one 10^-7 s later counts as the same time
  // and is dropped too. "r" shares its time just with other tracks and is kept.
  Open(mSecond, "second.bmf",
       CacheFileBuilder()
           .Header()
           .Record(0, 1.0, "r1")
           .Record(1, 2.0, "x2s")
           .Record(1, 2.0000001, "x2tol")  // within the tolerance of 2.0: dropped
           .Record(1, 3.0, "x3")
           .Footer({{0, "r"}, {1, "x"}})
           .Bytes());
  ASSERT_TRUE(mTarget.Open(Path("target.bmf"), true, nullptr));
  ASSERT_TRUE(DataCacheEx::Merge(mFirst, mSecond, mTarget, {}));
  ASSERT_TRUE(mTarget.Close());
  EXPECT_EQ(Contents("target.bmf"),
            (std::vector<std::string>{"p@1.00=p1", "q@1.00=q1", "r@1.00=r1", "x@2.00=x2f",
                                      "x@3.00=x3"}));
}

TEST_F(DataCacheMergeTest, MergeNeedsAnEmptyTargetAndUnchangedSources) {
  Open(mFirst, "first.bmf", CacheFileBuilder().Header().Record(0, 1.0, "a").Footer({{0, "a"}}).Bytes());
  Open(mSecond, "second.bmf", CacheFileBuilder().Header().Footer({}).Bytes());
  Open(mTarget, "target.bmf", CacheFileBuilder().Header().Record(0, 1.0, "t").Footer({{0, "t"}}).Bytes());
  // The target already has a record, so the merge is refused.
  EXPECT_FALSE(DataCacheEx::Merge(mFirst, mSecond, mTarget, {}));
  ASSERT_TRUE(mTarget.Open(Path("target2.bmf"), true, nullptr));
  // The target is empty now, but the second source has a sample that its file does not hold yet. A
  // source has to be exactly as loaded, so the merge is refused again.
  ASSERT_TRUE(mSecond.AddSampleData(UTF8String("z"), AvTime(1.0), 0, nullptr));
  EXPECT_FALSE(DataCacheEx::Merge(mFirst, mSecond, mTarget, {}));
  EXPECT_TRUE(mLog.Contains("ASSERT FAILED: assertResult"));
}

TEST_F(DataCacheMergeTest, ConcatCachesShiftsTheSecondCache) {
  CacheFileBuilder a;
  a.Header();
  // A two-byte payload makes 26 bytes per record, so the link is the current position plus 26: 26,
  // 52, 78, 104, and 0 for the last record, which has no successor.
  for (int i = 0; i <= 4; ++i) a.Record(0, i, "a" + std::to_string(i), i < 4 ? a.Position() + 26 : 0);
  a.Footer({{0, "u"}}, CacheFileBuilder::ProcessNextEntry("u", 9, 1));
  CacheFileBuilder b;
  b.Header();
  for (int i = 0; i <= 2; ++i) b.Record(0, i, "b" + std::to_string(i), i < 2 ? b.Position() + 26 : 0);
  b.Footer({{0, "u"}});
  Open(mFirst, "a.bmf", a.Bytes());
  Open(mSecond, "b.bmf", b.Bytes());
  ASSERT_TRUE(mTarget.Open(Path("target.bmf"), true, nullptr));
  // The second cache's 0, 1 and 2 s become 5, 6 and 7 s, all behind the last sample of the first
  // at 4 s.
  ASSERT_TRUE(DataCacheEx::ConcatCaches(mFirst, mSecond, mTarget, AvTime(5.0)));
  ASSERT_TRUE(mTarget.Close());
  EXPECT_EQ(Contents("target.bmf"),
            (std::vector<std::string>{"u@0.00=a0", "u@1.00=a1", "u@2.00=a2", "u@3.00=a3",
                                      "u@4.00=a4", "u@5.00=b0", "u@6.00=b1", "u@7.00=b2"}));
  // Every record linked to the next one of its track; no "ProcessNext" is copied.
  CacheFileBuilder joined;
  joined.Header();
  for (int i = 0; i <= 7; ++i) {
    // Samples 0 to 4 come from the first cache and 5 to 7 from the second, so i = 5 is "b0". The
    // join is linked too: "a4" at 104 ended its track with 0 in its own file and now points to
    // "b0" at 130.
    joined.Record(0, i, (i <= 4 ? "a" : "b") + std::to_string(i <= 4 ? i : i - 5),
                  i < 7 ? joined.Position() + 26 : 0);
  }
  joined.Footer({{0, "u"}});
  EXPECT_EQ(Bytes("target.bmf"), joined.Bytes());

  ASSERT_TRUE(mTarget.Open(Path("target2.bmf"), true, nullptr));
  mLog.Clear();
  // A shift of 4 s would put "b0" at the very time of "a4". The shifted samples have to come after
  // those of the first cache, so the call fails.
  EXPECT_FALSE(DataCacheEx::ConcatCaches(mFirst, mSecond, mTarget, AvTime(4.0)));
  EXPECT_TRUE(mLog.Contains("ASSERT FAILED: false"));
  // Another denominator for the shift: 5000/1000.
  mTarget.CloseReadOnly();
  ASSERT_TRUE(mTarget.Open(Path("target3.bmf"), true, nullptr));
  mLog.Clear();
  // 5000/1000 is the same 5 s as before, so the result must not depend on how the fraction is
  // written. The sources are used for the third time here, which works because concatenating does
  // not change them.
  EXPECT_TRUE(DataCacheEx::ConcatCaches(mFirst, mSecond, mTarget, AvTime(5000, 1000)));
  EXPECT_FALSE(mLog.Contains("ASSERT FAILED"));
}

}  // namespace
}  // namespace QOR
