/*
 * Wraps the platform's recursive mutex, kept in the object's own storage, behind a flag that every
 * operation consults before touching it.
 */
#include "CriticalSection.h"

#include <exception>

#include "LogMessage.h"
#include "Platform.h"

namespace QOR {

CriticalSection::CriticalSection() {
  if (!Platform::InitRecursiveMutex(mStorage)) {
    QOR_LOG_ERROR("QORFoundation", "a recursive mutex could not be created");
    std::terminate();
  }
  mAlive.store(true, std::memory_order_release);
}

CriticalSection::~CriticalSection() {
  // The exchange lets only the caller that clears the flag destroy the mutex.
  if (mAlive.exchange(false, std::memory_order_acq_rel)) Platform::DestroyRecursiveMutex(mStorage);
}

void CriticalSection::Enter() {
  if (mAlive.load(std::memory_order_acquire)) Platform::LockMutex(mStorage);
}

void CriticalSection::Leave() {
  if (mAlive.load(std::memory_order_acquire)) Platform::UnlockMutex(mStorage);
}

}  // namespace QOR
