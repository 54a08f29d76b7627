// QOR::QORPluginHost: the plug-in instances one piece of work needs, and the driving of them.
//
// A task builds a host for the UIDs of a feature call, a schema request or an ingest. The host
// creates and registers an instance for each required UID (an instance that lists several of them
// is made once) and finds the instance for a UID. Before each ingest pass, Initialize starts afresh
// with new instances, offers them the media format, collects their frame windows, initialises them
// for the ingest and allocates the frame ring and the audio buffer. Per frame the owner fills the
// front of the ring (GetFrameBuffers), or lends a frame it already holds (LendFrame), and calls
// ProcessFrame, which runs every analyzer of the pass whose window is full and stores its outputs
// as samples of the tracks of its provided UIDs.
//
// Frames: the ring holds maximum behind + maximum ahead + 1 buffers of the media's largest frame,
// each with the start time its frame was read at; frames[0] is the newest frame, frames[k] the one
// k frames older. Every analyzer receives the ring from position 0 and is stamped with the start
// of frames[a] (a its frames ahead), so its time is always a frame's own, and the frames it sees
// all belong to the current pass. Nothing of a frame is copied: the ring of
// pointers is rotated by one place after each frame. Analyzers run in registration order.
//
// One owner thread; no lock of its own (instance creation takes the plug-in manager's lock).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "BasicMediaInfo.h"
#include "ByteBuffer.h"
#include "DataCacheSample.h"
#include "PropertyList.h"
#include "QORBasicTypes.h"
#include "SFrac64.h"
#include "TaskUtilities.h"
#include "UTF8String.h"

namespace QOR {

class DataCacheEx;
class PluginInstance;
class PluginManager;

class QORPluginHost {
 public:
  using UIDSet = std::set<UTF8String>;

  // The process-wide media-format offer: 32-bit BGRA frames of a size and rate given per pass.
  // Built on first use and never destroyed.
  static const PropertyList& MediaFormatOffer();

  // Registers an instance for each required UID (none, after logging "list of required uids is
  // not provided", for an empty set). inDataCache (not owned) receives the samples; it may be
  // null when none are written.
  QORPluginHost(DataCacheEx* inDataCache, const UIDSet& inRequiredUIDs,
                std::shared_ptr<PluginManager> inManager);
  // Frees the buffers and releases the instances; FinalizeIngest is not called.
  ~QORPluginHost();
  QORPluginHost(const QORPluginHost&) = delete;
  QORPluginHost& operator=(const QORPluginHost&) = delete;

  // An instance for each UID that no registered instance lists yet; a UID without one is logged
  // ("Plugin with UID=%s can't be registered.") unless it names a built-in ("QORInternal.").
  void RegisterPlugins(const UIDSet& inUIDs);
  // Indexes the instance's provided and required UIDs: 14 for a null instance; 1 (nothing kept)
  // when a UID is held already; 0.
  QorError RegisterPlugin(std::shared_ptr<PluginInstance> inInstance);
  // The instance that requires, else provides, inUID: 0 in outError (optional); an empty pointer
  // and 14 after logging "this should never happen" when none does.
  std::shared_ptr<PluginInstance> GetPluginForUid(const char* inUID, SInt32* outError);

  // Starts an ingest pass over inMedia: updates the candidate, re-creates every instance and
  // initialises those that provide one of inIngestUIDs. 2 for no required UIDs or an ingest UID
  // that no instance provides; else InitializePlugins' answer.
  QorError Initialize(const BasicMediaInfo& inMedia, const std::vector<UTF8String>& inIngestUIDs,
                      const RawAnalyzerParameterMap& inParameters);
  // Frame windows, media format and ingest start of the pass's instances, then the buffers. 2 for
  // a negative window, a refused format, a negative largest frame or audio block; the plug-in's
  // code when its ingest start fails; 13 when a buffer cannot be had; 0.
  QorError InitializePlugins(const RawAnalyzerParameterMap& inParameters);

  // 1 before a successful initialisation; else 0 with the front of the ring and the largest
  // frame, the audio buffer and the largest audio block (null and 0 for media without audio).
  // Outputs may be null.
  QorError GetFrameBuffers(void** outVideo, SInt32* outVideoSize, void** outAudio,
                           SInt32* outAudioSize);
  // Lends the next ProcessFrame a frame that the caller already holds, in place of writing it into
  // the front of the ring: the analyzers receive inFrame where they would receive that frame, now
  // as frames[0] and in later frames of the pass as an older one, and the ring's own buffer takes
  // its place again when it would receive a new frame. So nothing of the frame is copied. inFrame
  // holds a frame in the candidate's format and at least the largest frame's bytes (inBytes), and
  // its bytes stay as they are while the ring holds it (at most ring size frames, or until the next
  // Initialize). 1 (nothing lent) before a successful initialisation, for a null frame or fewer
  // bytes than the largest frame; else 0. The next Initialize drops every loan.
  QorError LendFrame(void* inFrame, SInt64 inBytes);
  // Runs the pass's analyzers on the frame just written to the front of the ring (or lent) and
  // stores their outputs; 0, or 2 (logged, nothing run) for an audio byte count below 0 or above
  // the audio buffer. inVideoTime is the frame's start, kept with it in the ring: an
  // analyzer with frames ahead a is stamped with the start of frames[a]. inFrameDuration, when
  // given, is the frame's own duration as the reader reported it, which tells whether the frame
  // ends the media; without it (or when it is no duration) the media's frame duration does.
  QorError ProcessFrame(const SFrac64* inVideoTime, const SFrac64* inAudioTime, SInt32 inAudioBytes,
                        bool inAudioOnly, const PropertyList* inExtra,
                        const SFrac64* inFrameDuration = nullptr);
  // Adds one sample of track inUID: the bytes, or with inExtra a list of a copy of inExtra and the
  // node "RawData" {"DaBytes": the bytes}. No bytes (size 0 or less, or null) is an empty
  // payload. The data cache's answer is not used; always 0.
  QorError WriteSample(const UTF8String& inUID, const SFrac64* inTime, SInt32 inSize,
                       const void* inData, const PropertyList* inExtra);
  // FinalizeIngest on every registered instance, in registration order; an instance is finalised
  // at most once (instances made by a later Initialize are new ones).
  void FinalizePlugins();
  // True after a successful Initialize, until the instances are made again.
  bool IsInitialized() const { return !mRing.empty(); }

  // ---- State, for the owner and for tests ----
  const PropertyList& GetMediaFormatCandidate() const { return mCandidates[0]; }
  size_t GetInstanceCount() const { return mRegistrations.size(); }
  size_t GetRingSize() const { return mRing.size(); }
  SInt32 GetMaxFramesBehind() const { return mMaxBehind; }
  SInt32 GetMaxFramesAhead() const { return mMaxAhead; }
  SInt64 GetFrameCount() const { return mFrameCount; }
  // The samples the data cache refused since the last Initialize. ProcessFrame still answers 0, as
  // the push model expects; the file ingests compare the count around each frame.
  SInt64 GetFailedAddCount() const { return mFailedAddCount; }

 private:
  static constexpr SInt32 kCandidateCount = 1;

  struct Registration {
    std::shared_ptr<PluginInstance> instance;
    std::vector<UTF8String> provided;  // by output index; empty where the plug-in gave no text
    std::vector<UTF8String> required;
    std::vector<UTF8String> ingestUIDs;  // the pass's UIDs this instance provides
    SInt32 framesBehind = 0;
    SInt32 framesAhead = 0;
    bool finalized = false;
    // Made once per pass, zeroed before each call: one entry per provided UID.
    std::vector<const void*> outData;
    std::vector<SInt32> outSizes;
    std::vector<bool> outputIsIngest;
    // One sample per output, reused frame after frame: its UID and payload block stay.
    std::vector<DataCacheSample> samples;
  };

  void UpdateCandidates();
  void DropRegistrations();
  QorError AllocateBuffers();
  bool EndsMedia(const SFrac64& inVideoTime, const SFrac64* inFrameDuration) const;
  void AddSample(DataCacheSample& ioSample, const UTF8String& inUID, const SFrac64* inTime,
                 SInt32 inSize, const void* inData, const PropertyList* inExtra);
  void RunInstance(Registration& inOutRegistration, const SFrac64& inVideoTime,
                   const SFrac64& inAudioTime, SInt32 inAudioBytes, bool inAudioOnly,
                   bool inEndsMedia, const PropertyList* inExtra);
  // The ring's buffers and their frames' start times, rotated together.
  void RotateRing();

  std::shared_ptr<PluginManager> mManager;
  UIDSet mRequiredUIDs;
  std::vector<Registration> mRegistrations;
  std::map<UTF8String, size_t> mProvidedIndex;
  std::map<UTF8String, size_t> mRequiredIndex;
  std::map<UTF8String, size_t> mAllIndex;
  std::vector<UTF8String> mIngestUIDs;
  SInt32 mMaxBehind = 0;
  SInt32 mMaxAhead = 0;
  std::vector<void*> mRing;
  // The start time of the frame at each ring position.
  std::vector<SFrac64> mRingTimes;
  struct FreeBlock {
    void operator()(UInt8* inBlock) const;
  };
  // Zeroed blocks (calloc): pages the owner never writes are never touched.
  std::vector<std::unique_ptr<UInt8, FreeBlock>> mFrameBuffers;
  // The frame lent for the next ProcessFrame, and the lent frames in the ring with the buffers they
  // stand in for.
  void* mLentFrame = nullptr;
  struct Loan {
    void* lent;
    void* own;
  };
  std::vector<Loan> mLoans;
  size_t mFrameBufferBytes = 0;
  DataCacheEx* mDataCache;
  SInt64 mFrameCount = 0;
  SInt64 mFailedAddCount = 0;
  PropertyList mCandidates[kCandidateCount];
  BasicMediaInfo mInfo;
  std::unique_ptr<ByteBuffer> mAudioBuffer;
  // The sample of WriteSample's own calls.
  DataCacheSample mSample;
};

}  // namespace QOR
