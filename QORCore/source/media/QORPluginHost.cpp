/*
 * Runs analyzer plug-in instances over the frames of an ingest and stores their outputs as data
 * cache samples. Initialize starts a pass: it makes new instances, matches the ingest UIDs to
 * their providers and sets up a ring of frame buffers sized by the declared windows. Per frame,
 * the caller fills the front buffer from GetFrameBuffers or lends its own through LendFrame, then
 * calls ProcessFrame, which runs the instances, writes samples through AddSample and rotates the
 * ring. Ring position 0 is the newest frame, and mRingTimes turns with the ring. FinalizePlugins
 * must come before Initialize or the destructor drops the instances.
 */
#include "QORPluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "DataCacheEx.h"
#include "LogMessage.h"
#include "PluginInstance.h"
#include "PluginManager.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";
constexpr const char* kOfferFormat =
    "VideoFrame_PixelFormat_BGRA_4444_8u%|width%iheight%ibpp%Iframerate%ddata%b";
// A UID containing this text anywhere may fail to register without an error in the log.
constexpr const char* kBuiltInMarker = "QORInternal.";
constexpr const char* kFrameRateKey = "framerate";

// Copies the texts, so the registration does not depend on the instance's tables. A null entry
// becomes an empty text instead of being left out, because position i must keep matching output
// slot i in RunInstance.
std::vector<UTF8String> CopyTexts(const char** inTexts, SInt32 inCount) {
  std::vector<UTF8String> texts;
  if (inTexts == nullptr || inCount <= 0) return texts;
  texts.reserve(static_cast<size_t>(inCount));
  for (SInt32 i = 0; i < inCount; ++i) {
    texts.emplace_back(inTexts[i] != nullptr ? inTexts[i] : "");
  }
  return texts;
}

// Refuses a list whose UIDs are held already, or named twice in it.
bool AllNew(const std::vector<UTF8String>& inUIDs, const std::map<UTF8String, size_t>& inIndex) {
  // Catches a UID named twice within the list itself, which inIndex cannot show because nothing
  // has been entered yet. Empty entries are placeholders and may repeat.
  std::set<UTF8String> seen;
  for (const UTF8String& uid : inUIDs) {
    if (uid.empty()) continue;
    if (inIndex.count(uid) != 0 || !seen.insert(uid).second) return false;
  }
  return true;
}

// Both maps hold positions in mRegistrations, not pointers, since the vector may move its elements
// as it grows.
void Enter(const std::vector<UTF8String>& inUIDs, size_t inIndex,
           std::map<UTF8String, size_t>& outIndex, std::map<UTF8String, size_t>& outAllIndex) {
  for (const UTF8String& uid : inUIDs) {
    if (uid.empty()) continue;
    outIndex[uid] = inIndex;
    outAllIndex.emplace(uid, inIndex);  // the first registration of a UID stays
  }
}

// The top-level rational "framerate" (a node; the offer's own "framerate" is a Float64).
SInt32 FindRationalFrameRate(PropertyList& inList) {
  const SInt32 count = inList.Count();
  for (SInt32 i = 0; i < count; ++i) {
    const PropertyPointer property = inList[i];
    const char* name = property.GetName();
    if (name != nullptr && std::strcmp(name, kFrameRateKey) == 0 && property.IsNode()) {
      return property.GetPointer();
    }
  }
  return -1;
}

}  // namespace

// Built once, on the first call, and never deleted, so the reference stays valid until the process
// ends. The -1 values stand until UpdateCandidates writes the real ones into a host's copy.
const PropertyList& QORPluginHost::MediaFormatOffer() {
  static const PropertyList* const sOffer = new PropertyList(kOfferFormat, -1, -1, 32, -1.0);
  return *sOffer;
}

// Registers the required plug-ins at once, so GetPluginForUid can answer before any ingest.
// Initialize drops these instances and makes new ones for its pass. An empty UID set is only
// logged here; Initialize then refuses it.
QORPluginHost::QORPluginHost(DataCacheEx* inDataCache, const UIDSet& inRequiredUIDs,
                             std::shared_ptr<PluginManager> inManager)
    : mManager(std::move(inManager)), mRequiredUIDs(inRequiredUIDs), mDataCache(inDataCache) {
  mCandidates[0] = MediaFormatOffer();
  mCandidates[0]["bpp"].SetInt32(32);
  if (mRequiredUIDs.empty()) {
    QOR_LOG_ERROR(kComponent, "list of required uids is not provided");
    return;
  }
  RegisterPlugins(mRequiredUIDs);
}

// Does not call FinalizePlugins; an owner that wants FinalizeIngest to run calls it first.
QORPluginHost::~QORPluginHost() = default;

// The frame buffers come from calloc, so they must go back through free and not through delete.
void QORPluginHost::FreeBlock::operator()(UInt8* inBlock) const { std::free(inBlock); }

// A UID that cannot be registered does not stop the others. If it is also an ingest UID,
// Initialize finds no provider for it and answers kQorError_InvalidParameter.
void QORPluginHost::RegisterPlugins(const UIDSet& inUIDs) {
  for (const UTF8String& uid : inUIDs) {
    // One instance can list several UIDs: when the instance made for A also lists B, B's turn is
    // skipped and no second instance is made.
    if (mAllIndex.count(uid) != 0) continue;  // an instance registered before lists it
    std::shared_ptr<PluginInstance> instance;
    if (mManager && mManager->CreatePluginInstance(uid, instance) == kQorError_NoError &&
        instance) {
      RegisterPlugin(std::move(instance));
    } else if (std::strstr(uid.c_str(), kBuiltInMarker) == nullptr) {
      QOR_LOG_ERROR(kComponent, "Plugin with UID=%s can't be registered.", uid.c_str());
    }
  }
}

// Takes the instance only when all its UIDs are new to their index. Both checks run before
// anything is stored, so a refusal leaves the host unchanged. Provided and required UIDs are
// checked apart: a UID that one instance provides may be required by another.
QorError QORPluginHost::RegisterPlugin(std::shared_ptr<PluginInstance> inInstance) {
  if (!inInstance) return kQorError_PluginNotAvailable;
  const char** provided = nullptr;
  const char** required = nullptr;
  SInt32 providedCount = 0;
  SInt32 requiredCount = 0;
  inInstance->GetUIDs(&provided, &providedCount, &required, &requiredCount);
  Registration registration;
  registration.provided = CopyTexts(provided, providedCount);
  registration.required = CopyTexts(required, requiredCount);
  if (!AllNew(registration.provided, mProvidedIndex) ||
      !AllNew(registration.required, mRequiredIndex)) {
    QOR_ASSERT_FAILED(kComponent, "assertResult");
    return kQorError_Failure;
  }
  // The position the new registration will have, taken before push_back; the indexes refer to it,
  // so registrations are never removed singly, only all together in DropRegistrations.
  const size_t index = mRegistrations.size();
  registration.instance = std::move(inInstance);
  mRegistrations.push_back(std::move(registration));
  Enter(mRegistrations.back().provided, index, mProvidedIndex, mAllIndex);
  Enter(mRegistrations.back().required, index, mRequiredIndex, mAllIndex);
  return kQorError_NoError;
}

std::shared_ptr<PluginInstance> QORPluginHost::GetPluginForUid(const char* inUID,
                                                               SInt32* outError) {
  if (inUID != nullptr) {
    const UTF8String uid(inUID);
    // The required index is searched first: for a UID that one instance requires and another
    // provides, the answer is the instance that requires it.
    for (const std::map<UTF8String, size_t>* index : {&mRequiredIndex, &mProvidedIndex}) {
      const auto found = index->find(uid);
      if (found == index->end()) continue;
      if (outError != nullptr) *outError = kQorError_NoError;
      return mRegistrations[found->second].instance;
    }
  }
  QOR_LOG_ERROR(kComponent, "this should never happen");
  if (outError != nullptr) *outError = kQorError_PluginNotAvailable;
  return nullptr;
}

// Writes the media's values into the format candidates, which SelectMediaFormat later shows to the
// plug-ins. It must run after mInfo is set and before InitializePlugins.
void QORPluginHost::UpdateCandidates() {
  for (PropertyList& candidate : mCandidates) {
    candidate["width"].SetInt32(mInfo.mVideoWidth);
    candidate["height"].SetInt32(mInfo.mVideoHeight);
    // Without a positive frame duration only width and height are written; the rational frame rate
    // and the audio keys are left alone.
    if (!(mInfo.mFrameDuration > SFrac64(0, 1))) continue;
    // Appended the first time, set in place afterwards: the offer never grows.
    const SInt32 rational = FindRationalFrameRate(candidate);
    if (rational < 0) {
      WriteRational(candidate, kFrameRateKey, mInfo.mFrameRate);
    } else {
      // Steps from the "framerate" node to its first child, which holds "Nom" and "Denom".
      const PropertyPointer inner = PropertyPointer(rational, &candidate)[0];
      inner["Nom"].SetInt64(mInfo.mFrameRate.GetNum());
      inner["Denom"].SetInt64(mInfo.mFrameRate.GetDenom());
    }
    candidate["channels"].SetInt32(mInfo.mAudioChannels);
    candidate["samplerate"].SetInt32(mInfo.mAudioSampleRate);
    candidate["samplesize"].SetInt32(mInfo.mAudioSampleSize);
    candidate["maxaudiobuffersize"].SetInt32(mInfo.mMaxAudioBytes);
  }
}

// Returns the host to its state before a pass. The indexes go together with mRegistrations, since
// their positions would otherwise point past its end.
void QORPluginHost::DropRegistrations() {
  mProvidedIndex.clear();
  mRequiredIndex.clear();
  mAllIndex.clear();
  mRegistrations.clear();  // each instance ends here, without FinalizeIngest
  mIngestUIDs.clear();
  // The frame buffers stay for the next pass, which reuses them when its frames are as large.
  mRing.clear();
  mRingTimes.clear();
  mLentFrame = nullptr;
  // Lent pointers left with mRing, and AllocateBuffers refills the ring from the host's own
  // buffers, so no loan has to be returned.
  mLoans.clear();
  mAudioBuffer.reset();
  mMaxBehind = 0;
  mMaxAhead = 0;
  // The count restarts, so no instance runs in the new pass until its window has filled with new
  // frames.
  mFrameCount = 0;
  mFailedAddCount = 0;
}

// Starts a pass and may be called again for the next media. After a failure before the buffers are
// set up the ring is empty, and GetFrameBuffers answers kQorError_Failure.
QorError QORPluginHost::Initialize(const BasicMediaInfo& inMedia,
                                   const std::vector<UTF8String>& inIngestUIDs,
                                   const RawAnalyzerParameterMap& inParameters) {
  mInfo = inMedia;
  UpdateCandidates();
  DropRegistrations();
  if (mRequiredUIDs.empty()) {
    QOR_LOG_ERROR(kComponent, "list of required uids is not provided");
    return kQorError_InvalidParameter;
  }
  RegisterPlugins(mRequiredUIDs);
  mIngestUIDs = inIngestUIDs;
  // Gives each ingest UID to the registration that provides it; one registration may collect
  // several. The first UID without a provider ends the call before any plug-in is initialized.
  for (const UTF8String& uid : mIngestUIDs) {
    const auto found = mProvidedIndex.find(uid);
    if (found == mProvidedIndex.end()) return kQorError_InvalidParameter;
    mRegistrations[found->second].ingestUIDs.push_back(uid);
  }
  return InitializePlugins(inParameters);
}

// Prepares the registrations that have ingest UIDs; the others are neither initialized here nor
// run by ProcessFrame. The first failure ends the loop, so plug-ins after it stay uninitialized.
QorError QORPluginHost::InitializePlugins(const RawAnalyzerParameterMap& inParameters) {
  mMaxBehind = 0;
  mMaxAhead = 0;
  for (Registration& registration : mRegistrations) {
    if (registration.ingestUIDs.empty()) continue;
    const size_t count = registration.ingestUIDs.size();
    std::vector<const char*> texts;
    // Copies: a plug-in may write through a parameter list's table; the caller's map stays.
    std::vector<PropertyList> parameters(count);
    std::vector<PropertyList*> parameterPointers(count, nullptr);
    // The three tables run in parallel. parameters already has its full size, so the addresses
    // taken here stay valid, and a UID without an entry in the map passes a null pointer.
    for (size_t i = 0; i < count; ++i) {
      const UTF8String& uid = registration.ingestUIDs[i];
      texts.push_back(uid.c_str());
      const auto found = inParameters.find(uid);
      if (found != inParameters.end()) {
        parameters[i] = found->second;
        parameterPointers[i] = &parameters[i];
      }
    }
    SInt32 behind = 0;
    SInt32 ahead = 0;
    registration.instance->GetFrameWindow(&behind, &ahead);
    // A negative value would break the window arithmetic: (-1, 0) would give a window of 0 frames.
    if (behind < 0 || ahead < 0) {
      QOR_LOG_ERROR(kComponent,
                    "QORPluginHost::InitializePlugins() - plugin declared a negative frame "
                    "window (%d, %d)",
                    static_cast<int>(behind), static_cast<int>(ahead));
      return kQorError_InvalidParameter;
    }
    registration.framesBehind = behind;
    registration.framesAhead = ahead;
    // The two maxima are taken separately. Windows of (2, 0) and (0, 3) give a ring of 2 + 3 + 1 =
    // 6 buffers, which holds the 3 frames of the one and the 4 of the other.
    mMaxBehind = std::max(mMaxBehind, behind);
    mMaxAhead = std::max(mMaxAhead, ahead);
    if (registration.instance->SelectMediaFormat(mCandidates, kCandidateCount) !=
        kQorError_NoError) {
      QOR_LOG_ERROR(kComponent,
                    "QORPluginHost::InitializePlugins() - plugin selected invalid media format");
      return kQorError_InvalidParameter;
    }
    const QorError error = registration.instance->InitializeForIngest(
        texts.data(), static_cast<SInt32>(count), parameterPointers.data());
    if (error != kQorError_NoError) {
      QOR_LOG_ERROR(kComponent, "pplugin->InitializeForIngest() returned error");
      return error;
    }
    const size_t outputs = registration.provided.size();
    // At least one slot, so a plug-in that provides nothing still receives valid table pointers.
    registration.outData.assign(std::max<size_t>(outputs, 1), nullptr);
    registration.outSizes.assign(std::max<size_t>(outputs, 1), 0);
    registration.outputIsIngest.assign(outputs, false);
    registration.samples.assign(outputs, DataCacheSample());
    for (size_t i = 0; i < outputs; ++i) {
      const UTF8String& uid = registration.provided[i];
      // Marks the outputs that were asked for. Other outputs are stored too when they carry data,
      // but get no empty closing sample.
      registration.outputIsIngest[i] =
          std::find(registration.ingestUIDs.begin(), registration.ingestUIDs.end(), uid) !=
          registration.ingestUIDs.end();
    }
  }
  // Comes after the loop because the ring's length depends on the windows of all the plug-ins.
  return AllocateBuffers();
}

QorError QORPluginHost::AllocateBuffers() {
  if (mInfo.mMaxVideoBytes < 0) {
    QOR_LOG_ERROR(kComponent, "QORPluginHost::InitializePlugins() - negative maximum video size %d",
                  static_cast<int>(mInfo.mMaxVideoBytes));
    return kQorError_InvalidParameter;
  }
  // Analyzers are told width x height BGRA pixels, the media's reader the stated maximum: every
  // frame buffer holds both, whatever a host or a module claims.
  const SInt64 pictureBytes =
      mInfo.mHasVideo && mInfo.mVideoWidth > 0 && mInfo.mVideoHeight > 0
          ? static_cast<SInt64>(mInfo.mVideoWidth) * mInfo.mVideoHeight * 4
          : 0;
  if (pictureBytes > std::numeric_limits<SInt32>::max()) {
    QOR_LOG_ERROR(kComponent, "QORPluginHost::InitializePlugins() - a %dx%d frame is too large",
                  static_cast<int>(mInfo.mVideoWidth), static_cast<int>(mInfo.mVideoHeight));
    return kQorError_InvalidParameter;
  }
  // Added in 64 bits, since two large SInt32 windows could overflow. The result is at least 1,
  // because neither maximum is negative.
  const SInt64 ringSize = static_cast<SInt64>(mMaxBehind) + mMaxAhead + 1;
  // For 1920 x 1080 the picture needs 8294400 bytes; a stated maximum of 6220800 still gives
  // buffers of 8294400.
  const size_t frameBytes =
      static_cast<size_t>(std::max<SInt64>(mInfo.mMaxVideoBytes, pictureBytes));
  if (mFrameBuffers.size() == static_cast<size_t>(ringSize) && mFrameBufferBytes == frameBytes) {
    // The same ring as the last pass (one image after another) is kept as it is: it holds only
    // frames this host handed over before, and an analyzer runs only once its window is full.
    mRing.clear();
    for (const auto& buffer : mFrameBuffers) mRing.push_back(buffer.get());
  } else {
    // The old buffers are freed before the new ones are requested, so two rings never take up
    // memory at once.
    mFrameBuffers.clear();
    mFrameBufferBytes = 0;
    try {
      // Built in local vectors and moved into the members only when complete; an exception on the
      // way frees the blocks already made and leaves the ring empty.
      std::vector<std::unique_ptr<UInt8, FreeBlock>> buffers;
      buffers.reserve(static_cast<size_t>(ringSize));
      for (SInt64 i = 0; i < ringSize; ++i) {
        // Zeroed once per pass, so no analyzer ever sees bytes of another's memory; calloc hands
        // out fresh pages as they are, so a buffer that is only ever lent over costs no writes.
        std::unique_ptr<UInt8, FreeBlock> buffer(
            static_cast<UInt8*>(std::calloc(frameBytes > 0 ? frameBytes : 1, 1)));
        // Turns calloc's null into the exception that the vectors throw, so both kinds of shortage
        // end in the same handler.
        if (!buffer) throw std::bad_alloc();
        buffers.push_back(std::move(buffer));
      }
      std::vector<void*> ring;
      ring.reserve(buffers.size());
      for (const auto& buffer : buffers) ring.push_back(buffer.get());
      mFrameBuffers = std::move(buffers);
      mFrameBufferBytes = frameBytes;
      mRing = std::move(ring);
    } catch (const std::bad_alloc&) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return kQorError_OutOfMemory;
    } catch (const std::length_error&) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      return kQorError_OutOfMemory;
    }
  }
  if (mInfo.mHasAudio) {
    if (mInfo.mMaxAudioBytes < 0) {
      QOR_LOG_ERROR(kComponent,
                    "QORPluginHost::InitializePlugins() - negative maximum audio size %d",
                    static_cast<int>(mInfo.mMaxAudioBytes));
      // Without audio the pass cannot start, so the ring goes as well and GetFrameBuffers reports
      // failure. An empty mFrameBuffers never matches a ring size, so the next pass allocates
      // anew.
      mRing.clear();
      mFrameBuffers.clear();
      return kQorError_InvalidParameter;
    }
    std::unique_ptr<ByteBuffer> audio(new (std::nothrow) ByteBuffer());
    if (!audio || audio->Allocate(mInfo.mMaxAudioBytes) != kQorError_NoError ||
        (mInfo.mMaxAudioBytes > 0 && audio->GetData() == nullptr)) {
      QOR_ASSERT_FAILED(kComponent, "assertResult");
      mRing.clear();
      mFrameBuffers.clear();
      return kQorError_OutOfMemory;
    }
    mAudioBuffer = std::move(audio);
  }
  return kQorError_NoError;
}

// The host keeps ownership of both buffers. Ask again before each frame, because ProcessFrame puts
// another buffer at the front. Null out pointers are skipped.
QorError QORPluginHost::GetFrameBuffers(void** outVideo, SInt32* outVideoSize, void** outAudio,
                                        SInt32* outAudioSize) {
  if (mRing.empty()) return kQorError_Failure;
  UInt8* audio = mAudioBuffer ? mAudioBuffer->GetData() : nullptr;
  if (outVideo != nullptr) *outVideo = mRing.front();
  // The stated maximum, which can be less than the buffer's real size.
  if (outVideoSize != nullptr) *outVideoSize = mInfo.mMaxVideoBytes;
  if (outAudio != nullptr) *outAudio = audio;
  if (outAudioSize != nullptr) *outAudioSize = audio != nullptr ? mInfo.mMaxAudioBytes : 0;
  return kQorError_NoError;
}

// Offers the caller's memory as the next frame, which saves a copy. It must be as large as a ring
// buffer and stay readable until it has passed through the ring: with 3 buffers, through 3
// ProcessFrame calls, counting the one that takes it. A second call before ProcessFrame replaces
// the first offer.
QorError QORPluginHost::LendFrame(void* inFrame, SInt64 inBytes) {
  if (mRing.empty() || inFrame == nullptr || inBytes < mInfo.mMaxVideoBytes ||
      inBytes < static_cast<SInt64>(mFrameBufferBytes)) {
    return kQorError_Failure;
  }
  mLentFrame = inFrame;
  return kQorError_NoError;
}

// Tells whether the frame at inVideoTime is the last one: its end must lie within a hundredth of a
// frame of the asset's end. With 0.04 s frames and an end of 10 s, the frame at 9.96 s qualifies
// (tolerance 0.0004 s) and the one at 9.92 s does not.
bool QORPluginHost::EndsMedia(const SFrac64& inVideoTime, const SFrac64* inFrameDuration) const {
  // An invalid time is neither a duration nor a time here.
  const bool reported = inFrameDuration != nullptr && inFrameDuration->GetDenom() > 0 &&
                        inFrameDuration->GetNum() > 0;
  const SFrac64& duration = reported ? *inFrameDuration : mInfo.mFrameDuration;
  if (duration.GetDenom() <= 0 || duration.GetNum() <= 0 || inVideoTime.GetDenom() <= 0 ||
      mInfo.mAssetEndTime.GetDenom() <= 0) {
    return false;
  }
  const Float64 frameDuration = AvTime(duration).GetFloat64();
  const Float64 end = AvTime(inVideoTime).GetFloat64() + frameDuration;
  return std::fabs(end - AvTime(mInfo.mAssetEndTime).GetFloat64()) < frameDuration / 100.0;
}

void QORPluginHost::RunInstance(Registration& ioRegistration, const SFrac64& inVideoTime,
                                const SFrac64& inAudioTime, SInt32 inAudioBytes, bool inAudioOnly,
                                bool inEndsMedia, const PropertyList* inExtra) {
  // Cleared before each run, so an output the plug-in leaves unset is not taken for the previous
  // frame's data.
  std::fill(ioRegistration.outData.begin(), ioRegistration.outData.end(), nullptr);
  std::fill(ioRegistration.outSizes.begin(), ioRegistration.outSizes.end(), 0);
  const SInt32 behind = ioRegistration.framesBehind;
  const SInt32 ahead = ioRegistration.framesAhead;
  const SInt64 window = static_cast<SInt64>(behind) + ahead + 1;
  // With (2, 1) the window is 4 frames, so the first three calls return here. On the fourth the
  // ring holds t3, t2, t1, t0, and the frame analyzed is frames[1], t2.
  if (mFrameCount < window) return;

  AvTime frameTime(inVideoTime);
  SInt32 frameCount = 1;
  if (!inAudioOnly) {
    frameCount = static_cast<SInt32>(window);
    // The frame it analyzes is frames[ahead]; its window is full, so that frame is of this pass.
    if (ahead > 0 && static_cast<size_t>(ahead) < mRingTimes.size()) {
      frameTime = AvTime(mRingTimes[static_cast<size_t>(ahead)]);
    }
  }
  const void* audio = mAudioBuffer ? mAudioBuffer->GetData() : nullptr;
  ioRegistration.instance->ProcessFrame(frameTime, frameCount, mRing.data(), inAudioTime, audio,
                                        inAudioBytes, ioRegistration.outData.data(),
                                        ioRegistration.outSizes.data());
  const size_t outputs = ioRegistration.provided.size();
  for (size_t i = 0; i < outputs; ++i) {
    const UTF8String& uid = ioRegistration.provided[i];
    if (uid.empty()) continue;
    const SInt32 size = ioRegistration.outSizes[i];
    const void* data = ioRegistration.outData[i];
    DataCacheSample& sample = ioRegistration.samples[i];
    if (size > 0 && data != nullptr) {
      // AddSample copies the bytes at once, so the plug-in's output memory is not needed after
      // this loop.
      AddSample(sample, uid, &frameTime, size, data, inExtra);
    } else if (inEndsMedia && ioRegistration.outputIsIngest[i]) {
      // An empty sample shows the track as processed to the end.
      AddSample(sample, uid, &frameTime, 0, nullptr, inExtra);
    }
  }
}

// Takes in the frame at the ring's front and runs the plug-ins on it. The audio size is checked
// first, so a refused call changes neither the count, the ring nor a pending loan.
QorError QORPluginHost::ProcessFrame(const SFrac64* inVideoTime, const SFrac64* inAudioTime,
                                     SInt32 inAudioBytes, bool inAudioOnly,
                                     const PropertyList* inExtra,
                                     const SFrac64* inFrameDuration) {
  // The analyzers read as many audio bytes as they are told of: never more than the buffer holds,
  // whatever count a media source answered.
  const SInt32 audioCapacity = mAudioBuffer && mAudioBuffer->GetData() != nullptr
                                   ? mInfo.mMaxAudioBytes
                                   : 0;
  if (inAudioBytes < 0 || inAudioBytes > audioCapacity) {
    QOR_LOG_ERROR(kComponent, "QORPluginHost::ProcessFrame() - %d audio bytes for a buffer of %d",
                  static_cast<int>(inAudioBytes), static_cast<int>(audioCapacity));
    return kQorError_InvalidParameter;
  }
  const SFrac64 videoTime = inVideoTime != nullptr ? *inVideoTime : SFrac64();
  const SFrac64 audioTime = inAudioTime != nullptr ? *inAudioTime : SFrac64();
  // Counted before the instances run, so a window of 1 is already full at the first frame.
  ++mFrameCount;
  const bool endsMedia = EndsMedia(videoTime, inFrameDuration);
  if (mRingTimes.size() != mRing.size()) mRingTimes.assign(mRing.size(), SFrac64());
  if (!mRingTimes.empty()) mRingTimes.front() = videoTime;
  // A lent frame takes the front's place and keeps it through the ring like any frame; the
  // displaced buffer comes back when the lent one would receive the next frame.
  if (mLentFrame != nullptr && !mRing.empty()) {
    // Remembers which own buffer the lent frame displaced, so that exactly this one can return to
    // its place.
    mLoans.push_back({mLentFrame, mRing.front()});
    mRing.front() = mLentFrame;
  }
  mLentFrame = nullptr;
  for (Registration& registration : mRegistrations) {
    if (registration.ingestUIDs.empty()) continue;
    RunInstance(registration, videoTime, audioTime, inAudioBytes, inAudioOnly, endsMedia, inExtra);
  }
  // The buffer of the oldest frame moves to the front and receives the next one.
  RotateRing();
  // Looks for a loan whose frame has just come round to the front. In a ring of one buffer that
  // happens in the same call. The loop must stop after the erase, which invalidates the iterator.
  for (auto loan = mLoans.begin(); loan != mLoans.end(); ++loan) {
    if (mRing.empty() || mRing.front() != loan->lent) continue;
    mRing.front() = loan->own;
    mLoans.erase(loan);
    break;
  }
  // Samples that could not be stored do not fail the call; they only raise mFailedAddCount.
  return kQorError_NoError;
}

// Turns [A, B, C] into [C, A, B], and the times likewise, so mRingTimes[i] always belongs to
// mRing[i]. ProcessFrame makes both the same length beforehand.
void QORPluginHost::RotateRing() {
  if (mRing.size() <= 1) return;
  std::rotate(mRing.begin(), mRing.end() - 1, mRing.end());
  std::rotate(mRingTimes.begin(), mRingTimes.end() - 1, mRingTimes.end());
}

// Stores a sample that comes from the caller and not from a plug-in. It always answers 0; a
// refused sample shows only in mFailedAddCount.
QorError QORPluginHost::WriteSample(const UTF8String& inUID, const SFrac64* inTime, SInt32 inSize,
                                    const void* inData, const PropertyList* inExtra) {
  AddSample(mSample, inUID, inTime, inSize, inData, inExtra);
  return kQorError_NoError;
}

// Without extra properties the sample holds the raw bytes. With them it holds a property list: a
// copy of inExtra plus a node "RawData" whose "DaBytes" carries the bytes. Without a data cache
// nothing is stored or counted.
void QORPluginHost::AddSample(DataCacheSample& ioSample, const UTF8String& inUID,
                              const SFrac64* inTime, SInt32 inSize, const void* inData,
                              const PropertyList* inExtra) {
  if (mDataCache == nullptr) return;
  const AvTime time(inTime != nullptr ? *inTime : SFrac64());
  const bool hasBytes = inSize > 0 && inData != nullptr;
  // A size without data, or data without a positive size, counts as an empty sample.
  const void* bytes = hasBytes ? inData : nullptr;
  SInt32 size = hasBytes ? inSize : 0;
  PropertyList payload;
  if (inExtra != nullptr) {
    payload = *inExtra;
    payload.BeginNodeNamed("RawData");
    payload.AddBinary("DaBytes", bytes, size);
    payload.EndNode();
    // bytes now points into payload, which is therefore declared outside this block and lives
    // until the copy below.
    bytes = payload.GetData();
    size = payload.GetSize();
  }
  if (ioSample.Init(inUID, time, size) != kQorError_NoError) {
    ++mFailedAddCount;
    return;
  }
  if (size > 0) std::memcpy(ioSample.GetData(), bytes, static_cast<size_t>(size));
  // A sample not later than its track's last one is refused; the owner learns of it by the count.
  if (!mDataCache->Add(ioSample)) ++mFailedAddCount;
}

// Calls FinalizeIngest once per registration. The flag is set before the call, so a second
// FinalizePlugins in the same pass does not repeat it.
void QORPluginHost::FinalizePlugins() {
  for (Registration& registration : mRegistrations) {
    if (registration.finalized) continue;
    registration.finalized = true;
    registration.instance->FinalizeIngest();
  }
}

}  // namespace QOR
