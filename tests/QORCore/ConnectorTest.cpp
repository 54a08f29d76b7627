#include "Connector.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "PropertyList.h"

namespace QOR {
namespace {

TEST(ConnectorDeathTest, IdentifiersStartAtTwoAndAreNeverReused) {
  // A process of its own, so no earlier connection has taken an identifier.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::shared_ptr<Connector> first = Connector::Create();
        std::shared_ptr<Connector> second = Connector::Create();
        const bool firstTwo = first->GetID() == 2 && second->GetID() == 3;
        first.reset();
        std::shared_ptr<Connector> third = Connector::Create();
        std::exit(firstTwo && third->GetID() == 4 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Connector, OpenCountStartsAtOne) {
  std::shared_ptr<Connector> connector = Connector::Create();
  EXPECT_EQ(1, connector->GetOpenCount());
  connector->IncrementOpenCount();
  EXPECT_EQ(1, connector->DecrementOpenCount());
  EXPECT_EQ(0, connector->DecrementOpenCount());
  EXPECT_EQ(connector, connector->GetShared());
}

PropertyList ProgressOption(const void* inBytes, SInt32 inSize) {
  PropertyList options;
  options.AddBinary(Connector::kProgressOption, inBytes, inSize);
  return options;
}

TEST(Connector, TakesAProgressTableOfPointerSizeAtTheFirstOpenOnly) {
  IProgressStatusSuite table{};
  IProgressStatusSuite* pointer = &table;
  HostMediaCallbacks* media = reinterpret_cast<HostMediaCallbacks*>(&table);

  std::shared_ptr<Connector> connector = Connector::Create();
  const PropertyList options = ProgressOption(&pointer, sizeof(pointer));
  EXPECT_EQ(0, connector->SetHostCallbacks(media, &options));
  IProgressStatusSuite* out = nullptr;
  EXPECT_EQ(0, connector->GetProgressStatus(&out));
  EXPECT_EQ(&table, out);
  EXPECT_EQ(media, connector->GetHostMediaCallbacks());
  EXPECT_EQ(2, connector->GetProgressStatus(nullptr));

  // A reused connection keeps what its first open gave it.
  connector->IncrementOpenCount();
  EXPECT_EQ(0, connector->SetHostCallbacks(nullptr, nullptr));
  EXPECT_EQ(media, connector->GetHostMediaCallbacks());
  connector->GetProgressStatus(&out);
  EXPECT_EQ(&table, out);
}

TEST(Connector, RefusesAProgressValueOfAnotherSizeOrType) {
  IProgressStatusSuite table{};
  IProgressStatusSuite* pointer = &table;
  std::vector<PropertyList> refused;
  refused.push_back(ProgressOption(&pointer, 4));
  refused.push_back(ProgressOption(&pointer, 2));
  PropertyList integer;
  integer.AddInt32Named(Connector::kProgressOption, 7);
  refused.push_back(integer);
  for (const PropertyList& options : refused) {
    std::shared_ptr<Connector> connector = Connector::Create();
    EXPECT_EQ(0, connector->SetHostCallbacks(nullptr, &options));
    IProgressStatusSuite* out = &table;
    connector->GetProgressStatus(&out);
    EXPECT_EQ(nullptr, out);
  }
}

TEST(Connector, KeepsOneTaskPerFeatureUID) {
  std::shared_ptr<Connector> connector = Connector::Create();
  EXPECT_FALSE(connector->GetTask("a"));
  // Tasks are opaque here; any object stands in for one.
  std::shared_ptr<Task> first(reinterpret_cast<Task*>(new int(1)),
                              [](Task* task) { delete reinterpret_cast<int*>(task); });
  std::shared_ptr<Task> second(reinterpret_cast<Task*>(new int(2)),
                               [](Task* task) { delete reinterpret_cast<int*>(task); });
  std::weak_ptr<Task> watched = first;
  connector->SetTask("a", first);
  connector->SetTask("b", second);
  EXPECT_EQ(first, connector->GetTask("a"));
  connector->SetTask("a", second);
  first.reset();
  EXPECT_TRUE(watched.expired()) << "a replaced task is released";
  EXPECT_EQ(second, connector->GetTask("a"));
  EXPECT_EQ(2u, connector->GetTaskCount());
  connector->ClearTasks();
  EXPECT_EQ(0u, connector->GetTaskCount());
  EXPECT_EQ(1, second.use_count());
}

}  // namespace
}  // namespace QOR
