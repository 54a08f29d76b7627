// QOR::ModuleManager: finds module files (plug-in libraries, media-access modules) by scanning a
// folder for given extensions, asks a filter which of them are modules and under which
// identifiers, and keeps the resulting descriptions in scan order.
//
// ParseModuleUIDs is the filter for plug-ins: it reads the identifier resource that a library
// carries, reading the library as data only, so no code of it runs during a scan.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ModuleDescription.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

// Lowers "A" to "Z" when every byte of the text is ASCII; other texts stay as they are.
void ToLowerAscii(UTF8String& text);

class ModuleManager {
 public:
  using Descriptions = std::vector<std::shared_ptr<ModuleDescription>>;
  // Non-zero with a non-empty out vector: the file is a module with these descriptions.
  using FilterFunction = std::function<long(const UTF8String& modulePath, Descriptions& out)>;
  using const_iterator = Descriptions::const_iterator;

  explicit ModuleManager(FilterFunction filter);
  virtual ~ModuleManager() = default;

  void SetFolder(const UTF8String& folder) { mFolder = folder; }
  // The accepted extensions, without the dot, in lower case.
  void SetExtensions(const std::vector<UTF8String>& extensions) { mExtensions = extensions; }

  // Rebuilds the module list from the folder and, for a limit n, its subfolders down to n - 1
  // levels (linked folders are never entered). A limit below 1 fails its assertion and keeps the
  // old list.
  void Scan(SInt32 inMaxNumOfNestedFolder);
  // The first description whose identifier equals uid byte for byte; empty when none does.
  std::shared_ptr<ModuleDescription> FindModuleByUID(const UTF8String& uid) const;

  const_iterator begin() const { return mModules.begin(); }
  const_iterator end() const { return mModules.end(); }

  // Reads the "txt" resource resourceName of the library at modulePath: one "name:uid" per line
  // (CRLF, LF or CR). Answers true when at least one description was read; a malformed line logs
  // "Something went wrong when parsing UIDs. Find out more..." and ends the reading.
  static bool ParseModuleUIDs(const UTF8String& resourceName, const UTF8String& modulePath,
                              Descriptions& out);

 private:
  void CollectModuleFiles(const UTF8String& folder, std::vector<UTF8String>& out, SInt32 level,
                          SInt32 limit) const;

  Descriptions mModules;
  UTF8String mFolder;
  FilterFunction mFilter;
  std::vector<UTF8String> mExtensions;
};

}  // namespace QOR
