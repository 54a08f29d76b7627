/*
 * Checks the registry that maps connections to identifiers and to the threads that opened them.
 * Add takes shared ownership and records the thread number, the Find calls and GetID answer 0 when
 * found and 1 when not, and Remove or Clear gives the ownership up. The last test runs the same
 * calls from eight threads against one registry.
 */
#include "ConnectorRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Connector.h"

namespace QOR {
namespace {

TEST(ConnectorRegistry, CountsRegisteredConnections) {
  ConnectorRegistry registry;
  std::shared_ptr<Connector> connector = Connector::Create();
  registry.Add(connector, 7);
  EXPECT_EQ(1, registry.GetCount());
  SInt32 id = 0;
  ASSERT_EQ(0, registry.GetID(connector, &id));
  EXPECT_EQ(connector->GetID(), id);
  registry.Remove(connector);
  EXPECT_EQ(0, registry.GetCount());
  EXPECT_EQ(1, registry.GetID(connector, &id));
  // A count of 1 means that the local pointer is the sole owner left.
  EXPECT_EQ(1, connector.use_count()) << "the registry let go of the connection";
}

TEST(ConnectorRegistry, UnknownConnectionsAndIdentifiersAreNotFound) {
  ConnectorRegistry registry;
  std::shared_ptr<Connector> registered = Connector::Create();
  std::shared_ptr<Connector> stranger = Connector::Create();
  registry.Add(registered, 1);
  // The odd starting value shows that a failed GetID writes nothing to its out parameter.
  SInt32 id = -5;
  EXPECT_EQ(1, registry.GetID(stranger, &id));
  EXPECT_EQ(-5, id);

  std::shared_ptr<Connector> out = stranger;
  EXPECT_EQ(1, registry.FindByID(stranger->GetID(), out));
  EXPECT_EQ(1, registry.FindByID(0, out));
  EXPECT_EQ(1, registry.FindByThread(2, out));
  EXPECT_EQ(stranger, out) << "a failed lookup leaves the out pointer as it was";

  registry.Remove(registered);
  EXPECT_EQ(1, registry.FindByID(registered->GetID(), out));
  EXPECT_EQ(stranger, out);
}

TEST(ConnectorRegistry, AThreadKeepsItsFirstConnectionUntilAnyOfItsConnectionsLeaves) {
  ConnectorRegistry registry;
  std::shared_ptr<Connector> first = Connector::Create();
  std::shared_ptr<Connector> second = Connector::Create();
  registry.Add(first, 42);
  registry.Add(second, 42);
  std::shared_ptr<Connector> out;
  ASSERT_EQ(0, registry.FindByThread(42, out));
  EXPECT_EQ(first, out);

  // The thread's entry led to the first connection, yet removing the second one drops it. The
  // first stays registered and can still be found by its identifier.
  registry.Remove(second);
  out.reset();
  EXPECT_EQ(1, registry.FindByThread(42, out)) << "the thread's entry is gone";
  ASSERT_EQ(0, registry.FindByID(first->GetID(), out));
  EXPECT_EQ(first, out);
  EXPECT_EQ(1, registry.GetCount());
}

TEST(ConnectorRegistry, ClearReleasesEveryConnection) {
  ConnectorRegistry registry;
  std::weak_ptr<Connector> watched;
  {
    // The inner scope ends the local ownership, so afterwards the registry alone keeps the
    // connection alive and Clear must destroy it.
    std::shared_ptr<Connector> connector = Connector::Create();
    watched = connector;
    registry.Add(connector, 3);
  }
  EXPECT_FALSE(watched.expired());
  registry.Clear();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(0, registry.GetCount());
  std::shared_ptr<Connector> out;
  EXPECT_EQ(1, registry.FindByThread(3, out));
}

TEST(ConnectorRegistry, EightThreadsAddFindAndRemoveAtOnce) {
  ConnectorRegistry registry;
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&registry, &failures, t] {
      // Each worker has a thread number of its own, 1000 to 1007. With a shared number,
      // FindByThread could rightly answer another worker's connection and the check below would
      // fail.
      const UInt32 thread = 1000 + static_cast<UInt32>(t);
      for (int round = 0; round < kRounds; ++round) {
        std::shared_ptr<Connector> connector = Connector::Create();
        registry.Add(connector, thread);
        std::shared_ptr<Connector> found;
        if (registry.FindByID(connector->GetID(), found) != 0 || found != connector) ++failures;
        found.reset();
        if (registry.FindByThread(thread, found) != 0 || found != connector) ++failures;
        SInt32 id = 0;
        if (registry.GetID(connector, &id) != 0 || id != connector->GetID()) ++failures;
        // Other workers add and remove meanwhile, so the exact count is unknown; this worker's own
        // connection guarantees at least 1.
        if (registry.GetCount() < 1) ++failures;
        registry.Remove(connector);
        if (registry.FindByID(connector->GetID(), found) != 1) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, registry.GetCount());
}

}  // namespace
}  // namespace QOR
