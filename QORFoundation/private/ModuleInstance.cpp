/*
 * Ties a loader handle to a shared object: Create hands out an instance only after Load succeeded,
 * and the destructor gives the handle back.
 */
#include "ModuleInstance.h"

#include "Log.h"

namespace QOR {

QorError ModuleInstance::Create(const UTF8String& path, std::shared_ptr<ModuleInstance>& out) {
  if (path.empty()) return kQorError_InvalidParameter;
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<ModuleInstance> instance(new ModuleInstance(path));
  const QorError result = instance->Load();
  if (result == kQorError_NoError) out = instance;
  return result;
}

ModuleInstance::~ModuleInstance() {
  if (mHandle != nullptr) OSFreeLibrary(mHandle);
}

QorError ModuleInstance::Load() {
  // A repeated call keeps the handle, so the destructor's single release balances it.
  if (mHandle != nullptr) return kQorError_NoError;
  mHandle = OSLoadLibrary(mPath, false);
  if (mHandle != nullptr) return kQorError_NoError;
  QOR_LOG_INFO("QORFoundation", "Failed to load: %s (%s)", mPath.c_str(),
               OSGetLastLoadError().c_str());
  return kQorError_NotFound;
}

}  // namespace QOR
