// The ingest part of QOR::Task: its set-up, its step and the hook its progress loop calls when an
// ingest stops early (a cancel or a step error).
//
// A media ingest reads its media frame by frame in two passes. The resume pass runs the analyzers
// whose tracks stop short of the end, from a few of the reader's own frames before the earliest
// "ProcessNext" time (so that their frame windows are full again by then); the fresh pass runs the
// analyzers without a track from the start. A track is complete when a read at its "ProcessNext"
// time gives nothing new. Positions move by the durations the reader hands out, added exactly, so
// a resumed pass meets the very times an uninterrupted one does. After each frame every analyzer
// of the pass gets the new read position as its "ProcessNext" time, so whatever is committed
// after a cancel, a failure or a kill is where the next ingest resumes. When every analyzer works
// on still images, StillImagesTask does the steps instead.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>

#include "DataCacheEx.h"
#include "LogMessage.h"
#include "PluginInstance.h"
#include "PluginManager.h"
#include "PropertyPointer.h"
#include "QORPluginHost.h"
#include "StillImagesTask.h"
#include "Task.h"
#include "TaskUtilities.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";

// The time a reader handed out, as a duration the position may move by: valid and not negative.
bool IsUsableDuration(const SFrac64& inDuration) {
  return inDuration.GetDenom() > 0 && inDuration.GetNum() >= 0;
}

bool IsPositiveDuration(const SFrac64& inDuration) {
  return inDuration.GetDenom() > 0 && inDuration.GetNum() > 0;
}

// Tries at finding the frame that ends where the last one found starts, before the ingest reads
// forward from the start instead.
constexpr int kStepBackTries = 4;
constexpr SInt64 kJustBeforeDenominator = 100000000;

// A step's progress through a pass: the share of the asset done, plus the tolerance so that the
// last frame reaches the end of the range.
Float64 PassProgress(bool inResume, const AvTime& inPosition, const AvTime& inAssetEnd) {
  const Float64 share = inPosition / inAssetEnd;
  const Float64 tolerance = AvTime::GetTolerance() / inAssetEnd.GetFloat64();
  return inResume ? 0.5 * share + tolerance : 0.5 + 0.5 * share + tolerance;
}

}  // namespace

QorError Task::SetupIngest() {
  if (!mDataCache) {
    mDataCache.reset(new (std::nothrow) DataCacheEx());
    if (!mDataCache) return kQorError_OutOfMemory;
  }
  const PropertyPointer asset = mRequest[kKeyAssetReference];
  if (!asset.IsString()) {
    QOR_LOG_ERROR(kComponent, "no property AssetReference in Ingest task");
    return kQorError_NoError;
  }
  const char* assetText = asset.GetString();
  if (assetText == nullptr) return kQorError_NoError;
  mMediaInfo.mAssetPath = assetText;
  mKind = kKindIngest;

  UTF8String cachePath;
  if (mRequest.HasProperty(kKeyCacheFilePath)) {
    const PropertyPointer given = mRequest[kKeyCacheFilePath];
    const char* text = given.IsString() ? given.GetString() : nullptr;
    if (text == nullptr) {
      QOR_LOG_ERROR(kComponent, "cacheFilePath pointer is zero");
      return kQorError_InvalidParameter;
    }
    cachePath = text;
    mMediaInfo.mDataCachePath = cachePath;
  } else {
    cachePath = MakeDataCachePathFromAsset(mMediaInfo.mAssetPath);
    // An empty asset names no file to keep the samples in.
    if (cachePath.empty()) return kQorError_InvalidParameter;
    // The record holds the path used from here on: a still-image ingest opens no media, so no
    // provider copies it in, and its parameter reconciliation reopens the cache on it.
    mMediaInfo.mDataCachePath = cachePath;
  }
  mMediaProvider.SetAssetPath(mMediaInfo.mAssetPath.c_str());
  mMediaProvider.SetDataCachePath(cachePath.c_str());

  const QorError opened = OpenDataCacheFile(*mDataCache, cachePath);
  if (opened != kQorError_NoError) return opened;

  mAllAudioOnly = true;
  mAllVideoOnly = true;
  mAllStillImages = true;
  if (!mRequest.HasProperty(kKeyRawAnalyzerUIDs)) {
    QOR_LOG_ERROR(kComponent, "no property RawAnalyzerUIDs in Ingest task");
    return kQorError_Failure;
  }
  QORPluginHost::UIDSet required;
  const PropertyPointer uids = mRequest[kKeyRawAnalyzerUIDs];
  if (!uids.IsNode()) {
    QOR_LOG_ERROR(kComponent, "RawAnalyzerUIDs is not an array or node");
  } else {
    mAnalyzerUIDs.clear();
    const SInt32 count = uids.Count();
    for (SInt32 i = 0; i < count; ++i) {
      const PropertyPointer child = uids[i];
      if (!child.IsString()) {
        QOR_LOG_ERROR(kComponent, "array element is not a string");
        continue;
      }
      const char* text = nullptr;
      if (!child.GetStringOut(&text)) {
        QOR_LOG_ERROR(kComponent, "could not get uid string");
        continue;
      }
      if (text == nullptr) continue;
      const UTF8String uid(text);
      mAnalyzerUIDs.push_back(uid);
      required.insert(uid);
      if (mPluginManager) {
        if (!GetPluginInfoFlag0(uid, *mPluginManager)) mAllAudioOnly = false;
        if (!GetPluginInfoFlag1(uid, *mPluginManager)) mAllVideoOnly = false;
        if (!GetPluginInfoFlag2(uid, *mPluginManager)) mAllStillImages = false;
      } else {
        mAllAudioOnly = mAllVideoOnly = mAllStillImages = false;
      }
    }
  }
  if (!mPluginHost) {
    try {
      mPluginHost.reset(new QORPluginHost(mDataCache.get(), required, mPluginManager));
    } catch (const std::bad_alloc&) {
      mPluginHost.reset();
    }
  }
  return kQorError_NoError;
}

Float64 Task::IngestStep(Float64 inProgress, QorError& outError) {
  if (mAllStillImages) {
    if (!mStillImages) {
      mStillImages.reset(new StillImagesTask(mRequest, mDataCache.get(), mMediaInfo,
                                             mPluginHost.get(), mAnalyzerUIDs));
    }
    SInt32 status = kQorError_NoError;
    const Float64 progress = mStillImages->DoTask(inProgress, &status);
    if (mStillImages->HasInitializedHost()) mHostInitialized = true;
    if (progress >= 1.0 || progress < 0.0 || status == kQorError_Aborted) {
      if (mPluginHost) mPluginHost->FinalizePlugins();
    }
    // An image that cannot be decoded is passed over.
    if (status == kQorError_InvalidData) status = kQorError_NoError;
    outError = status;
    return progress;
  }
  if (!mIngestInitialized) return IngestInit(inProgress, outError);
  if (!mResumePassDone) {
    const Float64 progress = IngestResumePass(inProgress, outError);
    if (outError == kQorError_Aborted) {
      mResumePassDone = true;
      mFreshPassDone = true;
      if (mPluginHost) mPluginHost->FinalizePlugins();
      return progress;
    }
    if (outError == kQorError_NoError && progress >= 0.5) {
      mResumePassDone = true;
      // The resumed analyzers end their ingest before the host is set up for the fresh ones.
      if (mPluginHost) mPluginHost->FinalizePlugins();
      mPassStarted = false;
      mReadPosition = IngestStartPosition();
    }
    return progress;
  }
  if (!mFreshPassDone) {
    const Float64 progress = IngestFreshPass(inProgress, outError);
    if ((outError == kQorError_NoError && progress >= 1.0) || outError == kQorError_Aborted) {
      mFreshPassDone = true;
      if (mPluginHost) mPluginHost->FinalizePlugins();
    }
    return progress;
  }
  return 1.0;
}

AvTime Task::IngestStartPosition() const {
  if (mAllAudioOnly) {
    const SInt64 bytesPerSecond = static_cast<SInt64>(mMediaInfo.mAudioChannels) *
                                  static_cast<SInt64>(mMediaInfo.mAudioSampleRate) *
                                  static_cast<SInt64>(mMediaInfo.mAudioSampleSize);
    return AvTime(0, bytesPerSecond > 0 ? bytesPerSecond : SFrac64::kSecondsDenominator);
  }
  return AvTime(0.0);
}

AvTime Task::IngestEnd() const {
  // Audio analyzers read the audio to its end, which may lie past the video's.
  if (mAllAudioOnly && mMediaInfo.mHasAudio && mMediaInfo.mAudioDuration.GetDenom() > 0) {
    return AvTime(mMediaInfo.mAudioDuration);
  }
  return AvTime(mMediaInfo.mAssetEndTime);
}

Float64 Task::IngestInit(Float64 inProgress, QorError& outError) {
  (void)inProgress;
  const QorError opened = mMediaProvider.Open(&mMediaSuite, &mMediaInfo);
  if (opened != kQorError_NoError) {
    outError = opened;
    return -1.0;
  }
  if (!mPluginHost) {
    outError = kQorError_OutOfMemory;
    return -1.0;
  }
  for (const UTF8String& uid : mAnalyzerUIDs) {
    SInt32 hostError = kQorError_NoError;
    if (!mPluginHost->GetPluginForUid(uid.c_str(), &hostError)) {
      outError = kQorError_PluginNotAvailable;
      return -1.0;
    }
  }
  if (mMediaInfo.mFrameRate.GetNum() > 0 && mMediaInfo.mFrameRate.GetDenom() > 0) {
    mMediaInfo.mFrameDuration = mMediaInfo.mFrameRate.Inverse();
  }
  const QorError reconciled =
      UpdateRawAnalyzerParameters(mMediaInfo.mDataCachePath, mAnalyzerUIDs, mRequest, *mDataCache,
                                  mRawAnalyzerParameters, false);
  if (reconciled != kQorError_NoError) {
    // Going on would resume over samples made with other parameters.
    QOR_LOG_ERROR(kComponent, "could not reconcile the analyzers' parameters (%d)",
                  static_cast<int>(reconciled));
    outError = reconciled;
    return -1.0;
  }
  if (!mBasicInfoWritten) {
    if (!mDataCache->HasUid(kBasicMediaInfoTrack) &&
        WriteBasicMediaInfo(*mDataCache, mMediaInfo) != kQorError_NoError) {
      QOR_LOG_ERROR(kComponent, "could not write initial media info to datacache");
    }
    mBasicInfoWritten = true;
  }

  mResumeUIDs.clear();
  mFreshUIDs.clear();
  mResumeStart = AvTime();
  // Audio analyzers over media without audio have nothing to do.
  const bool nothingToRead = mAllAudioOnly && !mMediaInfo.mHasAudio;
  // Probe reads, one per distinct "ProcessNext" time, into buffers of their own (the plug-in
  // host's are made with the pass).
  std::vector<UInt8> probeVideo;
  std::vector<UInt8> probeAudio;
  std::vector<std::pair<AvTime, bool>> probed;
  auto hasMoreAt = [&](const AvTime& inTime) {
    for (const auto& [time, more] : probed) {
      if (SFrac64::CompareExact(time, inTime) == 0) return more;
    }
    if (probeVideo.empty()) {
      // One byte more than the largest frame and block, so that neither is ever null.
      probeVideo.resize(static_cast<size_t>(std::max<SInt32>(mMediaInfo.mMaxVideoBytes, 0)) + 1);
      probeAudio.resize(static_cast<size_t>(std::max<SInt32>(mMediaInfo.mMaxAudioBytes, 0)) + 1);
    }
    const bool more = ReaderHasMoreAt(inTime, probeVideo.data(),
                                      static_cast<SInt32>(probeVideo.size() - 1),
                                      probeAudio.data(),
                                      static_cast<SInt32>(probeAudio.size() - 1));
    probed.emplace_back(inTime, more);
    return more;
  };
  for (const UTF8String& uid : mAnalyzerUIDs) {
    if (nothingToRead) break;
    if (!mDataCache->HasUid(uid)) {
      mFreshUIDs.push_back(uid);
      continue;
    }
    if (mDataCache->GetKeyFromUid(uid) < 0) QOR_ASSERT_FAILED(kComponent, "key >= 0");
    AvTime next;
    if (!mDataCache->GetProcessNext(uid, next) || next.IsInvalid() || next.GetDenom() <= 0) {
      continue;  // complete
    }
    if (next.GetNum() < 0) next = AvTime(0, next.GetDenom());
    bool more = true;
    try {
      more = hasMoreAt(next);
    } catch (const std::bad_alloc&) {
      outError = kQorError_OutOfMemory;
      return -1.0;
    }
    if (!more) continue;  // complete
    mResumeUIDs.push_back(uid);
    if (mResumeStart.IsInvalid() || next < mResumeStart) mResumeStart = next;
  }
  mReadPosition = IngestStartPosition();
  mIngestInitialized = true;
  mPassStarted = false;
  if (mResumeUIDs.empty()) mResumePassDone = true;
  if (nothingToRead) mFreshPassDone = true;
  outError = kQorError_NoError;
  return AvTime::GetTolerance() / IngestEnd().GetFloat64();
}

Float64 Task::IngestResumePass(Float64 inProgress, QorError& outError) {
  (void)inProgress;
  return IngestPass(true, outError);
}

Float64 Task::IngestFreshPass(Float64 inProgress, QorError& outError) {
  (void)inProgress;
  if (mFreshUIDs.empty()) {
    mFreshPassDone = true;
    outError = kQorError_NoError;
    return 1.0;
  }
  return IngestPass(false, outError);
}

QorError Task::ReadStepAt(const AvTime& inTime, void* inVideo, SInt32 inVideoBytes, void* inAudio,
                          SInt32 inAudioBytes, AvTime& outDuration, AvTime& outChunkStart) {
  outDuration = AvTime(0.0);
  outChunkStart = AvTime(0.0);
  const AvTime time = inTime;
  if (mAllAudioOnly) {
    if (!mMediaInfo.mHasAudio || mMediaSuite.GetAudioFrame == nullptr) return kQorError_NoAudio;
    SInt32 bytes = inAudioBytes;
    return mMediaSuite.GetAudioFrame(&mMediaSuite, &time, &bytes, inAudio, &outChunkStart,
                                     &outDuration);
  }
  if (!mMediaInfo.mHasVideo || mMediaSuite.GetVideoFrame == nullptr) return kQorError_NoVideo;
  return mMediaSuite.GetVideoFrame(&mMediaSuite, &time, inVideo, inVideoBytes, &outDuration);
}

bool Task::ReaderHasMoreAt(const AvTime& inTime, void* inVideo, SInt32 inVideoBytes,
                           void* inAudio, SInt32 inAudioBytes) {
  AvTime duration;
  AvTime chunkStart;
  const QorError code =
      ReadStepAt(inTime, inVideo, inVideoBytes, inAudio, inAudioBytes, duration, chunkStart);
  if (code == kQorError_NoVideo || code == kQorError_NoAudio) return false;
  if (code != kQorError_NoError) return true;
  if (!IsPositiveDuration(duration)) return false;
  if (mAllAudioOnly) {
    const AvTime chunkEnd = SFrac64::ExactSum(chunkStart, duration);
    return chunkEnd.IsInvalid() || SFrac64::CompareExact(chunkEnd, inTime) > 0;
  }
  return true;
}

AvTime Task::ResumeReadStart(QorError& outError) {
  outError = kQorError_NoError;
  const AvTime start = IngestStartPosition();
  const AvTime resumeAt = mResumeStart.GetNum() > 0 ? mResumeStart : start;
  const SInt64 window =
      static_cast<SInt64>(mPluginHost->GetMaxFramesBehind()) + mPluginHost->GetMaxFramesAhead();
  if (window <= 0 || SFrac64::CompareExact(resumeAt, start) <= 0) return resumeAt;
  void* video = nullptr;
  void* audio = nullptr;
  SInt32 videoBytes = 0;
  SInt32 audioBytes = 0;
  mPluginHost->GetFrameBuffers(&video, &videoBytes, &audio, &audioBytes);
  AvTime duration;
  AvTime chunkStart;
  // Audio chunks follow from wherever the reader is asked, all of one length but the last: the
  // first one gives the length. A video frame is the one the reader shows just before a time.
  AvTime chunkLength;
  if (mAllAudioOnly) {
    const QorError code = ReadStepAt(start, video, videoBytes, audio, audioBytes, chunkLength,
                                     chunkStart);
    if (code == kQorError_Aborted) {
      outError = code;
      return start;
    }
  }
  AvTime found = resumeAt;
  for (SInt64 step = 0; step < window && SFrac64::CompareExact(found, start) > 0; ++step) {
    SFrac64 guess = chunkLength;
    if (!mAllAudioOnly) {
      // A time inside the frame before: 10 ns (or one unit of a finer denominator) earlier.
      const SInt64 fine = found.GetDenom() > kJustBeforeDenominator ? found.GetDenom()
                                                                     : kJustBeforeDenominator;
      const AvTime justBefore = SFrac64::ExactDifference(found, SFrac64(1, fine));
      const QorError code =
          ReadStepAt(justBefore, video, videoBytes, audio, audioBytes, duration, chunkStart);
      if (code == kQorError_Aborted) {
        outError = code;
        return start;
      }
      guess = code == kQorError_NoError ? duration : SFrac64();
    }
    bool stepped = false;
    for (int attempt = 0; attempt < kStepBackTries && IsPositiveDuration(guess); ++attempt) {
      AvTime candidate = SFrac64::ExactDifference(found, guess);
      if (candidate.IsInvalid() || SFrac64::CompareExact(candidate, start) <= 0) candidate = start;
      const QorError code =
          ReadStepAt(candidate, video, videoBytes, audio, audioBytes, duration, chunkStart);
      if (code == kQorError_Aborted) {
        outError = code;
        return start;
      }
      if (code != kQorError_NoError || !IsPositiveDuration(duration)) break;
      const AvTime end = SFrac64::ExactSum(candidate, duration);
      if (!end.IsInvalid() && SFrac64::CompareExact(end, found) == 0) {
        found = candidate;
        stepped = true;
        break;
      }
      guess = duration;
    }
    if (!stepped) return ReplayReadStart(resumeAt, window, outError);
  }
  return found;
}

AvTime Task::ReplayReadStart(const AvTime& inTarget, SInt64 inWindow, QorError& outError) {
  outError = kQorError_NoError;
  void* video = nullptr;
  void* audio = nullptr;
  SInt32 videoBytes = 0;
  SInt32 audioBytes = 0;
  mPluginHost->GetFrameBuffers(&video, &videoBytes, &audio, &audioBytes);
  std::deque<AvTime> recent;
  AvTime position = IngestStartPosition();
  while (SFrac64::CompareExact(position, inTarget) < 0) {
    recent.push_back(position);
    if (static_cast<SInt64>(recent.size()) > inWindow) recent.pop_front();
    AvTime duration;
    AvTime chunkStart;
    const QorError code =
        ReadStepAt(position, video, videoBytes, audio, audioBytes, duration, chunkStart);
    if (code == kQorError_Aborted) {
      outError = code;
      return IngestStartPosition();
    }
    if (code != kQorError_NoError || !IsPositiveDuration(duration)) break;
    const AvTime next = SFrac64::ExactSum(position, duration);
    if (next.IsInvalid() || SFrac64::CompareExact(next, position) <= 0) break;
    position = next;
  }
  return recent.empty() ? position : recent.front();
}

Float64 Task::IngestPass(bool inResume, QorError& outError) {
  const std::vector<UTF8String>& uids = inResume ? mResumeUIDs : mFreshUIDs;
  if (!mPassStarted) {
    if (!mPluginHost) {
      QOR_ASSERT_FAILED(kComponent, inResume ? "0 != mPluginHost" : "result");
      outError = kQorError_NotFound;
      return 1.0;
    }
    const QorError initialized =
        mPluginHost->Initialize(mMediaInfo, uids, mRawAnalyzerParameters);
    mHostInitialized = true;
    if (initialized != kQorError_NoError) {
      outError = initialized;
      return 1.0;
    }
    mPassStarted = true;
    if (inResume) {
      QorError readError = kQorError_NoError;
      mReadPosition = ResumeReadStart(readError);
      if (readError != kQorError_NoError) {
        outError = readError;
        return 0.0;
      }
    }
  }

  void* video = nullptr;
  void* audio = nullptr;
  SInt32 videoBytes = 0;
  SInt32 audioBytes = 0;
  mPluginHost->GetFrameBuffers(&video, &videoBytes, &audio, &audioBytes);
  videoBytes = mMediaInfo.mMaxVideoBytes;
  audioBytes = audio != nullptr ? mMediaInfo.mMaxAudioBytes : 0;
  AvTime frameDuration(0.0);
  AvTime chunkStart(0.0);
  AvTime chunkDuration(0.0);
  QorError code = kQorError_NoError;
  const Float64 readResult = ReadNextFrame(video, &videoBytes, &frameDuration, audio, &audioBytes,
                                           &chunkStart, &chunkDuration, &code);
  if (code != kQorError_NoError && code != kQorError_NoVideo && code != kQorError_NoAudio) {
    outError = code;
    return readResult;
  }
  // The end of the media: no more audio for audio analyzers; else the answer 4, or a frame
  // without a duration where no video was read or the asset's end is reached. A frame of no
  // duration before the end is a reader fault, caught below as a position that does not advance.
  bool ended = false;
  if (mAllAudioOnly) {
    ended = code == kQorError_NoAudio;
  } else if (code == kQorError_NoVideo) {
    ended = true;
  } else if (!(frameDuration.GetDenom() > 0 && std::fabs(frameDuration.GetFloat64()) >= 0.0001)) {
    const bool videoRead = mMediaInfo.mHasVideo;
    ended = !videoRead || !(mReadPosition.GetFloat64() + AvTime::GetTolerance() <
                            AvTime(mMediaInfo.mAssetEndTime).GetFloat64());
  }
  if (ended) {
    outError = kQorError_NoError;
    if (inResume) return 0.5;
    mFreshPassDone = true;
    return 1.0;
  }

  const SInt64 failedBefore = mPluginHost->GetFailedAddCount();
  // The frame's own duration tells whether it ends the media: the stated one may be unknown.
  QorError stepCode = mPluginHost->ProcessFrame(&mReadPosition, &chunkStart, audioBytes,
                                                mAllAudioOnly, nullptr,
                                                mAllAudioOnly ? nullptr : &frameDuration);
  if (stepCode == kQorError_NoError && mPluginHost->GetFailedAddCount() != failedBefore) {
    // The position stays: the next ingest does this frame again.
    QOR_LOG_ERROR(kComponent, "could not add sample to datacache");
    outError = kQorError_Failure;
    return -1.0;
  }

  const SFrac64& advance = mAllAudioOnly ? chunkDuration : frameDuration;
  const AvTime next =
      IsUsableDuration(advance) ? SFrac64::ExactSum(mReadPosition, advance) : AvTime();
  if (next.IsInvalid() || !(next > mReadPosition)) {
    QOR_LOG_ERROR(kComponent, "ingest position does not advance");
    outError = kQorError_Failure;
    return -1.0;
  }
  mReadPosition = next;
  for (const UTF8String& uid : uids) {
    if (!mDataCache->SetProcessNext(uid, mReadPosition)) {
      QOR_ASSERT_FAILED(kComponent, "result");
      stepCode = kQorError_Failure;
    }
  }
  outError = stepCode;
  return PassProgress(inResume, mReadPosition, IngestEnd());
}

Float64 Task::ReadNextFrame(void* inVideoBuffer, SInt32* inOutVideoBytes,
                            AvTime* outVideoFrameDuration, void* inAudioBuffer,
                            SInt32* inOutAudioBytes, AvTime* outAudioChunkStart,
                            AvTime* outAudioChunkDuration, QorError* outCode) {
  if (!mMediaInfo.mHasAudio && !mMediaInfo.mHasVideo) {
    *outCode = kQorError_NotFound;
    return -1.0;
  }
  QorError videoCode = kQorError_NoError;
  QorError audioCode = kQorError_NoError;
  const AvTime time = mReadPosition;
  if (!mAllAudioOnly && mMediaInfo.mHasVideo) {
    videoCode = mMediaSuite.GetVideoFrame != nullptr
                    ? mMediaSuite.GetVideoFrame(&mMediaSuite, &time, inVideoBuffer,
                                                *inOutVideoBytes, outVideoFrameDuration)
                    : kQorError_NotFound;
  }
  if (!mAllVideoOnly && mMediaInfo.mHasAudio) {
    audioCode = mMediaSuite.GetAudioFrame != nullptr
                    ? mMediaSuite.GetAudioFrame(&mMediaSuite, &time, inOutAudioBytes,
                                                inAudioBuffer, outAudioChunkStart,
                                                outAudioChunkDuration)
                    : kQorError_NotFound;
  } else {
    *inOutAudioBytes = 0;
  }
  if (videoCode == kQorError_Aborted || audioCode == kQorError_Aborted) {
    *outCode = kQorError_Aborted;
    return 1.0;
  }
  if (videoCode != kQorError_NoError && videoCode != kQorError_NoVideo) {
    QOR_LOG_ERROR(kComponent, "could not read the video frame at %f s (%d)", time.GetFloat64(),
                  static_cast<int>(videoCode));
    *outCode = videoCode;
    return -1.0;
  }
  if (audioCode != kQorError_NoError && audioCode != kQorError_NoAudio) {
    QOR_LOG_ERROR(kComponent, "could not read the audio at %f s (%d)", time.GetFloat64(),
                  static_cast<int>(audioCode));
    *outCode = audioCode;
    return -1.0;
  }
  if (mAllAudioOnly && audioCode == kQorError_NoAudio) {
    *outCode = kQorError_NoAudio;
    return 1.0;
  }
  if (audioCode == kQorError_NoAudio) {
    // The audio has ended before the video: the frame goes on without it.
    *inOutAudioBytes = 0;
    *outAudioChunkStart = AvTime(0.0);
    *outAudioChunkDuration = AvTime(0.0);
  }
  if (videoCode == kQorError_NoVideo) {
    *outCode = kQorError_NoVideo;
    return 0.0;
  }
  *outCode = kQorError_NoError;
  return 0.0;
}

void Task::StopIngest() {
  if (mPluginHost && mHostInitialized) mPluginHost->FinalizePlugins();
}

}  // namespace QOR
