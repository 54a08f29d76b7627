/*
 * Runs a set of analyzers over still images one call at a time and skips what the data cache
 * already holds. The first successful DoTask call only prepares: it lists the images, matches
 * stored samples to them by file name and works out which analyzers each image still lacks. Each
 * later call decodes one image and passes it through the plugin host with those analyzers. The two
 * phases share the to-do map, its fixed order, the counters and the time base, so nothing may
 * change the map once preparation has ended.
 */
#include "StillImagesTask.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CodecRegistry.h"
#include "DataCacheEx.h"
#include "DataCacheSample.h"
#include "FileStream.h"
#include "ImageBGRA32.h"
#include "LogMessage.h"
#include "Paths.h"
#include "PropertyPointer.h"
#include "QORPluginHost.h"
#include "Task.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";
// ProcessNextImage puts this key in each frame's metadata and ScanDataCache looks for it in stored
// payloads; a changed name would make images already stored count as not done.
constexpr const char* kKeyAssetFileName = "AssetFileName";
constexpr const char* kKeyAssetFrameWidth = "AssetFrameWidth";
constexpr const char* kKeyAssetFrameHeight = "AssetFrameHeight";

}  // namespace

StillImagesTask::StillImagesTask(const PropertyList& inRequest, DataCacheEx* inDataCache,
                                 BasicMediaInfo& inOutMediaInfo, QORPluginHost* inPluginHost,
                                 const std::vector<UTF8String>& inAnalyzerUIDs)
    : mRequest(inRequest),
      mDataCache(inDataCache),
      mMediaInfo(inOutMediaInfo),
      mPluginHost(inPluginHost),
      mAnalyzerUIDs(inAnalyzerUIDs) {}

// Preparation that fails leaves mPrepared false, so the next call prepares again from the start.
// Progress is -1.0 on failure, otherwise a fraction up to 1.0.
Float64 StillImagesTask::DoTask(Float64 inProgress, SInt32* outStatus) {
  (void)inProgress;
  SInt32 status = kQorError_NoError;
  const Float64 progress = mPrepared ? ProcessNextImage(&status) : DoTaskInternal_Ingest(&status);
  if (outStatus != nullptr) *outStatus = status;
  return progress;
}

// Fills mLatestTimes per track and, in outDone, the tracks that hold each image. outDone needs one
// slot for every number in inImages. Without a cache, or when the seek fails, both stay as they
// were and every image counts as not done.
void StillImagesTask::ScanDataCache(const ImageIndex& inImages,
                                    std::vector<std::set<UTF8String>>& outDone) {
  if (mDataCache == nullptr || !mDataCache->Seek(0)) return;
  DataCacheSample sample;
  while (mDataCache->ReadNextSample(sample)) {
    const UTF8String& track = sample.GetUid();
    const Float64 seconds = sample.GetTime().GetFloat64();
    auto latest = mLatestTimes.find(track);
    if (latest == mLatestTimes.end()) {
      mLatestTimes[track] = seconds;
    } else if (seconds > latest->second) {
      latest->second = seconds;
    }
    // The time was taken before this check on purpose: a sample without a readable payload names
    // no image, yet new samples must still be stamped after it.
    if (sample.GetSize() <= 0 ||
        !PropertyList::IsValidPropertyListData(sample.GetData(), sample.GetSize(), nullptr,
                                               nullptr)) {
      continue;
    }
    PropertyList payload;
    if (payload.SetData(sample.GetData(), sample.GetSize(), false) != kQorError_NoError) continue;
    const PropertyPointer name = payload[kKeyAssetFileName];
    if (!name.IsString() || name.GetString() == nullptr) continue;
    // Only the listed images are asked about: samples of images no longer listed are passed by
    // without a copy of their name.
    const auto image = inImages.find(std::string_view(name.GetString()));
    if (image != inImages.end()) outDone[image->second].insert(track);
  }
}

// The extension is tested first, and only in these two spellings; then a folder is listed, and
// anything else is taken as a single image. A failed read or listing gives no images rather than
// part of them.
std::vector<UTF8String> StillImagesTask::ListImages() const {
  const UTF8String& asset = mMediaInfo.mAssetPath;
  std::vector<UTF8String> paths;
  const UTF8String extension = GetFileExtension(asset);
  if (std::strcmp(extension.c_str(), "txt") == 0 || std::strcmp(extension.c_str(), "TXT") == 0) {
    if (ReadAllLines(asset.c_str(), paths) != kQorError_NoError) paths.clear();
  } else if (FileStream::IsFolder(asset.c_str())) {
    if (!ListFolder(asset.c_str(), paths, false)) paths.clear();
  } else {
    paths.push_back(asset);
  }
  return paths;
}

Float64 StillImagesTask::DoTaskInternal_Ingest(SInt32* outStatus) {
  mProcessed = 0;
  mToDo.clear();
  mToDoOrder.clear();
  mLatestTimes.clear();
  mDoneCount = 0;
  if (mDataCache != nullptr) {
    const QorError reconciled =
        UpdateRawAnalyzerParameters(mMediaInfo.mDataCachePath, mAnalyzerUIDs, mRequest,
                                    *mDataCache, mParameters, false);
    if (reconciled != kQorError_NoError) {
      // Going on would mix samples made with other parameters into the tracks.
      QOR_LOG_ERROR(kComponent, "could not reconcile the analyzers' parameters (%d)",
                    static_cast<int>(reconciled));
      *outStatus = reconciled;
      return -1.0;
    }
  }
  // The images first: the stored samples are then matched against them alone.
  std::vector<UTF8String> images;
  for (UTF8String& path : ListImages()) {
    // Paths dropped here enter neither the done count nor the total.
    if (ImageEncoding::DetectFileFormat(path.c_str()) == 0) continue;
    images.push_back(std::move(path));
  }
  ImageIndex index;
  index.reserve(images.size());
  for (const UTF8String& path : images) {
    // The keys are views into the strings of images, which must not change while the index is in
    // use. A repeated path keeps its first number, so numbers stay dense: a, b, a gives a=0, b=1
    // and two slots.
    index.emplace(std::string_view(path.c_str()), index.size());
  }
  std::vector<std::set<UTF8String>> done(index.size());
  ScanDataCache(index, done);
  mPrepared = true;

  std::set<UTF8String> toRun;
  for (const UTF8String& path : images) {
    const std::set<UTF8String>& stored = done[index.find(std::string_view(path.c_str()))->second];
    std::set<UTF8String> uids;
    for (const UTF8String& uid : mAnalyzerUIDs) {
      // Only missing analyzers are run: with A and B requested and A stored, the image is queued
      // for B alone.
      if (stored.count(uid) == 0) uids.insert(uid);
    }
    if (uids.empty()) {
      ++mDoneCount;
      continue;
    }
    toRun.insert(uids.begin(), uids.end());
    // A path listed twice shares one entry and is therefore run once.
    std::set<UTF8String>& entry = mToDo[path];
    entry.insert(uids.begin(), uids.end());
  }
  // The images in the order they are done.
  mToDoOrder.clear();
  mToDoOrder.reserve(mToDo.size());
  // These are iterators into mToDo, giving access by position; they follow the map's order, not
  // the order of the list.
  for (auto entry = mToDo.begin(); entry != mToDo.end(); ++entry) mToDoOrder.push_back(entry);
  // The images to do are stamped after every time the tracks they go to already hold.
  mTimeBase = mDoneCount;
  for (const UTF8String& uid : toRun) {
    const auto latest = mLatestTimes.find(uid);
    if (latest == mLatestTimes.end()) continue;
    // Rounding down and adding one gives a whole number above the latest time: 7.0 and 7.5 both
    // give 8. With 3 images done the base rises from 3 to 8, and new images get 8, 9, 10. Tracks
    // that receive nothing in this run don't count.
    const SInt64 after = static_cast<SInt64>(std::floor(latest->second)) + 1;
    if (after > mTimeBase) mTimeBase = after;
  }
  QOR_LOG_INFO(kComponent,
               "StillImagesTask::DoTaskInternal_Ingest - %d files completely done in datacache "
               "already %d left to do",
               static_cast<int>(mDoneCount), static_cast<int>(mToDo.size()));
  // Finished images count as progress from the start.
  mProcessed = mDoneCount;
  *outStatus = kQorError_NoError;
  return 0.00001;
}

// Handles the image at mProcessed - mDoneCount. With 3 done and 2 to do, the first call takes
// index 0 and returns 4/5 = 0.8, the second returns 1.0.
Float64 StillImagesTask::ProcessNextImage(SInt32* outStatus) {
  const SInt32 total = mDoneCount + static_cast<SInt32>(mToDo.size());
  if (mProcessed >= total) {
    *outStatus = kQorError_NoError;
    // An empty to-do map answers 1.0 directly, which also avoids 0/0 when no image was found.
    return mToDo.empty() ? 1.0 : static_cast<Float64>(mProcessed) / total;
  }
  const SInt32 index = mProcessed - mDoneCount;
  const auto entry = mToDoOrder[static_cast<size_t>(index)];
  const UTF8String& path = entry->first;

  std::vector<UTF8String> uids;
  RawAnalyzerParameterMap parameters;
  // Walking mAnalyzerUIDs keeps the requested order, which the set would lose; a UID requested
  // twice is passed once.
  for (const UTF8String& uid : mAnalyzerUIDs) {
    if (entry->second.count(uid) == 0) continue;
    if (std::find(uids.begin(), uids.end(), uid) != uids.end()) continue;
    uids.push_back(uid);
    const auto found = mParameters.find(uid);
    parameters[uid] = found != mParameters.end() ? found->second : PropertyList();
  }

  // A member rather than a local, so the pixels lent to the host below outlast this call, until
  // the next decode.
  ImageBGRA32& image = mImage;
  if (ImageEncoding::DecodeImageFile(image, path.c_str(), 0) != kQorError_NoError) {
    QOR_LOG_ERROR(kComponent, "could not decode image %s", path.c_str());
    *outStatus = kQorError_InvalidData;
    // An image that can't be decoded is passed over, so the next call goes on with the following
    // one. The later failures leave the count alone, and another call takes the same image again.
    ++mProcessed;
    return -1.0;
  }
  mMediaInfo.mHasVideo = true;
  mMediaInfo.mVideoWidth = image.GetWidth();
  mMediaInfo.mVideoHeight = image.GetHeight();
  // One image per second, matching the time stamps, which grow by one per image.
  mMediaInfo.mFrameRate = SFrac64(1, 1);
  mMediaInfo.mFrameDuration = SFrac64(1, 1);
  const SInt64 bytes = static_cast<SInt64>(image.GetPitch()) * image.GetHeight();
  mMediaInfo.mMaxVideoBytes = static_cast<SInt32>(bytes);
  mMediaInfo.mHasAudio = false;
  mMediaInfo.mAudioChannels = 0;

  if (mPluginHost == nullptr) {
    *outStatus = kQorError_OutOfMemory;
    return -1.0;
  }
  const QorError initialized = mPluginHost->Initialize(mMediaInfo, uids, parameters);
  mHostInitialized = true;
  if (initialized != kQorError_NoError) {
    *outStatus = initialized;
    return -1.0;
  }
  // The analyzers read the decoded pixels where they are (the image lives until the frame is
  // done); only when the host cannot take them so are they copied into its frame buffer.
  if (mPluginHost->LendFrame(image.GetPixels(), bytes) != kQorError_NoError) {
    void* video = nullptr;
    SInt32 videoBytes = 0;
    mPluginHost->GetFrameBuffers(&video, &videoBytes, nullptr, nullptr);
    if (video != nullptr && bytes > 0 && videoBytes >= bytes) {
      std::memcpy(video, image.GetPixels(), static_cast<size_t>(bytes));
    }
  }
  // Every analyzer must have its plugin before the frame is processed, so a missing one fails the
  // image before any of them runs on it.
  for (const UTF8String& uid : uids) {
    SInt32 hostError = kQorError_NoError;
    if (!mPluginHost->GetPluginForUid(uid.c_str(), &hostError)) {
      *outStatus = hostError != kQorError_NoError ? hostError : kQorError_PluginNotAvailable;
      return -1.0;
    }
  }
  PropertyList metadata;
  metadata.AddStringNamed(kKeyAssetFileName, path.c_str());
  metadata.AddInt32Named(kKeyAssetFrameWidth, image.GetWidth());
  metadata.AddInt32Named(kKeyAssetFrameHeight, image.GetHeight());

  const AvTime time(static_cast<Float64>(mTimeBase + index));
  const AvTime audioTime(0.0);
  const SInt64 failedBefore = mPluginHost->GetFailedAddCount();
  QorError processed = mPluginHost->ProcessFrame(&time, &audioTime, 0, false, &metadata);
  // ProcessFrame can succeed although a sample was not added. The counter is compared with its
  // value before the call, so failures from earlier images don't fail this one.
  if (processed == kQorError_NoError && mPluginHost->GetFailedAddCount() != failedBefore) {
    QOR_LOG_ERROR(kComponent, "could not add sample to datacache");
    processed = kQorError_Failure;
  }
  if (processed != kQorError_NoError) {
    *outStatus = processed;
    return -1.0;
  }
  ++mProcessed;
  *outStatus = kQorError_NoError;
  return static_cast<Float64>(mProcessed) / total;
}

}  // namespace QOR
