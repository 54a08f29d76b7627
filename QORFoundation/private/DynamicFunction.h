// Exported functions resolved on first use from libraries loaded by path, and the process-wide
// cache of those libraries (they stay loaded for the rest of the process).
#pragma once

#include <memory>

#include "ModuleInstance.h"
#include "UTF8String.h"

namespace QOR {

// The cached instance for path, loading it on first use. out is emptied first; on failure it
// stays empty and "ModuleFunctionSupport_Load: Library can't be loaded." is logged.
void ModuleFunctionSupport_Load(std::shared_ptr<ModuleInstance>& out, const UTF8String& path);

class DynamicFunction {
 public:
  DynamicFunction(const UTF8String& moduleName, const UTF8String& functionName)
      : mFunction(functionName), mModuleName(moduleName) {}

  // The function's address, or null. A library that loaded but lacks the function is not asked
  // again; a library that failed to load is tried again at the next call.
  void* Resolve();
  template <typename FunctionT>
  FunctionT Get() {
    return reinterpret_cast<FunctionT>(Resolve());
  }

 private:
  void* mAddress = nullptr;
  std::shared_ptr<ModuleInstance> mModule;
  UTF8String mFunction;
  UTF8String mModuleName;
};

}  // namespace QOR
