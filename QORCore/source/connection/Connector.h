// QOR::Connector: one host connection, the object behind a connection handle.
//
// A connection turns the host's operations into requests for the manager and keeps what must
// outlive one call: the two response lists whose bytes the host reads, the feature-call tasks kept
// for reuse (by feature UID), the data caches opened for the data-cache fetch, the open count, and
// the host's media table and progress table, taken at its first open.
//
// Identifiers come from one process-wide counter: the first connection of the process gets 2, each
// later one the next value, none is used twice. The identifier is also the handle the host holds
// and the "ConnectionID" of the connection's requests.
//
// The data caches a connection opens for the data-cache fetch are read-only views: a missing file
// is not created, closing writes nothing, and a view is dropped when this connection ingests into,
// feature-calls with or deletes its path, and reopened when the file's size or modification time
// changed since it was opened.
//
// Ownership: the registry holds a connection from its first open to its last close, each export
// for the length of its call; tasks hold it only weakly. The open count changes only under the API
// lock; the response lists, kept tasks and data caches are not locked: a connection serves one
// call at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PropertyList.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class DataCache;
class Task;
struct HostMediaCallbacks;
struct PushIngestHandle;

// The "QorError" of a response: 0 when it has none; an SInt32 one's value; one of another type
// reads as 0 after "ASSERT FAILED: inResponse["QorError"].IsInt32()" is logged.
QorError GetErrorFromResponse(const PropertyList& inResponse);

class Connector {
 public:
  // The option that carries the host's progress table: a binary of exactly sizeof(void*) bytes.
  static constexpr const char* kProgressOption = "InjectProgressCallbackStorage";

  // A new connection (open count 1) with the next identifier.
  static std::shared_ptr<Connector> Create();
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  SInt32 GetID() const { return mID; }
  // A shared pointer to this connection (empty while it is being destroyed).
  std::shared_ptr<Connector> GetShared() const { return mSelf.lock(); }

  // Plain updates, made under the API lock.
  void IncrementOpenCount() { ++mOpenCount; }
  SInt32 DecrementOpenCount() { return --mOpenCount; }
  SInt32 GetOpenCount() const { return mOpenCount; }

  // At the first open only (open count 1): keeps the host's media table (null included) and, when
  // the options hold "InjectProgressCallbackStorage" as a binary of exactly sizeof(void*) bytes,
  // the progress table it points at; a value of another type or size leaves the table null.
  // inOptions is the options list as the host handed it in. Otherwise nothing changes. 0.
  QorError SetHostCallbacks(HostMediaCallbacks* inHostMedia, const PropertyList* inOptions);
  HostMediaCallbacks* GetHostMediaCallbacks() const { return mHostMedia; }
  // outTable receives the progress table (null when none). 0; 2 for a null outTable.
  QorError GetProgressStatus(IProgressStatusSuite** outTable) const;

  // The feature-call task kept under the UID, or empty.
  std::shared_ptr<Task> GetTask(const UTF8String& inFeatureUID) const;
  // Keeps the task under the UID, replacing any task kept there.
  void SetTask(const UTF8String& inFeatureUID, std::shared_ptr<Task> inTask);
  // Releases every kept task.
  void ClearTasks();
  size_t GetTaskCount() const { return mTasks.size(); }
  // Releases the kept tasks whose data cache is open on inPath, so that what they hold is
  // committed now.
  void ReleaseTasksOn(const UTF8String& inPath);

  // ---- Requests: each is sent to the manager; the answer is the manager's, else the
  // response's "QorError" ----

  // A feature call of inFeatureUID; the result goes to outResponse (the first response list, when
  // the export calls). inParameters' top level becomes "pParameters".
  QorError CallFeatureAlgorithmSync(const char* inAssetReference, const char* inFeatureUID,
                                    const PropertyList& inParameters, PropertyList& outResponse,
                                    const char* inCachePath);
  // The schemas of inFeatureUID: each list whose node the answer holds is replaced by the node's
  // content and its flag (optional) set; a list whose node is absent, and both lists when the
  // request fails, keep their bytes and their flag is false.
  QorError GetFeatureAlgorithmDataFormat(const char* inFeatureUID, PropertyList& outParamSchema,
                                         PropertyList& outResultSchema,
                                         bool* outHasParamSchema = nullptr,
                                         bool* outHasResultSchema = nullptr);
  // An ingest of the first inCount UIDs (none for a count of 0 or less) into inCachePath (else
  // the asset's default path); inParameters may be null.
  QorError Ingest(const char* inAssetReference, const char** inUIDs, SInt32 inCount,
                  const char* inCachePath, const PropertyList* inParameters);
  // At the last open only (open count 1): drops the open data caches and sends "Close", which
  // releases the kept tasks. 0 otherwise.
  QorError Close();

  // The requests as they are sent, for the builders above and for tests.
  PropertyList MakeFeatureCallRequest(const char* inAssetReference, const char* inFeatureUID,
                                      const PropertyList& inParameters,
                                      const char* inCachePath) const;
  PropertyList MakeSchemaRequest(const char* inFeatureUID) const;
  PropertyList MakeIngestRequest(const char* inAssetReference, const char** inUIDs,
                                 SInt32 inCount, const char* inCachePath,
                                 const PropertyList* inParameters) const;
  PropertyList MakeCloseRequest() const;

  // The two response lists whose bytes the exports hand out.
  PropertyList& GetFirstResponse() { return mFirstResponse; }
  PropertyList& GetSecondResponse() { return mSecondResponse; }

  // ---- Other operations ----

  // Nothing when the keep-temporary-files marker exists (0). Otherwise drops this connection's
  // data cache for the path and releases its kept tasks on it, then deletes the data cache with
  // its companions (QORManager::DeleteTemporaryInfo).
  QorError DeleteTemporaryInfo(const char* inAssetReference, const char* inCachePath);
  // The push-model ingest of the block; the connection adds nothing.
  QorError CreateIngestTask(PushIngestHandle* inBlock);
  QorError DestroyIngestTask(PushIngestHandle* inBlock);
  // The number of the logger's kept error messages; outMessages (optional) receives this
  // connection's copy of their texts, oldest first, valid until its next such call or its end.
  SInt32 GetErrorMessages(const char*** outMessages);

  // The connection's read-only view of the data cache at inPath, opened on first use and reopened
  // when the file changed: 0 with it, 3 when no such file exists (nothing created or kept), else
  // the open's error.
  QorError GetDataCache(const UTF8String& inPath, std::shared_ptr<DataCache>& outCache);
  // Drops the view of inPath when there is one (closing it writes nothing); true.
  bool CloseDataCache(const UTF8String& inPath);
  size_t GetDataCacheCount() const { return mDataCaches.size(); }

 private:
  explicit Connector(SInt32 inID);
  static SInt32 NextID();
  // Sends the request to the manager with outResponse and merges the two answers.
  QorError Send(const PropertyList& inRequest, PropertyList& outResponse);
  // The data cache path a call with these arguments works on: the given one, else the asset's
  // default; empty when neither is given.
  static UTF8String CachePathOf(const char* inAssetReference, const char* inCachePath);

  std::weak_ptr<Connector> mSelf;
  SInt32 mID;
  PropertyList mFirstResponse;
  PropertyList mSecondResponse;
  std::map<UTF8String, std::shared_ptr<Task>> mTasks;
  std::map<UTF8String, std::shared_ptr<DataCache>> mDataCaches;
  // The size and modification time of each open data cache's file when it was opened.
  std::map<UTF8String, std::pair<SInt64, SInt64>> mDataCacheStamps;
  SInt32 mOpenCount = 1;
  HostMediaCallbacks* mHostMedia = nullptr;
  IProgressStatusSuite* mProgress = nullptr;
  // The copy of the kept error messages handed to the host.
  std::vector<std::string> mErrorTexts;
  std::vector<const char*> mErrorPointers;
};

}  // namespace QOR
