// Resuming an ingest on every common frame grid: an ingest cancelled at a step and run again must
// leave what one uninterrupted ingest leaves (every track's samples, times and payloads, and
// "ProcessNext"), and an ingest of the finished asset must change nothing. The media are .mav
// containers at the usual rates (frame times in 10^-7 s, as the container stores them), a host's
// media table at 30000/1001 with exact, rounded, variable and unknown-rate durations, and .wav
// files; the analyzers run with frame windows of every shape. Also: analyzers that look ahead
// are stamped with their frame's own time from the first frame on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "IngestTestSupport.h"
#include "LogCapture.h"
#include "MavFileBuilder.h"
#include "MediaAccess.h"
#include "WaveFileBuilder.h"

namespace QOR {
namespace {

namespace QT = QOR::Test;

constexpr const char* kAnalyzer = TESTPLUGIN_UID_ANALYZER;
constexpr const char* kVideo2 = TESTPLUGIN_UID_VIDEO2;
constexpr const char* kAudio = TESTPLUGIN_UID_AUDIO;

struct Window {
  const char* uid;
  SInt32 behind;
  SInt32 ahead;
};

// A .mav at nom/denom frames per second.
struct MavGrid {
  int64_t nom;
  int64_t denom;
};

struct ResumeRow {
  const char* name;
  // Exactly one medium: a .mav grid, a host's media script, or a .wav (channels > 0).
  std::optional<MavGrid> mav;
  std::function<void(QT::TimedMediaScript&)> host;
  uint16_t waveChannels = 0;
  std::vector<Window> windows;
};

// 16 frames (or .wav chunks): short enough to cancel at every step.
constexpr int kFrames = 16;

// Host durations of a 90 kHz clock around 30000/1001, none a multiple of another.
std::vector<SFrac64> VariableDurations() {
  const SInt64 ticks[] = {3003, 3000, 3600, 2997, 3003, 4500, 1500, 3003};
  std::vector<SFrac64> durations;
  for (int i = 0; i < kFrames; ++i) durations.push_back(SFrac64(ticks[i % 8], 90000));
  return durations;
}

class IngestResumeTest : public ::testing::Test {
 protected:
  IngestResumeTest() { InstallMediaAccess(); }
  ~IngestResumeTest() override {
    mCore.mHostMedia = nullptr;
    SetTemporalMediaReaderFactory(nullptr);
  }

  // Each case's files go to a folder of its own.
  void NextCase() { mPrefix = mCore.mFiles.MakeFolder("case" + std::to_string(++mCase)) + "/"; }
  std::string Cache(const std::string& inName) const { return mPrefix + inName + ".bmf"; }
  std::string ReadCacheBytes(const std::string& inName) const {
    return mCore.mFiles.ReadFile("case" + std::to_string(mCase) + "/" + inName + ".bmf");
  }

  // The row's asset (a file, or a name the host's table stands for).
  std::string MakeAsset(const ResumeRow& inRow) {
    if (inRow.mav) {
      QT::MavInfo info;
      const double duration = static_cast<double>(inRow.mav->denom) / inRow.mav->nom;
      info.frameDuration = duration;
      info.assetEndTime = kFrames * duration;
      info.frameRate = QT::MavFrameRate::kRational;
      info.nom = inRow.mav->nom;
      info.denom = inRow.mav->denom;
      return mCore.mFiles.WriteFile(
          "case" + std::to_string(mCase) + "/clip.mav", QT::MavFileBuilder(info).Frames(QT::MavFrameKind::kRaw, kFrames, duration,
                                                     QT::MavTimes::kTruncatedSum)
                          .Bytes());
    }
    if (inRow.waveChannels > 0) {
      // Chunks of one second of one channel: 16 of them in either layout.
      const double seconds = kFrames / static_cast<double>(inRow.waveChannels);
      return mCore.mFiles.WriteFile(
          "case" + std::to_string(mCase) + "/speech.wav", QT::BuildWave(QT::Pcm16Layout(inRow.waveChannels, 1000, seconds)));
    }
    mScript = std::make_shared<QT::TimedMediaScript>();
    mScript->frames = kFrames;
    inRow.host(*mScript);
    mHost = std::make_unique<QT::TimedHostMedia>(mScript);
    mCore.mHostMedia = &mHost->table;
    return mPrefix + "host.media";
  }

  QorError Ingest(const std::string& inAsset, const std::vector<std::string>& inUIDs,
                  const std::string& inCache, int inCancelAt = 0) {
    return mCore.Ingest(inAsset, inUIDs, inCancelAt, inCache.c_str());
  }

  // An ingest of a finished cache runs no pass, leaves no companion and keeps every byte.
  void ExpectNothingChanges(const std::string& inAsset, const std::vector<std::string>& inUIDs,
                            const std::string& inName) {
    const std::string before = ReadCacheBytes(inName);
    mCore.mLibrary.ResetCallLog();
    ASSERT_EQ(0, Ingest(inAsset, inUIDs, Cache(inName)));
    EXPECT_TRUE(mCore.CallsStartingWith("InitializeForIngest").empty()) << "no pass";
    EXPECT_TRUE(mCore.CallsStartingWith("ProcessFrame").empty());
    EXPECT_FALSE(std::filesystem::exists(Cache(inName + "_temp"))) << "no change opened";
    EXPECT_FALSE(std::filesystem::exists(Cache(inName + "_new")));
    EXPECT_EQ(before, ReadCacheBytes(inName)) << "byte-identical";
  }

  void RunRow(const ResumeRow& inRow) {
    std::vector<std::string> uids;
    for (const Window& window : inRow.windows) {
      const TestPluginUidConfig config = QT::WindowConfig(window.behind, window.ahead);
      mCore.mLibrary.SetUidConfig(window.uid, &config);
      uids.push_back(window.uid);
    }
    const std::string asset = MakeAsset(inRow);
    ASSERT_EQ(0, Ingest(asset, uids, Cache("whole"))) << ::testing::PrintToString(mLog.Texts());
    const int steps = static_cast<int>(mCore.mProgress->StepCounts().size());
    const auto expected = QT::ReadCache(Cache("whole"));
    for (const std::string& uid : uids) {
      ASSERT_EQ(1u, expected.count(uid)) << uid;
      EXPECT_FALSE(expected.at(uid).samples.empty()) << uid;
    }
    ExpectNothingChanges(asset, uids, "whole");

    for (int cancelAt = 1; cancelAt < steps; ++cancelAt) {
      SCOPED_TRACE("cancelled at step " + std::to_string(cancelAt));
      const std::string name = "cancel" + std::to_string(cancelAt);
      ASSERT_EQ(kQorError_Aborted, Ingest(asset, uids, Cache(name), cancelAt));
      ASSERT_EQ(0, Ingest(asset, uids, Cache(name)));
      QT::ExpectSameTracks(expected, QT::ReadCache(Cache(name)), uids);
      ExpectNothingChanges(asset, uids, name);
      if (HasFailure()) return;
    }
    EXPECT_FALSE(mLog.Contains("ASSERT FAILED"));
    EXPECT_FALSE(mLog.Contains("could not add sample"));
  }

  QT::LogCapture mLog;
  QT::IngestFixture mCore;
  std::shared_ptr<QT::TimedMediaScript> mScript;
  std::unique_ptr<QT::TimedHostMedia> mHost;
  int mCase = 0;
  std::string mPrefix;
};

TEST_F(IngestResumeTest, AResumedIngestEqualsAnUninterruptedOneOnEveryGrid) {
  auto hostAt = [](std::function<void(QT::TimedMediaScript&)> inMore) {
    return [inMore](QT::TimedMediaScript& outScript) {
      outScript.frameRate = SFrac64(30000, 1001);
      inMore(outScript);
    };
  };
  auto withAudio = [](QT::TimedMediaScript& outScript) {
    outScript.hasAudio = true;
    outScript.sampleRate = 1000;
    outScript.audioBytes = 2000 * 2;  // 2 s
    outScript.chunkBytes = 200;       // 0.1 s
  };
  const std::vector<ResumeRow> rows = {
      {"mav 25", MavGrid{25, 1}, nullptr, 0, {{kAnalyzer, 5, 1}, {kVideo2, 0, 0}}},
      {"mav 30", MavGrid{30, 1}, nullptr, 0, {{kAnalyzer, 2, 1}, {kVideo2, 0, 3}}},
      {"mav 24000/1001, mixed", MavGrid{24000, 1001}, nullptr, 0,
       {{kAnalyzer, 1, 1}, {kAudio, 0, 0}}},
      {"mav 30000/1001", MavGrid{30000, 1001}, nullptr, 0, {{kAnalyzer, 5, 1}, {kVideo2, 1, 1}}},
      {"mav 60000/1001", MavGrid{60000, 1001}, nullptr, 0, {{kAnalyzer, 0, 3}, {kVideo2, 2, 1}}},
      {"host 30000/1001 exact, mixed", std::nullopt,
       hostAt(withAudio), 0, {{kAnalyzer, 5, 1}, {kAudio, 0, 3}}},
      {"host 30000/1001 rounded to 10^-7 s", std::nullopt,
       hostAt([](QT::TimedMediaScript& s) {
         s.durations.assign(kFrames, SFrac64(333667, 10000000));
       }),
       0, {{kAnalyzer, 1, 1}, {kVideo2, 0, 3}}},
      {"host variable durations", std::nullopt,
       hostAt([](QT::TimedMediaScript& s) { s.durations = VariableDurations(); }), 0,
       {{kAnalyzer, 5, 1}, {kVideo2, 2, 1}}},
      {"host unknown frame rate", std::nullopt,
       [](QT::TimedMediaScript& s) {
         s.frameRate = SFrac64();
         s.durations = VariableDurations();
       },
       0, {{kAnalyzer, 1, 1}, {kVideo2, 0, 0}}},
      {"host audio only", std::nullopt, hostAt(withAudio), 0, {{kAudio, 2, 1}}},
      {"wav mono", std::nullopt, nullptr, 1, {{kAudio, 0, 3}}},
      {"wav stereo", std::nullopt, nullptr, 2, {{kAudio, 5, 1}}},
  };
  for (const ResumeRow& row : rows) {
    SCOPED_TRACE(row.name);
    NextCase();
    RunRow(row);
    mCore.mHostMedia = nullptr;
    if (HasFailure()) return;
  }
}

// An analyzer a frames ahead is first stamped with the first frame's time, 0, and every later
// time is a frame's own: none is refused, none is off the grid.
TEST_F(IngestResumeTest, FramesAheadAreStampedWithTheirFramesOwnTimes) {
  for (const MavGrid grid : {MavGrid{30000, 1001}, MavGrid{30, 1}}) {
    for (SInt32 ahead = 1; ahead <= 5; ++ahead) {
      SCOPED_TRACE(std::to_string(grid.nom) + "/" + std::to_string(grid.denom) + " ahead " +
                   std::to_string(ahead));
      NextCase();
      const TestPluginUidConfig config = QT::WindowConfig(0, ahead);
      mCore.mLibrary.SetUidConfig(kAnalyzer, &config);
      ResumeRow row{"", grid, nullptr, 0, {}};
      const std::string asset = MakeAsset(row);
      ASSERT_EQ(0, Ingest(asset, {kAnalyzer}, Cache("ahead")));
      const auto tracks = QT::ReadCache(Cache("ahead"));
      const QT::CacheTrack& track = tracks.at(kAnalyzer);
      ASSERT_EQ(static_cast<size_t>(kFrames - ahead), track.samples.size());
      const SInt64 unitsPerFrame = AvTime(static_cast<double>(grid.denom) / grid.nom).GetNum();
      for (size_t k = 0; k < track.samples.size(); ++k) {
        const TestPluginFrameOutput frame = QT::FrameOf(track.samples[k]);
        EXPECT_EQ(static_cast<SInt64>(k) * unitsPerFrame, frame.timeNum) << k;
        EXPECT_EQ(10000000, frame.timeDenom) << k;
        EXPECT_EQ(k, frame.firstPixel[ahead]) << "frames[ahead] is the frame of the time";
      }
      EXPECT_EQ(0, track.samples.front().num);
    }
  }
}

// A host that knows no frame rate (0/1, -1/-1, 0/0): the frames' own durations move the ingest,
// and a windowed analyzer is stamped with its frame's start, never a second early.
TEST_F(IngestResumeTest, AnUnknownFrameRateTakesTheFramesOwnDurations) {
  for (const SFrac64 rate : {SFrac64(0, 1), SFrac64(), SFrac64(0, 0)}) {
    SCOPED_TRACE(std::to_string(rate.GetNum()) + "/" + std::to_string(rate.GetDenom()));
    NextCase();
    const TestPluginUidConfig config = QT::WindowConfig(1, 1);
    mCore.mLibrary.SetUidConfig(kAnalyzer, &config);
    ResumeRow row{"", std::nullopt,
                  [rate](QT::TimedMediaScript& s) {
                    s.frameRate = rate;
                    s.durations.assign(kFrames, SFrac64(1001, 30000));
                  },
                  0, {}};
    const std::string asset = MakeAsset(row);
    ASSERT_EQ(0, Ingest(asset, {kAnalyzer}, Cache("unknown")));
    const auto tracks = QT::ReadCache(Cache("unknown"));
    const QT::CacheTrack& track = tracks.at(kAnalyzer);
    ASSERT_EQ(static_cast<size_t>(kFrames - 2), track.samples.size());
    for (size_t k = 0; k < track.samples.size(); ++k) {
      const TestPluginFrameOutput frame = QT::FrameOf(track.samples[k]);
      EXPECT_EQ(static_cast<SInt64>(k + 1) * 1001, frame.timeNum) << k;
      EXPECT_EQ(30000, frame.timeDenom) << k;
    }
    EXPECT_EQ(kFrames * 1001, track.nextNum);
    EXPECT_EQ(30000, track.nextDenom);
  }
  mCore.mHostMedia = nullptr;
}

}  // namespace
}  // namespace QOR
