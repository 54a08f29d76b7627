// QOR::Task: one request the manager does not answer itself, carried out on the caller's thread.
//
// A task is a feature call ("CallFeatureAlgorithmSync", kind 3), a schema request
// ("GetParameterSchema", kind 2) or an ingest ("Ingest", kind 1). The manager makes it for a
// connection, hands it the request (SetRequest), lets it set itself up (Setup), runs it (Execute)
// and copies its result into the response (GetResult). The work runs as a progress loop
// (RunProgressLoop) reporting to the connection's progress table.
//
// The task is also what plug-ins call back: it implements IPluginHost, and the host table handed to
// a plug-in carries it as word 0. A plug-in may call another feature from inside its own (a nested
// call); each nesting depth of a UID gets a plug-in host, and so an instance, of its own, so an
// instance is never entered again while it is inside a call.
//
// A feature-call task is kept by its connection under its feature UID and driven again, from
// SetRequest on, for each later call with that UID. Each call decides its own asset and data
// cache: "CacheFilePath", else the path made from the call's asset, else none. A data cache is
// committed after the loop unless a step failed, a feature call's only when the call modified it;
// one left uncommitted is committed when the next call names another file, or when the task ends.
//
// One thread at a time drives a task; the progress state has its own lock.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "BasicMediaInfo.h"
#include "IPluginHost.h"
#include "ProgressLoop.h"
#include "PropertyList.h"
#include "QOR/QORMedia.h"
#include "QORBasicTypes.h"
#include "SFrac64.h"
#include "TaskUtilities.h"
#include "TemporalMediaProvider.h"
#include "UTF8String.h"

namespace QOR {

class Connector;
class DataCacheEx;
class PluginInstance;
class PluginManager;
class QORPluginHost;
class StillImagesTask;

// Counts the feature calls under way on the calling thread while it lives: nested calls through a
// plug-in host and calls that re-enter a connection's dispatch (a command of a fetch or of a
// still-image worker) alike. Each
// level takes stack, so a call deeper than kMaxDepth is refused (answer 1, logged) before it runs.
// 64 levels take well under 1 MiB of stack even in a sanitizer build, far below an ordinary
// thread's 8 MiB; real nesting stays within a few levels.
class FeatureCallDepth {
 public:
  static constexpr SInt32 kMaxDepth = 64;
  FeatureCallDepth();
  ~FeatureCallDepth();
  FeatureCallDepth(const FeatureCallDepth&) = delete;
  FeatureCallDepth& operator=(const FeatureCallDepth&) = delete;
  // True (and logged) when this level is past the limit.
  bool IsTooDeep() const;
  // The feature calls under way on the calling thread (those carried into it included).
  static SInt32 Current();
};

// Carries the depth of a feature call into another thread of the library that goes on with the
// call's work (a still-image worker): while it lives, the calls of this thread count on from
// inDepth, so that work handed from thread to thread cannot nest past the limit either. The
// thread's own count comes back when it ends.
class CarriedFeatureCallDepth {
 public:
  explicit CarriedFeatureCallDepth(SInt32 inDepth);
  ~CarriedFeatureCallDepth();
  CarriedFeatureCallDepth(const CarriedFeatureCallDepth&) = delete;
  CarriedFeatureCallDepth& operator=(const CarriedFeatureCallDepth&) = delete;

 private:
  SInt32 mSaved;
};

class Task : public IPluginHost {
 public:
  enum Kind : SInt32 { kKindNone = 0, kKindIngest = 1, kKindSchema = 2, kKindFeatureCall = 3 };

  // Request and result keys of the tasks.
  static constexpr const char* kKeyAssetReference = "AssetReference";
  static constexpr const char* kKeyCacheFilePath = "CacheFilePath";
  static constexpr const char* kKeyParameters = "pParameters";
  static constexpr const char* kKeyParameterSchema = "ParameterSchema";
  static constexpr const char* kKeyResultSchema = "ResultSchema";
  static constexpr const char* kKeyRawAnalyzerUIDs = "RawAnalyzerUIDs";

  Task(const std::shared_ptr<Connector>& inConnector, std::shared_ptr<PluginManager> inManager);
  // Deletes the plug-in host, then the data cache (which commits it), then the nested hosts.
  ~Task() override;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Copies the request into the task; 0.
  QorError SetRequest(const PropertyList& inRequest);
  // Gives the host's media table to the media provider, then sets up by the request's "Name":
  // the feature call's set-up (its answer), the schema request's (0) or the ingest's (its
  // answer); any other name, or none, leaves the kind 0 and answers 0.
  QorError Setup(HostMediaCallbacks* inHostMedia);
  // Runs the progress loop: 0, 12 when the host cancelled, or the step's error.
  QorError Execute();
  // Copies the result list into outResponse; 0.
  QorError GetResult(PropertyList& outResponse) const;
  SInt32 GetKind() const { return mKind; }
  // True while Execute runs: a request that reaches this task again meanwhile gets a task of its
  // own.
  bool IsExecuting() const { return mExecuting; }

  // ---- IPluginHost ----
  QorError CallFeatureAlgorithm(const char* inUID, const PropertyList& inParameters,
                                PropertyList& outResult) override;
  QorError GetFeatureAlgorithmDataFormat(const char* inUID, PropertyList& outParamSchema,
                                         PropertyList& outResultSchema) override;
  // 10 while the call has no data cache; else the stored parameters' reader's answer.
  QorError GetRawAnalyzerParameters(const char* inUID, PropertyList& outParameters) override;
  QorError GetMediaAccessSuite(MediaAccessSuite** outSuite) override;
  IProgressStatusSuite* GetProgressStatus(SInt32* outError) override;

  // ---- Feature calls ----
  // The set-up of "CallFeatureAlgorithmSync": 2 for a non-string "AssetReference" or
  // "CacheFilePath", the media provider's error, 13 when no data cache can be made, the data
  // cache opener's error; else 0.
  QorError SetupCallFeatureAlgorithmSync();
  // True when the request's UID names a built-in feature, which then has filled the result and
  // set outError.
  bool HandleInternalFeature(QorError& outError);
  // The instance for a nested call of inUID at the next depth (raising the depth): 0 with it, 1
  // for a null host at that depth, 13 when the host cannot be made, the host's error (14) when no
  // plug-in provides the UID.
  QorError GetPluginForFeature(const UTF8String& inUID,
                               std::shared_ptr<PluginInstance>& outInstance);
  // Lowers the depth of inUID: 1 when it would go below zero (logged), else 0.
  QorError ReleaseFeatureRecursion(const UTF8String& inUID);

  // ---- State, for tests ----
  DataCacheEx* GetDataCache() const { return mDataCache.get(); }
  bool IsDataCacheOpen() const { return mDataCacheOpen; }
  SInt32 GetNestingDepth(const UTF8String& inUID) const;
  size_t GetNestedHostCount(const UTF8String& inUID) const;
  const BasicMediaInfo& GetMediaInfo() const { return mMediaInfo; }
  QORPluginHost* GetPluginHost() const { return mPluginHost.get(); }
  bool IsStillImageIngest() const { return mAllStillImages; }

 private:
  void SetupGetParameterSchema();
  // The ingest's part (TaskIngest.cpp).
  QorError SetupIngest();
  Float64 IngestStep(Float64 inProgress, QorError& outError);
  Float64 IngestInit(Float64 inProgress, QorError& outError);
  Float64 IngestResumePass(Float64 inProgress, QorError& outError);
  Float64 IngestFreshPass(Float64 inProgress, QorError& outError);
  Float64 IngestPass(bool inResume, QorError& outError);
  Float64 ReadNextFrame(void* inVideoBuffer, SInt32* inOutVideoBytes, AvTime* outVideoFrameDuration,
                        void* inAudioBuffer, SInt32* inOutAudioBytes, AvTime* outAudioChunkStart,
                        AvTime* outAudioChunkDuration, QorError* outCode);
  // Where the resume pass starts: the frame (audio-only: the chunk) that the reader delivers
  // maximum behind + maximum ahead steps before the earliest missing time, never before the start,
  // so that the resumed analyzers' frame windows are full again when that time is reached. The
  // steps are the reader's own: each is the frame that ends exactly where the last one found
  // starts. 12 in outError when the reader is aborted.
  AvTime ResumeReadStart(QorError& outError);
  // The same found by reading forward from the start, for readers whose frames cannot be found
  // backwards: the position inWindow steps before the first one at or after inTarget.
  AvTime ReplayReadStart(const AvTime& inTarget, SInt64 inWindow, QorError& outError);
  // One step of the reader's timeline at inTime: the video frame, or the audio chunk when every
  // analyzer is audio-only, into the given buffers. The reader's answer (4 or 16 at the end; 4
  // for media without the video a pass would read), with the step's duration and, for audio, the
  // chunk's start.
  QorError ReadStepAt(const AvTime& inTime, void* inVideo, SInt32 inVideoBytes, void* inAudio,
                      SInt32 inAudioBytes, AvTime& outDuration, AvTime& outChunkStart);
  // Whether a read at inTime gives anything new: false when the reader answers the end of the
  // media, or hands back a frame of no duration or a chunk that ends at or before inTime. Other
  // answers count as more (the pass reports them). Times compared exactly.
  bool ReaderHasMoreAt(const AvTime& inTime, void* inVideo, SInt32 inVideoBytes, void* inAudio,
                       SInt32 inAudioBytes);
  // The read position of a pass's first frame.
  AvTime IngestStartPosition() const;
  // The end the passes' progress is measured against: the audio's end when every analyzer is
  // audio-only, else the asset's.
  AvTime IngestEnd() const;
  // Finalises the analyzers of the last initialised pass, unless that happened already.
  void StopIngest();

  Float64 Step(Float64 inProgress, QorError& outError);
  Float64 SchemaStep(QorError& outError);
  Float64 FeatureCallStep(QorError& outError);
  // The instance of this task's plug-in host for the request's UID; null (logged, outError set)
  // when there is none.
  std::shared_ptr<PluginInstance> RequestPlugin(const char* inUID, QorError& outError);
  void CommitAfterLoop();
  // The data cache this task hands to plug-ins now: for a feature call the one its set-up opened
  // for this call (null when the call has none), for the other kinds the task's.
  DataCacheEx* CurrentDataCache() const;
  // Ends the open data cache of a feature call: committed when modified, else only closed.
  void CloseFeatureDataCache();
  // At the end of a feature call: a data cache file that the call's set-up created and that the
  // call never changed is closed and removed, so the call leaves no file it did not need.
  void RemoveUnusedDataCache();
  const char* RequestFeatureUID() const;

  std::weak_ptr<Connector> mConnector;
  std::shared_ptr<PluginManager> mPluginManager;
  std::unique_ptr<QORPluginHost> mPluginHost;
  TemporalMediaProvider mMediaProvider;
  MediaAccessSuite mMediaSuite;
  PropertyList mRequest;
  PropertyList mResult;
  SInt32 mKind = kKindNone;
  bool mExecuting = false;
  // Set by a step whose work has put its outcome in place (the still-image ingest's new target):
  // a cancel noticed after it is ignored.
  bool mDoneBeyondCancel = false;
  ProgressLoopState mProgress;
  std::map<UTF8String, std::vector<std::unique_ptr<QORPluginHost>>> mNestedHosts;
  std::map<UTF8String, SInt32> mNestingDepths;
  BasicMediaInfo mMediaInfo;
  std::unique_ptr<DataCacheEx> mDataCache;
  bool mDataCacheOpen = false;
  // The feature call's set-up created the data cache file (none was there, nor a commit to adopt).
  bool mDataCacheCreated = false;

  // ---- Ingest state ----
  bool mBasicInfoWritten = false;
  AvTime mReadPosition;
  std::vector<UTF8String> mAnalyzerUIDs;
  std::vector<UTF8String> mResumeUIDs;
  std::vector<UTF8String> mFreshUIDs;
  AvTime mResumeStart;
  bool mIngestInitialized = false;
  bool mResumePassDone = false;
  bool mFreshPassDone = false;
  // Whether the pass under way has initialised the plug-in host yet.
  bool mPassStarted = false;
  // Whether any pass (or image) has initialised the plug-in host.
  bool mHostInitialized = false;
  bool mCommitFailed = false;
  RawAnalyzerParameterMap mRawAnalyzerParameters;
  bool mAllAudioOnly = true;
  bool mAllVideoOnly = true;
  bool mAllStillImages = true;
  std::unique_ptr<StillImagesTask> mStillImages;
};

}  // namespace QOR
