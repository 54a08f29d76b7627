// QOR::Connector: one host connection, the object behind a connection handle.
//
// A connection turns the host's operations into requests for the manager and keeps what must
// outlive one call: the two response lists whose bytes the host reads, the feature-call tasks kept
// for reuse (by feature UID), the data caches opened for the data-cache fetch, the open count, and
// the host's media table and progress table, taken at its first open.
//
// Identifiers come from one process-wide counter: the first connection of the process gets 2, each
// later one the next value, none is used twice. The identifier is also the handle the host holds
// and the "ConnectionID" of the connection's requests.
//
// Ownership: the registry holds a connection from its first open to its last close, each export
// for the length of its call; tasks hold it only weakly. The open count changes only under the API
// lock; the response lists, kept tasks and data caches are not locked: a connection serves one
// call at a time.
#pragma once

#include <map>
#include <memory>

#include "PropertyList.h"
#include "QORBasicTypes.h"
#include "UTF8String.h"

namespace QOR {

class DataCache;
class Task;
struct HostMediaCallbacks;

class Connector {
 public:
  // The option that carries the host's progress table: a binary of exactly sizeof(void*) bytes.
  static constexpr const char* kProgressOption = "InjectProgressCallbackStorage";

  // A new connection (open count 1) with the next identifier.
  static std::shared_ptr<Connector> Create();
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  SInt32 GetID() const { return mID; }
  // A shared pointer to this connection (empty while it is being destroyed).
  std::shared_ptr<Connector> GetShared() const { return mSelf.lock(); }

  // Plain updates, made under the API lock.
  void IncrementOpenCount() { ++mOpenCount; }
  SInt32 DecrementOpenCount() { return --mOpenCount; }
  SInt32 GetOpenCount() const { return mOpenCount; }

  // At the first open only (open count 1): keeps the host's media table (null included) and, when
  // the options hold "InjectProgressCallbackStorage" as a binary of exactly sizeof(void*) bytes,
  // the progress table it points at; a value of another type or size leaves the table null.
  // inOptions is the options list as the host handed it in. Otherwise nothing changes. 0.
  QorError SetHostCallbacks(HostMediaCallbacks* inHostMedia, const PropertyList* inOptions);
  HostMediaCallbacks* GetHostMediaCallbacks() const { return mHostMedia; }
  // outTable receives the progress table (null when none). 0; 2 for a null outTable.
  QorError GetProgressStatus(IProgressStatusSuite** outTable) const;

  // The feature-call task kept under the UID, or empty.
  std::shared_ptr<Task> GetTask(const UTF8String& inFeatureUID) const;
  // Keeps the task under the UID, replacing any task kept there.
  void SetTask(const UTF8String& inFeatureUID, std::shared_ptr<Task> inTask);
  // Releases every kept task.
  void ClearTasks();
  size_t GetTaskCount() const { return mTasks.size(); }

 private:
  explicit Connector(SInt32 inID);
  static SInt32 NextID();

  std::weak_ptr<Connector> mSelf;
  SInt32 mID;
  PropertyList mFirstResponse;
  PropertyList mSecondResponse;
  std::map<UTF8String, std::shared_ptr<Task>> mTasks;
  std::map<UTF8String, std::shared_ptr<DataCache>> mDataCaches;
  SInt32 mOpenCount = 1;
  HostMediaCallbacks* mHostMedia = nullptr;
  IProgressStatusSuite* mProgress = nullptr;
};

}  // namespace QOR
