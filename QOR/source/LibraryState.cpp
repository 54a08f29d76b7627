#include "LibraryState.h"

#include <atomic>
#include <mutex>

#include "CBoundaryGuard.h"
#include "CExtMediaAccess.h"
#include "Connector.h"
#include "ConnectorRegistry.h"
#include "CriticalSection.h"
#include "Log.h"
#include "MediaAccess.h"
#include "ProcessObjects.h"
#include "QORManager.h"
#include "QORPluginHost.h"
#include "QORThreading.h"
#include "SystemInfo.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QOR";

std::atomic<bool> gUnloadPlugins{true};

// Made on first use, never destroyed; changed only under the API lock.
std::unique_ptr<QORThreading::ThreadPoolManagementInitializer>& PoolInitializerOwner() {
  static auto* const owner = new std::unique_ptr<QORThreading::ThreadPoolManagementInitializer>;
  return *owner;
}

void TeardownAtUnload(void*) {
  GuardCBoundaryVoid(kComponent, "exception thrown in the library's teardown",
                     [] { ReleaseLibraryObjects(true); });
}

// The load-time owner: the process-wide objects are built here, in their order, before any
// export can run.
__attribute__((constructor)) void BuildProcessObjects() {
  GuardCBoundaryVoid(kComponent, "exception thrown while loading the library", [] {
    GetAPILock();
    SetLogProcessorSource(&GetLogProcessor);
    GetConnectorRegistry();
    GetRequestTemplates();
    QORPluginHost::MediaFormatOffer();
    PoolInitializerOwner();
    // The media provider chooses its readers (.mav, .wav, media-access modules) from here on.
    InstallMediaAccess();
  });
}

}  // namespace

LogProcessorSuite* GetLogProcessor() {
  LogProcessorSuite* injected = QORManager::GetExternalLogStorage();
  return injected != nullptr ? injected : GetDefaultLogProcessorSuite();
}

std::shared_ptr<Connector> GetConnectorByHandle(SInt32 inHandle) {
  std::shared_ptr<Connector> connector;
  if (QORManager::FindConnectorByID(inHandle, connector) != kQorError_NoError) connector.reset();
  return connector;
}

bool GetUnloadPlugins() { return gUnloadPlugins.load(); }

void SetUnloadPlugins(bool inUnload) { gUnloadPlugins.store(inUnload); }

void ReplacePoolInitializer() {
  ScopedLock lock(GetAPILock());
  std::unique_ptr<QORThreading::ThreadPoolManagementInitializer> made(
      new QORThreading::ThreadPoolManagementInitializer(-1));
  PoolInitializerOwner().swap(made);
  // The earlier initialiser ends here, after the new one took its place.
}

bool HasPoolInitializer() {
  ScopedLock lock(GetAPILock());
  return PoolInitializerOwner() != nullptr;
}

void ReleaseLibraryObjects(bool inUnloading) {
  ScopedLock lock(GetAPILock());
  if (inUnloading) GetConnectorRegistry().Clear();
  QORManager::DestroyInstance();
  PoolInitializerOwner().reset();
  // A media-access module still bound (no reader holds it any more) is unloaded last.
  CExtMediaAccess::ReleaseProcessModule();
}

void RegisterLibraryTeardown() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    if (!RegisterUnloadHandler(&TeardownAtUnload, nullptr)) {
      QOR_LOG_ERROR(kComponent, "could not register the library's teardown");
    }
  });
}

}  // namespace QOR
