// QOR::ConnectorRegistry: the process-wide table of open connections.
//
// It finds a connection by its identifier (the handle the host holds) and by the thread that
// opened it (for nested opens), and holds a strong reference to every registered connection, so a
// connection lives at least until its last close removes it. A thread keeps the entry of the first
// connection registered for it; removing any connection of that thread erases the thread's entry.
//
// Every operation takes the registry's own recursive lock for its whole length; lookups by handle
// run on any thread under that lock alone. Lock order: the API lock before this one. Connections
// released by Clear end after the lock is left.
#pragma once

#include <map>
#include <memory>

#include "CriticalSection.h"
#include "QORBasicTypes.h"

namespace QOR {

class Connector;

class ConnectorRegistry {
 public:
  ConnectorRegistry() = default;
  ~ConnectorRegistry();
  ConnectorRegistry(const ConnectorRegistry&) = delete;
  ConnectorRegistry& operator=(const ConnectorRegistry&) = delete;

  // Registers the connection under its identifier and, unless the thread has an entry already,
  // under the thread. A null connection is ignored. When memory runs out, std::bad_alloc is passed
  // on and nothing of this call stays registered.
  void Add(const std::shared_ptr<Connector>& inConnector, UInt32 inThreadID);
  // 0 with the connection's identifier in outID (optional); 1 when it is not registered.
  QorError GetID(const std::shared_ptr<Connector>& inConnector, SInt32* outID);
  // Erases the connection and its thread's entry (whichever connection that entry names).
  void Remove(const std::shared_ptr<Connector>& inConnector);
  // 0 with the connection in outConnector; 1 (outConnector untouched) when none is registered.
  QorError FindByID(SInt32 inID, std::shared_ptr<Connector>& outConnector);
  QorError FindByThread(UInt32 inThreadID, std::shared_ptr<Connector>& outConnector);
  // The number of registered connections.
  SInt32 GetCount();
  // Empties the registry; the connections it held are released after its lock is left.
  void Clear();

 private:
  using ConnectorPtr = std::shared_ptr<Connector>;

  std::map<SInt32, ConnectorPtr> mByID;
  std::map<ConnectorPtr, SInt32> mIDByConnector;
  std::map<UInt32, ConnectorPtr> mByThread;
  std::map<ConnectorPtr, UInt32> mThreadByConnector;
  CriticalSection mLock;
};

}  // namespace QOR
