// The one owner of the core's process-wide objects.
//
// Each object is made on first use and never destroyed, so no code ever runs on a destroyed lock,
// registry or template, whatever the order of static destruction at exit. What must be released
// before the process ends (the connections the host never closed, the manager with its plug-ins)
// is released by the library's single teardown function, in this order:
//   QOR::GetConnectorRegistry().Clear();      the connections still registered
//   QOR::QORManager::DestroyInstance();       the manager, and with it the plug-ins
#pragma once

#include <memory>

#include "CriticalSection.h"
#include "PropertyList.h"
#include "QORBasicTypes.h"

namespace QOR {

class ConnectorRegistry;
class QORManager;

// The process-wide API lock (recursive): initialise, open, close, terminate, the deletion of
// temporary data, the first plug-in scan, and the creation and destruction of the manager.
CriticalSection& GetAPILock();

// The registry of open connections.
ConnectorRegistry& GetConnectorRegistry();

// The templates that requests start from, built in the order ingest, schema request, feature call:
//   feature call    "Name" = "CallFeatureAlgorithmSync", "pFeatureUID" = "dummy"
//   schema request  "Name" = "GetParameterSchema", "pFeatureUID" = "dummy2"
//   ingest          "Name" = "Ingest", "AssetReference" = "dummy", "RawAnalyzerUIDs" = empty node
struct RequestTemplates {
  PropertyList mIngest;
  PropertyList mSchemaRequest;
  PropertyList mFeatureCall;
};
const RequestTemplates& GetRequestTemplates();

// The owner of the manager singleton; read and changed only under the API lock.
std::shared_ptr<QORManager>& GetManagerOwner();

// The log storage the host injected (null when none). Read without any lock, changed under the API
// lock, so no log call ever waits for a thread that holds it.
LogProcessorSuite* GetInjectedLogStorage();
void SetInjectedLogStorage(LogProcessorSuite* inStorage);

}  // namespace QOR
