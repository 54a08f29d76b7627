// Shared by the ingest tests: a reader double whose frames and audio depend on the time asked for
// (so a resumed ingest reads what an uninterrupted one reads), a manager over the media test
// plug-in with a connection whose progress table can cancel at the k-th step, an "Ingest" request
// through the manager, and a track-by-track reading of a data cache (every sample's time and
// payload, and "ProcessNext").
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../plugins/testplugin/TestPlugin.h"
#include "Connector.h"
#include "DataCache.h"
#include "DataCacheSample.h"
#include "ITemporalMedia.h"
#include "PluginTestSupport.h"
#include "ProcessObjects.h"
#include "PropertyList.h"
#include "PropertyPointer.h"
#include "QORManager.h"
#include "RecordingProgress.h"
#include "TempFolder.h"
#include "TemporalMediaProvider.h"

namespace QOR {
namespace Test {

// What a timed reader holds and how it fails. Frame i starts at the sum of the durations before
// it; its first four pixel bytes hold i. Audio byte at offset o (from the start) is o * 7 + 3.
struct TimedMediaScript {
  bool hasVideo = true;
  SInt32 frames = 50;
  SFrac64 frameRate = SFrac64(25, 1);
  // Per-frame durations; frames beyond the list last 1 / frameRate.
  std::vector<SFrac64> durations;
  // Overrides every frame's duration when valid (0, -1/-1 or negative durations).
  SFrac64 forcedDuration;
  bool forceDuration = false;
  // The video end the format reports; by default the frames' total.
  bool reportVideoDuration = false;
  AvTime videoDuration;
  bool hasAudio = false;
  SInt32 channels = 1;
  SInt32 sampleRate = 8000;
  SInt32 sampleSize = 2;
  SInt64 audioBytes = 0;      // the audio's length in bytes
  SInt32 chunkBytes = 16000;  // the largest chunk
  // The frame (from 0) whose read answers failCode (video) or audioFailCode (audio).
  SInt32 failAtFrame = -1;
  QorError failCode = kQorError_NoError;
  SInt64 audioFailAtByte = -1;
  QorError audioFailCode = kQorError_NoError;
  // "V <num>/<denom>" and "A <num>/<denom>" per read.
  std::vector<std::string> reads;

  SFrac64 DurationOf(SInt32 inFrame) const {
    if (forceDuration) return forcedDuration;
    if (inFrame >= 0 && static_cast<size_t>(inFrame) < durations.size()) return durations[inFrame];
    return frameRate.Inverse();
  }
  Float64 StartOf(SInt32 inFrame) const {
    Float64 start = 0.0;
    for (SInt32 i = 0; i < inFrame; ++i) start += AvTime(DurationOf(i)).GetFloat64();
    return start;
  }
  // The frame shown at inSeconds; frames when at or past the end.
  SInt32 FrameAt(Float64 inSeconds) const {
    if (forceDuration) return 0;  // every read shows the first frame
    Float64 start = 0.0;
    for (SInt32 i = 0; i < frames; ++i) {
      const Float64 next = start + AvTime(DurationOf(i)).GetFloat64();
      if (inSeconds + 1e-9 < next) return i;
      start = next;
    }
    return frames;
  }
  AvTime VideoEnd() const {
    if (reportVideoDuration) return videoDuration;
    if (durations.empty() && !forceDuration) {
      return AvTime(SFrac64(frameRate.GetDenom() * frames, frameRate.GetNum()));
    }
    return AvTime(StartOf(frames));
  }
  SInt64 BytesPerSecond() const {
    return static_cast<SInt64>(channels) * sampleRate * sampleSize;
  }
};

class TimedMedia : public ITemporalMedia {
 public:
  explicit TimedMedia(std::shared_ptr<TimedMediaScript> inScript) : mScript(std::move(inScript)) {}
  QorError OpenFilePath(const char*) override { return kQorError_NoError; }
  QorError GetVideoFormat(SInt32* outWidth, SInt32* outHeight, SInt32* outPixelFormat,
                          AvTime* outDuration, SFrac64* outFrameRate,
                          SInt32* outMaxVideoBytes) override {
    if (!mScript->hasVideo) return kNoVideo;
    *outWidth = 4;
    *outHeight = 2;
    *outPixelFormat = kPixelFormatBGRA32;
    *outDuration = mScript->VideoEnd();
    *outFrameRate = mScript->frameRate;
    *outMaxVideoBytes = 4 * 2 * 4;
    return kQorError_NoError;
  }
  QorError GetAudioFormat(SInt32* outChannels, SInt32* outSampleRate, SInt32* outSampleSize,
                          SInt32* outSampleFormat, AvTime* outDuration,
                          SInt32* outMaxAudioBytes) override {
    if (!mScript->hasAudio) return kNoAudio;
    *outChannels = mScript->channels;
    *outSampleRate = mScript->sampleRate;
    *outSampleSize = mScript->sampleSize;
    *outSampleFormat = 1;
    *outDuration = AvTime(SFrac64(mScript->audioBytes, mScript->BytesPerSecond()));
    *outMaxAudioBytes = mScript->chunkBytes;
    return kQorError_NoError;
  }
  QorError GetVideoFrame(const AvTime* inTime, void* outBuffer, SInt32 inBufferBytes,
                         AvTime* outFrameDuration) override {
    mScript->reads.push_back("V " + Text(*inTime));
    const SInt32 frame = mScript->FrameAt(inTime->GetFloat64());
    if (frame == mScript->failAtFrame) return mScript->failCode;
    if (frame >= mScript->frames) {
      *outFrameDuration = AvTime(0.0);
      return kNoVideo;
    }
    if (inBufferBytes >= 4) {
      const UInt32 index = static_cast<UInt32>(frame);
      std::memcpy(outBuffer, &index, 4);
    }
    *outFrameDuration = mScript->DurationOf(frame);
    return kQorError_NoError;
  }
  QorError GetAudioFrame(const AvTime* inTime, SInt32* inOutBufferBytes, void* outBuffer,
                         AvTime* outChunkStart, AvTime* outChunkDuration) override {
    mScript->reads.push_back("A " + Text(*inTime));
    const SInt64 bps = mScript->BytesPerSecond();
    const SInt64 offset = static_cast<SInt64>(std::llround(inTime->GetFloat64() * bps));
    if (mScript->audioFailAtByte >= 0 && offset >= mScript->audioFailAtByte) {
      return mScript->audioFailCode;
    }
    if (offset >= mScript->audioBytes) {
      *inOutBufferBytes = 0;
      return kNoAudio;
    }
    SInt64 bytes = std::min<SInt64>(mScript->chunkBytes, mScript->audioBytes - offset);
    bytes = std::min<SInt64>(bytes, *inOutBufferBytes);
    for (SInt64 i = 0; i < bytes; ++i) {
      static_cast<UInt8*>(outBuffer)[i] = static_cast<UInt8>((offset + i) * 7 + 3);
    }
    *inOutBufferBytes = static_cast<SInt32>(bytes);
    *outChunkStart = AvTime(SFrac64(offset, bps));
    *outChunkDuration = AvTime(SFrac64(bytes, bps));
    return kQorError_NoError;
  }
  static std::string Text(const SFrac64& inTime) {
    return std::to_string(inTime.GetNum()) + "/" + std::to_string(inTime.GetDenom());
  }

 private:
  std::shared_ptr<TimedMediaScript> mScript;
};

// Makes every reader a TimedMedia over one script while it lives.
class TimedMediaInstaller {
 public:
  explicit TimedMediaInstaller(std::shared_ptr<TimedMediaScript> inScript) {
    sScript = std::move(inScript);
    mPrevious = SetTemporalMediaReaderFactory(&Factory);
  }
  ~TimedMediaInstaller() {
    SetTemporalMediaReaderFactory(mPrevious);
    sScript.reset();
  }
  TimedMediaInstaller(const TimedMediaInstaller&) = delete;
  TimedMediaInstaller& operator=(const TimedMediaInstaller&) = delete;

 private:
  static QorError Factory(const UTF8String&, const UTF8String&,
                          std::unique_ptr<ITemporalMedia>& outReader) {
    outReader.reset(new TimedMedia(sScript));
    return kQorError_NoError;
  }
  static inline std::shared_ptr<TimedMediaScript> sScript;
  TemporalMediaReaderFactory mPrevious = nullptr;
};

// A host's media table over a timed script: the same media as TimedMedia, through the host's C
// callbacks. The table is the first member, so the pointer QOR passes back finds the object.
struct TimedHostMedia {
  explicit TimedHostMedia(std::shared_ptr<TimedMediaScript> inScript) : media(std::move(inScript)) {
    table.context = nullptr;
    table.GetVideoFormat = &VideoFormat;
    table.GetAudioFormat = &AudioFormat;
    table.GetVideoFrame = &VideoFrame;
    table.GetAudioFrame = &AudioFrame;
  }
  TimedHostMedia(const TimedHostMedia&) = delete;
  TimedHostMedia& operator=(const TimedHostMedia&) = delete;

  HostMediaCallbacks table{};
  TimedMedia media;

 private:
  static TimedMedia& From(HostMediaCallbacks* inTable) {
    return reinterpret_cast<TimedHostMedia*>(inTable)->media;
  }
  static QorError VideoFormat(HostMediaCallbacks* inTable, int32_t* outWidth, int32_t* outHeight,
                              int32_t* outPixelFormat, SFrac64* outDuration,
                              SFrac64* outFrameRate, int32_t* outMaxVideoBytes) {
    AvTime duration;
    const QorError answer = From(inTable).GetVideoFormat(outWidth, outHeight, outPixelFormat,
                                                         &duration, outFrameRate, outMaxVideoBytes);
    *outDuration = duration;
    return answer;
  }
  static QorError AudioFormat(HostMediaCallbacks* inTable, int32_t* outChannels,
                              int32_t* outSampleRate, int32_t* outSampleSize,
                              int32_t* outSampleFormat, SFrac64* outDuration,
                              int32_t* outMaxAudioBytes) {
    AvTime duration;
    const QorError answer = From(inTable).GetAudioFormat(outChannels, outSampleRate, outSampleSize,
                                                         outSampleFormat, &duration,
                                                         outMaxAudioBytes);
    *outDuration = duration;
    return answer;
  }
  static QorError VideoFrame(HostMediaCallbacks* inTable, const SFrac64* inTime, void* outBuffer,
                             int32_t inBufferBytes, SFrac64* outFrameDuration) {
    const AvTime time(*inTime);
    AvTime duration(*outFrameDuration);
    const QorError answer = From(inTable).GetVideoFrame(&time, outBuffer, inBufferBytes, &duration);
    *outFrameDuration = duration;
    return answer;
  }
  static QorError AudioFrame(HostMediaCallbacks* inTable, const SFrac64* inTime,
                             int32_t* inOutBufferBytes, void* outBuffer, SFrac64* outChunkStart,
                             SFrac64* outChunkDuration) {
    const AvTime time(*inTime);
    AvTime start(*outChunkStart);
    AvTime duration(*outChunkDuration);
    const QorError answer =
        From(inTable).GetAudioFrame(&time, inOutBufferBytes, outBuffer, &start, &duration);
    *outChunkStart = start;
    *outChunkDuration = duration;
    return answer;
  }
};

// One stored sample.
struct CacheSample {
  SInt64 num = 0;
  SInt64 denom = 0;
  std::vector<UInt8> payload;
  Float64 Seconds() const { return static_cast<Float64>(num) / static_cast<Float64>(denom); }
  bool operator==(const CacheSample& inOther) const {
    return num == inOther.num && denom == inOther.denom && payload == inOther.payload;
  }
};

struct CacheTrack {
  std::vector<CacheSample> samples;
  bool hasNext = false;
  SInt64 nextNum = 0;
  SInt64 nextDenom = 0;
  bool operator==(const CacheTrack& inOther) const {
    return samples == inOther.samples && hasNext == inOther.hasNext &&
           (!hasNext || (nextNum == inOther.nextNum && nextDenom == inOther.nextDenom));
  }
};

// Every track of the data cache at inPath, by UID (empty when it cannot be opened).
inline std::map<std::string, CacheTrack> ReadCache(const std::string& inPath) {
  std::map<std::string, CacheTrack> tracks;
  DataCache reader(4096);
  SInt32 error = 0;
  if (!reader.Open(UTF8String(inPath), false, &error)) return tracks;
  for (SInt32 key = 0; key < reader.GetTrackCount(); ++key) {
    const UTF8String uid = reader.GetUidFromKey(key);
    CacheTrack& track = tracks[uid.c_str()];
    for (SInt32 i = 0; i < reader.GetSampleCount(key); ++i) {
      DataCacheSample sample;
      if (!reader.ReadSampleByIndex(key, i, sample)) break;
      CacheSample stored;
      stored.num = sample.GetTime().GetNum();
      stored.denom = sample.GetTime().GetDenom();
      stored.payload.assign(sample.GetData(), sample.GetData() + sample.GetSize());
      track.samples.push_back(stored);
    }
    AvTime next;
    if (reader.GetProcessNext(uid, next)) {
      track.hasNext = true;
      track.nextNum = next.GetNum();
      track.nextDenom = next.GetDenom();
    }
  }
  reader.CloseReadOnly();
  return tracks;
}

// Compares two caches track by track: every sample's time and payload, and "ProcessNext".
inline void ExpectSameTracks(const std::map<std::string, CacheTrack>& inExpected,
                             const std::map<std::string, CacheTrack>& inActual,
                             const std::vector<std::string>& inUIDs) {
  for (const std::string& uid : inUIDs) {
    const auto expected = inExpected.find(uid);
    const auto actual = inActual.find(uid);
    ASSERT_TRUE(expected != inExpected.end()) << uid;
    ASSERT_TRUE(actual != inActual.end()) << uid;
    ASSERT_EQ(expected->second.samples.size(), actual->second.samples.size()) << uid;
    for (size_t i = 0; i < expected->second.samples.size(); ++i) {
      EXPECT_TRUE(expected->second.samples[i] == actual->second.samples[i])
          << uid << " sample " << i << " at " << expected->second.samples[i].Seconds() << " / "
          << actual->second.samples[i].Seconds();
    }
    EXPECT_EQ(expected->second.hasNext, actual->second.hasNext) << uid;
    EXPECT_EQ(expected->second.nextNum, actual->second.nextNum) << uid;
    EXPECT_EQ(expected->second.nextDenom, actual->second.nextDenom) << uid;
  }
}

// The analyzer's output record of a stored sample (zeros when the payload is not one).
inline TestPluginFrameOutput FrameOf(const CacheSample& inSample) {
  TestPluginFrameOutput frame{};
  if (inSample.payload.size() == sizeof(frame)) {
    std::memcpy(&frame, inSample.payload.data(), sizeof(frame));
  }
  return frame;
}

// A manager over a plug-in folder holding the media test plug-in, one connection whose progress
// table is a RecordingProgress, and a folder for assets and caches.
class IngestFixture {
 public:
  IngestFixture()
      : mPluginPath(mPlugins.Install("testplugin_media", "media.dll")),
        mLibrary(mPluginPath),
        mManager(std::make_shared<QORManager>(&GetAPILock())),
        mConnector(Connector::Create()) {
    const std::string folder = mPlugins.Folder();
    mManager->SetPluginsFolder(
        folder.substr(0, folder.size() - std::string(PluginManager::kPluginsSubfolder).size())
            .c_str());
    mLibrary.SetZeroSerial(1);
  }
  ~IngestFixture() {
    mLibrary.SetZeroSerial(0);
    mLibrary.SetUidConfig(nullptr, nullptr);
    mConnector->ClearTasks();
    mManager.reset();
    mLibrary.FreeLiveInstances();
  }

  std::string Asset(const std::string& inName) const { return mFiles / inName; }

  // An "Ingest" request: "Name", "AssetReference", "RawAnalyzerUIDs" (an array of the UIDs),
  // "CacheFilePath" when given, "ConnectionID".
  PropertyList Request(const std::string& inAsset, const std::vector<std::string>& inUIDs,
                       const char* inCachePath = nullptr) const {
    PropertyList request;
    request.AddStringNamed("Name", "Ingest");
    request.AddStringNamed("AssetReference", inAsset.c_str());
    request.BeginNodeNamed("RawAnalyzerUIDs");
    for (const std::string& uid : inUIDs) request.AddString(uid.c_str());
    request.EndNode();
    if (inCachePath != nullptr) request.AddStringNamed("CacheFilePath", inCachePath);
    request.AddInt32Named("ConnectionID", mConnector->GetID());
    return request;
  }

  // Sends the request with a fresh progress table that cancels at its k-th Step (0: never); the
  // manager's answer when it is not 0, else the response's "QorError" (0 without one).
  QorError Send(const PropertyList& inRequest, int inCancelAtStep = 0) {
    mProgress = std::make_unique<RecordingProgress>();
    mProgress->CancelAtStep(inCancelAtStep);
    mProgress->KillAtStep(mKillAtStep);
    IProgressStatusSuite* table = mProgress->Suite();
    PropertyList options;
    options.AddBinary(Connector::kProgressOption, &table, sizeof(table));
    mConnector->SetHostCallbacks(mHostMedia, &options);
    PropertyList response;
    const QorError answer = mManager->HandleRequest(mConnector, inRequest, response);
    if (answer != kQorError_NoError) return answer;
    const PropertyPointer error = response["QorError"];
    return error.IsInt32() ? error.GetSInt32() : kQorError_NoError;
  }
  QorError Ingest(const std::string& inAsset, const std::vector<std::string>& inUIDs,
                  int inCancelAtStep = 0, const char* inCachePath = nullptr) {
    return Send(Request(inAsset, inUIDs, inCachePath), inCancelAtStep);
  }

  // The plug-in's call log lines that begin with inPrefix.
  std::vector<std::string> CallsStartingWith(const std::string& inPrefix) const {
    std::vector<std::string> lines;
    for (const std::string& line : mLibrary.CallLog()) {
      if (line.compare(0, inPrefix.size(), inPrefix) == 0) lines.push_back(line);
    }
    return lines;
  }

  TempFolder mFiles;
  PluginFolder mPlugins;
  std::string mPluginPath;
  TestPluginLibrary mLibrary;
  std::shared_ptr<QORManager> mManager;
  std::shared_ptr<Connector> mConnector;
  std::unique_ptr<RecordingProgress> mProgress;
  // The Step at which the process kills itself (0: never; crash tests, in a child).
  int mKillAtStep = 0;
  // The host's media table the connection gets with each request (none by default).
  HostMediaCallbacks* mHostMedia = nullptr;
};

inline TestPluginUidConfig WindowConfig(SInt32 inBehind, SInt32 inAhead) {
  TestPluginUidConfig config{};
  config.framesBehind = inBehind;
  config.framesAhead = inAhead;
  return config;
}

}  // namespace Test
}  // namespace QOR
