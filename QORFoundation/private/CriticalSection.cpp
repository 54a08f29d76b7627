#include "CriticalSection.h"

namespace QOR {

CriticalSection::CriticalSection() : mSection(Platform::CreateRecursiveMutex()) {}

CriticalSection::~CriticalSection() {
  if (mSection != nullptr) {
    Platform::DestroyRecursiveMutex(mSection);
    mSection = nullptr;
  }
}

void CriticalSection::Enter() {
  if (mSection != nullptr) Platform::LockMutex(mSection);
}

void CriticalSection::Leave() {
  if (mSection != nullptr) Platform::UnlockMutex(mSection);
}

}  // namespace QOR
