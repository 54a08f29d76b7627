/*
 * Makes host connections and keeps what each must remember between calls. Create draws the
 * identifier and stores the weak self pointer that GetShared later locks. SetHostCallbacks takes
 * the host's tables at the first open, and GetProgressStatus hands the progress table out
 * afterwards. Tasks are kept by feature UID until ClearTasks or the connection's end releases
 * them.
 */
#include "Connector.h"

#include <atomic>
#include <cstring>

#include "DataCache.h"
#include "PropertyPointer.h"

namespace QOR {

namespace {
// The last identifier handed out; the first connection gets 2.
std::atomic<SInt32> gLastConnectorID{1};
}  // namespace

SInt32 Connector::NextID() {
  SInt32 last = gLastConnectorID.load();
  SInt32 next;
  // On failure the exchange reloads last, so two threads that both read 4 end up with 5 and 6.
  do {
    next = last + 1;
  } while (!gLastConnectorID.compare_exchange_weak(last, next));
  return next;
}

Connector::Connector(SInt32 inID) : mID(inID) {}

Connector::~Connector() = default;

std::shared_ptr<Connector> Connector::Create() {
  std::shared_ptr<Connector> connector(new Connector(NextID()));
  connector->mSelf = connector;
  return connector;
}

QorError Connector::SetHostCallbacks(HostMediaCallbacks* inHostMedia,
                                     const PropertyList* inOptions) {
  if (mOpenCount != 1) return kQorError_NoError;
  mHostMedia = inHostMedia;
  if (inOptions != nullptr) {
    const PropertyPointer value = (*inOptions)[kProgressOption];
    const void* bytes = nullptr;
    SInt32 size = 0;
    if (value.IsBinary() && value.GetBinary(&bytes, &size) &&
        size == static_cast<SInt32>(sizeof(void*)) && bytes != nullptr) {
      // The binary holds the table's address itself, so the pointer is copied out of the bytes,
      // not aimed at them.
      std::memcpy(&mProgress, bytes, sizeof(void*));
    }
  }
  return kQorError_NoError;
}

QorError Connector::GetProgressStatus(IProgressStatusSuite** outTable) const {
  if (outTable == nullptr) return kQorError_InvalidParameter;
  *outTable = mProgress;
  return kQorError_NoError;
}

std::shared_ptr<Task> Connector::GetTask(const UTF8String& inFeatureUID) const {
  auto found = mTasks.find(inFeatureUID);
  return found != mTasks.end() ? found->second : std::shared_ptr<Task>();
}

void Connector::SetTask(const UTF8String& inFeatureUID, std::shared_ptr<Task> inTask) {
  mTasks[inFeatureUID] = std::move(inTask);
}

void Connector::ClearTasks() {
  // The tasks end after the map is empty, so a task's teardown never sees a half-cleared map.
  std::map<UTF8String, std::shared_ptr<Task>> released;
  released.swap(mTasks);
}

}  // namespace QOR
