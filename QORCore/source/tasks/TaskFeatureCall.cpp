// The feature-call part of QOR::Task: its set-up, the built-in features and nested calls.
#include <cstring>
#include <new>

#include "BuiltInFeatures.h"
#include "Connector.h"
#include "DataCache.h"
#include "DataCacheEx.h"
#include "DataCacheFormat.h"
#include "FileStream.h"
#include "LogMessage.h"
#include "PluginFactory.h"
#include "PluginInstance.h"
#include "PluginManager.h"
#include "PropertyPointer.h"
#include "QORManager.h"
#include "QORPluginHost.h"
#include "Task.h"
#include "TaskUtilities.h"

namespace QOR {

namespace {
constexpr const char* kComponent = "QORCore";

// Removes a data cache file that is still as its creation left it (unfinished, nothing written)
// and that no writer is using (no companion). A file another writer committed meanwhile is
// finished and stays.
void RemoveCreatedDataCache(const UTF8String& inPath) {
  UTF8String tempPath;
  UTF8String newPath;
  if (!DataCacheEx::MakeTempFileNames(inPath, tempPath, newPath)) return;
  if (FileStream::Exists(tempPath.c_str()) || FileStream::Exists(newPath.c_str())) return;
  // A new file is the unfinished header and the four bytes after it.
  const SInt64 createdSize = kDataCacheHeaderSize + static_cast<SInt64>(sizeof(UInt32));
  SInt64 size = -1;
  if (!DataCache::IsMarkedIncomplete(inPath) ||
      !FileStream::GetFileStamp(inPath.c_str(), &size, nullptr) || size > createdSize) {
    return;
  }
  if (FileStream::Delete(inPath.c_str()) != kQorError_NoError) {
    QOR_LOG_ERROR(kComponent, "could not remove the unused datacache file %s", inPath.c_str());
  }
}

}  // namespace

// ---- Set-up ---------------------------------------------------------------------------------

QorError Task::SetupCallFeatureAlgorithmSync() {
  // Everything the request says is checked before anything changes.
  const PropertyPointer asset = mRequest[kKeyAssetReference];
  if (!asset.IsString() || asset.GetString() == nullptr) return kQorError_InvalidParameter;
  const UTF8String assetPath(asset.GetString());

  // This call's data cache: the one it names, else the one of its asset, else none.
  UTF8String cachePath;
  bool usesCache = false;
  if (mRequest.HasProperty(kKeyCacheFilePath)) {
    const PropertyPointer path = mRequest[kKeyCacheFilePath];
    if (!path.IsString() || path.GetString() == nullptr) {
      QOR_LOG_ERROR(kComponent, "cacheFilePath pointer is zero");
      return kQorError_InvalidParameter;
    }
    cachePath = path.GetString();
    usesCache = true;
  } else if (!assetPath.empty()) {
    cachePath = MakeDataCachePathFromAsset(assetPath);
    usesCache = true;
  }
  mMediaInfo.mAssetPath = assetPath;
  mMediaInfo.mDataCachePath = cachePath;

  const char* featureUID = RequestFeatureUID();
  if (featureUID != nullptr && mPluginManager && mPluginManager->HasModule(featureUID)) {
    std::shared_ptr<PluginFactory> factory;
    mPluginManager->GetFactory(featureUID, factory, true);
    if (factory) {
      PluginInfo info = {0, 0, 0, 0};
      factory->GetInfo(featureUID, &info);
      if (info.needsMedia != 0) {
        mMediaProvider.SetAssetPath(assetPath.c_str());
        mMediaProvider.SetDataCachePath(cachePath.c_str());
        const QorError opened = mMediaProvider.Open(&mMediaSuite, &mMediaInfo);
        if (opened != kQorError_NoError) return opened;
      }
    }
  }

  if (usesCache && !mDataCache) {
    try {
      mDataCache.reset(new DataCacheEx);
    } catch (const std::bad_alloc&) {
      return kQorError_OutOfMemory;
    }
  }
  if (mDataCacheOpen && (!usesCache || mDataCache->GetFilename() != cachePath)) {
    CloseFeatureDataCache();
  }

  mKind = kKindFeatureCall;
  if (!mPluginHost) {
    QORPluginHost::UIDSet uids;
    if (featureUID != nullptr) uids.insert(featureUID);
    try {
      mPluginHost.reset(
          new QORPluginHost(usesCache ? mDataCache.get() : nullptr, uids, mPluginManager));
    } catch (const std::bad_alloc&) {
      mPluginHost.reset();
    }
  }

  if (!usesCache) return kQorError_NoError;
  if (mDataCacheOpen) {
    QOR_ASSERT(kComponent, !mDataCache->IsModified());
    // Idle, the kept cache held no lock: take it again, and reload what another writer committed.
    SInt32 error = kQorError_NoError;
    if (!mDataCache->ResumeWriting(&error)) {
      mDataCacheOpen = false;
      QOR_LOG_ERROR(kComponent, "could not open datacache file");
      return kQorError_FileNotFound;
    }
    return kQorError_NoError;
  }
  // Nothing but the name is looked at before the writer lock is held. A file another writer
  // made meanwhile (or an interrupted commit's result adopted by the open) is finished, and the
  // removal of an unused file keeps every finished one.
  const bool created = !FileStream::Exists(cachePath.c_str());
  const QorError opened = OpenDataCacheFile(*mDataCache, cachePath);
  if (opened != kQorError_NoError) return opened;
  mDataCacheOpen = true;
  mDataCacheCreated = created;
  return kQorError_NoError;
}

void Task::RemoveUnusedDataCache() {
  const bool created = mDataCacheCreated;
  mDataCacheCreated = false;
  if (!created || !mDataCacheOpen || !mDataCache || mDataCache->IsModified()) return;
  const UTF8String path = mDataCache->GetFilename();
  // The writer lock is held until the file is gone, so no other writer takes it up meanwhile.
  mDataCache->CloseReadOnly(true);
  mDataCacheOpen = false;
  RemoveCreatedDataCache(path);
  mDataCache->ReleaseWriterLock();
}

void Task::CloseFeatureDataCache() {
  if (mDataCache) {
    if (mDataCache->IsModified()) {
      // An earlier call's samples, kept after its failed step; a failure leaves them in the
      // companions for the next writer.
      const UTF8String path = mDataCache->GetFilename();
      if (!mDataCache->Commit()) {
        QOR_LOG_ERROR(kComponent, "could not commit datacache %s", path.c_str());
      }
    } else {
      mDataCache->CloseReadOnly();
    }
  }
  mDataCacheOpen = false;
}

// ---- Built-in features ----------------------------------------------------------------------

bool Task::HandleInternalFeature(QorError& outError) {
  const char* uid = RequestFeatureUID();
  if (uid == nullptr) return false;
  if (std::strcmp(uid, QOR_FEATURE_VERSION) == 0) {
    mResult.AddStringNamed(QOR_VERSION_KEY_FULL_VERSION_NUMBER, QOR_VERSION_FULL_VERSION_NUMBER);
    mResult.AddInt32Named(QOR_VERSION_KEY_CHANGELIST, QOR_VERSION_CHANGELIST);
    outError = kQorError_NoError;
    return true;
  }
  const bool stillImages = std::strcmp(uid, QOR_FEATURE_STILL_IMAGE_INGEST) == 0;
  const bool fetch = std::strcmp(uid, QOR_FEATURE_FETCH_FROM_DATACACHE) == 0;
  if (!stillImages && !fetch) return false;

  // The built-ins get a list of their own; plug-ins read the parameters in place.
  const PropertyPointer parametersRef = mRequest[kKeyParameters];
  const PropertyList parameters = parametersRef.IsNode() ? parametersRef.GetNode() : PropertyList();
  std::shared_ptr<Connector> connectorPtr = mConnector.lock();
  if (!connectorPtr) {
    QOR_ASSERT_FAILED(kComponent, "connectorPtr != 0");
    outError = kQorError_Failure;
    return true;
  }
  IProgressStatusSuite* progress = nullptr;
  connectorPtr->GetProgressStatus(&progress);
  const char* with = progress != nullptr ? "with progress:" : "without progress:";
  if (stillImages) {
    QOR_LOG_INFO_PLAIN(kComponent, "Executing StillImageIngest %s", with);
    outError = StillImageIngest(connectorPtr, progress, parameters, mResult);
    mDoneBeyondCancel = outError == kQorError_NoError;
  } else {
    QOR_LOG_INFO_PLAIN(kComponent, "Executing FetchFromDatacache %s", with);
    outError = FetchFromDatacache(connectorPtr, progress, parameters, mResult);
  }
  return true;
}

// ---- Nested calls ---------------------------------------------------------------------------

QorError Task::GetPluginForFeature(const UTF8String& inUID,
                                   std::shared_ptr<PluginInstance>& outInstance) {
  const SInt32 depth = ++mNestingDepths[inUID];
  std::vector<std::unique_ptr<QORPluginHost>>& hosts = mNestedHosts[inUID];
  QORPluginHost* host = nullptr;
  if (depth >= 1 && hosts.size() >= static_cast<size_t>(depth)) {
    host = hosts[static_cast<size_t>(depth - 1)].get();
    if (host == nullptr) {
      QOR_LOG_ERROR(kComponent, "retrieved a null pointer for the plugin host");
      return kQorError_Failure;
    }
  } else {
    std::unique_ptr<QORPluginHost> made;
    try {
      made.reset(new QORPluginHost(CurrentDataCache(), QORPluginHost::UIDSet{inUID},
                                   mPluginManager));
    } catch (const std::bad_alloc&) {
      made.reset();
    }
    host = made.get();
    hosts.push_back(std::move(made));
    if (host == nullptr) return kQorError_OutOfMemory;
  }
  SInt32 hostError = kQorError_NoError;
  std::shared_ptr<PluginInstance> instance = host->GetPluginForUid(inUID.c_str(), &hostError);
  if (!instance) {
    QOR_LOG_ERROR(kComponent, "retrieved null-pointer for a plugin from  host");
    return hostError != kQorError_NoError ? hostError : kQorError_PluginNotAvailable;
  }
  outInstance = std::move(instance);
  return kQorError_NoError;
}

QorError Task::ReleaseFeatureRecursion(const UTF8String& inUID) {
  const SInt32 depth = --mNestingDepths[inUID];
  if (depth < 0) {
    QOR_LOG_ERROR(kComponent, "recursion counter went below zero");
    return kQorError_Failure;
  }
  return kQorError_NoError;
}

QorError Task::CallFeatureAlgorithm(const char* inUID, const PropertyList& inParameters,
                                    PropertyList& outResult) {
  if (inUID == nullptr) return kQorError_InvalidParameter;
  const FeatureCallDepth depth;
  if (depth.IsTooDeep()) return kQorError_Failure;
  const UTF8String uid(inUID);
  std::shared_ptr<PluginInstance> instance;
  if (GetPluginForFeature(uid, instance) != kQorError_NoError || !instance) {
    // The depth the lookup raised goes down again, so failed calls never pile up hosts.
    ReleaseFeatureRecursion(uid);
    return kQorError_Failure;
  }
  ProgressStepScope step(GetProgressStatus(nullptr), kFeatureCallStepTotal);
  const void* resultBytes = nullptr;
  SInt32 resultSize = 0;
  QorError answer =
      instance->CallFeatureAlgorithm(inUID, CurrentDataCache(), inParameters.GetData(),
                                     inParameters.GetSize(), &resultBytes, &resultSize, this);
  const QorError released = ReleaseFeatureRecursion(uid);
  if (answer == kQorError_NoError && released != kQorError_NoError) answer = released;
  if (answer == kQorError_NoError) {
    answer = PluginInstance::CopyResult(resultBytes, resultSize, outResult);
  }
  return answer;
}

QorError Task::GetFeatureAlgorithmDataFormat(const char* inUID, PropertyList& outParamSchema,
                                             PropertyList& outResultSchema) {
  if (inUID == nullptr) return kQorError_InvalidParameter;
  const UTF8String uid(inUID);
  std::shared_ptr<PluginInstance> instance;
  if (GetPluginForFeature(uid, instance) != kQorError_NoError || !instance) {
    ReleaseFeatureRecursion(uid);
    return kQorError_Failure;
  }
  SInt32 paramType = 0;
  void* paramSchema = nullptr;
  SInt32 resultType = 0;
  void* resultSchema = nullptr;
  QorError answer = instance->GetFeatureAlgorithmDataFormat(inUID, &paramType, &paramSchema,
                                                            &resultType, &resultSchema);
  const QorError released = ReleaseFeatureRecursion(uid);
  if (answer == kQorError_NoError && released != kQorError_NoError) answer = released;
  if (answer == kQorError_NoError) {
    PluginInstance::CopySchema(paramType, paramSchema, outParamSchema);
    PluginInstance::CopySchema(resultType, resultSchema, outResultSchema);
  }
  return answer;
}

// ---- State ----------------------------------------------------------------------------------

SInt32 Task::GetNestingDepth(const UTF8String& inUID) const {
  auto found = mNestingDepths.find(inUID);
  return found != mNestingDepths.end() ? found->second : 0;
}

size_t Task::GetNestedHostCount(const UTF8String& inUID) const {
  auto found = mNestedHosts.find(inUID);
  return found != mNestedHosts.end() ? found->second.size() : 0;
}

}  // namespace QOR
