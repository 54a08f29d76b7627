#include "PluginInstance.h"

#include <cstring>
#include <exception>
#include <new>
#include <utility>
#include <vector>

#include "CBoundaryGuard.h"
#include "DataCacheEx.h"
#include "IPluginHost.h"
#include "Log.h"
#include "ModuleInstance.h"
#include "ModuleLoading.h"
#include "PluginFactory.h"
#include "PropertyList.h"
#include "SFrac64.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";

// Runs a host callback's body in the C-boundary guard, so that nothing escapes into the plug-in
// (13 when memory ran out, else 11, logged once with the callback's name); outThrew (optional)
// tells whether the body ended with an exception.
template <typename BodyT>
QorError Guarded(const char* inCallback, BodyT&& inBody, bool* outThrew = nullptr) {
  if (outThrew != nullptr) *outThrew = true;
  return static_cast<QorError>(GuardQorError(kComponent, inCallback, [&]() -> SInt32 {
    QorError code = inBody();
    if (outThrew != nullptr) *outThrew = false;
    return code;
  }));
}

// Calls the host; when it throws, whatever it left in the output lists is dropped, so that the
// plug-in is given back empty lists (never stale or half-written ones) with the code 11 or 13.
template <typename BodyT>
QorError CallHost(const char* inCallback, BodyT&& inBody, PropertyList& ioFirst,
                  PropertyList* ioSecond = nullptr) {
  bool threw = false;
  QorError code = Guarded(inCallback, std::forward<BodyT>(inBody), &threw);
  if (threw) {
    ioFirst.Clear();
    if (ioSecond != nullptr) ioSecond->Clear();
  }
  return code;
}

bool IsReadable(const PropertyListSuite* inSuite) {
  return inSuite != nullptr && inSuite->GetData != nullptr && inSuite->GetSize != nullptr;
}

bool IsWritable(const PropertyListSuite* inSuite) {
  return inSuite != nullptr && inSuite->SetData != nullptr;
}

// A list over the bytes behind a plug-in's table, without copying them; null bytes or a size of 0
// or less give the empty list.
void WrapSuite(PropertyListSuite* inSuite, PropertyList& outList) {
  const void* data = inSuite->GetData(inSuite);
  SInt32 size = inSuite->GetSize(inSuite);
  if (data != nullptr && size > 0) outList.SetData(data, size, false);
}

// Gives a list back through the plug-in's SetData. Handing back an empty list empties the
// plug-in's list; what its SetData answers to that (2 for fewer than 4 bytes) is no failure.
QorError GiveBack(PropertyListSuite* outSuite, const PropertyList& inList) {
  QorError error = outSuite->SetData(outSuite, inList.GetData(), inList.GetSize());
  return inList.GetSize() > 0 ? error : kQorError_NoError;
}

// The host's code, unless it succeeded and a list could not be given back.
QorError Combine(QorError inHostCode, QorError inGiveBack) {
  return inHostCode != kQorError_NoError ? inHostCode : inGiveBack;
}

}  // namespace

// ---- Creation and destruction
// --------------------------------------------------------------------

PluginInstance::PluginInstance(const std::shared_ptr<PluginFactory>& inFactory, void* inHandle)
    : mHandle(inHandle),
      mModule(inFactory ? inFactory->GetModule() : nullptr),
      mFactory(inFactory) {
  std::memset(&mSuite, 0, sizeof(mSuite));
  std::memset(&mHostTemplate, 0, sizeof(mHostTemplate));
}

QorError PluginInstance::Create(const std::shared_ptr<PluginFactory>& inFactory, void* inHandle,
                                std::shared_ptr<PluginInstance>& outInstance) {
  std::shared_ptr<PluginInstance> instance;
  try {
    instance = std::make_shared<PluginInstance>(inFactory, inHandle);
  } catch (const std::bad_alloc&) {
    // No object owns the handle yet: destroy it here so the plug-in's instance is not lost. The
    // failure goes on to the export, which answers 13.
    DestroyHandle(inFactory, inHandle);
    throw;
  }
  QorError error = instance->GetSuite();
  if (error != kQorError_NoError) return error;  // releasing the instance destroys the handle
  outInstance = std::move(instance);
  return kQorError_NoError;
}

void PluginInstance::DestroyHandle(const std::shared_ptr<PluginFactory>& inFactory,
                                   void*& ioHandle) {
  if (!inFactory) {
    QOR_ASSERT_FAILED(kComponent, "inFactory != 0");
    return;
  }
  inFactory->DestroyFactoryHandle(ioHandle);
}

PluginInstance::~PluginInstance() {
  // Should the manager drop the factory meanwhile, this reference is its last: the library
  // reference is given up first, so the factory's end finds it the only holder of the library.
  std::shared_ptr<PluginFactory> factory = mFactory.lock();
  if (mOwnsHandle) {
    mOwnsHandle = false;
    DestroyHandle(factory, mHandle);
  }
  mFactory.reset();
  mModule.reset();  // the library may be unloaded here
}

// ---- The suite -------------------------------------------------------------------------------

QorError PluginInstance::GetSuite() {
  mGetSuite = mModule ? reinterpret_cast<WPluginGetSuite_1_Function*>(
                            OSGetProcAddress(mModule->GetHandle(), QOR_PLUGIN_EXPORT_GET_SUITE))
                      : nullptr;
  if (mGetSuite == nullptr) return kQorError_InvalidParameter;
  std::memset(&mSuite, 0, sizeof(mSuite));
  mGetSuite(QOR_PLUGIN_SUITE_VERSION, mHandle, &mSuite);

  std::memset(&mHostTemplate, 0, sizeof(mHostTemplate));
  mHostTemplate.CallFeatureAlgorithm = &PluginInstance::HostCallFeatureAlgorithm;
  mHostTemplate.GetFeatureAlgorithmDataFormat = &PluginInstance::HostGetFeatureAlgorithmDataFormat;
  mHostTemplate.GetRawAnalyzerParameters = &PluginInstance::HostGetRawAnalyzerParameters;
  mHostTemplate.GetMediaAccessSuite = &PluginInstance::HostGetMediaAccessSuite;
  mHostTemplate.GetProgressStatus = &PluginInstance::HostGetProgressStatus;
  return kQorError_NoError;
}

QorError PluginInstance::GetUIDs(const char*** outProvided, SInt32* outProvidedCount,
                                 const char*** outRequired, SInt32* outRequiredCount) {
  if (outProvided != nullptr) *outProvided = nullptr;
  if (outProvidedCount != nullptr) *outProvidedCount = 0;
  if (outRequired != nullptr) *outRequired = nullptr;
  if (outRequiredCount != nullptr) *outRequiredCount = 0;
  if (mSuite.GetUIDs == nullptr) return kQorError_NoError;
  return mSuite.GetUIDs(mHandle, outProvided, outProvidedCount, outRequired, outRequiredCount);
}

QorError PluginInstance::InitializeForIngest(const char** inUIDs, SInt32 inCount,
                                             PropertyList** inParams) {
  if (inCount < 0 || (inUIDs == nullptr && inCount > 0)) return kQorError_InvalidParameter;
  if (mSuite.InitializeForIngest == nullptr) return kQorError_PluginIncomplete;
  std::vector<PropertyListSuite*> suites(static_cast<size_t>(inCount), nullptr);
  for (SInt32 i = 0; i < inCount; ++i) {
    if (inParams != nullptr && inParams[i] != nullptr) suites[i] = inParams[i]->GetSuite();
  }
  return mSuite.InitializeForIngest(mHandle, inUIDs, inCount,
                                    suites.empty() ? nullptr : suites.data(), inCount);
}

QorError PluginInstance::FinalizeIngest() {
  if (mSuite.FinalizeIngest == nullptr) return kQorError_NoError;
  return mSuite.FinalizeIngest(mHandle);
}

QorError PluginInstance::SelectMediaFormat(PropertyList* inCandidates, SInt32 inCount) {
  if (inCount < 0 || (inCandidates == nullptr && inCount > 0)) return kQorError_InvalidParameter;
  if (mSuite.SelectMediaFormat == nullptr) return kQorError_PluginIncomplete;
  std::vector<PropertyListSuite*> suites(static_cast<size_t>(inCount), nullptr);
  for (SInt32 i = 0; i < inCount; ++i) suites[i] = inCandidates[i].GetSuite();
  return mSuite.SelectMediaFormat(mHandle, suites.empty() ? nullptr : suites.data(), inCount);
}

QorError PluginInstance::GetFrameWindow(SInt32* outFramesBehind, SInt32* outFramesAhead) {
  if (outFramesBehind != nullptr) *outFramesBehind = 0;
  if (outFramesAhead != nullptr) *outFramesAhead = 0;
  if (mSuite.GetFrameWindow == nullptr) return kQorError_NoError;
  return mSuite.GetFrameWindow(mHandle, outFramesBehind, outFramesAhead);
}

QorError PluginInstance::ProcessFrame(const SFrac64& inFrameTime, SInt32 inFrameCount,
                                      void** inFrames, const SFrac64& inAudioTime,
                                      const void* inAudioData, SInt32 inAudioBytes,
                                      const void** outData, SInt32* outSizes) {
  if (mSuite.ProcessFrame == nullptr) return kQorError_NoError;
  // The plug-in gets copies: whatever it does with the times stays with this call.
  SFrac64 frameTime(inFrameTime);
  SFrac64 audioTime(inAudioTime);
  return mSuite.ProcessFrame(mHandle, &frameTime, inFrameCount, inFrames, &audioTime, inAudioData,
                             inAudioBytes, outData, outSizes);
}

QorError PluginInstance::GetFeatureAlgorithmDataFormat(const char* inUID, SInt32* outParamType,
                                                       void** outParamSchema, SInt32* outResultType,
                                                       void** outResultSchema) {
  if (outParamType != nullptr) *outParamType = 0;
  if (outParamSchema != nullptr) *outParamSchema = nullptr;
  if (outResultType != nullptr) *outResultType = 0;
  if (outResultSchema != nullptr) *outResultSchema = nullptr;
  if (mSuite.GetFeatureAlgorithmDataFormat == nullptr) return kQorError_NoError;
  return mSuite.GetFeatureAlgorithmDataFormat(mHandle, inUID, outParamType, outParamSchema,
                                              outResultType, outResultSchema);
}

QorError PluginInstance::CallFeatureAlgorithm(const char* inUID, DataCacheEx* inCache,
                                              const void* inParams, SInt32 inParamsSize,
                                              const void** outResult, SInt32* outResultSize,
                                              IPluginHost* inHost) {
  if (outResult != nullptr) *outResult = nullptr;
  if (outResultSize != nullptr) *outResultSize = 0;
  if (mSuite.CallFeatureAlgorithm == nullptr) return kQorError_PluginIncomplete;
  // A copy per call: the table is valid only during the call, and nested calls on other
  // instances never share one.
  PluginHostSuite host = mHostTemplate;
  host.host = static_cast<void*>(inHost);
  DataCacheSuite* cache = inCache != nullptr ? inCache->GetSuite() : nullptr;
  return mSuite.CallFeatureAlgorithm(mHandle, inUID, cache, inParams, inParamsSize, outResult,
                                     outResultSize, &host);
}

QorError PluginInstance::DeleteTemporaryInfo(const char* inAssetReference,
                                             const char* inCacheFilePath) {
  if (mSuite.DeleteTemporaryInfo == nullptr) return kQorError_NoError;
  return mSuite.DeleteTemporaryInfo(mHandle, inAssetReference, inCacheFilePath);
}

// ---- Copying plug-in output ------------------------------------------------------------------

QorError PluginInstance::CopyResult(const void* inData, SInt32 inSize, PropertyList& outList) {
  // A kept task copies every call's result into the same list: its block is reused.
  outList.ClearKeepingBlock();
  if (inData == nullptr || inSize <= 0) return kQorError_NoError;
  QorError error = outList.SetData(inData, inSize, true);
  // Fewer than 4 bytes are no list: the result is then the empty list, as SetData leaves it.
  return error == kQorError_OutOfMemory ? error : kQorError_NoError;
}

bool PluginInstance::CopySchema(SInt32 inType, const void* inSchema, PropertyList& outList) {
  if (inType != QOR_PLUGIN_SCHEMA_PROPERTY_LIST || inSchema == nullptr) return false;
  const PropertyListHead* head = static_cast<const PropertyListHead*>(inSchema);
  CopyResult(head->data, head->dataUsed, outList);
  return true;
}

// ---- The host table's callbacks ----------------------------------------------------------------

QorError PluginInstance::HostCallFeatureAlgorithm(void* inHost, const char* inUID,
                                                  PropertyListSuite* inParams,
                                                  PropertyListSuite* outResult) {
  static constexpr const char* kName = "PluginHostSuite::CallFeatureAlgorithm";
  return Guarded(kName, [&]() -> QorError {
    if (inHost == nullptr || inUID == nullptr || !IsReadable(inParams) || !IsWritable(outResult)) {
      return kQorError_InvalidParameter;
    }
    PropertyList params;
    WrapSuite(inParams, params);
    PropertyList result;
    QorError code = CallHost(
        kName,
        [&]() {
          return static_cast<IPluginHost*>(inHost)->CallFeatureAlgorithm(inUID, params, result);
        },
        result);
    return Combine(code, GiveBack(outResult, result));
  });
}

QorError PluginInstance::HostGetFeatureAlgorithmDataFormat(void* inHost, const char* inUID,
                                                           PropertyListSuite* outParamSchema,
                                                           PropertyListSuite* outResultSchema) {
  static constexpr const char* kName = "PluginHostSuite::GetFeatureAlgorithmDataFormat";
  return Guarded(kName, [&]() -> QorError {
    if (inHost == nullptr || inUID == nullptr || !IsWritable(outParamSchema) ||
        !IsWritable(outResultSchema)) {
      return kQorError_InvalidParameter;
    }
    PropertyList paramSchema;
    PropertyList resultSchema;
    QorError code = CallHost(
        kName,
        [&]() {
          return static_cast<IPluginHost*>(inHost)->GetFeatureAlgorithmDataFormat(
              inUID, paramSchema, resultSchema);
        },
        paramSchema, &resultSchema);
    QorError givenParams = GiveBack(outParamSchema, paramSchema);
    QorError givenResult = GiveBack(outResultSchema, resultSchema);
    return Combine(code, Combine(givenParams, givenResult));
  });
}

QorError PluginInstance::HostGetRawAnalyzerParameters(void* inHost, const char* inUID,
                                                      PropertyListSuite* outParams) {
  static constexpr const char* kName = "PluginHostSuite::GetRawAnalyzerParameters";
  return Guarded(kName, [&]() -> QorError {
    if (inHost == nullptr || inUID == nullptr || !IsWritable(outParams)) {
      return kQorError_InvalidParameter;
    }
    PropertyList params;
    QorError code = CallHost(
        kName,
        [&]() { return static_cast<IPluginHost*>(inHost)->GetRawAnalyzerParameters(inUID, params); },
        params);
    return Combine(code, GiveBack(outParams, params));
  });
}

QorError PluginInstance::HostGetMediaAccessSuite(void* inHost, MediaAccessSuite** outSuite) {
  return Guarded("PluginHostSuite::GetMediaAccessSuite", [&]() -> QorError {
    if (inHost == nullptr || outSuite == nullptr) return kQorError_InvalidParameter;
    *outSuite = nullptr;  // a host that throws leaves the plug-in no stale table
    return static_cast<IPluginHost*>(inHost)->GetMediaAccessSuite(outSuite);
  });
}

QorError PluginInstance::HostGetProgressStatus(void* inHost, IProgressStatusSuite** outSuite) {
  return Guarded("PluginHostSuite::GetProgressStatus", [&]() -> QorError {
    if (inHost == nullptr || outSuite == nullptr) return kQorError_InvalidParameter;
    *outSuite = nullptr;  // a host that throws leaves the plug-in no stale table
    *outSuite = static_cast<IPluginHost*>(inHost)->GetProgressStatus(nullptr);
    return kQorError_NoError;
  });
}

}  // namespace QOR
