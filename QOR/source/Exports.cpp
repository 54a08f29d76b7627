// The twelve exported functions. Each is thin: it checks the host's arguments, resolves the
// connection, calls one operation of the connection, the manager, the options or the push-model
// ingest, and hands the result back. Every body runs in the C-boundary guard: an exception is
// logged as "exception thrown in <export>" and answers 13 when memory ran out, else 11.
#include <exception>

#include "CBoundaryGuard.h"
#include "Connector.h"
#include "CriticalSection.h"
#include "LibraryState.h"
#include "Log.h"
#include "LogMessage.h"
#include "Options.h"
#include "ProcessObjects.h"
#include "PropertyList.h"
#include "PropertyPointer.h"
#include "QOR/QORConnector.h"
#include "QORManager.h"
#include "QORThreading.h"
#include "SystemInfo.h"

namespace QOR {

namespace {

// Leads each message the exports log, and is also what GuardQorError is given for an export that
// threw.
constexpr const char* kComponent = "QOR";

// Logs a refused argument of an export; the answer is then 2.
QorError Refuse(const char* inExport, const char* inWhat) {
  QOR_LOG_ERROR(kComponent, "%s: %s", inExport, inWhat);
  return kQorError_InvalidParameter;
}

// Checks a host block of bytes: not negative, not null with a size, a valid property list when it
// has bytes. outList wraps it (empty for size 0).
bool ReadHostBytes(const void* inBytes, SInt32 inSize, PropertyList& outList) {
  // Null bytes with size 0 are accepted as no parameters, while null bytes with size 16, or a size
  // of -1, are refused before the bytes are looked at.
  if (inSize < 0 || (inBytes == nullptr && inSize > 0)) return false;
  if (inSize == 0) return true;
  if (!PropertyList::IsValidPropertyListData(inBytes, inSize, nullptr, nullptr)) return false;
  // The list refers to the host's memory and copies nothing, so it must not outlive the export
  // call it was read for.
  outList = PropertyList(inBytes, inSize);
  return true;
}

}  // namespace

extern "C" {

// Applies the host's options, renews the pool initialiser and loads the plug-ins, all under the
// API lock. Null options are allowed and skip the option steps only. What ParseOptions writes to
// its output is dropped here; WConnector_Open_2 is the export that hands it back.
QorError WConnector_Initialize_1(PropertyListSuite* options) {
  return GuardQorError(kComponent, "exception thrown in WConnector_Initialize_1", [&]() -> QorError {
    // Runs first in each export, because the host may start with any of them. A once flag makes
    // the later calls do nothing.
    RegisterLibraryTeardown();
    ScopedLock lock(GetAPILock());
    PropertyList list;
    if (options != nullptr && !ReadHostOptions(options, false, list)) {
      return Refuse("WConnector_Initialize_1", "the options are refused");
    }
    QOR_LOG_INFO(kComponent, "Threadpool imlementation used: %s", QORThreading::GetName());
    // ReplacePoolInitializer takes the API lock again while this thread holds it, so that lock has
    // to be re-entrant.
    ReplacePoolInitializer();
    QorError result = kQorError_NoError;
    if (options != nullptr) {
      PropertyList output;
      result = ParseOptions(list, output);
    }
    // An option error does not stop the loading: when ParseOptions answers 2, the plug-ins are
    // still loaded and 2 is returned afterwards. The options come first so that a parent folder
    // given in them reaches the manager before it loads.
    QORManager::Instance()->LoadPlugins();
    return result;
  });
}

QorError WConnector_Terminate_1(void) {
  return GuardQorError(kComponent, "exception thrown in WConnector_Terminate_1", [&]() -> QorError {
    RegisterLibraryTeardown();
    // The false argument leaves the registry alone, so connections the host has not closed stay
    // registered; clearing them is left to the unload teardown. The API lock is taken inside
    // ReleaseLibraryObjects.
    ReleaseLibraryObjects(false);
    return kQorError_NoError;
  });
}

// Joins an existing connection or makes a new one, and hands out its identifier as the handle. A
// parent that is 0 or unknown is no error and leads to a new connection.
QorError WConnector_Open_2(SInt32 parent, SInt32* outHandle, PropertyListSuite* options,
                           HostMediaCallbacks* hostMedia) {
  return GuardQorError(kComponent, "exception thrown in WConnector_Open_2", [&]() -> QorError {
    RegisterLibraryTeardown();
    if (outHandle == nullptr) return Refuse("WConnector_Open_2", "null handle pointer");
    ScopedLock lock(GetAPILock());
    bool nesting = false;
    // A copy: the progress table is read from the options as they were handed in, before the
    // output is written back through the same table.
    PropertyList optionsCopy;
    if (options != nullptr) {
      if (!ReadHostOptions(options, true, optionsCopy)) {
        return Refuse("WConnector_Open_2", "the options are refused");
      }
      const PropertyPointer value = optionsCopy[QOR_OPTION_ALLOW_CONNECTOR_NESTING];
      bool allowed = false;
      if (value.IsBool() && value.GetBool(&allowed)) nesting = allowed;
      PropertyList output;
      const QorError parsed = ParseOptions(optionsCopy, output);
      if (parsed != kQorError_NoError) return parsed;
      if (!output.IsEmpty() && options->SetData != nullptr) {
        options->SetData(options, output.GetData(), output.GetSize());
      }
    }

    const UInt32 thread = static_cast<UInt32>(GetCurrentThreadID());
    std::shared_ptr<Connector> connector;
    // The thread's connection wins over the parent: with nesting allowed, if this thread has
    // connection 5 and parent is 7, the handle is 5.
    if (nesting) QORManager::FindConnectorByThread(thread, connector);
    if (!connector && parent != 0) connector = GetConnectorByHandle(parent);
    const PropertyList* givenOptions = options != nullptr ? &optionsCopy : nullptr;
    if (connector) {
      *outHandle = connector->GetID();
      // Counting up must come before SetHostCallbacks. The count goes from 1 to 2, so
      // SetHostCallbacks sees that this is no first open and keeps the tables taken earlier.
      connector->IncrementOpenCount();
      return connector->SetHostCallbacks(hostMedia, givenOptions);
    }
    // All or nothing: the new connection takes the host's tables first, and its registration is
    // the last step that can fail (when memory runs out it registers nothing), so a failed open
    // leaves no connection behind and writes no handle.
    connector = Connector::Create();
    const QorError answer = connector->SetHostCallbacks(hostMedia, givenOptions);
    const QorError error = QORManager::AddConnector(connector, thread);
    QOR_ASSERT(kComponent, kQorError_NoError == error);
    *outHandle = connector->GetID();
    return answer;
  });
}

// Undoes one open. While other opens remain only the count goes down; the last close also ends the
// connection's work, unregisters it and, when no connection is left, lets go of process-wide
// objects.
QorError WConnector_Close_1(SInt32 handle, SInt32* outRemaining) {
  return GuardQorError(kComponent, "exception thrown in WConnector_Close_1", [&]() -> QorError {
    RegisterLibraryTeardown();
    if (outRemaining == nullptr) return Refuse("WConnector_Close_1", "null count pointer");
    ScopedLock lock(GetAPILock());
    std::shared_ptr<Connector> connector = GetConnectorByHandle(handle);
    if (!connector) return kQorError_InvalidConnection;
    // The close goes on when the connection's own close throws (memory ran out): the handle is
    // released all the same, and the exception is answered at the end.
    std::exception_ptr failure;
    try {
      // Close works only while the open count is still 1, so it must run before the count goes
      // down. With count 2 it returns at once, the count becomes 1 and the handle stays valid;
      // with count 1 it sends the close request and the count becomes 0.
      connector->Close();
    } catch (...) {
      failure = std::current_exception();
    }
    const SInt32 remaining = connector->DecrementOpenCount();
    *outRemaining = remaining;
    if (remaining != 0) {
      if (failure) std::rethrow_exception(failure);
      return kQorError_NoError;
    }
    if (QORManager::RemoveConnector(connector) != kQorError_NoError) {
      *outRemaining = QORManager::GetConnectorCount();
      return kQorError_NotFound;
    }
    // After the removal this local pointer is expected to be the last owner. Another owner, such
    // as a call still running on the same handle, keeps the object alive past this close, which is
    // logged and does not change the answer.
    if (connector.use_count() > 1) {
      QOR_LOG_ERROR(kComponent, "WConnector_Close_1: There's a dangling connector...");
    }
    connector.reset();
    if (QORManager::GetConnectorCount() == 0) {
      // With the switch on, its initial state, the manager goes and its plug-ins with it.
      // Otherwise the manager stays for the next open, and only the collected messages and the
      // host's injected log storage are dropped.
      if (GetUnloadPlugins()) {
        QORManager::DestroyInstance();
      } else {
        GetLogger()->ClearMessages();
        QORManager::SetExternalLogStorage(nullptr);
      }
    }
    if (failure) std::rethrow_exception(failure);
    return kQorError_NoError;
  });
}

QorError WConnector_CallFeatureAlgorithmSync_1(SInt32 handle, const char* assetReference,
                                               const char* featureUID, const void* parameters,
                                               SInt32 parametersSize, const void** outResult,
                                               SInt32* outResultSize, const char* dataCachePath) {
  return GuardQorError(kComponent, "exception thrown in WConnector_CallFeatureAlgorithmSync_1",
                       [&]() -> QorError {
    RegisterLibraryTeardown();
    static const char* const kName = "WConnector_CallFeatureAlgorithmSync_1";
    if (featureUID == nullptr) return Refuse(kName, "null feature UID");
    if (outResult == nullptr || outResultSize == nullptr) return Refuse(kName, "null out pointer");
    PropertyList list;
    if (!ReadHostBytes(parameters, parametersSize, list)) return Refuse(kName, "invalid parameters");
    std::shared_ptr<Connector> connector = GetConnectorByHandle(handle);
    if (!connector) return kQorError_InvalidConnection;
    // The response list belongs to the connection, so the bytes handed out stay readable after
    // this export returns, until a later call writes the same list. The host must copy what it
    // wants to keep.
    PropertyList& response = connector->GetFirstResponse();
    const QorError result = connector->CallFeatureAlgorithmSync(assetReference, featureUID, list,
                                                                response, dataCachePath);
    *outResult = response.GetData();
    *outResultSize = response.GetSize();
    // The out values are set even when the result is an error, so the host has to look at the
    // result first.
    return result;
  });
}

QorError WConnector_GetFeatureAlgorithmDataFormat_1(SInt32 handle, const char* featureUID,
                                                    const void** outParamSchema,
                                                    SInt32* outParamSchemaSize,
                                                    const void** outResultSchema,
                                                    SInt32* outResultSchemaSize) {
  return GuardQorError(kComponent,
                       "exception thrown in WConnector_GetFeatureAlgorithmDataFormat_1",
                       [&]() -> QorError {
    RegisterLibraryTeardown();
    static const char* const kName = "WConnector_GetFeatureAlgorithmDataFormat_1";
    if (featureUID == nullptr) return Refuse(kName, "null feature UID");
    if (outParamSchema == nullptr || outParamSchemaSize == nullptr || outResultSchema == nullptr ||
        outResultSchemaSize == nullptr) {
      return Refuse(kName, "null out pointer");
    }
    std::shared_ptr<Connector> connector = GetConnectorByHandle(handle);
    if (!connector) return kQorError_InvalidConnection;
    // The parameter schema shares its list with the results of feature calls, so this call may
    // replace bytes handed out by WConnector_CallFeatureAlgorithmSync_1 on the same handle.
    PropertyList& params = connector->GetFirstResponse();
    PropertyList& results = connector->GetSecondResponse();
    bool hasParams = false;
    bool hasResults = false;
    const QorError result =
        connector->GetFeatureAlgorithmDataFormat(featureUID, params, results, &hasParams, &hasResults);
    *outParamSchema = params.GetData();
    *outParamSchemaSize = params.GetSize();
    *outResultSchema = results.GetData();
    *outResultSchemaSize = results.GetSize();
    // A schema the answer does not hold is none: the earlier call's bytes are not handed out again.
    if (result == kQorError_NoError && !hasParams) *outParamSchemaSize = 0;
    if (result == kQorError_NoError && !hasResults) *outResultSchemaSize = 0;
    return result;
  });
}

QorError WConnector_Ingest_1(SInt32 handle, const char* assetReference,
                             const char** rawAnalyzerUIDs, SInt32 uidCount,
                             const char* dataCachePath, const void* parameters,
                             SInt32 parametersSize) {
  return GuardQorError(kComponent, "exception thrown in WConnector_Ingest_1", [&]() -> QorError {
    RegisterLibraryTeardown();
    static const char* const kName = "WConnector_Ingest_1";
    // A null array passes when uidCount is 0 or less, since the loop below and the one that builds
    // the request then never read it.
    if (rawAnalyzerUIDs == nullptr && uidCount > 0) return Refuse(kName, "null UID array");
    for (SInt32 i = 0; i < uidCount; ++i) {
      if (rawAnalyzerUIDs[i] == nullptr) return Refuse(kName, "null UID");
    }
    PropertyList list;
    if (!ReadHostBytes(parameters, parametersSize, list)) return Refuse(kName, "invalid parameters");
    std::shared_ptr<Connector> connector = GetConnectorByHandle(handle);
    if (!connector) return kQorError_InvalidConnection;
    // Without parameters a null pointer goes on, not an empty list, so that no parameters node is
    // added to the request.
    const bool given = parameters != nullptr && parametersSize != 0;
    return connector->Ingest(assetReference, rawAnalyzerUIDs, uidCount, dataCachePath,
                             given ? &list : nullptr);
  });
}

// The handle only has to name a registered connection; the connection passes the host's block on
// and keeps nothing of it.
QorError WConnector_CreateIngestTask_1(SInt32 handle, PushIngestHandle* block) {
  return GuardQorError(kComponent, "exception thrown in WConnector_CreateIngestTask_1",
                       [&]() -> QorError {
    RegisterLibraryTeardown();
    std::shared_ptr<Connector> connector = GetConnectorByHandle(handle);
    if (!connector) return kQorError_InvalidConnection;
    return connector->CreateIngestTask(block);
  });
}

QorError WConnector_DestroyIngestTask_1(SInt32 handle, PushIngestHandle* block) {
  return GuardQorError(kComponent, "exception thrown in WConnector_DestroyIngestTask_1",
                       [&]() -> QorError {
    RegisterLibraryTeardown();
    std::shared_ptr<Connector> connector = GetConnectorByHandle(handle);
    if (!connector) return kQorError_InvalidConnection;
    return connector->DestroyIngestTask(block);
  });
}

QorError WConnector_DeleteTemporaryInfo_1(SInt32 handle, const char* assetReference,
                                          const char* dataCachePath) {
  return GuardQorError(kComponent, "exception thrown in WConnector_DeleteTemporaryInfo_1",
                       [&]() -> QorError {
    RegisterLibraryTeardown();
    std::shared_ptr<Connector> connector = GetConnectorByHandle(handle);
    if (!connector) return kQorError_InvalidConnection;
    return connector->DeleteTemporaryInfo(assetReference, dataCachePath);
  });
}

QorError WConnector_GetErrorMessages_1(SInt32 handle, const char*** outMessages,
                                       SInt32* outCount) {
  return GuardQorError(kComponent, "exception thrown in WConnector_GetErrorMessages_1",
                       [&]() -> QorError {
    RegisterLibraryTeardown();
    if (outCount == nullptr) return Refuse("WConnector_GetErrorMessages_1", "null count pointer");
    *outCount = 0;
    std::shared_ptr<Connector> connector = GetConnectorByHandle(handle);
    if (!connector) return kQorError_InvalidConnection;
    *outCount = connector->GetErrorMessages(outMessages);
    return kQorError_NoError;
  });
}

QorError WConnector_ReportError_1(const char* message) {
  return GuardQorError(kComponent, "exception thrown in WConnector_ReportError_1",
                       [&]() -> QorError {
    RegisterLibraryTeardown();
    if (message == nullptr) return Refuse("WConnector_ReportError_1", "null message");
    // The host's text goes in as an argument, never as the format, so a message such as "50% done"
    // is logged as it stands.
    QOR_LOG_ERROR(kComponent, "%s", message);
    return kQorError_NoError;
  });
}

}  // extern "C"

}  // namespace QOR
