/*
 * Turns the options a host hands over into a checked property list and applies the process-wide
 * ones. A caller first gets the list from ReadHostOptions and then passes it to ParseOptions,
 * which changes the log storage, the unload switch and the manager's plug-ins. The steps share one
 * result that later steps may overwrite, so their order decides the answer. Callers hold the API
 * lock meanwhile.
 */
#include "Options.h"

#include <cstring>
#include <memory>

#include "LibraryState.h"
#include "LogMessage.h"
#include "ModuleDescription.h"
#include "PluginInstance.h"
#include "PluginManager.h"
#include "PropertyPointer.h"
#include "QOR/QORConnector.h"
#include "QORManager.h"

namespace QOR {

namespace {

constexpr const char* kComponent = "QOR";

// The pointer a binary of exactly sizeof(void*) bytes holds.
bool ReadPointerOption(const PropertyPointer& inValue, void** outPointer) {
  const void* bytes = nullptr;
  SInt32 size = 0;
  if (!inValue.IsBinary() || !inValue.GetBinary(&bytes, &size)) return false;
  // The size must match exactly: with 8-byte pointers, 4 or 16 bytes are refused.
  if (size != static_cast<SInt32>(sizeof(void*)) || bytes == nullptr) return false;
  // Copied byte by byte, since the bytes inside a list need not be aligned for a pointer.
  std::memcpy(outPointer, bytes, sizeof(void*));
  return true;
}

}  // namespace

bool ReadHostOptions(PropertyListSuite* inTable, bool inCopy, PropertyList& outOptions) {
  if (inTable->GetData == nullptr || inTable->GetSize == nullptr) {
    QOR_LOG_ERROR(kComponent, "the options table has no get-data or get-size function");
    return false;
  }
  const SInt32 size = inTable->GetSize(inTable);
  const void* data = inTable->GetData(inTable);
  if (size < 0 || (data == nullptr && size > 0)) {
    QOR_LOG_ERROR(kComponent, "the options table hands out %d bytes at %p", size, data);
    return false;
  }
  // An empty block counts as no options and skips the validity check; the list is reset so that no
  // earlier content remains.
  if (size == 0) {
    outOptions = PropertyList();
    return true;
  }
  if (!PropertyList::IsValidPropertyListData(data, size, nullptr, nullptr)) {
    QOR_LOG_ERROR(kComponent, "the options are no valid property list");
    return false;
  }
  // The copy is for a caller that later writes through the same table, which may replace the bytes
  // a wrapping list would point to.
  if (inCopy) {
    PropertyList copy;
    if (copy.SetData(data, size, true) != kQorError_NoError) return false;
    outOptions = std::move(copy);
  } else {
    outOptions = PropertyList(data, size);
  }
  return true;
}

QorError ParseOptions(const PropertyList& inOptions, PropertyList& outOutput) {
  QorError result = kQorError_NoError;

  // 1. The log storage: replaced even when the answer is 2.
  if (inOptions.HasProperty(QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE)) {
    void* pointer = nullptr;
    if (!ReadPointerOption(inOptions[QOR_OPTION_INJECT_EXTERNAL_LOGGING_STORAGE], &pointer)) {
      result = kQorError_InvalidParameter;
    } else {
      LogProcessorSuite* storage = static_cast<LogProcessorSuite*>(pointer);
      LogProcessorSuite* current = QORManager::GetExternalLogStorage();
      // With storage A active, injecting A again answers 0, while injecting B answers 2 and still
      // makes B the active one. With none active, any storage answers 0.
      if (current != nullptr && current != storage) result = kQorError_InvalidParameter;
      QORManager::SetExternalLogStorage(storage);
    }
  }

  // 2. The unload switch.
  {
    bool unload = true;
    const PropertyPointer value = inOptions[QOR_OPTION_UNLOAD_PLUGINS];
    // A missing property or another type leaves the switch at its earlier value; the local default
    // is not stored.
    if (value.IsBool() && value.GetBool(&unload)) SetUnloadPlugins(unload);
  }

  std::shared_ptr<QORManager> manager = QORManager::Instance();

  // 3. The parent folder: only a non-empty text, since an empty prefix would load code from the
  // current folder.
  if (inOptions.HasProperty(QOR_OPTION_PARENT_FOLDER)) {
    const PropertyPointer value = inOptions[QOR_OPTION_PARENT_FOLDER];
    const char* text = value.IsString() ? value.GetString() : nullptr;
    if (text == nullptr || text[0] == '\0') {
      QOR_LOG_ERROR(kComponent,
                    "option \"FullPathToParentFolderOfQOR\" is not a non-empty string: ignored");
    } else {
      manager->SetPluginsFolder(UTF8String(text));
      manager->LoadPlugins();
    }
  }

  // 4. The plug-in list, logged.
  if (inOptions.HasProperty(QOR_OPTION_DUMP_PLUGINS)) {
    // The initialisation parses its options before its own scan, so the plug-ins may not be loaded
    // yet.
    manager->EnsurePluginsLoaded();
    manager->GetPluginManager()->DumpPlugins();
  }

  // 5. The instantiation test.
  if (inOptions.HasProperty(QOR_OPTION_TEST_PLUGIN_INSTANTIATION)) {
    manager->EnsurePluginsLoaded();
    std::shared_ptr<PluginManager> plugins = manager->GetPluginManager();
    PropertyList found;
    found.BeginNodeNamed(QOR_RESULT_AVAILABLE_ANALYZER_UIDS);
    bool failed = false;
    std::shared_ptr<const PluginManager::ModuleList> modules = plugins->Modules();
    // Without a module list the node is still written, with no UIDs in it, and the step counts as
    // passed.
    if (modules) {
      std::shared_ptr<PluginInstance> instance;
      for (const std::shared_ptr<ModuleDescription>& description : *modules) {
        const UTF8String uid = description->GetUID();
        // The instance made for one UID goes when the next is made.
        instance.reset();
        if (plugins->CreatePluginInstance(uid, instance) == kQorError_NoError && instance) {
          found.AddString(uid.c_str());
        } else {
          failed = true;
          QOR_LOG_ERROR(kComponent, "Plugin with UID=%s in %s not found !", uid.c_str(),
                        description->GetPath().c_str());
        }
      }
    }
    found.EndNode();
    outOutput.AddNode(found);
    // Assigned, not merged: a 2 from the log storage becomes 0 when every plug-in could be
    // instantiated, or 1 when one failed.
    result = failed ? kQorError_Failure : kQorError_NoError;
  }

  // 6. The progress table's size; the table itself is taken by a connection's first open.
  if (inOptions.HasProperty(QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE)) {
    // Only the shape is checked; the pointer read is dropped. A malformed value sets 2 even over a
    // 1 from the instantiation test.
    void* pointer = nullptr;
    if (!ReadPointerOption(inOptions[QOR_OPTION_INJECT_PROGRESS_CALLBACK_STORAGE], &pointer)) {
      result = kQorError_InvalidParameter;
    }
  }
  return result;
}

}  // namespace QOR
