/*
 * Carries out one request by choosing a kind of work from its name and running that work as steps
 * of a progress loop. SetRequest has to come before Setup, which reads the stored request, and
 * Setup before Execute, which hands the loop a step, a commit and, for an ingest, a stop function.
 * Schema requests and feature calls finish in a single step, whose return of 1.0 ends the work
 * even on failure; the failure itself travels in outError. What a step puts into mResult stays
 * there until GetResult copies it out.
 */
#include "Task.h"

#include <cstring>
#include <new>

#include "Connector.h"
#include "DataCacheEx.h"
#include "LogMessage.h"
#include "PluginInstance.h"
#include "PluginManager.h"
#include "PropertyPointer.h"
#include "QORManager.h"
#include "QORPluginHost.h"
#include "StillImagesTask.h"
#include "TaskUtilities.h"

namespace QOR {

namespace {
constexpr const char* kComponent = "QORCore";
// One counter per thread, so it needs no lock; a new thread starts at 0 unless a
// CarriedFeatureCallDepth sets it.
thread_local SInt32 tFeatureCallDepth = 0;
}  // namespace

FeatureCallDepth::FeatureCallDepth() { ++tFeatureCallDepth; }

FeatureCallDepth::~FeatureCallDepth() { --tFeatureCallDepth; }

bool FeatureCallDepth::IsTooDeep() const {
  // The constructor has already counted this level, so the 64th nested call still passes and the
  // 65th is refused. A refused level is counted until its object is destroyed.
  if (tFeatureCallDepth <= kMaxDepth) return false;
  QOR_LOG_ERROR(kComponent, "feature calls nested deeper than %d levels: the call is refused",
                static_cast<int>(kMaxDepth));
  return true;
}

SInt32 FeatureCallDepth::Current() { return tFeatureCallDepth; }

// The count is replaced, not added to: in a worker given depth 5, the next FeatureCallDepth makes
// it 6, whatever the thread had counted before.
CarriedFeatureCallDepth::CarriedFeatureCallDepth(SInt32 inDepth) : mSaved(tFeatureCallDepth) {
  tFeatureCallDepth = inDepth;
}

CarriedFeatureCallDepth::~CarriedFeatureCallDepth() { tFeatureCallDepth = mSaved; }

Task::Task(const std::shared_ptr<Connector>& inConnector, std::shared_ptr<PluginManager> inManager)
    : mConnector(inConnector), mPluginManager(std::move(inManager)), mMediaSuite() {
  // The media's duration is unknown until media is opened.
  mMediaInfo.mAssetEndTime = AvTime(-1.0);
}

Task::~Task() {
  // An ingest left by an exception still ends its analyzers' ingest.
  if (mKind == kKindIngest) {
    // A destructor is noexcept by default, so an exception leaving it would end the process.
    try {
      StopIngest();
    } catch (...) {
      QOR_LOG_ERROR(kComponent, "exception thrown while finalising the ingest's analyzers");
    }
  }
  mStillImages.reset();
  // The explicit resets set the order. Left to the members' reverse declaration order, the data
  // cache would be destroyed before both the nested hosts and this plug-in host.
  mPluginHost.reset();
  // Deleting the data cache commits it, so what a failed step left behind is kept.
  mDataCache.reset();
  mNestedHosts.clear();
}

QorError Task::SetRequest(const PropertyList& inRequest) {
  mRequest = inRequest;
  return kQorError_NoError;
}

QorError Task::Setup(HostMediaCallbacks* inHostMedia) {
  mMediaProvider.SetHostMediaCallbacks(inHostMedia);
  const PropertyPointer name = mRequest[QORManager::kKeyName];
  // The kind is not touched on this path, so a new task stays kKindNone and its first step
  // completes at once without an error.
  if (!name.IsString()) return kQorError_NoError;
  const char* text = name.GetString();
  if (text == nullptr) return kQorError_NoError;
  if (std::strcmp(text, QORManager::kRequestCallFeatureAlgorithmSync) == 0) {
    return SetupCallFeatureAlgorithmSync();
  }
  if (std::strcmp(text, QORManager::kRequestGetParameterSchema) == 0) {
    SetupGetParameterSchema();
    return kQorError_NoError;
  }
  if (std::strcmp(text, QORManager::kRequestIngest) == 0) return SetupIngest();
  return kQorError_NoError;
}

QorError Task::Execute() {
  ProgressLoopWork work;
  work.mStep = [this](Float64 inProgress, QorError& outError) { return Step(inProgress, outError); };
  work.mCommit = [this] { CommitAfterLoop(); };
  if (mKind == kKindIngest) work.mStop = [this] { StopIngest(); };
  IProgressStatusSuite* table = GetProgressStatus(nullptr);
  const SInt64 total = mKind == kKindFeatureCall ? kFeatureCallStepTotal : kTaskStepTotal;
  // A kept task is executed again, so a failed commit of an earlier call must not fail this one.
  mCommitFailed = false;
  // Clears the flag on every way out, including an exception from the loop; a flag left set would
  // make the task look busy for good.
  struct ExecutingFlag {
    bool& flag;
    explicit ExecutingFlag(bool& inFlag) : flag(inFlag) { flag = true; }
    ~ExecutingFlag() { flag = false; }
  } executing(mExecuting);
  mDoneBeyondCancel = false;
  QorError result = RunProgressLoop(work, total, table, mProgress);
  // A cancel the loop notices after the work put its outcome in place cannot undo it: the call
  // answers what the work did.
  if (result == kQorError_Aborted && mDoneBeyondCancel) {
    QOR_LOG_INFO(kComponent, "the cancel came after the work was complete; it is ignored");
    result = kQorError_NoError;
  }
  // A task whose samples could not be kept has not succeeded.
  if (result == kQorError_NoError && mCommitFailed) result = kQorError_Failure;
  // Runs whatever the result is, so failed and cancelled feature calls are tidied up too.
  if (mKind == kKindFeatureCall) {
    RemoveUnusedDataCache();
    // A kept feature-call task holds no writer lock while it is idle, unless it keeps changes.
    if (mDataCache) mDataCache->ReleaseWriterLock();
  }
  return result;
}

QorError Task::GetResult(PropertyList& outResponse) const {
  outResponse = mResult;
  return kQorError_NoError;
}

const char* Task::RequestFeatureUID() const {
  const PropertyPointer uid = mRequest[QORManager::kKeyFeatureUID];
  return uid.IsString() ? uid.GetString() : nullptr;
}

DataCacheEx* Task::CurrentDataCache() const {
  // The object can outlive its opened state, because CommitAfterLoop clears the flag but keeps the
  // object; a feature call must then see no cache.
  if (mKind == kKindFeatureCall) return mDataCacheOpen ? mDataCache.get() : nullptr;
  return mDataCache.get();
}

void Task::CommitAfterLoop() {
  if (!mDataCache) return;
  // A feature call commits only what it changed; the commit closes the file, so the next call
  // opens it again.
  if (mKind == kKindFeatureCall && !(mDataCacheOpen && mDataCache->IsModified())) return;
  const UTF8String path = mDataCache->GetFilename();
  if (!mDataCache->Commit()) {
    // What did not reach the main file stays in the companions, which the next open recovers.
    QOR_LOG_ERROR(kComponent, "could not commit datacache %s", path.c_str());
    mCommitFailed = true;
  }
  // Cleared after a failed commit as well, so the flag says nothing about whether the samples were
  // kept.
  if (mKind == kKindFeatureCall) mDataCacheOpen = false;
}

// ---- The steps ------------------------------------------------------------------------------

Float64 Task::Step(Float64 inProgress, QorError& outError) {
  if (inProgress >= 1.0) return inProgress;
  switch (mKind) {
    case kKindIngest:
      return IngestStep(inProgress, outError);
    case kKindSchema:
      return SchemaStep(outError);
    case kKindFeatureCall:
      return FeatureCallStep(outError);
    default:
      return 1.0;
  }
}

void Task::SetupGetParameterSchema() {
  mKind = kKindSchema;
  // A host made by an earlier set-up is kept, together with the UIDs it was made for.
  if (mPluginHost) return;
  QORPluginHost::UIDSet uids;
  if (const char* uid = RequestFeatureUID()) uids.insert(uid);
  try {
    mPluginHost.reset(new QORPluginHost(nullptr, uids, mPluginManager));
  } catch (const std::bad_alloc&) {
    // This set-up has no answer of its own; the null host is what SchemaStep later reports as out
    // of memory.
    mPluginHost.reset();
  }
}

std::shared_ptr<PluginInstance> Task::RequestPlugin(const char* inUID, QorError& outError) {
  // The host must exist, which both callers check first. The host's own error wins; the fallback
  // covers a missing plug-in for which it gave none.
  SInt32 hostError = kQorError_NoError;
  std::shared_ptr<PluginInstance> plugin = mPluginHost->GetPluginForUid(inUID, &hostError);
  if (!plugin) {
    QOR_ASSERT_FAILED(kComponent, "0 != plugin");
    outError = hostError != kQorError_NoError ? hostError : kQorError_PluginNotAvailable;
  }
  return plugin;
}

Float64 Task::SchemaStep(QorError& outError) {
  // A request without a string UID asks for the empty one, which no plug-in provides.
  const char* uid = RequestFeatureUID();
  if (uid == nullptr) uid = "";
  if (!mPluginHost) {
    QOR_ASSERT_FAILED(kComponent, "0 != mPluginHost");
    mResult.Clear();
    outError = kQorError_OutOfMemory;
    return 1.0;
  }
  std::shared_ptr<PluginInstance> plugin = RequestPlugin(uid, outError);
  if (!plugin) {
    mResult.Clear();
    return 1.0;
  }
  // The call's answer is not looked at, so these presets decide what CopySchema gets for anything
  // the plug-in leaves unset.
  SInt32 paramType = 0;
  void* paramSchema = nullptr;
  SInt32 resultType = 0;
  void* resultSchema = nullptr;
  plugin->GetFeatureAlgorithmDataFormat(uid, &paramType, &paramSchema, &resultType,
                                        &resultSchema);
  mResult.Clear();
  PropertyList schema;
  // Each schema is added only when its copy succeeds, so the result may hold both keys, one or
  // none without an error.
  if (PluginInstance::CopySchema(paramType, paramSchema, schema)) {
    mResult.AddNodeNamed(kKeyParameterSchema, schema);
  }
  schema.Clear();
  if (PluginInstance::CopySchema(resultType, resultSchema, schema)) {
    mResult.AddNodeNamed(kKeyResultSchema, schema);
  }
  return 1.0;
}

Float64 Task::FeatureCallStep(QorError& outError) {
  const char* uid = RequestFeatureUID();
  if (uid == nullptr) uid = "";
  // Only logged at this point, since a built-in feature is tried first; the missing host becomes
  // an error once a plug-in is needed.
  if (!mPluginHost) QOR_ASSERT_FAILED(kComponent, "0 != mPluginHost");
  // A call that fails leaves its depths as they were, so each call starts again from zero.
  mNestingDepths.clear();
  mResult.ClearKeepingBlock();

  QorError error = kQorError_NoError;
  if (HandleInternalFeature(error)) {
    if (error != kQorError_NoError) {
      outError = error;
      // Drops whatever a failing built-in feature had already written.
      mResult.Clear();
    } else {
      mNestingDepths.clear();
    }
    return 1.0;
  }
  if (!mPluginHost) {
    outError = kQorError_OutOfMemory;
    return 1.0;
  }
  std::shared_ptr<PluginInstance> plugin = RequestPlugin(uid, outError);
  if (!plugin) return 1.0;

  // The plug-in reads the parameters where they stand in the request.
  PropertyList parameters;
  const PropertyPointer parametersRef = mRequest[kKeyParameters];
  // Parameters of another type do not stop the call: the plug-in then gets the empty list's data
  // and size.
  if (!parametersRef.IsNode()) {
    QOR_ASSERT_FAILED(kComponent, "parametersRef.IsNode()");
  } else {
    parametersRef.GetNodeView(parameters);
  }
  const void* resultBytes = nullptr;
  SInt32 resultSize = 0;
  error = plugin->CallFeatureAlgorithm(uid, CurrentDataCache(), parameters.GetData(),
                                       parameters.GetSize(), &resultBytes, &resultSize, this);
  // The result is copied even when the plug-in failed, and its error takes precedence: if the
  // plug-in answers 1 and the copy 13, outError is 1.
  const QorError copied = PluginInstance::CopyResult(resultBytes, resultSize, mResult);
  if (error == kQorError_NoError && copied != kQorError_NoError) error = copied;
  if (error != kQorError_NoError) {
    outError = error;
  } else {
    mNestingDepths.clear();
  }
  return 1.0;
}

// ---- IPluginHost ----------------------------------------------------------------------------

QorError Task::GetRawAnalyzerParameters(const char* inUID, PropertyList& outParameters) {
  if (inUID == nullptr) return kQorError_InvalidParameter;
  DataCacheEx* cache = CurrentDataCache();
  if (cache == nullptr) return kQorError_NotFound;
  return ReadRawAnalyzerParameters(*cache, inUID, outParameters);
}

QorError Task::GetMediaAccessSuite(MediaAccessSuite** outSuite) {
  if (outSuite == nullptr) return kQorError_InvalidParameter;
  if (mMediaSuite.context != nullptr) {
    *outSuite = &mMediaSuite;
    return kQorError_NoError;
  }
  *outSuite = nullptr;
  return kQorError_NotFound;
}

IProgressStatusSuite* Task::GetProgressStatus(SInt32* outError) {
  if (outError != nullptr) *outError = kQorError_NoError;
  // The task holds its connection weakly; the lock keeps it alive during the query and yields null
  // once it is gone.
  std::shared_ptr<Connector> connectorPtr = mConnector.lock();
  if (!connectorPtr) {
    QOR_ASSERT_FAILED(kComponent, "connectorPtr != 0");
    return nullptr;
  }
  IProgressStatusSuite* table = nullptr;
  connectorPtr->GetProgressStatus(&table);
  return table;
}

}  // namespace QOR
