// QOR::ModuleInstance: one library loaded for execution, shared by reference. The library is
// released when the last reference goes.
#pragma once

#include <memory>

#include "ModuleLoading.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class ModuleInstance {
 public:
  // 2 for an empty path; otherwise loads a new instance: 0 and the instance in out, or the load's
  // code with out left unchanged.
  static QorError Create(const UTF8String& path, std::shared_ptr<ModuleInstance>& out);

  virtual ~ModuleInstance();
  ModuleInstance(const ModuleInstance&) = delete;
  ModuleInstance& operator=(const ModuleInstance&) = delete;

  // 0 when loaded; else logs "Failed to load: <path> (<loader text>)" as information and
  // answers 10.
  QorError Load();
  OSModuleHandle GetHandle() const { return mHandle; }
  UTF8String GetPath() const { return mPath; }

 private:
  explicit ModuleInstance(const UTF8String& path) : mPath(path) {}

  UTF8String mPath;
  OSModuleHandle mHandle = nullptr;
};

}  // namespace QOR
