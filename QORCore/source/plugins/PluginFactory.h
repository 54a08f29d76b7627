// QOR::PluginFactory: one plug-in library, loaded and bound.
//
// A factory loads the library of a module description, resolves the seven exports every plug-in
// must have, reads the UIDs the library declares (its "QORPLUGINUIDS" resource), hands the
// library the log callback and initialises it. It then makes instance handles for UIDs, destroys
// them, answers information records, and at its end terminates the library. The library stays
// loaded while the factory or any instance made from it lives (each holds the ModuleInstance).
//
// A library sees, in order: the log callback, WPluginInitialize_1, any number of create/destroy
// pairs and information queries, and last WPluginTerminate_1. Loading and instance creation run
// under the plug-in manager's lock; GetInfo and DestroyFactoryHandle may run on any thread.
#pragma once

#include <memory>
#include <vector>

#include "QOR/QORPlugin.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class ModuleDescription;
class ModuleInstance;
class PluginInstance;

class PluginFactory {
 public:
  // The text resource (type "txt") that lists a plug-in library's UIDs.
  static constexpr const char* kUIDResourceName = QOR_PLUGIN_UID_RESOURCE;

  // Makes a factory for the description and loads it: 0 with the factory in outFactory, else
  // Load's code with outFactory unchanged.
  static QorError Create(std::shared_ptr<ModuleDescription> inDescription,
                         std::shared_ptr<PluginFactory>& outFactory);
  // A new instance of inUID: WPluginFactoryCreate_1, then the instance's suite. The plug-in's
  // own code when the create fails (nothing is destroyed then); 2 when the suite cannot be had
  // (the handle is destroyed again). 0 with the instance in outInstance.
  static QorError CreateInstance(const std::shared_ptr<PluginFactory>& inFactory,
                                 const UTF8String& inUID,
                                 std::shared_ptr<PluginInstance>& outInstance);
  // The function handed to every plug-in: the active log table at the moment of the call (the
  // host's injected storage or the default chain), read without any lock. Never null.
  static LogProcessorSuite* GetLogProcessorCallback();

  // Use Create; a factory made directly is not loaded.
  explicit PluginFactory(std::shared_ptr<ModuleDescription> inDescription);
  // Terminates a loaded library and releases the factory's reference to it.
  virtual ~PluginFactory();
  PluginFactory(const PluginFactory&) = delete;
  PluginFactory& operator=(const PluginFactory&) = delete;

  // True when inUID equals one of the library's UIDs byte for byte.
  virtual bool HasUID(const UTF8String& inUID) const;

  // Loads and initialises the library: 2 for an empty path, 10 when it does not load, 14 when
  // its UID resource cannot be read, 20 when an export is missing; 0.
  QorError Load();
  // WPluginFactoryDestroy_1 for the handle, which is then null.
  void DestroyFactoryHandle(void*& ioHandle);
  // The information record of inUID: zeroed, then filled by WPluginFactoryGetInfo_1, whose
  // answer is passed on. 2 for a null record, 10 when the library is not loaded.
  QorError GetInfo(const UTF8String& inUID, PluginInfo* outInfo) const;
  // The loaded library (empty until loaded); every instance holds a copy.
  std::shared_ptr<ModuleInstance> GetModule() const { return mModule; }
  std::shared_ptr<ModuleDescription> GetDescription() const { return mDescription; }
  // The UIDs of the library's resource, in the order of its lines.
  const std::vector<UTF8String>& GetUIDs() const { return mUIDs; }

 private:
  std::vector<UTF8String> mUIDs;
  std::shared_ptr<ModuleDescription> mDescription;
  std::shared_ptr<ModuleInstance> mModule;
  WPluginInitialize_1_Function* mInitialize = nullptr;
  WPluginTerminate_1_Function* mTerminate = nullptr;
  WPluginSetGetLogProcessorSuiteCallback_1_Function* mSetLogCallback = nullptr;
  WPluginSDKVersion_1_Function* mSDKVersion = nullptr;
  WPluginFactoryCreate_1_Function* mCreate = nullptr;
  WPluginFactoryDestroy_1_Function* mDestroy = nullptr;
  WPluginFactoryGetInfo_1_Function* mGetInfo = nullptr;
};

}  // namespace QOR
