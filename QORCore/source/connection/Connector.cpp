/*
 * Turns the host's operations into request lists for the manager and keeps what a connection holds
 * between calls. A feature call or ingest first closes the connection's data cache view on the
 * same path, then builds its request from a shared template; Send has the manager handle it and
 * folds an error inside the response into the answer. GetDataCache opens views and remembers each
 * file's size and time to notice changes. Close does its work only when one open is left. The maps
 * here have no lock, so calls on one connection must not overlap.
 */
#include "Connector.h"

#include <atomic>
#include <cstring>

#include "DataCache.h"
#include "DataCacheEx.h"
#include "FileStream.h"
#include "Log.h"
#include "LogMessage.h"
#include "ProcessObjects.h"
#include "PropertyPointer.h"
#include "PushModelIngestTask.h"
#include "QORManager.h"
#include "Task.h"
#include "TaskUtilities.h"

namespace QOR {

namespace {
constexpr const char* kComponent = "QORCore";
// The last identifier handed out; the first connection gets 2.
std::atomic<SInt32> gLastConnectorID{1};
// The buffer of a connection's data cache views.
constexpr SInt32 kDataCacheBufferSize = 0xA00000;

// Sets key to a node holding the top-level entries of inContent.
void SetNodeOf(PropertyList& inOutRequest, const char* inKey, const PropertyList& inContent) {
  inOutRequest[inKey].SetNode(inContent);
}
}  // namespace

// A response without the key, or with a value of another type, counts as no error; the wrong type
// is also reported through the assertion.
QorError GetErrorFromResponse(const PropertyList& inResponse) {
  const PropertyPointer error = inResponse[QORManager::kKeyQorError];
  if (error.IsMissing()) return kQorError_NoError;
  if (!error.IsInt32()) {
    QOR_ASSERT_FAILED(kComponent, "inResponse[\"QorError\"].IsInt32()");
    return kQorError_NoError;
  }
  return error.GetSInt32();
}

SInt32 Connector::NextID() {
  SInt32 last = gLastConnectorID.load();
  SInt32 next;
  do {
    next = last + 1;
  } while (!gLastConnectorID.compare_exchange_weak(last, next));
  return next;
}

Connector::Connector(SInt32 inID) : mID(inID) {}

// After a regular last Close the map is already empty and the loop finds nothing. It matters for a
// connection that ends without one, such as when the registry is cleared at unload.
Connector::~Connector() {
  // Views write nothing; kept tasks commit what they hold as they end.
  for (auto& entry : mDataCaches) {
    if (entry.second) entry.second->CloseReadOnly();
  }
}

std::shared_ptr<Connector> Connector::Create() {
  std::shared_ptr<Connector> connector(new Connector(NextID()));
  connector->mSelf = connector;
  return connector;
}

QorError Connector::SetHostCallbacks(HostMediaCallbacks* inHostMedia,
                                     const PropertyList* inOptions) {
  if (mOpenCount != 1) return kQorError_NoError;
  mHostMedia = inHostMedia;
  if (inOptions != nullptr) {
    const PropertyPointer value = (*inOptions)[kProgressOption];
    const void* bytes = nullptr;
    SInt32 size = 0;
    if (value.IsBinary() && value.GetBinary(&bytes, &size) &&
        size == static_cast<SInt32>(sizeof(void*)) && bytes != nullptr) {
      // mProgress stays null unless the binary has a pointer's exact size, 8 bytes on a 64-bit
      // platform. Copying with memcpy avoids assuming that the bytes are aligned for a pointer.
      std::memcpy(&mProgress, bytes, sizeof(void*));
    }
  }
  return kQorError_NoError;
}

QorError Connector::GetProgressStatus(IProgressStatusSuite** outTable) const {
  if (outTable == nullptr) return kQorError_InvalidParameter;
  *outTable = mProgress;
  return kQorError_NoError;
}

std::shared_ptr<Task> Connector::GetTask(const UTF8String& inFeatureUID) const {
  auto found = mTasks.find(inFeatureUID);
  return found != mTasks.end() ? found->second : std::shared_ptr<Task>();
}

void Connector::SetTask(const UTF8String& inFeatureUID, std::shared_ptr<Task> inTask) {
  mTasks[inFeatureUID] = std::move(inTask);
}

void Connector::ClearTasks() {
  // The tasks end after the map is empty, so a task's teardown never sees a half-cleared map.
  std::map<UTF8String, std::shared_ptr<Task>> released;
  released.swap(mTasks);
}

void Connector::ReleaseTasksOn(const UTF8String& inPath) {
  std::vector<std::shared_ptr<Task>> released;
  for (auto it = mTasks.begin(); it != mTasks.end();) {
    const std::shared_ptr<Task>& task = it->second;
    DataCacheEx* cache = task ? task->GetDataCache() : nullptr;
    if (cache != nullptr && task->IsDataCacheOpen() && cache->GetFilename() == inPath) {
      // The copy is taken before the erase, because task refers to the map entry and ends with it.
      // It also keeps the task alive until the loop is done, so a task's end cannot touch the map
      // while it is walked.
      released.push_back(task);
      it = mTasks.erase(it);
    } else {
      ++it;
    }
  }
  // The tasks end here, outside the map.
}

// ---- Requests -------------------------------------------------------------------------------

UTF8String Connector::CachePathOf(const char* inAssetReference, const char* inCachePath) {
  // A path given by the host wins, even an empty one; next comes the path derived from the asset.
  // An empty result means there is no view to close.
  if (inCachePath != nullptr) return UTF8String(inCachePath);
  if (inAssetReference != nullptr && inAssetReference[0] != '\0') {
    return MakeDataCachePathFromAsset(UTF8String(inAssetReference));
  }
  return UTF8String();
}

// Two errors can come back: the manager's own answer comes first, and only when that is 0 is the
// response searched for one. The local shared pointers keep the connection and the manager alive
// for the whole request.
QorError Connector::Send(const PropertyList& inRequest, PropertyList& outResponse) {
  std::shared_ptr<Connector> self = GetShared();
  std::shared_ptr<QORManager> manager = QORManager::Instance();
  const QorError answer = manager->HandleRequest(self, inRequest, outResponse);
  if (answer != kQorError_NoError) return answer;
  return GetErrorFromResponse(outResponse);
}

PropertyList Connector::MakeFeatureCallRequest(const char* inAssetReference,
                                               const char* inFeatureUID,
                                               const PropertyList& inParameters,
                                               const char* inCachePath) const {
  PropertyList request = GetRequestTemplates().mFeatureCall;
  request[Task::kKeyAssetReference].SetString(inAssetReference != nullptr ? inAssetReference : "");
  request[QORManager::kKeyFeatureUID].SetString(inFeatureUID != nullptr ? inFeatureUID : "");
  SetNodeOf(request, Task::kKeyParameters, inParameters);
  // Only a path given by the host is written; the path that CachePathOf derives from the asset
  // serves to close the view and is not sent.
  if (inCachePath != nullptr) request[Task::kKeyCacheFilePath].SetString(inCachePath);
  request[QORManager::kKeyConnectionID].SetInt32(mID);
  return request;
}

PropertyList Connector::MakeSchemaRequest(const char* inFeatureUID) const {
  PropertyList request = GetRequestTemplates().mSchemaRequest;
  request[QORManager::kKeyFeatureUID].SetString(inFeatureUID != nullptr ? inFeatureUID : "");
  request[QORManager::kKeyConnectionID].SetInt32(mID);
  return request;
}

PropertyList Connector::MakeIngestRequest(const char* inAssetReference, const char** inUIDs,
                                          SInt32 inCount, const char* inCachePath,
                                          const PropertyList* inParameters) const {
  PropertyList request = GetRequestTemplates().mIngest;
  if (inCachePath != nullptr) request.AddStringNamed(Task::kKeyCacheFilePath, inCachePath);
  request[Task::kKeyAssetReference].SetString(inAssetReference != nullptr ? inAssetReference : "");
  if (inParameters != nullptr) request.AddNodeNamed(kRawAnalyzerParametersKey, *inParameters);
  PropertyPointer uids = request["RawAnalyzerUIDs"];
  SInt32 added = 0;
  for (SInt32 i = 0; i < inCount && inUIDs != nullptr; ++i) {
    if (!uids.AddToArrayEnd(PropertyList("%s", inUIDs[i] != nullptr ? inUIDs[i] : ""))) {
      QOR_ASSERT_FAILED(kComponent,
                        "rawUids.AddToArrayEnd(PropertyList(\"%s\", inRawAnalyzerUIDs[i]))");
      continue;
    }
    ++added;
    // The pointer is looked up again after each append, so the next append starts from the
    // request's current array.
    uids = request["RawAnalyzerUIDs"];
  }
  // A negative count is treated as 0. A mismatch, for example 3 UIDs given and 2 added, is
  // reported, but the request is still returned with what was added.
  const SInt32 expected = inCount > 0 ? inCount : 0;
  if (request["RawAnalyzerUIDs"].Count() != expected || added != expected) {
    QOR_ASSERT_FAILED(kComponent, "inUIDsNumber == s");
  }
  request.AddInt32Named(QORManager::kKeyConnectionID, mID);
  return request;
}

PropertyList Connector::MakeCloseRequest() const {
  PropertyList request;
  request.AddStringNamed(QORManager::kKeyName, QORManager::kRequestClose);
  request.AddInt32Named(QORManager::kKeyConnectionID, mID);
  return request;
}

QorError Connector::CallFeatureAlgorithmSync(const char* inAssetReference,
                                             const char* inFeatureUID,
                                             const PropertyList& inParameters,
                                             PropertyList& outResponse, const char* inCachePath) {
  const UTF8String path = CachePathOf(inAssetReference, inCachePath);
  // The call may work on this file, so the connection lets go of its read view first; GetDataCache
  // opens a new one when it is next asked.
  if (!path.empty()) CloseDataCache(path);
  const PropertyList request =
      MakeFeatureCallRequest(inAssetReference, inFeatureUID, inParameters, inCachePath);
  return Send(request, outResponse);
}

QorError Connector::GetFeatureAlgorithmDataFormat(const char* inFeatureUID,
                                                  PropertyList& outParamSchema,
                                                  PropertyList& outResultSchema,
                                                  bool* outHasParamSchema,
                                                  bool* outHasResultSchema) {
  if (outHasParamSchema != nullptr) *outHasParamSchema = false;
  if (outHasResultSchema != nullptr) *outHasResultSchema = false;
  const PropertyList request = MakeSchemaRequest(inFeatureUID);
  PropertyList response;
  // The manager is called directly and not through Send, so that schemas are picked up even from a
  // response that carries an error. That error is answered at the end.
  const QorError answer = QORManager::Instance()->HandleRequest(GetShared(), request, response);
  if (answer != kQorError_NoError) return answer;
  struct Schema {
    const char* key;
    PropertyList* list;
    bool* present;
  };
  for (const Schema& schema : {Schema{Task::kKeyParameterSchema, &outParamSchema, outHasParamSchema},
                               Schema{Task::kKeyResultSchema, &outResultSchema, outHasResultSchema}}) {
    const PropertyPointer node = response[schema.key];
    // A missing schema leaves the caller's list as it was, with the flag false; the export relies
    // on the flag to avoid handing out old bytes.
    if (node.IsMissing()) continue;
    PropertyList content;
    if (!node.IsNode()) {
      QOR_ASSERT_FAILED(kComponent, "pp.IsNode()");
    } else {
      content = node.GetNode();
    }
    *schema.list = content;
    if (schema.present != nullptr) *schema.present = true;
  }
  return GetErrorFromResponse(response);
}

QorError Connector::Ingest(const char* inAssetReference, const char** inUIDs, SInt32 inCount,
                           const char* inCachePath, const PropertyList* inParameters) {
  const UTF8String path = CachePathOf(inAssetReference, inCachePath);
  if (!path.empty()) CloseDataCache(path);
  const PropertyList request =
      MakeIngestRequest(inAssetReference, inUIDs, inCount, inCachePath, inParameters);
  PropertyList response;
  return Send(request, response);
}

QorError Connector::Close() {
  // Other opens still use the views and tasks, so nothing is released until one open is left. The
  // export counts down afterwards.
  if (mOpenCount != 1) return kQorError_NoError;
  {
    std::map<UTF8String, std::shared_ptr<DataCache>> dropped;
    dropped.swap(mDataCaches);
    mDataCacheStamps.clear();
    for (auto& entry : dropped) {
      if (entry.second) entry.second->CloseReadOnly();
    }
  }
  // The kept tasks go even when the request cannot be sent (memory ran out).
  try {
    PropertyList response;
    return Send(MakeCloseRequest(), response);
  } catch (...) {
    ClearTasks();
    throw;
  }
}

// ---- Other operations -----------------------------------------------------------------------

QorError Connector::DeleteTemporaryInfo(const char* inAssetReference, const char* inCachePath) {
  QOR_LOG_INFO(kComponent, "DeleteTemporaryInfo: asset=%s, cache=%s",
               inAssetReference != nullptr ? inAssetReference : "<NULL>",
               inCachePath != nullptr ? inCachePath : "<NULL>");
  UTF8String marker;
  const bool found = FileStream::GetSpecialPath(kSpecialPath_KeepTempFilesMarker, marker);
  if (!found) QOR_ASSERT_FAILED(kComponent, "true == returnVal");
  // While the marker file exists nothing is closed or deleted, and the answer is 0.
  if (found && FileStream::Exists(marker.c_str())) return kQorError_NoError;
  // What this connection still holds on the file goes first, so that no commit of a kept task
  // brings the file back after it was deleted.
  if (inCachePath != nullptr) {
    const UTF8String path(inCachePath);
    CloseDataCache(path);
    ReleaseTasksOn(path);
  }
  return QORManager::Instance()->DeleteTemporaryInfo(inAssetReference, inCachePath);
}

QorError Connector::CreateIngestTask(PushIngestHandle* inBlock) {
  return CreatePushModelIngestTask(inBlock);
}

QorError Connector::DestroyIngestTask(PushIngestHandle* inBlock) {
  return DestroyPushModelIngestTask(inBlock);
}

SInt32 Connector::GetErrorMessages(const char*** outMessages) {
  Logger* logger = GetLogger();
  std::vector<std::string> texts;
  logger->CopyMessages(texts);
  if (outMessages != nullptr) {
    mErrorTexts.swap(texts);
    // The old pointers refer to texts that the swap has just moved out, so they are rebuilt from
    // the new ones. Texts and pointers belong to the connection and last until the next call that
    // asks for texts.
    mErrorPointers.clear();
    mErrorPointers.reserve(mErrorTexts.size());
    for (const std::string& text : mErrorTexts) mErrorPointers.push_back(text.c_str());
    *outMessages = mErrorPointers.empty() ? nullptr : mErrorPointers.data();
    return static_cast<SInt32>(mErrorPointers.size());
  }
  return static_cast<SInt32>(texts.size());
}

QorError Connector::GetDataCache(const UTF8String& inPath, std::shared_ptr<DataCache>& outCache) {
  SInt64 size = 0;
  SInt64 modified = 0;
  // The stamp is read before the file is opened. A change in between leaves an older stamp behind,
  // so the next call reopens the view instead of serving old content.
  const bool exists = FileStream::GetFileStamp(inPath.c_str(), &size, &modified);
  auto found = mDataCaches.find(inPath);
  if (found != mDataCaches.end()) {
    const std::pair<SInt64, SInt64> stamp = mDataCacheStamps[inPath];
    // Both values must match: a view stamped with size 4096 and time 100 is reused for exactly
    // that pair, and dropped when the file now has size 4096 and time 105.
    if (exists && stamp.first == size && stamp.second == modified) {
      outCache = found->second;
      return kQorError_NoError;
    }
    // The file changed (or went) since the view was opened: the view goes.
    CloseDataCache(inPath);
  }
  if (!exists) return kQorError_FileNotFound;
  std::shared_ptr<DataCache> cache = std::make_shared<DataCache>(kDataCacheBufferSize);
  SInt32 error = kQorError_NoError;
  if (!cache->Open(inPath, false, &error)) {
    cache->CloseReadOnly();
    return error != kQorError_NoError ? error : kQorError_FileNotFound;
  }
  mDataCaches[inPath] = cache;
  mDataCacheStamps[inPath] = std::make_pair(size, modified);
  outCache = std::move(cache);
  return kQorError_NoError;
}

// Answers true also when no view was open. inPath must not be a reference to the map's own key,
// because it is read again after that entry is erased.
bool Connector::CloseDataCache(const UTF8String& inPath) {
  auto found = mDataCaches.find(inPath);
  if (found == mDataCaches.end()) return true;
  std::shared_ptr<DataCache> cache = std::move(found->second);
  mDataCaches.erase(found);
  mDataCacheStamps.erase(inPath);
  // The view is closed even if someone still holds a pointer got from GetDataCache; that pointer
  // then refers to a closed view.
  if (cache) cache->CloseReadOnly();
  return true;
}

}  // namespace QOR
