// QOR::PushModelIngestTask: the ingest of media the host pushes itself, frame by frame.
//
// WConnector_CreateIngestTask_1 fills the host's eight-word block with the object (word 0) and the
// initialise (word 1) and push-frame (word 4) entries. Initialise opens the data cache, builds the
// plug-in host for the analyzers, checks that each has a plug-in, drops their earlier tracks and
// stores their parameters, records the basic media information when the cache has none, and
// negotiates the media format. Each push copies the frame and its audio into the host's buffers,
// runs the analyzers and records the frame's video time as each analyzer's "ProcessNext" time.
// Destroying the block ends the analyzers' ingest and commits the data cache.
//
// Everything the host hands in is checked before anything is opened or copied: a bad argument
// answers 2. A block is trusted only when its word 0 names a live task created in that very block;
// a stale or copied block answers 2 and nothing is touched. A block is initialised once; a second initialise answers 2. The object has no lock:
// one block is used by one thread at a time. Both entries are C boundaries and catch everything.
#pragma once

#include <memory>
#include <vector>

#include "BasicMediaInfo.h"
#include "PropertyList.h"
#include "QOR/QORConnector.h"
#include "QORBasicTypes.h"
#include "SFrac64.h"
#include "UTF8String.h"

namespace QOR {

class DataCacheEx;
class PluginManager;
class QORPluginHost;

class PushModelIngestTask {
 public:
  explicit PushModelIngestTask(std::shared_ptr<PluginManager> inManager);
  // Finish, when it has not run.
  ~PushModelIngestTask();
  PushModelIngestTask(const PushModelIngestTask&) = delete;
  PushModelIngestTask& operator=(const PushModelIngestTask&) = delete;

  // The record of a host's format: every field from the format, the asset end time the longer of
  // the two durations, the frame duration the inverted frame rate (0.04 s without video), the
  // asset path empty and the data cache path inDataCachePath. 2 (record untouched) for a null
  // format, a present stream whose duration has a denominator of 0 or less, video whose frame rate
  // has a part of 0 or less, or a negative size or maximum.
  static QorError MakeMediaInfo(const PushMediaFormat* inFormat, const char* inDataCachePath,
                                BasicMediaInfo& outInfo);

  // The ingest's start (see above): 2 for a second call; the data cache's error (3); 14 for a UID
  // without a plug-in; the reconcile's error (then nothing is started: pushes answer 1); the
  // basic media information's error; else the plug-in host's answer.
  QorError Initialize(const char** inUIDs, SInt32 inCount, const char* inDataCachePath,
                      const void* inParameters, SInt32 inParametersSize,
                      const BasicMediaInfo& inInfo);
  // One frame: 1 before a successful Initialize; 2 (nothing copied, nothing changed) for sizes
  // above the stated maxima, bytes of a stream the format lacks, or a video time that is invalid,
  // before 0 s or not after the last accepted push's; 1 when the data cache refused a sample
  // (the frame's "ProcessNext" time is then not recorded) or a "ProcessNext" time could not be
  // recorded; else the plug-in host's answer.
  QorError PushFrame(const SFrac64* inVideoTime, const void* inVideoData, SInt32 inVideoSize,
                     const SFrac64* inAudioTime, const void* inAudioData, SInt32 inAudioSize);

  // Ends the analyzers' ingest when there is a plug-in host, then commits and releases the data
  // cache: 1 (logged) when the commit of an opened cache fails, its companions left for the next
  // writer's open to recover; else 0. Later calls do nothing and answer 0.
  QorError Finish();

  // The entries of the block's words 1 and 4.
  static QorError InitializeCallback(PushIngestHandle* inBlock, const char** inUIDs,
                                     SInt32 inCount, const char* inDataCachePath,
                                     const PushMediaFormat* inFormat, const void* inParameters,
                                     SInt32 inParametersSize);
  static QorError PushFrameCallback(PushIngestHandle* inBlock, const SFrac64* inVideoTime,
                                    const void* inVideoData, SInt32* inVideoSize,
                                    const SFrac64* inAudioTime, const void* inAudioData,
                                    SInt32* inAudioSize);

  // ---- State, for tests ----
  const BasicMediaInfo& GetMediaInfo() const { return mInfo; }
  const std::vector<UTF8String>& GetUIDs() const { return mUIDs; }
  DataCacheEx* GetDataCache() const { return mDataCache.get(); }
  bool IsAllAudioOnly() const { return mAllAudioOnly; }
  bool IsAllVideoOnly() const { return mAllVideoOnly; }

 private:
  std::shared_ptr<PluginManager> mPluginManager;
  std::unique_ptr<QORPluginHost> mPluginHost;
  PropertyList mRequest;
  BasicMediaInfo mInfo;
  std::unique_ptr<DataCacheEx> mDataCache;
  std::vector<UTF8String> mUIDs;
  bool mAllAudioOnly = false;
  bool mAllVideoOnly = false;
  bool mInitializeCalled = false;
  // The video time of the last push that passed the checks; invalid before the first.
  AvTime mLastPushTime;
};

// Fills the block with a new ingest object over the manager's plug-in manager (after the
// manager's first scan): 2 for a null block, 13 (word 0 set to 0, the others untouched) when
// memory runs out, else 0.
QorError CreatePushModelIngestTask(PushIngestHandle* inBlock);
// Makes inTask the live task of the block and fills its eight words (what the create does with
// the object it made). Throws std::bad_alloc, the block and the table untouched, when memory runs
// out.
void InstallPushModelIngestTask(PushIngestHandle* inBlock,
                                std::unique_ptr<PushModelIngestTask> inTask);
// Zeroes the block's eight words and destroys its object: 2 for a null block or one without an
// object, and 2 (logged, nothing touched) for a block whose word 0 names no task live in that very
// block (a stale or copied block); else the object's Finish (1 when its commit failed). The object
// is freed in every case, so a second destroy answers 2.
QorError DestroyPushModelIngestTask(PushIngestHandle* inBlock);

}  // namespace QOR
