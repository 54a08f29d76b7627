// QOR::QORManager: the core's single process-wide object.
//
// The manager owns the plug-in manager and the plug-ins folder, fronts the connection registry,
// deletes temporary data and dispatches requests: it answers the connection request "Close" itself
// and turns every other request ("CallFeatureAlgorithmSync", "GetParameterSchema", "Ingest") into a
// task, which it sets up, runs and answers from. Request-level failures (a malformed request, a
// task's set-up error) are HandleRequest's answer; the failure of the work itself is the SInt32
// "QorError" of the response.
//
// The singleton is created and destroyed under the API lock. Instance answers a shared pointer, so
// a request that runs on a manager keeps it alive while another thread destroys the singleton; the
// next Instance then makes a new manager, which starts again from the default plug-ins folder and
// scans it at its first request. Requests run outside the API lock, so requests of different
// connections run at once; the API lock is taken only for the first scan and for the deletion of
// temporary data. The parent folder has a lock of its own.
#pragma once

#include <atomic>
#include <memory>

#include "CriticalSection.h"
#include "PropertyList.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class Connector;
class PluginManager;

class QORManager {
 public:
  // Request names and keys.
  static constexpr const char* kRequestClose = "Close";
  static constexpr const char* kRequestCallFeatureAlgorithmSync = "CallFeatureAlgorithmSync";
  static constexpr const char* kRequestGetParameterSchema = "GetParameterSchema";
  static constexpr const char* kRequestIngest = "Ingest";
  static constexpr const char* kKeyName = "Name";
  static constexpr const char* kKeyConnectionID = "ConnectionID";
  static constexpr const char* kKeyFeatureUID = "pFeatureUID";
  static constexpr const char* kKeyQorError = "QorError";

  // The singleton, made (under the API lock) when there is none. Hold the answer for the length
  // of the call that uses it.
  static std::shared_ptr<QORManager> Instance();
  // Empties the singleton's owner; the manager ends when its last holder lets go.
  static void DestroyInstance();
  static CriticalSection& GetCriticalSection();

  // Use Instance. The parent folder starts as the host executable's folder; nothing is scanned.
  explicit QORManager(CriticalSection* inAPILock);
  ~QORManager();
  QORManager(const QORManager&) = delete;
  QORManager& operator=(const QORManager&) = delete;

  // The parent folder becomes inParent and the plug-ins folder inParent + "QOR/Plug-ins/". 0 when
  // that folder exists (the plug-in manager then searches it), else 3 (the plug-in manager keeps
  // its folder); the parent folder changes in both cases.
  QorError SetPluginsFolder(const UTF8String& inParent);
  // Sets the loaded flag and scans the plug-ins folder and its direct subfolders.
  void LoadPlugins();
  // Scans once: the first call on this manager scans (under the API lock), later calls do
  // nothing.
  void EnsurePluginsLoaded();
  bool ArePluginsLoaded() const { return mPluginsLoaded.load(); }
  UTF8String GetParentFolder() const;
  std::shared_ptr<PluginManager> GetPluginManager() const { return mPluginManager; }

  // The host's injected log storage, process-wide, with or without a manager (null: none).
  static LogProcessorSuite* GetExternalLogStorage();
  static void SetExternalLogStorage(LogProcessorSuite* inStorage);

  // The registry's front. AddConnector always answers 0; RemoveConnector 0 when the connection
  // was registered, else 1; the finds 0 found, 1 not found (the out pointer then untouched).
  static QorError AddConnector(const std::shared_ptr<Connector>& inConnector, UInt32 inThreadID);
  static QorError RemoveConnector(const std::shared_ptr<Connector>& inConnector);
  static QorError FindConnectorByID(SInt32 inID, std::shared_ptr<Connector>& outConnector);
  static QorError FindConnectorByThread(UInt32 inThreadID,
                                        std::shared_ptr<Connector>& outConnector);
  static SInt32 GetConnectorCount();

  // Empties the response, scans when this manager has not yet, and dispatches the request: 2
  // without "Name", 10 when no handler takes it, else the handler's answer.
  QorError HandleRequest(const std::shared_ptr<Connector>& inConnector,
                         const PropertyList& inRequest, PropertyList& outResponse);
  QorError HandleConnectionRequest(const std::shared_ptr<Connector>& inConnector,
                                   const char* inName, const PropertyList& inRequest,
                                   PropertyList& outResponse, bool& inOutRequestIsHandled);
  QorError HandleTaskRequest(const std::shared_ptr<Connector>& inConnector, const char* inName,
                             const PropertyList& inRequest, PropertyList& outResponse,
                             bool& inOutRequestIsHandled);

  // Under the API lock: deletes the data cache at inCachePath with its "_temp" and "_new"
  // companions and asks every plug-in already loaded to drop its temporary data for it. 2 for a
  // null path or a non-null asset (nothing deleted), 1 for a path without extension, else 0 (files
  // that could not be deleted are logged).
  QorError DeleteTemporaryInfo(const char* inAssetReference, const char* inCachePath);

  // Sets "QorError" of the response to inError in place: an SInt32 one is overwritten, one of
  // another type removed and the SInt32 appended, none appended.
  static void SetResponseError(PropertyList& inOutResponse, QorError inError);

 private:
  // Scans the plug-ins folder under the API lock; a scan that throws clears the loaded flag.
  void ScanOrForget();

  CriticalSection* mAPILock;
  std::shared_ptr<PluginManager> mPluginManager;
  UTF8String mParentFolder;
  mutable CriticalSection mParentFolderLock;
  std::atomic<bool> mPluginsLoaded{false};
};

}  // namespace QOR
