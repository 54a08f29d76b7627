// Crash safety of the ingest: a .mav with a windowed and a plain analyzer, a .wav and a folder of
// images, each first ingested up to a cancel half-way. A forked child then resumes the ingest with
// parameters for an analyzer it does not run (so the parameter reconciliation commits before the
// passes) and is killed by SIGKILL at a progress step, at each commit step of both commits and
// before a spread of file operations. Each time the cache, opened as the next ingest opens it,
// holds exactly what the last finished commit left, and the next ingest ends with an uninterrupted
// ingest's samples, "ProcessNext" included.
//
// Jobs with parameters (a first ingest, an ingest whose parameters changed, a push-model ingest)
// are killed before every one of their file operations in turn; the next run of the same job
// answers 0 and leaves what an uninterrupted run leaves.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DataCacheEx.h"
#include "FileFaultInjector.h"
#include "ImageFileBuilder.h"
#include "IngestTestSupport.h"
#include "LogCapture.h"
#include "MavFileBuilder.h"
#include "MediaAccess.h"
#include "PushModelIngestTask.h"
#include "TaskUtilities.h"
#include "WaveFileBuilder.h"

namespace QOR {
namespace {

namespace QT = QOR::Test;

using Tracks = std::map<std::string, QT::CacheTrack>;

enum class AssetKind { kMav, kWave, kImages };

struct AssetCase {
  const char* name;
  AssetKind kind;
  std::vector<std::string> uids;
  int cancelAtStep;  // about half-way
  // A .mav's frame rate (nom / denom, frame times in 10^-7 s), a .wav's channels.
  int64_t nom = 25;
  int64_t denom = 1;
  uint16_t channels = 1;
  // The frame window of one analyzer, when it differs from the fixture's.
  const char* windowedUid = nullptr;
  SInt32 behind = 0;
  SInt32 ahead = 0;
};

// Where the child dies: the k-th progress step, a step of the n-th commit, or before the k-th
// counted file operation (0 / -1: not there).
struct KillAt {
  int progressStep = 0;
  int commit = 0;
  SInt32 commitStep = -1;
  UInt64 operation = 0;
  int commitsSeen = 0;
  std::string Text() const {
    if (progressStep > 0) return "progress step " + std::to_string(progressStep);
    if (commit > 0) {
      return "commit " + std::to_string(commit) + " step " + std::to_string(commitStep);
    }
    return "file operation " + std::to_string(operation);
  }
};

void KillBeforeOperation(FileOperation, UInt64 inIndex, const char*, void* inContext) {
  if (inIndex == static_cast<KillAt*>(inContext)->operation) std::raise(SIGKILL);
}

// Every commit step a run goes through, as (commit from 1, step).
void RecordCommitStep(DataCacheCommitStep inStep, void* inContext) {
  auto& seen = *static_cast<std::vector<std::pair<int, SInt32>>*>(inContext);
  const int commit = (seen.empty() ? 0 : seen.back().first) +
                     (inStep == DataCacheCommitStep::kBegin ? 1 : 0);
  seen.emplace_back(commit, static_cast<SInt32>(inStep));
}

void KillAtCommitStep(DataCacheCommitStep inStep, void* inContext) {
  KillAt& kill = *static_cast<KillAt*>(inContext);
  if (inStep == DataCacheCommitStep::kBegin) ++kill.commitsSeen;
  if (kill.commitsSeen == kill.commit && static_cast<SInt32>(inStep) == kill.commitStep) {
    std::raise(SIGKILL);
  }
}

// The analyzers' tracks alone (the parameters track left out).
Tracks AnalyzerTracks(Tracks inTracks) {
  inTracks.erase(kRawAnalyzerParametersTrack);
  return inTracks;
}

// A job that runs with parameters, killed at each of its file operations.
enum class JobKind {
  kFirstIngest,       // an ingest with parameters into no cache
  kChangedIngest,     // an ingest whose parameters differ from those of the finished one before it
  kPushWithParameters,  // a push-model ingest with parameters, over an earlier one's cache
};
struct JobCase {
  const char* name;
  JobKind kind;
};

class IngestCrashTest : public ::testing::Test {
 protected:
  IngestCrashTest() {
    InstallMediaAccess();
    const TestPluginUidConfig plain = QT::WindowConfig(0, 0);
    const TestPluginUidConfig windowed = QT::WindowConfig(1, 1);
    mCore.mLibrary.SetUidConfig(TESTPLUGIN_UID_ANALYZER, &windowed);
    for (const char* uid : {TESTPLUGIN_UID_VIDEO2, TESTPLUGIN_UID_AUDIO, TESTPLUGIN_UID_STILL}) {
      mCore.mLibrary.SetUidConfig(uid, &plain);
    }
  }
  ~IngestCrashTest() override { SetTemporalMediaReaderFactory(nullptr); }

  // The asset, written afresh into an emptied folder that is the same for every run (the
  // samples and the media record name the asset's path); outCache gets its default cache path.
  std::string MakeAsset(const AssetCase& inCase, std::string& outCache) {
    const std::string inFolder = "asset";
    std::filesystem::remove_all(mCore.mFiles / inFolder);
    const std::string folder = mCore.mFiles.MakeFolder(inFolder);
    switch (inCase.kind) {
      case AssetKind::kMav: {
        outCache = folder + "/clip.bmf";
        QT::MavInfo info;
        const double duration = static_cast<double>(inCase.denom) / inCase.nom;
        info.frameDuration = duration;
        info.assetEndTime = 50 * duration;
        info.frameRate = QT::MavFrameRate::kRational;
        info.nom = inCase.nom;
        info.denom = inCase.denom;
        return mCore.mFiles.WriteFile(
            inFolder + "/clip.mav",
            QT::MavFileBuilder(info).Frames(QT::MavFrameKind::kRaw, 50, duration).Bytes());
      }
      case AssetKind::kWave:
        outCache = folder + "/speech.bmf";
        return mCore.mFiles.WriteFile(inFolder + "/speech.wav",
                                      QT::BuildWave(QT::Pcm16Layout(inCase.channels, 8000, 6.0)));
      case AssetKind::kImages: {
        const std::string images = mCore.mFiles.MakeFolder(inFolder + "/images");
        for (int i = 0; i < 6; ++i) {
          QT::BmpLayout layout;
          layout.width = 4 + i;
          layout.height = 3;
          EXPECT_TRUE(QT::WriteBytesToFile(images + "/image" + std::to_string(i) + ".bmp",
                                           QT::BuildBmp(layout)));
        }
        outCache = images + ".bmf";
        return images;
      }
    }
    return std::string();
  }

  // The ingest request; with parameters for an analyzer that is not run.
  PropertyList Request(const std::string& inAsset, const AssetCase& inCase,
                       bool inWithParameters) const {
    PropertyList request = mCore.Request(inAsset, inCase.uids);
    if (inWithParameters) {
      request.BeginNodeNamed(kRawAnalyzerParametersKey);
      request.BeginNodeNamed("test.not.run");
      request.AddInt32Named("Level", 3);
      request.EndNode();
      request.EndNode();
    }
    return request;
  }

  // The cache as the next ingest finds it: opened (which recovers an interrupted commit), then
  // read track by track.
  static Tracks Found(const std::string& inCache) {
    {
      DataCacheEx cache;
      if (cache.Open(UTF8String(inCache), false)) cache.CloseReadOnly();
    }
    return QT::ReadCache(inCache);
  }

  // Resumes the ingest in a child killed as told; answers whether it died.
  bool ResumeInChild(const std::string& inAsset, const AssetCase& inCase, KillAt inKill) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      mCore.mKillAtStep = inKill.progressStep;
      DataCacheEx::SetCommitStepHook(&KillAtCommitStep, &inKill);
      FileFault fault;
      fault.failAt = 0;
      fault.hook = &KillBeforeOperation;
      fault.hookContext = &inKill;
      FileFaultInjector::Arm(fault);
      const QorError answer = mCore.Send(Request(inAsset, inCase, true));
      FileFaultInjector::Disarm();
      DataCacheEx::SetCommitStepHook(nullptr, nullptr);
      ::_exit(answer == kQorError_NoError ? 0 : 2);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return false;
  }

  void RunCase(const AssetCase& inCase) {
    if (inCase.windowedUid != nullptr) {
      const TestPluginUidConfig window = QT::WindowConfig(inCase.behind, inCase.ahead);
      mCore.mLibrary.SetUidConfig(inCase.windowedUid, &window);
    }
    // The uninterrupted ingest, with the parameters.
    std::string cache;
    std::string asset = MakeAsset(inCase, cache);
    ASSERT_EQ(0, mCore.Send(Request(asset, inCase, true)));
    const Tracks whole = Found(cache);
    ASSERT_EQ(1u, whole.count(kRawAnalyzerParametersTrack));
    for (const std::string& uid : inCase.uids) ASSERT_FALSE(whole.at(uid).samples.empty()) << uid;

    // A resume that runs through: how many steps and file operations the child has to die in.
    asset = MakeAsset(inCase, cache);
    ASSERT_EQ(kQorError_Aborted, mCore.Send(Request(asset, inCase, false), inCase.cancelAtStep));
    const Tracks cancelled = Found(cache);
    ASSERT_NE(AnalyzerTracks(whole), AnalyzerTracks(cancelled)) << "the cancel left work to do";
    UInt64 operations = 0;
    std::vector<std::pair<int, SInt32>> commitSteps;
    {
      DataCacheEx::SetCommitStepHook(&RecordCommitStep, &commitSteps);
      FileFault counting;
      counting.failAt = 0;
      FileFaultInjector::Scope scope(counting);
      ASSERT_EQ(0, mCore.Send(Request(asset, inCase, true)));
      operations = FileFaultInjector::CountedOperations();
      DataCacheEx::SetCommitStepHook(nullptr, nullptr);
    }
    const int steps = static_cast<int>(mCore.mProgress->StepCounts().size());
    ASSERT_EQ(whole, Found(cache));
    ASSERT_GT(steps, 2);
    ASSERT_GT(operations, 20u);
    // The reconciliation's commit and the final one.
    ASSERT_FALSE(commitSteps.empty());
    ASSERT_EQ(2, commitSteps.back().first);

    std::vector<KillAt> kills;
    for (int k : {1, 2, steps / 2, steps}) {
      KillAt kill;
      kill.progressStep = k;
      kills.push_back(kill);
    }
    for (const auto& [commit, step] : commitSteps) {
      KillAt kill;
      kill.commit = commit;
      kill.commitStep = step;
      kills.push_back(kill);
    }
    const UInt64 stride = operations / 12 > 0 ? operations / 12 : 1;
    for (UInt64 operation = 1; operation <= operations; operation += stride) {
      KillAt kill;
      kill.operation = operation;
      kills.push_back(kill);
    }

    for (const KillAt& kill : kills) {
      SCOPED_TRACE(kill.Text());
      asset = MakeAsset(inCase, cache);
      ASSERT_EQ(kQorError_Aborted,
                mCore.Send(Request(asset, inCase, false), inCase.cancelAtStep));
      ASSERT_EQ(cancelled, Found(cache));
      EXPECT_TRUE(ResumeInChild(asset, inCase, kill));
      // The last finished commit: none, the parameters' reconciliation, or the final one.
      const Tracks found = Found(cache);
      const bool parametersOnly =
          AnalyzerTracks(found) == AnalyzerTracks(cancelled) &&
          found.count(kRawAnalyzerParametersTrack) == 1 &&
          found.at(kRawAnalyzerParametersTrack) == whole.at(kRawAnalyzerParametersTrack);
      EXPECT_TRUE(found == cancelled || parametersOnly || found == whole)
          << "the cache holds neither the cancelled ingest, nor it with the parameters, nor the "
             "finished ingest";
      ASSERT_EQ(0, mCore.Send(Request(asset, inCase, true)));
      const Tracks resumed = Found(cache);
      QT::ExpectSameTracks(whole, resumed, inCase.uids);
      EXPECT_TRUE(whole == resumed) << "every track, the parameters and media record included";
    }
  }

  // ---- Jobs killed at every file operation ----

  static PropertyList AnalyzerParameters(SInt32 inLevel) {
    PropertyList parameters;
    parameters.BeginNodeNamed(TESTPLUGIN_UID_VIDEO2);
    parameters.AddInt32Named("Level", inLevel);
    parameters.EndNode();
    return parameters;
  }
  QorError IngestWith(const std::string& inAsset, SInt32 inLevel) {
    PropertyList request = mCore.Request(inAsset, {TESTPLUGIN_UID_VIDEO2});
    request.AddNodeNamed(kRawAnalyzerParametersKey, AnalyzerParameters(inLevel));
    return mCore.Send(request);
  }
  // Ten pushed frames of 4 x 2 pixels at 25 per second, then the block's destruction.
  QorError PushWith(const std::string& inCache, SInt32 inLevel) {
    mCore.mManager->EnsurePluginsLoaded();
    PushIngestHandle block{};
    InstallPushModelIngestTask(
        &block, std::make_unique<PushModelIngestTask>(mCore.mManager->GetPluginManager()));
    PushMediaFormat format{};
    format.hasVideo = 1;
    format.videoDuration = {10, 25};
    format.videoWidth = 4;
    format.videoHeight = 2;
    format.frameRate = {25, 1};
    format.maxVideoBytes = 32;
    const PropertyList parameters = AnalyzerParameters(inLevel);
    const char* uid = TESTPLUGIN_UID_VIDEO2;
    QorError answer = block.Initialize(&block, &uid, 1, inCache.c_str(), &format,
                                       parameters.GetData(), parameters.GetSize());
    std::vector<UInt8> video(32, 7);
    for (SInt64 frame = 0; frame < 10 && answer == kQorError_NoError; ++frame) {
      const SFrac64 time(frame, 25);
      SInt32 videoSize = 32;
      SInt32 audioSize = 0;
      answer = block.PushFrame(&block, &time, video.data(), &videoSize, &time, nullptr, &audioSize);
    }
    const QorError destroyed = DestroyPushModelIngestTask(&block);
    return answer != kQorError_NoError ? answer : destroyed;
  }
  // A fresh asset and the cache as the job finds it; outCache gets the cache's path.
  std::string PrepareJob(const JobCase& inCase, std::string& outCache) {
    const AssetCase asset{"mav", AssetKind::kMav, {TESTPLUGIN_UID_VIDEO2}, 0};
    const std::string path = MakeAsset(asset, outCache);
    if (inCase.kind == JobKind::kChangedIngest) {
      EXPECT_EQ(0, IngestWith(path, 1));
    } else if (inCase.kind == JobKind::kPushWithParameters) {
      EXPECT_EQ(0, PushWith(outCache, 2));
    }
    return path;
  }
  QorError RunJob(const JobCase& inCase, const std::string& inAsset, const std::string& inCache) {
    return inCase.kind == JobKind::kPushWithParameters ? PushWith(inCache, 2)
                                                       : IngestWith(inAsset, 2);
  }

  void RunKilledAtEveryOperation(const JobCase& inCase) {
    std::string cache;
    std::string asset = PrepareJob(inCase, cache);
    UInt64 operations = 0;
    {
      FileFault counting;
      counting.failAt = 0;
      FileFaultInjector::Scope scope(counting);
      ASSERT_EQ(0, RunJob(inCase, asset, cache));
      operations = FileFaultInjector::CountedOperations();
    }
    const Tracks whole = Found(cache);
    ASSERT_EQ(1u, whole.count(kRawAnalyzerParametersTrack));
    ASSERT_FALSE(whole.at(TESTPLUGIN_UID_VIDEO2).samples.empty());
    ASSERT_GT(operations, 10u);
    for (UInt64 operation = 1; operation <= operations; ++operation) {
      SCOPED_TRACE("file operation " + std::to_string(operation));
      asset = PrepareJob(inCase, cache);
      const pid_t pid = ::fork();
      if (pid == 0) {
        KillAt kill;
        kill.operation = operation;
        FileFault fault;
        fault.failAt = 0;
        fault.hook = &KillBeforeOperation;
        fault.hookContext = &kill;
        FileFaultInjector::Arm(fault);
        const QorError answer = RunJob(inCase, asset, cache);
        FileFaultInjector::Disarm();
        ::_exit(answer == kQorError_NoError ? 0 : 2);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the job ran through";
      ASSERT_EQ(0, RunJob(inCase, asset, cache));
      const Tracks next = Found(cache);
      QT::ExpectSameTracks(whole, next, {TESTPLUGIN_UID_VIDEO2});
      EXPECT_TRUE(whole == next) << "every track, the parameters and media record included";
    }
  }

  QT::LogCapture mLog;
  QT::IngestFixture mCore;
};

TEST_F(IngestCrashTest, AMavWithAWindowedAndAPlainAnalyzer) {
  RunCase({"mav", AssetKind::kMav, {TESTPLUGIN_UID_ANALYZER, TESTPLUGIN_UID_VIDEO2}, 25});
}

TEST_F(IngestCrashTest, AWaveFile) {
  RunCase({"wav", AssetKind::kWave, {TESTPLUGIN_UID_AUDIO}, 4});
}

// Frame times in 10^-7 s that are no multiples of the stated duration, and a wide window.
TEST_F(IngestCrashTest, AMavAt30000Over1001WithAWideWindow) {
  RunCase({"mav 30000/1001", AssetKind::kMav, {TESTPLUGIN_UID_ANALYZER, TESTPLUGIN_UID_VIDEO2},
           25, 30000, 1001, 1, TESTPLUGIN_UID_ANALYZER, 5, 1});
}

TEST_F(IngestCrashTest, AStereoWaveFileWithAWindowAhead) {
  RunCase({"wav stereo", AssetKind::kWave, {TESTPLUGIN_UID_AUDIO}, 6, 25, 1, 2,
           TESTPLUGIN_UID_AUDIO, 0, 3});
}

TEST_F(IngestCrashTest, AFolderOfImages) {
  RunCase({"images", AssetKind::kImages, {TESTPLUGIN_UID_STILL}, 4});
}

TEST_F(IngestCrashTest, AFirstIngestWithParametersKilledAtEveryFileOperation) {
  RunKilledAtEveryOperation({"first ingest", JobKind::kFirstIngest});
}

TEST_F(IngestCrashTest, AChangedParameterIngestKilledAtEveryFileOperation) {
  RunKilledAtEveryOperation({"changed parameters", JobKind::kChangedIngest});
}

TEST_F(IngestCrashTest, APushWithParametersKilledAtEveryFileOperation) {
  RunKilledAtEveryOperation({"push", JobKind::kPushWithParameters});
}

}  // namespace
}  // namespace QOR
