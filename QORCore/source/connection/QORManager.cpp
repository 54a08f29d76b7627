/*
 * Creates and destroys the manager under the API lock and turns a connection's requests into task
 * runs. A request first makes sure the plug-ins were scanned, is then offered to the connection
 * handler, which takes only "Close", and otherwise goes to the task handler, which finds or makes
 * a task, sets it up, runs it and copies its result out. Errors travel two ways, as the returned
 * answer and as "QorError" in the response, so a caller has to look at both. Connector lookups are
 * passed on to the registry.
 */
#include "QORManager.h"

#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "Connector.h"
#include "ConnectorRegistry.h"
#include "DataCacheEx.h"
#include "FileStream.h"
#include "LogMessage.h"
#include "ModuleDescription.h"
#include "ModuleLoading.h"
#include "PluginInstance.h"
#include "PluginManager.h"
#include "ProcessObjects.h"
#include "PropertyPointer.h"
#include "Task.h"
#include "TemporalMediaProvider.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";

// The media provider's source of the parent folder: the current manager's, else the empty path.
UTF8String CurrentParentFolder() {
  // This copy keeps the manager alive after the API lock is left, so the folder is read under the
  // manager's own folder lock alone.
  std::shared_ptr<QORManager> manager;
  {
    ScopedLock lock(GetAPILock());
    manager = GetManagerOwner();
  }
  return manager ? manager->GetParentFolder() : UTF8String();
}

}  // namespace

// ---- The singleton --------------------------------------------------------------------------

std::shared_ptr<QORManager> QORManager::Instance() {
  CriticalSection& apiLock = GetAPILock();
  ScopedLock lock(apiLock);
  std::shared_ptr<QORManager>& owner = GetManagerOwner();
  // Made while the API lock is held, so two threads asking at once get the same manager. The
  // returned copy keeps it alive even if DestroyInstance runs meanwhile.
  if (!owner) owner = std::make_shared<QORManager>(&apiLock);
  return owner;
}

void QORManager::DestroyInstance() {
  ScopedLock lock(GetAPILock());
  // Declared after the lock and so destroyed before it: if this was the last reference, the
  // manager's destructor runs with the API lock still held, and the owner is already empty by
  // then.
  std::shared_ptr<QORManager> released;
  released.swap(GetManagerOwner());
}

CriticalSection& QORManager::GetCriticalSection() { return GetAPILock(); }

QORManager::QORManager(CriticalSection* inAPILock)
    : mAPILock(inAPILock), mPluginManager(std::make_shared<PluginManager>()) {
  UTF8String parent;
  OSGetModuleFolder(parent, OSGetMainModuleHandle(), 1);
  // The result is dropped, so a missing plug-ins folder does not stop the manager from being made.
  SetPluginsFolder(parent);
  // A plain function that looks up the current manager at each call, not one bound to this object,
  // so it stays callable after this manager is gone.
  SetMediaParentFolderSource(&CurrentParentFolder);
}

QORManager::~QORManager() = default;

// ---- Folders and scans ----------------------------------------------------------------------

QorError QORManager::SetPluginsFolder(const UTF8String& inParent) {
  {
    ScopedLock lock(mParentFolderLock);
    mParentFolder = inParent;
  }
  const std::string folder = std::string(inParent.c_str()) + PluginManager::kPluginsSubfolder;
  // The parent folder is already stored at this point; when the subfolder is missing, only the
  // plug-in manager keeps its earlier folder.
  if (!FileStream::IsFolder(folder.c_str())) return kQorError_FileNotFound;
  mPluginManager->SetFolder(UTF8String(folder.c_str()));
  return kQorError_NoError;
}

// Scans on each call, unlike EnsurePluginsLoaded. The flag goes up before the scan, so an
// EnsurePluginsLoaded reached on this thread during it returns at once instead of scanning again
// through the recursive lock.
void QORManager::LoadPlugins() {
  ScopedLock lock(*mAPILock);
  mPluginsLoaded.store(true);
  ScanOrForget();
}

void QORManager::EnsurePluginsLoaded() {
  if (mPluginsLoaded.load()) return;
  ScopedLock lock(*mAPILock);
  // The first check spares later requests the API lock; this second one catches a thread that
  // waited for the lock while another did the scan.
  if (mPluginsLoaded.load()) return;
  mPluginsLoaded.store(true);
  ScanOrForget();
}

void QORManager::ScanOrForget() {
  // A scan that throws (memory ran out) publishes nothing; the next request scans again.
  try {
    mPluginManager->Load(PluginManager::kScanDepth);
  } catch (...) {
    mPluginsLoaded.store(false);
    throw;
  }
}

UTF8String QORManager::GetParentFolder() const {
  ScopedLock lock(mParentFolderLock);
  return mParentFolder;
}

LogProcessorSuite* QORManager::GetExternalLogStorage() { return GetInjectedLogStorage(); }

void QORManager::SetExternalLogStorage(LogProcessorSuite* inStorage) {
  SetInjectedLogStorage(inStorage);
}

// ---- The registry's front -------------------------------------------------------------------

QorError QORManager::AddConnector(const std::shared_ptr<Connector>& inConnector,
                                  UInt32 inThreadID) {
  GetConnectorRegistry().Add(inConnector, inThreadID);
  return kQorError_NoError;
}

QorError QORManager::RemoveConnector(const std::shared_ptr<Connector>& inConnector) {
  ConnectorRegistry& registry = GetConnectorRegistry();
  // Remove reports nothing, so GetID with a null output serves as the membership test that gives
  // an unregistered connection its error.
  if (registry.GetID(inConnector, nullptr) != kQorError_NoError) return kQorError_Failure;
  registry.Remove(inConnector);
  return kQorError_NoError;
}

QorError QORManager::FindConnectorByID(SInt32 inID, std::shared_ptr<Connector>& outConnector) {
  return GetConnectorRegistry().FindByID(inID, outConnector);
}

QorError QORManager::FindConnectorByThread(UInt32 inThreadID,
                                           std::shared_ptr<Connector>& outConnector) {
  return GetConnectorRegistry().FindByThread(inThreadID, outConnector);
}

SInt32 QORManager::GetConnectorCount() { return GetConnectorRegistry().GetCount(); }

// ---- Requests -------------------------------------------------------------------------------

QorError QORManager::HandleRequest(const std::shared_ptr<Connector>& inConnector,
                                   const PropertyList& inRequest, PropertyList& outResponse) {
  // The connection hands the same response list to every request: its block is reused.
  outResponse.ClearKeepingBlock();
  // Comes before the name check, so even a "Close" or a request without a name triggers the first
  // scan.
  EnsurePluginsLoaded();
  const PropertyPointer name = inRequest[kKeyName];
  if (name.IsMissing()) {
    QOR_LOG_ERROR(kComponent, "Request does not have required property \"Name\"");
    return kQorError_InvalidParameter;
  }
  // A name of another type becomes the empty text, which matches no request name compared here, so
  // such a request goes on to the task handler.
  const char* nameText = name.IsString() ? name.GetString() : "";
  if (nameText == nullptr) nameText = "";

  bool handled = false;
  QorError answer =
      HandleConnectionRequest(inConnector, nameText, inRequest, outResponse, handled);
  if (!handled) answer = HandleTaskRequest(inConnector, nameText, inRequest, outResponse, handled);
  // Reached, for example, by a request other than "Close" without a "ConnectionID": the task
  // handler returns no error but leaves the flag false, so the answer is kQorError_NotFound while
  // the response holds kQorError_Failure.
  if (!handled) return kQorError_NotFound;
  return answer;
}

QorError QORManager::HandleConnectionRequest(const std::shared_ptr<Connector>& inConnector,
                                             const char* inName, const PropertyList& inRequest,
                                             PropertyList& outResponse,
                                             bool& inOutRequestIsHandled) {
  QOR_ASSERT(kComponent, !inOutRequestIsHandled);
  // No error with the flag still false means "not mine", and HandleRequest then tries the task
  // handler.
  if (std::strcmp(inName, kRequestClose) != 0) return kQorError_NoError;
  inOutRequestIsHandled = true;
  outResponse.Clear();
  if (!inRequest.HasProperty(kKeyConnectionID)) {
    QOR_LOG_ERROR(kComponent, "request does not have a connection ID");
    outResponse.AddInt32Named(kKeyQorError, kQorError_Failure);
    return kQorError_InvalidParameter;
  }
  if (inConnector) inConnector->ClearTasks();
  return kQorError_NoError;
}

QorError QORManager::HandleTaskRequest(const std::shared_ptr<Connector>& inConnector,
                                       const char* inName, const PropertyList& inRequest,
                                       PropertyList& outResponse, bool& inOutRequestIsHandled) {
  QOR_ASSERT(kComponent, !inOutRequestIsHandled);
  if (!inRequest.HasProperty(kKeyConnectionID)) {
    QOR_LOG_ERROR(kComponent, "request does not have a connection ID");
    outResponse.AddInt32Named(kKeyQorError, kQorError_Failure);
    return kQorError_NoError;
  }

  std::shared_ptr<Task> task;
  UTF8String featureUID;
  if (std::strcmp(inName, kRequestCallFeatureAlgorithmSync) == 0) {
    const PropertyPointer uid = inRequest[kKeyFeatureUID];
    if (uid.IsMissing()) {
      inOutRequestIsHandled = true;
      QOR_LOG_ERROR(kComponent,
                    "request CallFeatureAlgorithmSync does not have required property "
                    "\"pFeatureUID\"");
      return kQorError_InvalidParameter;
    }
    if (!uid.IsString()) {
      inOutRequestIsHandled = true;
      QOR_LOG_ERROR(kComponent, "property \"pFeatureUID\" is not of type String");
      return kQorError_InvalidParameter;
    }
    featureUID = uid.GetString();
    // Stays empty when no task is kept under this UID; a new one is then made below.
    if (inConnector) task = inConnector->GetTask(featureUID);
  }

  inOutRequestIsHandled = true;
  // A feature call that reaches the dispatch again from inside a running one (a command of a
  // fetch or of a still-image worker) counts as one more level, and one that reaches the kept
  // task while it runs gets a task of its own, so that the running task's request and result stay
  // as they are.
  const bool featureCall = std::strcmp(inName, kRequestCallFeatureAlgorithmSync) == 0;
  // Optional so that only feature calls count as a level. It lives until the function returns, so
  // the level covers setup, execution and the copying of the result.
  std::optional<FeatureCallDepth> depth;
  if (featureCall) {
    depth.emplace();
    if (depth->IsTooDeep()) {
      // The refusal travels in the response only; the answer itself reports no error.
      outResponse.AddInt32Named(kKeyQorError, kQorError_Failure);
      return kQorError_NoError;
    }
  }
  const bool reentered = task && task->IsExecuting();
  // Drops only the local reference; the connection still keeps the running task.
  if (reentered) task.reset();
  if (!task) {
    try {
      task = std::make_shared<Task>(inConnector, mPluginManager);
    } catch (const std::bad_alloc&) {
      QOR_ASSERT_FAILED(kComponent, "NULL != task");
      return kQorError_OutOfMemory;
    }
  }

  // A kept task gets the new request here and is set up again, so the steps below are the same for
  // new and reused tasks.
  task->SetRequest(inRequest);
  const QorError setup =
      task->Setup(inConnector ? inConnector->GetHostMediaCallbacks() : nullptr);
  // A new task that fails here was not yet given to the connection, so it ends with this call; one
  // that was already kept stays kept.
  if (setup != kQorError_NoError) {
    QOR_LOG_ERROR(kComponent, "task initialization returned error");
    outResponse.AddInt32Named(kKeyQorError, setup);
    return setup;
  }

  const SInt32 kind = task->GetKind();
  const bool kept = kind == Task::kKindFeatureCall && inConnector && !reentered;
  // Stored before Execute, so that a nested call with the same UID finds this task, sees it
  // executing and makes its own. The nested one is not stored, as it would replace the running
  // task.
  if (kept) inConnector->SetTask(featureUID, task);

  QorError executionError = kQorError_NoError;
  if (kind != Task::kKindNone) {
    executionError = task->Execute();
    // An abort is not logged as an error, but it still reaches the response below.
    if (executionError != kQorError_NoError && executionError != kQorError_Aborted) {
      QOR_LOG_ERROR(kComponent, "task execution returned error");
    }
  }
  task->GetResult(outResponse);
  if (!kept) task.reset();
  // Written after GetResult, so the execution error replaces whatever "QorError" the task's own
  // result brought along.
  if (executionError != kQorError_NoError) SetResponseError(outResponse, executionError);
  return kQorError_NoError;
}

// Leaves the response with the given error as its "QorError": an Int32 entry is overwritten in
// place, one of another type is cut out and a new one added, and a missing one is simply added.
void QORManager::SetResponseError(PropertyList& inOutResponse, QorError inError) {
  const SInt32 pointer = inOutResponse.FindName(kKeyQorError);
  if (pointer >= 0) {
    PropertyPointer existing = inOutResponse[kKeyQorError];
    if (existing.IsInt32()) {
      existing.SetInt32(inError);
      return;
    }
    // Another type: the entry goes, so the error below is the only "QorError".
    SInt32 end = inOutResponse.__next(pointer);
    // When there is no following entry to mark the end, the entry reaches to the end of its level.
    if (end <= pointer) end = inOutResponse.GetLevelEnd(pointer);
    const UInt8* bytes = inOutResponse.GetData();
    // Copies what lies before and after the entry, since the source bytes belong to the list being
    // rewritten. An entry from 20 to 44 in a list of 60 bytes leaves 20 + 16 = 36 bytes.
    std::vector<UInt8> kept(bytes, bytes + pointer);
    kept.insert(kept.end(), bytes + end, bytes + inOutResponse.GetSize());
    if (kept.size() < 4) {
      inOutResponse.Clear();
    } else {
      inOutResponse.SetData(kept.data(), static_cast<SInt32>(kept.size()), true);
    }
  }
  inOutResponse.AddInt32Named(kKeyQorError, inError);
}

// ---- Temporary data -------------------------------------------------------------------------

QorError QORManager::DeleteTemporaryInfo(const char* inAssetReference, const char* inCachePath) {
  ScopedLock lock(*mAPILock);
  if (inCachePath == nullptr) return kQorError_InvalidParameter;
  if (inAssetReference != nullptr) {
    QOR_LOG_ERROR(kComponent,
                  "QORManager::DeleteTemporaryInfo - AssetReference handling not implemented yet");
    return kQorError_InvalidParameter;
  }
  UTF8String tempPath;
  UTF8String newPath;
  if (!DataCacheEx::MakeTempFileNames(inCachePath, tempPath, newPath)) return kQorError_Failure;
  for (const char* path : {inCachePath, tempPath.c_str(), newPath.c_str()}) {
    // A failed deletion is logged and the loop goes on; it does not change the answer, and the
    // plug-ins are still asked to clean up.
    if (FileStream::Delete(path) != kQorError_NoError) {
      QOR_LOG_ERROR(kComponent, "Could not delete file %s", path);
    }
  }
  // Holding the shared pointer keeps this module list alive for the whole loop.
  std::shared_ptr<const PluginManager::ModuleList> modules = mPluginManager->Modules();
  if (!modules) return kQorError_NoError;
  for (const std::shared_ptr<ModuleDescription>& description : *modules) {
    const UTF8String uid = description->GetUID();
    if (!mPluginManager->HasFactory(uid)) continue;
    // Declared inside the loop, so this reference to a plug-in's instance is dropped before the
    // next module is handled.
    std::shared_ptr<PluginInstance> instance;
    if (mPluginManager->CreatePluginInstance(uid, instance) != kQorError_NoError || !instance) {
      QOR_LOG_ERROR(kComponent,
                    "QORManager::DeleteTemporaryInfo - Could not instantiate plugin with uid=%s "
                    "in=%s not found !",
                    uid.c_str(), description->GetPath().c_str());
      continue;
    }
    // The asset reference is null whenever this point is reached, and the plug-in's answer is not
    // passed on.
    instance->DeleteTemporaryInfo(nullptr, inCachePath);
  }
  return kQorError_NoError;
}

}  // namespace QOR
