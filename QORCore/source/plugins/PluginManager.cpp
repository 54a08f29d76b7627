/*
 * Finds plug-in libraries by UID, loads them on demand and makes instances from them. Load passes
 * the stored folder to the module manager, scans, and has Publish copy the result into a fresh
 * list that HasModule and DumpPlugins read. CreatePluginInstance goes through GetFactory, which
 * searches the loaded factories first and falls back to the module manager's descriptions. Two
 * locks are involved: mLock guards the folder, scan and factories, while mModulesLock covers just
 * the list pointer and is taken last.
 */
#include "PluginManager.h"

#include <atomic>

#include "Log.h"
#include "ModuleDescription.h"
#include "ModuleManager.h"
#include "PluginFactory.h"
#include "PluginInstance.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";

long PluginUIDFilter(const UTF8String& inPath, ModuleManager::Descriptions& outDescriptions) {
  return ModuleManager::ParseModuleUIDs(PluginFactory::kUIDResourceName, inPath, outDescriptions)
             ? 1
             : 0;
}

}  // namespace

// The list starts empty rather than null, so HasModule and DumpPlugins can dereference it before
// the first Load.
PluginManager::PluginManager()
    : mModuleManager(std::make_shared<ModuleManager>(&PluginUIDFilter)),
      mModules(std::make_shared<const ModuleList>()) {}

// Popping from the back fixes the release order, which the vector's own destructor would not
// promise. A factory that a caller still shares outlives its pop.
PluginManager::~PluginManager() {
  while (!mFactories.empty()) mFactories.pop_back();
  mModuleManager.reset();
}

void PluginManager::SetFolder(const UTF8String& inFolder) {
  ScopedLock lock(mLock);
  mFolder = inFolder;
}

UTF8String PluginManager::GetFolder() const {
  ScopedLock lock(mLock);
  return mFolder;
}

void PluginManager::Load(SInt32 inMaxDepth) {
  ScopedLock lock(mLock);
  mModuleManager->SetFolder(mFolder);
  mModuleManager->Scan(inMaxDepth);
  Publish();
}

// Load calls this with mLock held, so the module manager's range cannot change during the copy.
void PluginManager::Publish() {
  auto snapshot =
      std::make_shared<const ModuleList>(mModuleManager->begin(), mModuleManager->end());
  // Declared before the lock guard, so it is destroyed after the unlock: the swapped-out list, if
  // no reader holds it, is freed outside mModulesLock.
  std::shared_ptr<const ModuleList> published(std::move(snapshot));
  std::lock_guard<std::mutex> lock(mModulesLock);
  mModules.swap(published);
}

std::shared_ptr<const PluginManager::ModuleList> PluginManager::Modules() const {
  std::lock_guard<std::mutex> lock(mModulesLock);
  return mModules;
}

void PluginManager::DumpPlugins() {
  ScopedLock lock(mLock);
  QOR_LOG_INFO(kComponent, "PluginManager::DumpPlugins: Found items");
  std::shared_ptr<const ModuleList> modules = Modules();
  SInt32 number = 0;
  for (const auto& description : *modules) {
    ++number;
    QOR_LOG_INFO_PLAIN(kComponent, "%d. %s with %s in %s", number, description->GetName().c_str(),
                       description->GetUID().c_str(), description->GetPath().c_str());
  }
}

QorError PluginManager::GetFactory(const UTF8String& inUID,
                                   std::shared_ptr<PluginFactory>& outFactory, bool inCreate) {
  ScopedLock lock(mLock);
  for (const auto& factory : mFactories) {
    if (factory->HasUID(inUID)) {
      outFactory = factory;
      return kQorError_NoError;
    }
  }
  // Clears whatever the caller passed in, so each later failure return leaves it empty.
  outFactory.reset();
  if (!inCreate) return kQorError_NoError;

  std::shared_ptr<ModuleDescription> description = mModuleManager->FindModuleByUID(inUID);
  if (!description) return kQorError_NotFound;
  std::shared_ptr<PluginFactory> factory;
  if (PluginFactory::Create(description, factory) != kQorError_NoError) return kQorError_NotFound;
  // The UIDs the loaded library declares now decide. A library that no longer lists the UID is
  // released again (and terminated): keeping it would load the same file once more on every
  // request for that UID.
  if (!factory->HasUID(inUID)) return kQorError_NotFound;
  mFactories.push_back(factory);
  outFactory = std::move(factory);
  return kQorError_NoError;
}

QorError PluginManager::CreatePluginInstance(const UTF8String& inUID,
                                             std::shared_ptr<PluginInstance>& outInstance) {
  ScopedLock lock(mLock);
  std::shared_ptr<PluginFactory> factory;
  // Takes mLock a second time on this thread, which relies on the lock being recursive.
  QorError error = GetFactory(inUID, factory, true);
  if (error != kQorError_NoError) return error;
  std::shared_ptr<PluginInstance> instance;
  if (PluginFactory::CreateInstance(factory, inUID, instance) != kQorError_NoError) {
    return kQorError_PluginInstanceFailed;
  }
  outInstance = std::move(instance);
  return kQorError_NoError;
}

bool PluginManager::HasModule(const UTF8String& inUID) const {
  std::shared_ptr<const ModuleList> modules = Modules();
  for (const auto& description : *modules) {
    if (description->GetUID() == inUID) return true;
  }
  return false;
}

bool PluginManager::HasFactory(const UTF8String& inUID) {
  std::shared_ptr<PluginFactory> factory;
  // The return code is no help here, as a miss without creation also gives kQorError_NoError; the
  // pointer tells them apart.
  GetFactory(inUID, factory, false);
  return factory != nullptr;
}

}  // namespace QOR
