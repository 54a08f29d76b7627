/*
 * Loads libraries through one locked map from path to instance and looks up exported functions in
 * them on demand. Resolve keeps both the library and the address it found in the object, so once a
 * library is held, later calls return early without going through the cache.
 */
#include "DynamicFunction.h"

#include <map>

#include "CriticalSection.h"
#include "Log.h"

namespace QOR {
namespace {

// The cache is process-wide and never destroyed; its lock keeps concurrent first uses apart.
struct ModuleCache {
  CriticalSection lock;
  std::map<UTF8String, std::shared_ptr<ModuleInstance>> modules;
};

ModuleCache& Cache() {
  static ModuleCache* cache = new ModuleCache;
  return *cache;
}

}  // namespace

void ModuleFunctionSupport_Load(std::shared_ptr<ModuleInstance>& out, const UTF8String& path) {
  out.reset();
  ModuleCache& cache = Cache();
  ScopedLock lock(cache.lock);
  const auto found = cache.modules.find(path);
  if (found != cache.modules.end()) {
    out = found->second;
    return;
  }
  std::shared_ptr<ModuleInstance> instance;
  if (ModuleInstance::Create(path, instance) != kQorError_NoError || !instance) {
    QOR_LOG_ERROR("QORFoundation", "ModuleFunctionSupport_Load: Library can't be loaded.");
    return;
  }
  // Stored only after a successful load, so a failed path leaves no entry and the next request
  // goes through Create again.
  cache.modules[path] = instance;
  out = instance;
}

void* DynamicFunction::Resolve() {
  if (mAddress != nullptr) return mAddress;
  if (mModule) return nullptr;
  ModuleFunctionSupport_Load(mModule, mModuleName);
  if (mModule && mModule->GetHandle() != nullptr) {
    mAddress = OSGetProcAddress(mModule->GetHandle(), mFunction.c_str());
  }
  return mAddress;
}

}  // namespace QOR
