/*
 * Keeps registered connections reachable by identifier and by thread, using two forward maps and
 * two reverse maps that change together under one lock. Add fills them; Remove starts from the
 * reverse maps, so a caller needs only the connection to undo both entries. Lookups copy the
 * shared pointer out under the lock, so a found connection stays alive even if another thread
 * removes it right after.
 */
#include "ConnectorRegistry.h"

#include "Connector.h"

namespace QOR {

ConnectorRegistry::~ConnectorRegistry() { Clear(); }

void ConnectorRegistry::Add(const std::shared_ptr<Connector>& inConnector, UInt32 inThreadID) {
  if (!inConnector) return;
  ScopedLock lock(mLock);
  const SInt32 id = inConnector->GetID();
  // All or nothing: when memory runs out part way, what this call entered goes again, so the four
  // maps never disagree. Erasing allocates nothing.
  bool byID = false;
  // Each flag records whether this call inserted the entry; a false one means it was there before,
  // and the rollback leaves it alone.
  bool idByConnector = false;
  bool byThread = false;
  try {
    byID = mByID.emplace(id, inConnector).second;
    idByConnector = mIDByConnector.emplace(inConnector, id).second;
    if (!idByConnector) mIDByConnector[inConnector] = id;
    byThread = mByThread.emplace(inThreadID, inConnector).second;
    // The last step that can throw: an insertion that fails leaves the map unchanged, so the
    // rollback needs no flag for it.
    mThreadByConnector[inConnector] = inThreadID;
  } catch (...) {
    if (byThread) mByThread.erase(inThreadID);
    if (idByConnector) mIDByConnector.erase(inConnector);
    if (byID) mByID.erase(id);
    throw;
  }
}

QorError ConnectorRegistry::GetID(const std::shared_ptr<Connector>& inConnector, SInt32* outID) {
  ScopedLock lock(mLock);
  auto found = mIDByConnector.find(inConnector);
  if (found == mIDByConnector.end()) return kQorError_Failure;
  if (outID != nullptr) *outID = found->second;
  return kQorError_NoError;
}

void ConnectorRegistry::Remove(const std::shared_ptr<Connector>& inConnector) {
  // The registry's references end after the lock is left.
  ConnectorPtr byID;
  ConnectorPtr byThread;
  ScopedLock lock(mLock);
  auto id = mIDByConnector.find(inConnector);
  if (id != mIDByConnector.end()) {
    auto entry = mByID.find(id->second);
    if (entry != mByID.end()) {
      byID = std::move(entry->second);
      mByID.erase(entry);
    }
    mIDByConnector.erase(id);
  }
  // With connections 2 and 3 both added from thread 7, the thread's entry names 2, yet removing 3
  // erases it. When 2 is removed later, the lookup by thread finds nothing, hence the check below.
  auto thread = mThreadByConnector.find(inConnector);
  if (thread != mThreadByConnector.end()) {
    auto entry = mByThread.find(thread->second);
    if (entry != mByThread.end()) {
      byThread = std::move(entry->second);
      mByThread.erase(entry);
    }
    mThreadByConnector.erase(thread);
  }
}

QorError ConnectorRegistry::FindByID(SInt32 inID, std::shared_ptr<Connector>& outConnector) {
  ScopedLock lock(mLock);
  auto found = mByID.find(inID);
  if (found == mByID.end()) return kQorError_Failure;
  outConnector = found->second;
  return kQorError_NoError;
}

QorError ConnectorRegistry::FindByThread(UInt32 inThreadID,
                                         std::shared_ptr<Connector>& outConnector) {
  ScopedLock lock(mLock);
  auto found = mByThread.find(inThreadID);
  if (found == mByThread.end()) return kQorError_Failure;
  outConnector = found->second;
  return kQorError_NoError;
}

SInt32 ConnectorRegistry::GetCount() {
  ScopedLock lock(mLock);
  return static_cast<SInt32>(mByID.size());
}

void ConnectorRegistry::Clear() {
  std::map<SInt32, ConnectorPtr> byID;
  std::map<ConnectorPtr, SInt32> idByConnector;
  std::map<UInt32, ConnectorPtr> byThread;
  std::map<ConnectorPtr, UInt32> threadByConnector;
  {
    // Swapping allocates nothing and ends no connection; the locals declared outside this block do
    // that once the lock is released.
    ScopedLock lock(mLock);
    byID.swap(mByID);
    idByConnector.swap(mIDByConnector);
    byThread.swap(mByThread);
    threadByConnector.swap(mThreadByConnector);
  }
}

}  // namespace QOR
