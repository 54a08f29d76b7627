/*
 * Runs an ingest whose frames are handed in by the host instead of being read from a file. The
 * host owns a small block with two function pointers, and each call through them first looks the
 * block up in a process-wide table of live tasks. The calls go in a fixed order: create,
 * initialize once, push frames at rising times, destroy. Initializing opens the data cache and
 * loads the analyzers, a push runs them on one frame, and destroying finalizes them and commits
 * the cache.
 */
#include "PushModelIngestTask.h"

#include <cstring>
#include <limits>
#include <new>
#include <mutex>
#include <set>
#include <unordered_map>

#include "CBoundaryGuard.h"
#include "DataCacheEx.h"
#include "LogMessage.h"
#include "PluginManager.h"
#include "QORManager.h"
#include "QORPluginHost.h"
#include "TaskUtilities.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";

// A present stream's duration must be a time.
bool IsUsableDuration(const SFrac64& inDuration) { return inDuration.GetDenom() > 0; }

constexpr const char* kNoLiveTask = "push-model ingest: the block holds no live ingest task";

// The live push tasks, each with the address of the block it was created in. A block's word 0 is
// followed only when it names a live task created in that very block, so a stale, copied or forged
// block is refused without touching what its word 0 points at. Made on first use, never destroyed.
class LivePushTasks {
 public:
  void Add(const PushModelIngestTask* inTask, const PushIngestHandle* inBlock) {
    std::lock_guard<std::mutex> lock(mLock);
    mBlocks[inTask] = inBlock;
  }
  // The task of the block, or null when word 0 names no task live in this block.
  PushModelIngestTask* Find(const PushIngestHandle* inBlock) { return Lookup(inBlock, false); }
  // As Find, and the task found is no longer live.
  PushModelIngestTask* Take(const PushIngestHandle* inBlock) { return Lookup(inBlock, true); }

 private:
  PushModelIngestTask* Lookup(const PushIngestHandle* inBlock, bool inRemove) {
    std::lock_guard<std::mutex> lock(mLock);
    const auto found = mBlocks.find(inBlock->task);
    // If block A is copied to B, word 0 of B still names the task, but the table holds the address
    // of A, so the lookup through B answers null.
    if (found == mBlocks.end() || found->second != inBlock) return nullptr;
    // Found and erased under one lock, so of two destroy calls on the same block only one gets the
    // task.
    if (inRemove) mBlocks.erase(found);
    return static_cast<PushModelIngestTask*>(inBlock->task);
  }

  std::mutex mLock;
  std::unordered_map<const void*, const PushIngestHandle*> mBlocks;
};

LivePushTasks& GetLivePushTasks() {
  // The heap object is deliberately left alive, so a host that destroys its block while the
  // process shuts down still finds the table. The language makes the first use by several threads
  // initialize it once.
  static LivePushTasks* const tasks = new LivePushTasks;
  return *tasks;
}

// The live task of a block for the two entries: 10 for a zeroed word 0, 2 (logged) for a word 0
// that names no task live in this block.
QorError FindTaskOf(PushIngestHandle* inBlock, PushModelIngestTask*& outTask) {
  outTask = nullptr;
  if (inBlock->task == nullptr) return kQorError_NotFound;
  outTask = GetLivePushTasks().Find(inBlock);
  if (outTask == nullptr) {
    QOR_LOG_ERROR(kComponent, "%s", kNoLiveTask);
    return kQorError_InvalidParameter;
  }
  return kQorError_NoError;
}

}  // namespace

PushModelIngestTask::PushModelIngestTask(std::shared_ptr<PluginManager> inManager)
    : mPluginManager(std::move(inManager)) {
  // Holds only until Initialize copies the real media info over it.
  mInfo.mAssetEndTime = AvTime(-1.0);
}

PushModelIngestTask::~PushModelIngestTask() {
  // Finish may run twice: after DestroyPushModelIngestTask it finds neither host nor cache and
  // does nothing. For a task dropped any other way this call does the commit, and its error is
  // only logged.
  Finish();
  mUIDs.clear();
  mRequest.Clear();
  // Released last, since the plug-in host, gone since Finish, was created with this manager.
  mPluginManager.reset();
}

QorError PushModelIngestTask::Finish() {
  if (mPluginHost) {
    // The analyzers are finalized while the cache is still open: the plug-in host was given a
    // plain pointer to it, and samples added at this late point must come before the commit.
    mPluginHost->FinalizePlugins();
    mPluginHost.reset();
  }
  if (!mDataCache) return kQorError_NoError;
  // Only an opened cache has anything to commit; a failed commit leaves its companions to the
  // next writer's open, which recovers them.
  QorError result = kQorError_NoError;
  const UTF8String path = mDataCache->GetFilename();
  if (!path.empty() && !mDataCache->Commit()) {
    QOR_LOG_ERROR(kComponent, "push-model ingest: could not commit datacache %s", path.c_str());
    result = kQorError_Failure;
  }
  // The cache is let go after a failed commit too, so the error is answered once and a further
  // Finish returns 0.
  mDataCache.reset();
  return result;
}

// Works on a local copy and assigns outInfo only at the end, so a refused format leaves it
// unchanged.
QorError PushModelIngestTask::MakeMediaInfo(const PushMediaFormat* inFormat,
                                            const char* inDataCachePath,
                                            BasicMediaInfo& outInfo) {
  if (inFormat == nullptr) return kQorError_InvalidParameter;
  BasicMediaInfo info;
  // Zero with a denominator of 1 is a valid fraction, so a field that the format does not set
  // still holds a usable value.
  info.mAudioDuration = SFrac64(0, 1);
  info.mVideoDuration = SFrac64(0, 1);
  info.mFrameRate = SFrac64(0, 1);
  ReadPushMediaFormat(inFormat, info);
  const SInt32 sizes[] = {info.mAudioChannels, info.mAudioSampleRate, info.mAudioSampleSize,
                          info.mMaxAudioBytes, info.mVideoWidth,      info.mVideoHeight,
                          info.mMaxVideoBytes};
  for (SInt32 size : sizes) {
    // Zero is allowed. Negative values must go before the products below: a width and a height of
    // -10 would multiply to a harmless-looking 400 bytes.
    if (size < 0) return kQorError_InvalidParameter;
  }
  if (info.mHasAudio && !IsUsableDuration(info.mAudioDuration)) return kQorError_InvalidParameter;
  if (info.mHasVideo) {
    if (!IsUsableDuration(info.mVideoDuration)) return kQorError_InvalidParameter;
    // The rate is inverted further down to get the frame duration (25/1 becomes 1/25), so neither
    // part may be 0.
    if (info.mFrameRate.GetNum() <= 0 || info.mFrameRate.GetDenom() <= 0) {
      return kQorError_InvalidParameter;
    }
  }
  // The analyzers are told width x height BGRA pixels, and the host one frame of the stated
  // maximum: the frame buffers, made that large, must hold both.
  if (info.mHasVideo) {
    // A 1920x1080 frame needs 8,294,400 bytes, and the stated maximum must be at least that. The
    // first factor is widened before multiplying, so 30000x20000, which needs 2,400,000,000 bytes,
    // is seen to exceed the SInt32 range and is refused.
    const SInt64 frameBytes = static_cast<SInt64>(info.mVideoWidth) * info.mVideoHeight * 4;
    if (frameBytes > std::numeric_limits<SInt32>::max() || info.mMaxVideoBytes < frameBytes) {
      QOR_LOG_ERROR(kComponent,
                    "push-model ingest: a %dx%d frame needs %lld bytes, the format allows %d",
                    static_cast<int>(info.mVideoWidth), static_cast<int>(info.mVideoHeight),
                    static_cast<long long>(frameBytes), static_cast<int>(info.mMaxVideoBytes));
      return kQorError_InvalidParameter;
    }
  }
  if (info.mHasAudio) {
    const SInt64 sampleFrameBytes =
        static_cast<SInt64>(info.mAudioChannels) * info.mAudioSampleSize;
    // Two channels of 4-byte samples need 8 bytes; a smaller maximum could not hold even one
    // sample frame.
    if (info.mMaxAudioBytes < sampleFrameBytes) {
      QOR_LOG_ERROR(kComponent,
                    "push-model ingest: one audio sample frame needs %lld bytes, the format "
                    "allows %d",
                    static_cast<long long>(sampleFrameBytes), static_cast<int>(info.mMaxAudioBytes));
      return kQorError_InvalidParameter;
    }
  }
  // The durations of an absent stream count as 0 s.
  const AvTime audio = info.mHasAudio ? AvTime(info.mAudioDuration) : AvTime(0, 1);
  const AvTime video = info.mHasVideo ? AvTime(info.mVideoDuration) : AvTime(0, 1);
  if (!info.mHasAudio) info.mAudioDuration = SFrac64(0, 1);
  if (!info.mHasVideo) info.mVideoDuration = SFrac64(0, 1);
  // The longer stream sets the end: 10 s of video with 12 s of audio gives 12 s.
  info.mAssetEndTime = video.GetFloat64() > audio.GetFloat64() ? video : audio;
  // Without video there is no rate to invert, so a fixed 0.04 s, 25 frames a second, stands in.
  info.mFrameDuration = info.mHasVideo ? info.mFrameRate.Inverse() : SFrac64(AvTime(0.04));
  info.mAssetPath = UTF8String();
  info.mDataCachePath = UTF8String(inDataCachePath != nullptr ? inDataCachePath : "");
  outInfo = info;
  return kQorError_NoError;
}

QorError PushModelIngestTask::Initialize(const char** inUIDs, SInt32 inCount,
                                         const char* inDataCachePath, const void* inParameters,
                                         SInt32 inParametersSize, const BasicMediaInfo& inInfo) {
  if (mInitializeCalled) {
    QOR_LOG_ERROR(kComponent, "push-model ingest is initialised already");
    return kQorError_InvalidParameter;
  }
  // Set before any work, so a failed attempt counts as well: the block then has to be destroyed
  // and created anew. Arguments refused by InitializeCallback do not get this far and leave the
  // one attempt unused.
  mInitializeCalled = true;
  const UTF8String path(inDataCachePath);

  mRequest.Clear();
  mInfo = inInfo;
  mInfo.mDataCachePath = path;
  if (inParameters != nullptr && inParametersSize > 0) {
    // The bytes have been validated by InitializeCallback. They are nested under one key because
    // the reconciliation below takes a whole request, not the bare parameters.
    mRequest.AddNodeNamed(kRawAnalyzerParametersKey, PropertyList(inParameters, inParametersSize));
  }

  if (!mDataCache) mDataCache.reset(new DataCacheEx);
  const QorError opened = OpenDataCacheFile(*mDataCache, path);
  if (opened != kQorError_NoError) return opened;

  // Both flags start true, and a single analyzer without the property clears them; with no
  // analyzers at all they stay true.
  mAllAudioOnly = true;
  mAllVideoOnly = true;
  QORPluginHost::UIDSet required;
  for (SInt32 i = 0; i < inCount; ++i) {
    // Null entries are passed over, so mUIDs can be shorter than inCount.
    if (inUIDs[i] == nullptr) continue;
    const UTF8String uid(inUIDs[i]);
    mUIDs.push_back(uid);
    required.insert(uid);
    if (!GetPluginInfoFlag0(uid, *mPluginManager)) mAllAudioOnly = false;
    if (!GetPluginInfoFlag1(uid, *mPluginManager)) mAllVideoOnly = false;
  }

  if (!mPluginHost) mPluginHost.reset(new QORPluginHost(mDataCache.get(), required, mPluginManager));
  // All analyzers are loaded before the media info is written, so a missing plug-in ends the call
  // without adding that track to the cache.
  for (const UTF8String& uid : mUIDs) {
    SInt32 error = kQorError_NoError;
    if (!mPluginHost->GetPluginForUid(uid.c_str(), &error)) {
      // A plug-in can be missing without an error code having been set; returning that 0 would
      // report success.
      return error != kQorError_NoError ? error : kQorError_PluginNotAvailable;
    }
  }

  RawAnalyzerParameterMap parameters;
  const QorError reconciled =
      UpdateRawAnalyzerParameters(path, mUIDs, mRequest, *mDataCache, parameters, true);
  if (reconciled != kQorError_NoError) {
    QOR_LOG_ERROR(kComponent, "push-model ingest: could not reconcile the analyzer parameters");
    return reconciled;
  }

  // A cache that already has media info keeps it; the format of this ingest then applies to the
  // running task only.
  if (!mDataCache->HasUid(kBasicMediaInfoTrack)) {
    const QorError written = WriteBasicMediaInfo(*mDataCache, mInfo);
    if (written != kQorError_NoError) {
      QOR_LOG_ERROR(kComponent, "could not write initial media info to datacache");
      return written;
    }
  }
  return mPluginHost->Initialize(mInfo, mUIDs, parameters);
}

QorError PushModelIngestTask::PushFrame(const SFrac64* inVideoTime, const void* inVideoData,
                                        SInt32 inVideoSize, const SFrac64* inAudioTime,
                                        const void* inAudioData, SInt32 inAudioSize) {
  // There is no plug-in host before Initialize has created it, nor after Finish.
  if (!mPluginHost) return kQorError_Failure;
  void* video = nullptr;
  void* audio = nullptr;
  const QorError buffers = mPluginHost->GetFrameBuffers(&video, nullptr, &audio, nullptr);
  if (buffers != kQorError_NoError) return buffers;
  // These limits guard the copies below, which take the caller's sizes as they are; the buffers
  // belong to the plug-in host.
  if (inVideoSize > mInfo.mMaxVideoBytes) return kQorError_InvalidParameter;
  if (inAudioSize > mInfo.mMaxAudioBytes) return kQorError_InvalidParameter;
  // Bytes of a stream the format lacks have nowhere to go.
  if (inVideoSize > 0 && (!mInfo.mHasVideo || video == nullptr)) return kQorError_InvalidParameter;
  if (inAudioSize > 0 && (!mInfo.mHasAudio || audio == nullptr)) return kQorError_InvalidParameter;
  // Pushes come in time order: "ProcessNext" never moves backwards and no sample is refused for
  // its time. A sample time is 0 s or later.
  const AvTime pushTime(*inVideoTime);
  if (inVideoTime->GetDenom() <= 0 || inVideoTime->GetNum() < 0) {
    QOR_LOG_ERROR(kComponent, "push-model ingest: invalid video time");
    return kQorError_InvalidParameter;
  }
  // The time must be strictly later: after a push at 1/25 s another at 1/25 is refused and 2/25 is
  // accepted. The first push has nothing to compare with and may start at any time from 0 s.
  if (!mLastPushTime.IsInvalid() && !(pushTime > mLastPushTime)) {
    QOR_LOG_ERROR(kComponent, "push-model ingest: the video time is not after the last push's");
    return kQorError_InvalidParameter;
  }
  // Stored once all checks have passed. A push refused above can be repeated with the same time,
  // but one that fails from here on cannot.
  mLastPushTime = pushTime;

  // A size of 0 skips the copy, since the caller may then pass a null data pointer.
  if (inAudioSize > 0) std::memcpy(audio, inAudioData, static_cast<size_t>(inAudioSize));
  if (inVideoSize > 0) std::memcpy(video, inVideoData, static_cast<size_t>(inVideoSize));
  const SFrac64 videoTime = *inVideoTime;
  const SFrac64 audioTime = inAudioTime != nullptr ? *inAudioTime : SFrac64();
  // ProcessFrame can answer 0 although a sample was not stored. Comparing the failure count before
  // and after is what reveals it.
  const SInt64 failedBefore = mPluginHost->GetFailedAddCount();
  QorError result =
      mPluginHost->ProcessFrame(&videoTime, &audioTime, inAudioSize, mAllAudioOnly, nullptr);
  if (result == kQorError_NoError && mPluginHost->GetFailedAddCount() != failedBefore) {
    // As in the file ingest: the frame's time is not recorded, so it is not counted as done.
    QOR_LOG_ERROR(kComponent, "could not add sample to datacache");
    return kQorError_Failure;
  }
  // Reached also when ProcessFrame answered an error, which is then kept as the result unless
  // storing a time fails too. One analyzer's failure does not stop the loop for the others.
  for (const UTF8String& uid : mUIDs) {
    if (!mDataCache->SetProcessNext(uid, AvTime(videoTime))) {
      QOR_ASSERT_FAILED(kComponent, "result");
      result = kQorError_Failure;
    }
  }
  return result;
}

// ---- The block's entries --------------------------------------------------------------------

QorError PushModelIngestTask::InitializeCallback(PushIngestHandle* inBlock, const char** inUIDs,
                                                 SInt32 inCount, const char* inDataCachePath,
                                                 const PushMediaFormat* inFormat,
                                                 const void* inParameters,
                                                 SInt32 inParametersSize) {
  // The entries are called through plain function pointers, so an exception is turned into an
  // error code here instead of unwinding into the host.
  return GuardQorError(kComponent, "exception thrown in PushModelIngestTask::InitializeCallback",
                       [&]() -> QorError {
    if (inBlock == nullptr) return kQorError_InvalidParameter;
    PushModelIngestTask* task = nullptr;
    // The block is looked up before the other arguments are checked, so a block without a live
    // task gets its own code even when those are wrong too.
    const QorError found = FindTaskOf(inBlock, task);
    if (found != kQorError_NoError) return found;
    // A null UID list is fine with a count of 0, and null parameters are fine with a size of 0.
    if (inDataCachePath == nullptr || inCount < 0 || (inUIDs == nullptr && inCount > 0) ||
        inParametersSize < 0 || (inParameters == nullptr && inParametersSize > 0)) {
      QOR_LOG_ERROR(kComponent, "push-model ingest: invalid arguments");
      return kQorError_InvalidParameter;
    }
    // Must come before Initialize, which builds a property list straight from these bytes.
    if (inParameters != nullptr && inParametersSize > 0 &&
        !PropertyList::IsValidPropertyListData(inParameters, inParametersSize, nullptr, nullptr)) {
      QOR_LOG_ERROR(kComponent, "push-model ingest: the parameters are no valid property list");
      return kQorError_InvalidParameter;
    }
    BasicMediaInfo info;
    // Checked before the task is touched, so the caller can correct the format and call again on
    // the same block.
    if (MakeMediaInfo(inFormat, inDataCachePath, info) != kQorError_NoError) {
      QOR_LOG_ERROR(kComponent, "push-model ingest: invalid media format");
      return kQorError_InvalidParameter;
    }
    return task->Initialize(inUIDs, inCount, inDataCachePath, inParameters, inParametersSize,
                            info);
  });
}

QorError PushModelIngestTask::PushFrameCallback(PushIngestHandle* inBlock,
                                                const SFrac64* inVideoTime,
                                                const void* inVideoData, SInt32* inVideoSize,
                                                const SFrac64* inAudioTime,
                                                const void* inAudioData, SInt32* inAudioSize) {
  return GuardQorError(kComponent, "exception thrown in PushModelIngestTask::PushFrameCallback",
                       [&]() -> QorError {
    if (inBlock == nullptr) return kQorError_InvalidParameter;
    PushModelIngestTask* task = nullptr;
    const QorError found = FindTaskOf(inBlock, task);
    if (found != kQorError_NoError) return found;
    // PushFrame dereferences the video time without a test of its own and relies on this one. The
    // audio time may be null. The sizes come in by pointer but are only read.
    if (inVideoSize == nullptr || inAudioSize == nullptr || inVideoTime == nullptr ||
        *inVideoSize < 0 || *inAudioSize < 0 || (inVideoData == nullptr && *inVideoSize > 0) ||
        (inAudioData == nullptr && *inAudioSize > 0)) {
      QOR_LOG_ERROR(kComponent, "push-model ingest: invalid frame arguments");
      return kQorError_InvalidParameter;
    }
    return task->PushFrame(inVideoTime, inVideoData, *inVideoSize, inAudioTime, inAudioData,
                           *inAudioSize);
  });
}

QorError CreatePushModelIngestTask(PushIngestHandle* inBlock) {
  if (inBlock == nullptr) return kQorError_InvalidParameter;
  std::shared_ptr<QORManager> manager = QORManager::Instance();
  // The plug-ins have to be loaded before the task is given the manager, because Initialize looks
  // up its analyzers there.
  manager->EnsurePluginsLoaded();
  try {
    std::unique_ptr<PushModelIngestTask> task(
        new PushModelIngestTask(manager->GetPluginManager()));
    InstallPushModelIngestTask(inBlock, std::move(task));
  } catch (const std::bad_alloc&) {
    // With word 0 cleared, a later call on the block is answered as "no task" instead of looking
    // up whatever the word held before.
    inBlock->task = nullptr;
    return kQorError_OutOfMemory;
  }
  return kQorError_NoError;
}

void InstallPushModelIngestTask(PushIngestHandle* inBlock,
                                std::unique_ptr<PushModelIngestTask> inTask) {
  // Registered first because this step may allocate and throw; the unique_ptr still owns the task
  // then and frees it. After the release nothing below can throw.
  GetLivePushTasks().Add(inTask.get(), inBlock);
  std::memset(inBlock, 0, sizeof(*inBlock));
  inBlock->task = inTask.release();
  inBlock->Initialize = &PushModelIngestTask::InitializeCallback;
  inBlock->PushFrame = &PushModelIngestTask::PushFrameCallback;
}

QorError DestroyPushModelIngestTask(PushIngestHandle* inBlock) {
  if (inBlock == nullptr || inBlock->task == nullptr) return kQorError_InvalidParameter;
  // Taken out of the table before the teardown, so a call that arrives on this block during Finish
  // is refused.
  std::unique_ptr<PushModelIngestTask> task(GetLivePushTasks().Take(inBlock));
  if (!task) {
    QOR_LOG_ERROR(kComponent, "%s", kNoLiveTask);
    return kQorError_InvalidParameter;
  }
  // Clears the two function pointers along with word 0, so a second destroy of the same block is
  // answered with kQorError_InvalidParameter.
  std::memset(inBlock, 0, sizeof(*inBlock));
  // Called explicitly, since the destructor that follows has no way to hand a failed commit back
  // to the caller.
  return task->Finish();
}

}  // namespace QOR
