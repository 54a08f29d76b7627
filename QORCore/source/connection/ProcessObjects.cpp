/*
 * Hands out the process-wide objects through accessors whose local statics point to heap objects
 * that are never deleted. The language runs each such initialiser once, even when several threads
 * arrive together, so first use needs no lock of its own.
 */
#include "ProcessObjects.h"

#include <atomic>

#include "ConnectorRegistry.h"

namespace QOR {

namespace {

RequestTemplates* BuildRequestTemplates() {
  RequestTemplates* templates = new RequestTemplates;
  templates->mIngest =
      PropertyList("Name%SAssetReference%sRawAnalyzerUIDs%a%[%]", "Ingest", "dummy");
  templates->mSchemaRequest = PropertyList("Name%SpFeatureUID%s", "GetParameterSchema", "dummy2");
  templates->mFeatureCall =
      PropertyList("Name%SpFeatureUID%s", "CallFeatureAlgorithmSync", "dummy");
  return templates;
}

// Constant-initialised, so code that runs during static initialisation elsewhere already reads a
// valid null here.
std::atomic<LogProcessorSuite*> gInjectedLogStorage{nullptr};

}  // namespace

CriticalSection& GetAPILock() {
  static CriticalSection* const lock = new CriticalSection;
  return *lock;
}

ConnectorRegistry& GetConnectorRegistry() {
  static ConnectorRegistry* const registry = new ConnectorRegistry;
  return *registry;
}

const RequestTemplates& GetRequestTemplates() {
  static const RequestTemplates* const templates = BuildRequestTemplates();
  return *templates;
}

// Returned by reference so that the manager can be created in, or swapped out of, the one stored
// pointer.
std::shared_ptr<QORManager>& GetManagerOwner() {
  static std::shared_ptr<QORManager>* const owner = new std::shared_ptr<QORManager>;
  return *owner;
}

LogProcessorSuite* GetInjectedLogStorage() { return gInjectedLogStorage.load(); }

void SetInjectedLogStorage(LogProcessorSuite* inStorage) { gInjectedLogStorage.store(inStorage); }

}  // namespace QOR
