// QOR::PluginManager: the registry of plug-in libraries.
//
// The manager holds the plug-ins folder, discovers the plug-in libraries in it and the UIDs each
// declares (a module manager filtered by the "QORPLUGINUIDS" resource, extension "dll"), loads a
// library the first time one of its UIDs is asked for, keeps it as a PluginFactory for the
// manager's life, and creates plug-in instances for UIDs. A library is loaded by at most one
// factory: every creation looks among the loaded factories, in load order, before it loads
// anything, and a UID listed by two libraries is answered by the one loaded first.
//
// Scanning, loading and instance creation are serialised by one recursive lock, so a library
// receives its log callback, initialisation and create calls one at a time. The module list is
// published as an immutable snapshot that a scan replaces under the lock: HasModule and Modules
// read it without the lock, and a list another thread is walking is never freed under it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "CriticalSection.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class ModuleDescription;
class ModuleManager;
class PluginFactory;
class PluginInstance;

class PluginManager {
 public:
  // The plug-ins folder below the parent folder of the library.
  static constexpr const char* kPluginsSubfolder = "QOR/Plug-ins/";
  // Scan depth: the folder itself and its direct subfolders.
  static constexpr SInt32 kScanDepth = 2;

  using ModuleList = std::vector<std::shared_ptr<ModuleDescription>>;

  PluginManager();
  // Releases the factories from the last loaded to the first, then the module manager.
  virtual ~PluginManager();
  PluginManager(const PluginManager&) = delete;
  PluginManager& operator=(const PluginManager&) = delete;

  // The folder that the next scan searches.
  void SetFolder(const UTF8String& inFolder);
  UTF8String GetFolder() const;
  // Scans the plug-ins folder to inMaxDepth levels and publishes the new module list. Loaded
  // factories stay: a library loaded before keeps answering its UIDs.
  void Load(SInt32 inMaxDepth);
  // Logs "PluginManager::DumpPlugins: Found items", then one line per module description:
  // "<n>. <name> with <uid> in <path>".
  void DumpPlugins();

  // The loaded factory answering inUID (load order), else with inCreate the library of its
  // module description, loaded now. 10 with an empty out when there is none or the library
  // cannot be made into a factory that answers inUID; without inCreate, 0 with an empty out.
  QorError GetFactory(const UTF8String& inUID, std::shared_ptr<PluginFactory>& outFactory,
                      bool inCreate);
  // A new instance of inUID: 10 when no factory can be had, 18 when the factory cannot make the
  // instance, 0 with it in outInstance (unchanged on failure).
  QorError CreatePluginInstance(const UTF8String& inUID,
                                std::shared_ptr<PluginInstance>& outInstance);

  // A module description with this UID exists in the current snapshot (byte comparison).
  bool HasModule(const UTF8String& inUID) const;
  // A loaded factory answers inUID; nothing is loaded.
  bool HasFactory(const UTF8String& inUID);
  // The module descriptions of the last scan, in scan order; the snapshot stays valid (and
  // unchanged) for as long as the caller holds it.
  std::shared_ptr<const ModuleList> Modules() const;

 private:
  void Publish();

  std::shared_ptr<ModuleManager> mModuleManager;
  std::vector<std::shared_ptr<PluginFactory>> mFactories;
  UTF8String mFolder;
  mutable CriticalSection mLock;
  // Read and replaced with the atomic shared-pointer operations.
  // The published list: readers copy the pointer under a leaf lock of its own, so a scan never
  // holds them up for longer than the swap.
  mutable std::mutex mModulesLock;
  std::shared_ptr<const ModuleList> mModules;
};

}  // namespace QOR
