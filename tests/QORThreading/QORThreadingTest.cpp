/*
 * Checks three small parts of the library: its name, an initializer that keeps the thread count it
 * is given, and the item counter and abort flag that ExecutorBase gives its workers.
 */
#include "QORThreading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace QORThreading {
namespace {

TEST(QORThreading, NamesItsImplementation) {
  ASSERT_NE(GetName(), nullptr);
  EXPECT_NE(std::strstr(GetName(), "QORThreading"), nullptr);
}

TEST(ThreadPoolManagementInitializer, KeepsItsCountAndOwnsNothing) {
  // Initialise makes the new one before it lets the old one go: two may live at once.
  auto first = std::make_unique<ThreadPoolManagementInitializer>(-1);
  auto second = std::make_unique<ThreadPoolManagementInitializer>(4);
  first.reset();
  EXPECT_EQ(second->GetThreadCount(), 4);
  // -1 comes back as given, not replaced by a real number of threads.
  EXPECT_EQ(ThreadPoolManagementInitializer(-1).GetThreadCount(), -1);
}

class Worker : public QOR::ExecutorBase {
 public:
  QOR::QorError Execute() override { return QOR::kQorError_NoError; }
};

TEST(ExecutorBase, CountsFromManyThreadsAndRemembersAnAbort) {
  Worker worker;
  EXPECT_EQ(worker.GetCount(), 0);
  EXPECT_FALSE(worker.GetAbort());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&worker] {
      // Four threads add 1000 each; an increment that was not atomic could lose updates and end
      // below 4000.
      for (int i = 0; i < 1000; ++i) worker.IncrementCount();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(worker.GetCount(), 4000);
  worker.DoAbort();
  EXPECT_TRUE(worker.GetAbort());
}

}  // namespace
}  // namespace QORThreading
