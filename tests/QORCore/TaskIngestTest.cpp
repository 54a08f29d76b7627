// The ingest task through the manager: its set-up, the resume and fresh passes over a reader
// double (times handed over, "ProcessNext", progress), read and advance faults, and resuming after
// a cancel with frame windows, which must end with an uninterrupted ingest's samples; the call log
// shows each analyzer instance finalised once.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DataCacheEx.h"
#include "IngestTestSupport.h"
#include "LogCapture.h"
#include "MavFileBuilder.h"
#include "MediaAccess.h"
#include "QorPrinters.h"
#include "TaskUtilities.h"
#include "WaveFileBuilder.h"

namespace QOR {
namespace {

namespace QT = QOR::Test;

// The first two are handed video frames and the third audio chunks, so pairing kAnalyzer with
// kVideo2 gives two analyzers that share the same reads, while kAudio over silent media has
// nothing to do.
constexpr const char* kAnalyzer = TESTPLUGIN_UID_ANALYZER;
constexpr const char* kVideo2 = TESTPLUGIN_UID_VIDEO2;
constexpr const char* kAudio = TESTPLUGIN_UID_AUDIO;

// Fixture for ingests over scripted media. A test sets fields of mScript, ingests by a short name,
// and then compares the reads logged in mScript with the samples and next time in the cache.
// Ingesting the same name again resumes from the cache the first run left, so a test that wants a
// fresh ingest has to pick a new name.
class TaskIngestTest : public ::testing::Test {
 protected:
  // The installer takes mScript, so mScript has to be declared before it: members are initialised
  // in declaration order, whatever the order written here. Every analyzer starts with a window of
  // (0,0), which means each frame is handed over alone; tests that need neighbouring frames call
  // Window again.
  TaskIngestTest() : mScript(std::make_shared<QT::TimedMediaScript>()), mInstaller(mScript) {
    Window(kAnalyzer, 0, 0);
    Window(kVideo2, 0, 0);
    Window(kAudio, 0, 0);
  }

  // Sets how many frames before and after the current one an analyzer sees. It replaces the
  // earlier setting for that UID, so it has to be called before the Ingest it is meant for.
  void Window(const char* inUID, SInt32 inBehind, SInt32 inAhead) {
    const TestPluginUidConfig config = QT::WindowConfig(inBehind, inAhead);
    mCore.mLibrary.SetUidConfig(inUID, &config);
  }
  std::string Cache(const std::string& inName) const { return mCore.Asset(inName + ".bmf"); }
  // Runs <name>.mav into its cache. The read log is cleared first, so afterwards it describes this
  // run alone, which is what lets a test count the reads of a resume. A cancel step of 0 lets the
  // ingest run to its end; otherwise step 1 is the set-up and each later step a frame, so 101
  // stops after 100 frames.
  QorError Ingest(const std::string& inName, const std::vector<std::string>& inUIDs,
                  int inCancelAtStep = 0) {
    mScript->reads.clear();
    return mCore.Ingest(mCore.Asset(inName + ".mav"), inUIDs, inCancelAtStep);
  }
  // Picks the video entries out of the mixed log and drops the two-character prefix: "V
  // 1001/30000" becomes "1001/30000", while "A 0/88200" is skipped. The fractions are kept as
  // text, so a test sees the exact numerator and denominator and not just an equal time.
  std::vector<std::string> VideoReads() const {
    std::vector<std::string> reads;
    for (const std::string& read : mScript->reads) {
      if (read[0] == 'V') reads.push_back(read.substr(2));
    }
    return reads;
  }
  // The progress table is told increments, not positions, so the total has to be summed: 0, 72, 22
  // and 6 make 100.
  SInt64 Percent() const {
    SInt64 total = 0;
    for (SInt64 count : mCore.mProgress->StepCounts()) total += count;
    return total;
  }

  // Declared first, so it is built before the other members and destroyed after them, and can
  // capture what is logged while they come and go.
  QT::LogCapture mLog;
  QT::IngestFixture mCore;
  std::shared_ptr<QT::TimedMediaScript> mScript;
  QT::TimedMediaInstaller mInstaller;
};

// ---- Set-up ---------------------------------------------------------------------------------

TEST_F(TaskIngestTest, SetUpAnswersByRequest) {
  // One request and the answer expected for it. The request is built by a function because it
  // needs the fixture's connection ID; a null message means that the log is not checked.
  struct Case {
    const char* name;
    std::function<PropertyList(QT::IngestFixture&)> request;
    QorError expected;
    const char* message;
  };
  const std::string asset = mCore.Asset("clip.mav");
  const std::vector<Case> cases = {
      {"no AssetReference",
       [](QT::IngestFixture& inCore) {
         // Without an asset the task still answers no error and merely logs the missing property,
         // unlike the missing analyzer list further down, which is a failure.
         PropertyList request;
         request.AddStringNamed("Name", "Ingest");
         request.AddInt32Named("ConnectionID", inCore.mConnector->GetID());
         return request;
       },
       kQorError_NoError, "no property AssetReference in Ingest task"},
      {"non-string CacheFilePath",
       [&asset](QT::IngestFixture& inCore) {
         PropertyList request = inCore.Request(asset, {kAnalyzer});
         request.AddInt32Named("CacheFilePath", 5);
         return request;
       },
       kQorError_InvalidParameter, "cacheFilePath pointer is zero"},
      {"empty asset without a path",
       [](QT::IngestFixture& inCore) { return inCore.Request("", {kAnalyzer}); },
       kQorError_InvalidParameter, nullptr},
      {"unopenable cache",
       [&asset, this](QT::IngestFixture& inCore) {
         // The parent folders do not exist, so no cache can be opened at this path.
         const std::string path = mCore.Asset("no-such-folder/x/clip.bmf");
         return inCore.Request(asset, {kAnalyzer}, path.c_str());
       },
       kQorError_FileNotFound, nullptr},
      {"no RawAnalyzerUIDs",
       [&asset](QT::IngestFixture& inCore) {
         PropertyList request;
         request.AddStringNamed("Name", "Ingest");
         request.AddStringNamed("AssetReference", asset.c_str());
         request.AddInt32Named("ConnectionID", inCore.mConnector->GetID());
         return request;
       },
       kQorError_Failure, "no property RawAnalyzerUIDs in Ingest task"},
      {"non-node RawAnalyzerUIDs: still images, nothing to do",
       [&asset](QT::IngestFixture& inCore) {
         PropertyList request;
         request.AddStringNamed("Name", "Ingest");
         request.AddStringNamed("AssetReference", asset.c_str());
         // A property that is present but not a list counts as naming no analyzers, and the
         // request succeeds with a logged remark. Leaving the property out, as in the case before,
         // fails instead.
         request.AddInt32Named("RawAnalyzerUIDs", 1);
         request.AddInt32Named("ConnectionID", inCore.mConnector->GetID());
         return request;
       },
       kQorError_NoError, "RawAnalyzerUIDs is not an array or node"},
      {"unknown UID",
       [&asset](QT::IngestFixture& inCore) {
         // One unknown UID refuses the whole request, even though the other one is known: no frame
         // may be read for the known analyzer either.
         return inCore.Request(asset, {kAnalyzer, "test.nobody"});
       },
       kQorError_PluginNotAvailable, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Log and reads are cleared for each case, so that a message or a read from an earlier case
    // cannot decide this one.
    mLog.Clear();
    mScript->reads.clear();
    EXPECT_EQ(c.expected, mCore.Send(c.request(mCore)));
    if (c.message != nullptr) {
      EXPECT_TRUE(mLog.Contains(c.message)) << c.message;
    }
    if (c.expected != kQorError_NoError) {
      EXPECT_TRUE(mScript->reads.empty());
    }
  }
  // Checked once for all the cases, including those that answer no error: none of them may have
  // handed a frame to an analyzer.
  EXPECT_TRUE(mCore.CallsStartingWith("ProcessFrame").empty());
}

// ---- Passes ---------------------------------------------------------------------------------

TEST_F(TaskIngestTest, AFreshPassHandsOverEveryFrameOnceAndReadsNothingPastTheEnd) {
  ASSERT_EQ(0, Ingest("clip", {kAnalyzer}));
  const std::vector<std::string> reads = VideoReads();
  ASSERT_EQ(50u, reads.size()) << "no read past the end";
  // A fresh pass starts at zero over 10000000; from the first frame's duration on, the times take
  // the media's own denominator, hence "49/25" for the last of 50 frames.
  EXPECT_EQ("0/10000000", reads.front());
  EXPECT_EQ("49/25", reads.back());
  const auto tracks = QT::ReadCache(Cache("clip"));
  const QT::CacheTrack& track = tracks.at(kAnalyzer);
  ASSERT_EQ(50u, track.samples.size());
  for (size_t i = 0; i < track.samples.size(); ++i) {
    const TestPluginFrameOutput frame = QT::FrameOf(track.samples[i]);
    // The reader double paints each frame with its index, so the pixel proves which frame the
    // analyzer was given, independently of the sample's time.
    EXPECT_EQ(static_cast<UInt32>(i), frame.firstPixel[0]);
    EXPECT_NEAR(i / 25.0, track.samples[i].Seconds(), 1e-6);
  }
  // The next time is the end of the last frame, not its start: 50/25 is 2 s, the time a later
  // ingest would probe first.
  EXPECT_TRUE(track.hasNext);
  EXPECT_EQ(50, track.nextNum);
  EXPECT_EQ(25, track.nextDenom);
  EXPECT_TRUE(tracks.count(kBasicMediaInfoTrack) == 1);
  EXPECT_EQ(100, Percent());
}

// Analyzers with a next time and analyzers without one cannot share a pass: the resumed one runs
// from 10 s to the end first, then the fresh one runs over the whole asset.
TEST_F(TaskIngestTest, AResumedAnalyzerBesideAFreshOneBothEndAtTheEnd) {
  mScript->frames = 500;  // 20 s
  // 1 set-up step, then one per frame: cancelled after 250 frames, at 10 s.
  ASSERT_EQ(kQorError_Aborted, Ingest("clip", {kAnalyzer}, 251));
  const auto first = QT::ReadCache(Cache("clip"));
  ASSERT_EQ(250, first.at(kAnalyzer).nextNum);
  ASSERT_EQ(25, first.at(kAnalyzer).nextDenom);

  ASSERT_EQ(0, Ingest("clip", {kAnalyzer, kVideo2}));
  const std::vector<std::string> reads = VideoReads();
  // One probe, frames 250 to 499 for the resumed analyzer, then all 500 for the fresh one. So
  // reads[1] to reads[250] belong to the resume pass and reads[251] opens the fresh pass.
  ASSERT_EQ(1u + 250u + 500u, reads.size());
  EXPECT_EQ("250/25", reads[0]) << "the probe at the next time";
  EXPECT_EQ("250/25", reads[1]) << "the resume pass starts at the next time";
  EXPECT_EQ("499/25", reads[250]);
  EXPECT_EQ("0/10000000", reads[251]) << "the fresh pass starts at the beginning";
  // Progress: the resume pass at 15 s is at 37%, it ends at 50%, the fresh pass ends at 100%.
  const std::vector<SInt64> counts = mCore.mProgress->StepCounts();
  SInt64 percent = 0;
  // Entry 0 is the set-up step, so entries up to 125 cover 125 resumed frames and reach 10 s + 5 s
  // = 15 s. That is 75% of 20 s, and 75% of the pass's half of the bar is 37.5, counted as 37.
  for (size_t i = 0; i <= 125 && i < counts.size(); ++i) percent += counts[i];
  EXPECT_EQ(37, percent);
  EXPECT_EQ(100, Percent());

  const auto tracks = QT::ReadCache(Cache("clip"));
  for (const char* uid : {kAnalyzer, kVideo2}) {
    SCOPED_TRACE(uid);
    EXPECT_EQ(500u, tracks.at(uid).samples.size());
    EXPECT_EQ(500, tracks.at(uid).nextNum);
    EXPECT_EQ(25, tracks.at(uid).nextDenom);
  }
}

// Two resumed analyzers share one pass, which has to begin at the earlier of their next times, so
// the one further on meets frames again that it has already stored.
TEST_F(TaskIngestTest, TwoResumedAnalyzersStartAtTheEarlierNextTime) {
  mScript->frames = 250;  // 10 s
  ASSERT_EQ(kQorError_Aborted, Ingest("a", {kAnalyzer}, 101));  // 4 s
  ASSERT_EQ(kQorError_Aborted, Ingest("b", {kVideo2}, 201));    // 8 s
  // One cache holding both tracks: the later next time in a second file merged by hand.
  DataCacheEx cache;
  ASSERT_TRUE(cache.Open(UTF8String(Cache("both")), true));
  for (const auto& [name, uid] : {std::make_pair("a", kAnalyzer), std::make_pair("b", kVideo2)}) {
    const auto tracks = QT::ReadCache(Cache(name));
    for (const QT::CacheSample& sample : tracks.at(uid).samples) {
      // Samples are copied with their stored fractions, so the merged cache holds the same times
      // as the two it comes from.
      ASSERT_TRUE(cache.AddSampleData(uid, AvTime(sample.num, sample.denom),
                                      static_cast<SInt32>(sample.payload.size()),
                                      sample.payload.data()));
    }
    ASSERT_TRUE(cache.SetProcessNext(uid, AvTime(tracks.at(uid).nextNum,
                                                 tracks.at(uid).nextDenom)));
  }
  ASSERT_TRUE(cache.Commit());
  ASSERT_EQ(0, Ingest("both", {kAnalyzer, kVideo2}));
  const std::vector<std::string> reads = VideoReads();
  // The probes are at 100/25 and 200/25; the pass then reads frames 100 to 249, which is 150 reads
  // for both analyzers together.
  ASSERT_EQ(2u + 150u, reads.size()) << "a probe at each next time, then every frame from 4 s "
                                         "to the end, once";
  EXPECT_EQ("100/25", reads[0]);
  EXPECT_EQ("200/25", reads[1]);
  EXPECT_EQ("100/25", reads[2]);
  const auto tracks = QT::ReadCache(Cache("both"));
  for (const char* uid : {kAnalyzer, kVideo2}) {
    SCOPED_TRACE(uid);
    // kVideo2 already had 200 samples and the pass goes over frames 100 to 199 again, yet it must
    // end with 250 and not 350: frames before its own next time add nothing.
    EXPECT_EQ(250u, tracks.at(uid).samples.size());
    EXPECT_EQ(250, tracks.at(uid).nextNum);
  }
}

// Frame times must be carried as fractions over 30000. An hour of such frames would show up any
// rounding per frame, because the reads are compared as exact text.
TEST_F(TaskIngestTest, AnHourAt30000Over1001ResumesAtItsExactTimes) {
  mScript->frameRate = SFrac64(30000, 1001);
  mScript->frames = 107892;
  // 106094 * 1001 / 30000 is about 3540.003 s, and 59 minutes are 3540 s. Starting here leaves
  // 107892 - 106094 = 1798 frames to read and not the full hour.
  const SInt64 resumeFrame = 106094;  // just after 59 min
  {
    // The inner scope ends this cache object before the ingest opens the same file. The cache is
    // written by hand, with one sample and a next time, so that no long first ingest is needed.
    DataCacheEx cache;
    ASSERT_TRUE(cache.Open(UTF8String(Cache("hour")), true));
    const UInt8 byte = 1;
    ASSERT_TRUE(cache.AddSampleData(kAnalyzer, AvTime(0.0), 1, &byte));
    ASSERT_TRUE(cache.SetProcessNext(kAnalyzer, AvTime(resumeFrame * 1001, 30000)));
    ASSERT_TRUE(cache.Commit());
  }
  ASSERT_EQ(0, Ingest("hour", {kAnalyzer}));
  const std::vector<std::string> reads = VideoReads();
  ASSERT_EQ(static_cast<size_t>(1 + 107892 - resumeFrame), reads.size()) << "a probe, then "
                                                                             "the frames";
  EXPECT_EQ(std::to_string(resumeFrame * 1001) + "/30000", reads[0]);
  EXPECT_EQ(std::to_string(resumeFrame * 1001) + "/30000", reads[1]);
  EXPECT_EQ(std::to_string(107891LL * 1001) + "/30000", reads.back());
  const auto tracks = QT::ReadCache(Cache("hour"));
  // The end of the last frame, 107892 * 1001 = 107999892 over 30000, with the denominator
  // unchanged after the whole pass.
  EXPECT_EQ(107892LL * 1001, tracks.at(kAnalyzer).nextNum);
  EXPECT_EQ(30000, tracks.at(kAnalyzer).nextDenom);
  EXPECT_FALSE(mLog.Contains("ASSERT FAILED"));
}

TEST_F(TaskIngestTest, AHostsMediaTableAt30000Over1001GivesExactFrameTimes) {
  // A script of its own, apart from mScript, so that the two read logs tell whether the host's
  // table or the installed reader was used.
  auto script = std::make_shared<QT::TimedMediaScript>();
  script->frameRate = SFrac64(30000, 1001);
  script->frames = 90;
  QT::TimedHostMedia host(script);
  mCore.mHostMedia = &host.table;
  ASSERT_EQ(0, mCore.Ingest(mCore.Asset("host.mav"), {kAnalyzer}));
  // The table belongs to the local host object, which is gone when the test ends while mCore lives
  // on, so the pointer is taken back here.
  mCore.mHostMedia = nullptr;
  EXPECT_TRUE(mScript->reads.empty()) << "the host's table wins over a reader";
  ASSERT_EQ(90u, script->reads.size());
  EXPECT_EQ("V 1001/30000", script->reads[1]);
  const auto tracks = QT::ReadCache(Cache("host"));
  const QT::CacheTrack& track = tracks.at(kAnalyzer);
  ASSERT_EQ(90u, track.samples.size());
  for (size_t k = 0; k < track.samples.size(); ++k) {
    const TestPluginFrameOutput frame = QT::FrameOf(track.samples[k]);
    // The time handed to the analyzer is exact; the stored one is seconds.
    if (k > 0) {
      // Frame 0 is left out because a fresh pass begins at 0/10000000; the denominator is 30000
      // from the second frame on.
      EXPECT_EQ(static_cast<int64_t>(k * 1001), frame.timeNum) << k;
      EXPECT_EQ(30000, frame.timeDenom) << k;
    }
    EXPECT_NEAR(k * 1001 / 30000.0, track.samples[k].Seconds(), 1e-6);
  }
  EXPECT_EQ(90 * 1001, track.nextNum);
  EXPECT_EQ(30000, track.nextDenom);
}

// A finished cache is recognised by a single read at its next time: the media has no frame at
// 50/25, so the analyzer is complete and no pass starts.
TEST_F(TaskIngestTest, OneProbeReadFindsEveryAnalyzerComplete) {
  ASSERT_EQ(0, Ingest("clip", {kAnalyzer}));
  const std::string before = mCore.mFiles.ReadFile("clip.bmf");
  // Forgets the first ingest's calls, so that the check for no ProcessFrame below speaks of the
  // second ingest alone.
  mCore.mLibrary.ResetCallLog();
  ASSERT_EQ(0, Ingest("clip", {kAnalyzer}));
  EXPECT_EQ(std::vector<std::string>{"50/25"}, VideoReads()) << "one read at the next time";
  // The file's bytes are compared, so even rewriting equal content in another layout would be
  // noticed.
  EXPECT_EQ(before, mCore.mFiles.ReadFile("clip.bmf"));
  EXPECT_TRUE(mCore.CallsStartingWith("ProcessFrame").empty());
  EXPECT_EQ(100, Percent());

  mScript->frames = 0;
  ASSERT_EQ(0, Ingest("empty", {kAnalyzer})) << "an asset of 0 s ends at the first step";
  EXPECT_TRUE(VideoReads().empty());
}

TEST_F(TaskIngestTest, ReadAndAdvanceFaultsEndTheIngestWhereTheyHappen) {
  // What an ingest must leave behind when the media misbehaves: the answer, how many frames were
  // stored and where the next ingest would go on.
  struct Case {
    const char* name;
    std::function<void(QT::TimedMediaScript&)> setUp;
    QorError expected;
    size_t storedFrames;
    SInt64 nextFrame;  // -1: no next time
  };
  // A failing read of frame 5 leaves frames 0 to 4 stored and 5/25 as the next time, and the
  // reader's code is answered unchanged. A bad duration is noticed after the frame was read: that
  // frame is stored, but with no way to advance there is no next time to record.
  const std::vector<Case> cases = {
      {"read answers 13", [](QT::TimedMediaScript& s) { s.failAtFrame = 5, s.failCode = 13; },
       13, 5, 5},
      {"read answers 8", [](QT::TimedMediaScript& s) { s.failAtFrame = 5, s.failCode = 8; }, 8,
       5, 5},
      {"read answers 19", [](QT::TimedMediaScript& s) { s.failAtFrame = 5, s.failCode = 19; },
       19, 5, 5},
      {"duration 0 before the end",
       [](QT::TimedMediaScript& s) {
         s.forceDuration = true;
         s.forcedDuration = SFrac64(0, 25);
         // The media is given a length of 2 s, so a frame at time 0 that does not advance is
         // clearly before the end and cannot pass for a finished ingest.
         s.reportVideoDuration = true;
         s.videoDuration = AvTime(2.0);
       },
       kQorError_Failure, 1, -1},
      {"duration -1/-1",
       [](QT::TimedMediaScript& s) {
         s.forceDuration = true;
         s.forcedDuration = SFrac64();
         s.reportVideoDuration = true;
         s.videoDuration = AvTime(2.0);
       },
       kQorError_Failure, 1, -1},
      {"negative duration",
       [](QT::TimedMediaScript& s) {
         s.forceDuration = true;
         s.forcedDuration = SFrac64(-1, 25);
         s.reportVideoDuration = true;
         s.videoDuration = AvTime(2.0);
       },
       kQorError_Failure, 1, -1},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *mScript = QT::TimedMediaScript();
    // The script object was overwritten in place, not replaced, so the installer's shared pointer
    // still leads to it; the case's faults are set on top of those defaults.
    c.setUp(*mScript);
    // Each case gets its own name and with it an empty cache, as a next time left by an earlier
    // case would turn the ingest into a resume.
    const std::string name = "fault" + std::to_string(index++);
    EXPECT_EQ(c.expected, Ingest(name, {kAnalyzer}));
    const auto tracks = QT::ReadCache(Cache(name));
    ASSERT_EQ(1u, tracks.count(kAnalyzer));
    EXPECT_EQ(c.storedFrames, tracks.at(kAnalyzer).samples.size());
    if (c.nextFrame >= 0) {
      EXPECT_EQ(c.nextFrame, tracks.at(kAnalyzer).nextNum);
      EXPECT_EQ(25, tracks.at(kAnalyzer).nextDenom);
    } else {
      EXPECT_FALSE(tracks.at(kAnalyzer).hasNext);
    }
  }
}

TEST_F(TaskIngestTest, ARefusedSampleFailsTheStepAndKeepsItsFrameToDo) {
  // Frames of 100 ns: the data cache takes two samples of a track that close for one time and
  // refuses the second frame's.
  mScript->durations.assign(50, SFrac64(1, 10000000));
  // 50 frames of 1/10000000 s make 50/10000000 s, and the reported duration matches, so the
  // refused sample is the one thing that goes wrong.
  mScript->reportVideoDuration = true;
  mScript->videoDuration = AvTime(50, 10000000);
  EXPECT_EQ(kQorError_Failure, Ingest("refused", {kAnalyzer, kVideo2}));
  EXPECT_TRUE(mLog.Contains("could not add sample to datacache"));
  // The first frame's step is recorded, the failing step's is not: the next ingest does the
  // second frame again.
  const auto tracks = QT::ReadCache(Cache("refused"));
  for (const char* uid : {kAnalyzer, kVideo2}) {
    SCOPED_TRACE(uid);
    // Both analyzers are checked because the failing step counts for neither: each keeps one
    // sample and the next time 1/10000000, the start of the second frame.
    EXPECT_EQ(1u, tracks.at(uid).samples.size());
    EXPECT_EQ(1, tracks.at(uid).nextNum);
    EXPECT_EQ(10000000, tracks.at(uid).nextDenom);
  }
}

// When the frame duration changes its denominator, the sum moves to the least common one, without
// rounding and without reducing: 5/25 is 30/150, and adding 1/30, or 5/150, gives 35/150.
TEST_F(TaskIngestTest, DurationsOfAnotherDenominatorAddUpExactly) {
  mScript->frames = 10;
  mScript->durations = {SFrac64(1, 25), SFrac64(1, 25), SFrac64(1, 25), SFrac64(1, 25),
                        SFrac64(1, 25), SFrac64(1, 30), SFrac64(1, 30), SFrac64(1, 30),
                        SFrac64(1, 30), SFrac64(1, 30)};
  ASSERT_EQ(0, Ingest("mixed", {kAnalyzer})) << ::testing::PrintToString(mLog.Texts());
  const std::vector<std::string> reads = VideoReads();
  ASSERT_EQ(10u, reads.size());
  EXPECT_EQ("5/25", reads[5]);
  EXPECT_EQ("35/150", reads[6]) << "1/5 + 1/30";
  const auto tracks = QT::ReadCache(Cache("mixed"));
  EXPECT_EQ(10u, tracks.at(kAnalyzer).samples.size());
  EXPECT_EQ(55, tracks.at(kAnalyzer).nextNum);  // 1/5 + 5/30 = 55/150
  EXPECT_EQ(150, tracks.at(kAnalyzer).nextDenom);
  EXPECT_FALSE(mLog.Contains("ASSERT FAILED"));
}

// The default script has no audio track, so the audio analyzer is complete at once: success,
// without a read.
TEST_F(TaskIngestTest, AudioAnalyzersOverMediaWithoutAudioAreComplete) {
  ASSERT_EQ(0, Ingest("silent", {kAudio}));
  EXPECT_TRUE(mScript->reads.empty());
  EXPECT_TRUE(mCore.CallsStartingWith("ProcessFrame").empty());
}

TEST_F(TaskIngestTest, AudioChunksAreHandedOverUntilTheAudioEnds) {
  mScript->hasVideo = false;
  mScript->hasAudio = true;
  mScript->channels = 1;
  mScript->sampleRate = 44100;
  mScript->sampleSize = 2;
  // One second of 16-bit mono at 44100 Hz is 88200 bytes, so 198450 bytes make two full chunks of
  // 1 s and a last one of 22050 bytes.
  mScript->audioBytes = 88200 * 9 / 4;  // 2.25 s
  mScript->chunkBytes = 88200;
  ASSERT_EQ(0, Ingest("speech", {kAudio}));
  EXPECT_EQ((std::vector<std::string>{"A 0/88200", "A 88200/88200", "A 176400/88200"}),
            mScript->reads)
      << "the third chunk ends the pass: 16 is never asked for";
  // With nothing to resume, the fresh pass fills the second half of the bar. One second of 2.25 is
  // 44%, giving 50 + 22 = 72; two seconds are 88%, giving 94; the end gives 100. The increments
  // are thus 72, 22 and 6.
  EXPECT_EQ((std::vector<SInt64>{0, 72, 22, 6}), mCore.mProgress->StepCounts());
  const auto tracks = QT::ReadCache(Cache("speech"));
  EXPECT_EQ(3u, tracks.at(kAudio).samples.size());
  EXPECT_EQ(198450, tracks.at(kAudio).nextNum);
  EXPECT_EQ(88200, tracks.at(kAudio).nextDenom);

  // A video analyzer over the same media reads nothing and ends at once.
  ASSERT_EQ(0, Ingest("speech2", {kAnalyzer}));
  EXPECT_TRUE(VideoReads().empty());
  // The subscript works on the returned map and makes an empty track if there is none, so the
  // check holds whether or not the cache has a track for this analyzer.
  EXPECT_TRUE(QT::ReadCache(Cache("speech2"))[kAnalyzer].samples.empty());
}

// ---- Windows survive a resume --------------------------------------------------------------

struct ResumeCase {
  const char* name;
  bool audio;
  std::vector<std::string> uids;
};

// A window that was half filled when the ingest was cancelled must be rebuilt by the resume;
// otherwise samples near the cut would be missing or would have seen other frames than in one run.
TEST_F(TaskIngestTest, ACancelledAndResumedIngestEqualsAnUninterruptedOne) {
  const std::vector<ResumeCase> cases = {
      {"(1,1) beside (0,0)", false, {kAnalyzer, kVideo2}},
      {"(0,3) audio only", true, {kAudio}},
  };
  // These replace the (0,0) windows of the constructor. kVideo2 keeps (0,0), so in the first case
  // one analyzer can store a frame at once while the other still waits for the next frame.
  Window(kAnalyzer, 1, 1);
  Window(kAudio, 0, 3);
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    *mScript = QT::TimedMediaScript();
    if (c.audio) {
      mScript->hasVideo = false;
      mScript->hasAudio = true;
      mScript->audioBytes = 16000 * 3;
      mScript->chunkBytes = 1600;  // 30 chunks of 0.1 s
    }
    const std::string whole = std::string(c.audio ? "audio" : "video") + "-whole";
    ASSERT_EQ(0, Ingest(whole, c.uids));
    const auto expected = QT::ReadCache(Cache(whole));
    // 1 cancels right after the set-up, before any frame; 2 after one frame, when neither window
    // is complete; 7 after six, with windows under way.
    for (int cancelAt : {1, 2, 7}) {
      SCOPED_TRACE(cancelAt);
      // The cancel step is part of the name, so each round starts from an empty cache and not from
      // the finished one of the round before.
      const std::string name =
          std::string(c.audio ? "audio" : "video") + "-cancel" + std::to_string(cancelAt);
      ASSERT_EQ(kQorError_Aborted, Ingest(name, c.uids, cancelAt));
      ASSERT_EQ(0, Ingest(name, c.uids));
      QT::ExpectSameTracks(expected, QT::ReadCache(Cache(name)), c.uids);
    }
  }
}

// ---- Finalising -----------------------------------------------------------------------------

TEST_F(TaskIngestTest, EachInstanceIsFinalisedOnceHoweverTheIngestEnds) {
  const std::vector<std::string> both = {kAnalyzer, kVideo2};
  auto finalised = [this] { return mCore.CallsStartingWith("FinalizeIngest"); };
  // Instances are made, and finalised, in the order of their UIDs (shorter first).
  const std::vector<std::string> pair = {"FinalizeIngest test.video2", "FinalizeIngest"};

  mCore.mLibrary.ResetCallLog();
  ASSERT_EQ(kQorError_Aborted, Ingest("cancel", both, 10));
  EXPECT_EQ(pair, finalised()) << "after a cancel";

  mCore.mLibrary.ResetCallLog();
  TestPluginUidConfig failing = QT::WindowConfig(0, 0);
  // One analyzer refuses to start, yet its instance is finalised as well as the other's, once
  // each.
  failing.initializeCode = kQorError_PluginNotAvailable;
  mCore.mLibrary.SetUidConfig(kVideo2, &failing);
  ASSERT_EQ(kQorError_PluginNotAvailable, Ingest("fails", both));
  EXPECT_EQ(pair, finalised()) << "after a 14 from an analyzer's start";
  Window(kVideo2, 0, 0);

  mCore.mLibrary.ResetCallLog();
  // Drops the fixture's own progress recorder; this part installs one that throws and calls the
  // manager directly.
  mCore.mProgress.reset();
  {
    QT::RecordingProgress progress;
    progress.ThrowAtStep(5);
    IProgressStatusSuite* table = progress.Suite();
    PropertyList options;
    // The option carries the pointer itself as bytes, which is why the address of the local
    // pointer and the size of a pointer are passed, not the table's contents.
    options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
    mCore.mConnector->SetHostCallbacks(nullptr, &options);
    PropertyList response;
    EXPECT_ANY_THROW(mCore.mManager->HandleRequest(
        mCore.mConnector, mCore.Request(mCore.Asset("throws.mav"), both), response));
  }
  EXPECT_EQ(pair, finalised()) << "after a throwing progress table";

  mCore.mLibrary.ResetCallLog();
  // Leaves kAnalyzer with a next time and kVideo2 without one, so the ingest of both that follows
  // needs a resume pass and a fresh pass.
  ASSERT_EQ(kQorError_Aborted, Ingest("split", {kAnalyzer}, 10));
  mCore.mLibrary.ResetCallLog();
  ASSERT_EQ(0, Ingest("split", both));
  const std::vector<std::string> log = mCore.mLibrary.CallLog();
  std::vector<std::string> order;
  for (const std::string& line : log) {
    // Keeps the start and finalise calls in their order and leaves the rest out. Searching
    // backwards from position 0 can match at the start of the line alone, so this is a prefix
    // test.
    if (line.rfind("FinalizeIngest", 0) == 0 || line.rfind("InitializeForIngest", 0) == 0) {
      order.push_back(line);
    }
  }
  // Each pass makes its own instances, and the end of a pass finalises every one of them.
  EXPECT_EQ((std::vector<std::string>{"InitializeForIngest 1 1 test.analyzer=null",
                                      "FinalizeIngest test.video2", "FinalizeIngest",
                                      "InitializeForIngest 1 1 test.video2=null",
                                      "FinalizeIngest test.video2", "FinalizeIngest"}),
            order)
      << "the resume pass's instances first, then the fresh pass's";
}

// ---- Real .wav and .mav files ---------------------------------------------------------------

// The library's own readers over files written by the builders.
class TaskIngestFileTest : public ::testing::Test {
 protected:
  TaskIngestFileTest() {
    InstallMediaAccess();
    const TestPluginUidConfig still = QT::WindowConfig(0, 0);
    mCore.mLibrary.SetUidConfig(kAnalyzer, &still);
    mCore.mLibrary.SetUidConfig(kVideo2, &still);
    mCore.mLibrary.SetUidConfig(kAudio, &still);
  }
  // The factory is set for the whole process, so it is cleared here, or later tests would go on
  // reading through the one installed by this fixture.
  ~TaskIngestFileTest() override { SetTemporalMediaReaderFactory(nullptr); }

  // The .wav's path; its cache is <name>.bmf beside it.
  std::string Wave(const std::string& inName, double inSeconds) {
    return mCore.mFiles.WriteFile(inName + ".wav",
                                  QT::BuildWave(QT::Pcm16Layout(1, 44100, inSeconds)));
  }
  // Raw frames of 0.04 s each, which is 25 per second, so 50 frames last 2 s.
  std::string Mav(const std::string& inName, int inFrames) {
    return mCore.mFiles.WriteFile(
        inName + ".mav",
        QT::MavFileBuilder().Frames(QT::MavFrameKind::kRaw, inFrames, 0.04).Bytes());
  }
  std::map<std::string, QT::CacheTrack> Tracks(const std::string& inName) const {
    return QT::ReadCache(mCore.Asset(inName + ".bmf"));
  }
  // The sample frame index the first audio bytes a sample was handed encode (16-bit mono).
  static uint64_t FirstAudioFrame(const QT::CacheSample& inSample) {
    // The index is recovered from two bytes, so it wraps at 65536, and expected values beyond that
    // have to be reduced the same way.
    return QT::WaveFrameIndex(QT::FrameOf(inSample).firstAudio, 2);
  }

  QT::LogCapture mLog;
  QT::IngestFixture mCore;
};

TEST_F(TaskIngestFileTest, AWaveFileIsIngestedInChunksOfOneSecond) {
  const std::string asset = Wave("speech", 2.25);
  ASSERT_EQ(0, mCore.Ingest(asset, {kAudio}));
  EXPECT_EQ((std::vector<SInt64>{0, 72, 22, 6}), mCore.mProgress->StepCounts());
  const auto tracks = Tracks("speech");
  const QT::CacheTrack& track = tracks.at(kAudio);
  ASSERT_EQ(3u, track.samples.size());
  const std::vector<SInt32> bytes = {88200, 88200, 22050};
  // The third chunk starts at sample frame 88200, which two bytes hold as 88200 - 65536 = 22664.
  const std::vector<uint64_t> firstFrames = {0, 44100, 88200 & 0xFFFF};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TestPluginFrameOutput frame = QT::FrameOf(track.samples[i]);
    EXPECT_EQ(bytes[i], frame.audioBytes);
    // Compared as times and not as numerator and denominator, because the fraction the reader uses
    // for a whole second does not matter here.
    EXPECT_EQ(AvTime(static_cast<Float64>(i)), AvTime(SFrac64(frame.audioTimeNum,
                                                              frame.audioTimeDenom)));
    EXPECT_EQ(firstFrames[i], FirstAudioFrame(track.samples[i]));
  }
  ASSERT_TRUE(track.hasNext);
  EXPECT_EQ(AvTime(2.25), AvTime(SFrac64(track.nextNum, track.nextDenom)));

  // A video analyzer over the same file reads nothing and ends at once.
  const std::string video = Wave("speech2", 2.25);
  mCore.mLibrary.ResetCallLog();
  ASSERT_EQ(0, mCore.Ingest(video, {kAnalyzer}));
  EXPECT_TRUE(Tracks("speech2")[kAnalyzer].samples.empty());
  EXPECT_TRUE(mCore.CallsStartingWith("ProcessFrame").empty());
}

TEST_F(TaskIngestFileTest, AResumedWaveIngestReadsFromItsNextTime) {
  const std::string whole = Wave("whole", 3.0);
  ASSERT_EQ(0, mCore.Ingest(whole, {kAudio}));
  const auto expected = Tracks("whole");
  ASSERT_EQ(3u, expected.at(kAudio).samples.size());

  const std::string asset = Wave("resumed", 3.0);
  // Cancelled after the first chunk: "ProcessNext" at 1 s.
  ASSERT_EQ(kQorError_Aborted, mCore.Ingest(asset, {kAudio}, 2));
  auto tracks = Tracks("resumed");
  ASSERT_EQ(1u, tracks.at(kAudio).samples.size());
  ASSERT_EQ(AvTime(1.0), AvTime(SFrac64(tracks.at(kAudio).nextNum, tracks.at(kAudio).nextDenom)));
  // Cleared between the two runs, so the two ProcessFrame calls counted later are the chunks at 1
  // s and 2 s, and the first chunk is shown not to be handed over again.
  mCore.mLibrary.ResetCallLog();
  ASSERT_EQ(0, mCore.Ingest(asset, {kAudio}));
  tracks = Tracks("resumed");
  ASSERT_EQ(3u, tracks.at(kAudio).samples.size());
  // The first chunk of the resume holds the bytes from 1 s, not from the file's start.
  EXPECT_EQ(44100u, FirstAudioFrame(tracks.at(kAudio).samples[1]));
  EXPECT_EQ(2u, mCore.CallsStartingWith("ProcessFrame").size());
  QT::ExpectSameTracks(expected, tracks, {kAudio});
}

TEST_F(TaskIngestFileTest, AMavIngestCancelledAndResumedEqualsAnUninterruptedOne) {
  const TestPluginUidConfig window = QT::WindowConfig(1, 1);
  mCore.mLibrary.SetUidConfig(kAnalyzer, &window);
  const std::vector<std::string> uids = {kAnalyzer, kVideo2};
  ASSERT_EQ(0, mCore.Ingest(Mav("whole", 50), uids));
  const auto expected = Tracks("whole");
  const QT::CacheTrack& plain = expected.at(kVideo2);
  ASSERT_EQ(50u, plain.samples.size());
  for (size_t k = 0; k < plain.samples.size(); ++k) {
    const TestPluginFrameOutput frame = QT::FrameOf(plain.samples[k]);
    // The builder's raw frames carry their index in the first pixel, as the reader double's do, so
    // frame k is recognised by its content as well as by its time.
    EXPECT_EQ(k, frame.firstPixel[0]) << k;
    EXPECT_EQ(AvTime(0.04 * static_cast<Float64>(k)).GetFloat64(),
              AvTime(SFrac64(frame.timeNum, frame.timeDenom)).GetFloat64())
        << k;
  }
  // The window names frames 1 to 48, each seeing the frame after it first.
  const QT::CacheTrack& windowed = expected.at(kAnalyzer);
  // Frame 0 has nothing before it and frame 49 nothing after it, so a window of (1,1) over 50
  // frames leaves 48 samples.
  ASSERT_EQ(48u, windowed.samples.size());
  for (size_t i = 0; i < windowed.samples.size(); ++i) {
    const TestPluginFrameOutput frame = QT::FrameOf(windowed.samples[i]);
    EXPECT_EQ(3, frame.frameCount) << i;
    // Sample i belongs to frame i + 1 and its window runs from the later frame to the earlier: the
    // first sample sees frames 2, 1 and 0, so entry 0 is i + 2 and entry 2 is i.
    EXPECT_EQ(i + 2, frame.firstPixel[0]) << i;
    EXPECT_EQ(i, frame.firstPixel[2]) << i;
  }
  // These stop the ingest after 1, 6 and 29 frames. The first cut comes before the (1,1) window
  // has been filled once, the others while it is moving along.
  for (int cancelAt : {2, 7, 30}) {
    SCOPED_TRACE(cancelAt);
    const std::string name = "cancel" + std::to_string(cancelAt);
    const std::string asset = Mav(name, 50);
    ASSERT_EQ(kQorError_Aborted, mCore.Ingest(asset, uids, cancelAt));
    ASSERT_EQ(0, mCore.Ingest(asset, uids));
    QT::ExpectSameTracks(expected, Tracks(name), uids);
  }
}

}  // namespace
}  // namespace QOR
