#include "PluginFactory.h"

#include <cstring>
#include <exception>

#include "Log.h"
#include "ModuleInstance.h"
#include "ModuleLoading.h"
#include "ModuleManager.h"
#include "PluginInstance.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QORCore";

// Looks an export up by name and gives it its type; null when the library lacks it.
template <typename FunctionT>
FunctionT* Resolve(OSModuleHandle inModule, const char* inName) {
  return reinterpret_cast<FunctionT*>(OSGetProcAddress(inModule, inName));
}

}  // namespace

QorError PluginFactory::Create(std::shared_ptr<ModuleDescription> inDescription,
                               std::shared_ptr<PluginFactory>& outFactory) {
  auto factory = std::make_shared<PluginFactory>(std::move(inDescription));
  QorError error = factory->Load();
  if (error == kQorError_NoError) outFactory = std::move(factory);
  return error;
}

LogProcessorSuite* PluginFactory::GetLogProcessorCallback() {
  // The plug-in calls this from any thread, also while it is being terminated: the active sink
  // is an atomic read, so no lock is ever taken here.
  try {
    return GetActiveLogProcessorSuite();
  } catch (...) {
    return GetDroppingLogProcessorSuite();
  }
}

PluginFactory::PluginFactory(std::shared_ptr<ModuleDescription> inDescription)
    : mDescription(std::move(inDescription)) {}

PluginFactory::~PluginFactory() {
  if (!mModule) return;
  if (mTerminate != nullptr) mTerminate();
  if (mModule.use_count() != 1) QOR_ASSERT_FAILED(kComponent, "mModule.use_count() == 1");
  mModule.reset();
}

bool PluginFactory::HasUID(const UTF8String& inUID) const {
  for (const UTF8String& uid : mUIDs) {
    if (uid == inUID) return true;
  }
  return false;
}

QorError PluginFactory::Load() {
  UTF8String path = mDescription ? mDescription->GetPath() : UTF8String();
  std::shared_ptr<ModuleInstance> module;
  QorError error = ModuleInstance::Create(path, module);
  if (error != kQorError_NoError) return error;

  OSModuleHandle handle = module->GetHandle();
  auto initialize = Resolve<WPluginInitialize_1_Function>(handle, QOR_PLUGIN_EXPORT_INITIALIZE);
  auto terminate = Resolve<WPluginTerminate_1_Function>(handle, QOR_PLUGIN_EXPORT_TERMINATE);
  auto setLogCallback = Resolve<WPluginSetGetLogProcessorSuiteCallback_1_Function>(
      handle, QOR_PLUGIN_EXPORT_SET_LOG_CALLBACK);
  auto sdkVersion = Resolve<WPluginSDKVersion_1_Function>(handle, QOR_PLUGIN_EXPORT_SDK_VERSION);
  auto create = Resolve<WPluginFactoryCreate_1_Function>(handle, QOR_PLUGIN_EXPORT_FACTORY_CREATE);
  auto destroy =
      Resolve<WPluginFactoryDestroy_1_Function>(handle, QOR_PLUGIN_EXPORT_FACTORY_DESTROY);
  auto getInfo =
      Resolve<WPluginFactoryGetInfo_1_Function>(handle, QOR_PLUGIN_EXPORT_FACTORY_GET_INFO);

  // The UIDs are read again from the file itself, not taken from the scan: the file may have
  // changed since, and the factory answers exactly what the loaded library declares.
  ModuleManager::Descriptions descriptions;
  if (!ModuleManager::ParseModuleUIDs(kUIDResourceName, module->GetPath(), descriptions)) {
    return kQorError_PluginNotAvailable;
  }
  if (initialize == nullptr || terminate == nullptr || setLogCallback == nullptr ||
      sdkVersion == nullptr || create == nullptr || destroy == nullptr || getInfo == nullptr) {
    return kQorError_PluginIncomplete;
  }

  std::vector<UTF8String> uids;
  uids.reserve(descriptions.size());
  for (const auto& description : descriptions) uids.push_back(description->GetUID());

  mUIDs = std::move(uids);
  mInitialize = initialize;
  mTerminate = terminate;
  mSetLogCallback = setLogCallback;
  mSDKVersion = sdkVersion;
  mCreate = create;
  mDestroy = destroy;
  mGetInfo = getInfo;
  mModule = std::move(module);

  mSetLogCallback(&PluginFactory::GetLogProcessorCallback);
  mInitialize(path.c_str());
  return kQorError_NoError;
}

QorError PluginFactory::CreateInstance(const std::shared_ptr<PluginFactory>& inFactory,
                                       const UTF8String& inUID,
                                       std::shared_ptr<PluginInstance>& outInstance) {
  if (!inFactory || !inFactory->mModule || inFactory->mCreate == nullptr) {
    return kQorError_InvalidParameter;
  }
  void* handle = nullptr;
  QorError error = inFactory->mCreate(inUID.c_str(), &handle);
  if (error != kQorError_NoError) return error;
  return PluginInstance::Create(inFactory, handle, outInstance);
}

void PluginFactory::DestroyFactoryHandle(void*& ioHandle) {
  if (mDestroy != nullptr) mDestroy(ioHandle);
  ioHandle = nullptr;
}

QorError PluginFactory::GetInfo(const UTF8String& inUID, PluginInfo* outInfo) const {
  if (outInfo == nullptr) return kQorError_InvalidParameter;
  std::memset(outInfo, 0, sizeof(*outInfo));
  if (!mModule || mGetInfo == nullptr) return kQorError_NotFound;
  return mGetInfo(inUID.c_str(), outInfo);
}

}  // namespace QOR
