/*
 * Tests a connection from its identifier to its last close: open counting, the host's callback
 * tables, the tasks it keeps per feature, the requests it builds and the data cache views it
 * holds. Most tests need nothing but Connector::Create; those on views write real cache files into
 * a temporary folder and reopen them through the connection. Identifiers come from a counter
 * shared by the whole process, so tests compare with GetID or, where exact numbers matter, run in
 * a process of their own.
 */
#include "Connector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "DataCache.h"
#include "DataCacheSample.h"
#include "LogCapture.h"
#include "PropertyList.h"
#include "SFrac64.h"
#include "TempFolder.h"

namespace QOR {
namespace {

TEST(ConnectorDeathTest, IdentifiersStartAtTwoAndAreNeverReused) {
  // A process of its own, so no earlier connection has taken an identifier.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 only if the identifiers are 2 and 3 and, after the
  // first connection is released, the next one is 4 and not 2 again.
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

// DecrementOpenCount answers the count after the change: 1 goes up to 2, then back to 1 and 0.
// Reaching 0 doesn't destroy the object, which shared ownership still holds.
TEST(Connector, OpenCountStartsAtOne) {
  std::shared_ptr<Connector> connector = Connector::Create();
  EXPECT_EQ(1, connector->GetOpenCount());
  connector->IncrementOpenCount();
  EXPECT_EQ(1, connector->DecrementOpenCount());
  EXPECT_EQ(0, connector->DecrementOpenCount());
  EXPECT_EQ(connector, connector->GetShared());
}

// The option's bytes are the pointer value itself, so callers pass the address of their pointer
// and the pointer's size, not the table.
PropertyList ProgressOption(const void* inBytes, SInt32 inSize) {
  PropertyList options;
  options.AddBinary(Connector::kProgressOption, inBytes, inSize);
  return options;
}

TEST(Connector, TakesAProgressTableOfPointerSizeAtTheFirstOpenOnly) {
  IProgressStatusSuite table{};
  IProgressStatusSuite* pointer = &table;
  // The media pointer is only stored and compared here, never called through, so the address of
  // any object will do.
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
  // With the open count at 2 this call still answers 0, but its null arguments don't replace the
  // stored tables.
  EXPECT_EQ(0, connector->SetHostCallbacks(nullptr, nullptr));
  EXPECT_EQ(media, connector->GetHostMediaCallbacks());
  connector->GetProgressStatus(&out);
  EXPECT_EQ(&table, out);
}

// A refused value isn't an error of the open: SetHostCallbacks answers 0 and the connection simply
// has no progress table. Size 4 counts as wrong because pointers are 8 bytes in a 64-bit build.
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
    // Starts out non-null, so the null seen below must have been written by GetProgressStatus.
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
  // The deleter casts back to the int that was allocated, since Task can't be deleted through its
  // own type here.
  std::shared_ptr<Task> second(reinterpret_cast<Task*>(new int(2)),
                               [](Task* task) { delete reinterpret_cast<int*>(task); });
  std::weak_ptr<Task> watched = first;
  connector->SetTask("a", first);
  connector->SetTask("b", second);
  EXPECT_EQ(first, connector->GetTask("a"));
  connector->SetTask("a", second);
  // The local pointer has to go too, otherwise it would keep the replaced task alive and the weak
  // pointer would not expire.
  first.reset();
  EXPECT_TRUE(watched.expired()) << "a replaced task is released";
  EXPECT_EQ(second, connector->GetTask("a"));
  EXPECT_EQ(2u, connector->GetTaskCount());
  connector->ClearTasks();
  EXPECT_EQ(0u, connector->GetTaskCount());
  // The second task was held under both "a" and "b", so its count falls from 3 to 1 when the tasks
  // are cleared.
  EXPECT_EQ(1, second.use_count());
}

}  // namespace
}  // namespace QOR

// ---- Requests, identifiers, views and the response's error ------------------------------------

namespace QOR {
namespace {

TEST(ConnectorRequests, EqualTheListsOfTheFormatBuilder) {
  std::shared_ptr<Connector> connector = Connector::Create();
  const SInt32 id = connector->GetID();
  PropertyList parameters("Seven%iWord%s", 7, "w");

  EXPECT_EQ(PropertyList("Name%SpFeatureUID%sAssetReference%spParameters%a%[Seven%iWord%s%]"
                         "CacheFilePath%sConnectionID%i",
                         "CallFeatureAlgorithmSync", "test.echo", "/a.mov", 7, "w", "/a.bmf", id),
            connector->MakeFeatureCallRequest("/a.mov", "test.echo", parameters, "/a.bmf"));
  // A null asset becomes an empty string, while a null cache path leaves its property out
  // altogether. Empty parameters still produce an empty node.
  EXPECT_EQ(PropertyList("Name%SpFeatureUID%sAssetReference%spParameters%a%[%]ConnectionID%i",
                         "CallFeatureAlgorithmSync", "test.echo", "", id),
            connector->MakeFeatureCallRequest(nullptr, "test.echo", PropertyList(), nullptr));
  EXPECT_EQ(PropertyList("Name%SpFeatureUID%sConnectionID%i", "GetParameterSchema", "x", id),
            connector->MakeSchemaRequest("x"));
  const char* uids[] = {"a", "b"};
  EXPECT_EQ(PropertyList("Name%SAssetReference%sRawAnalyzerUIDs%a%[%s%s%]CacheFilePath%s"
                         "RawAnalyzerParameters%a%[Seven%iWord%s%]ConnectionID%i",
                         "Ingest", "", "a", "b", "/c.bmf", 7, "w", id),
            connector->MakeIngestRequest(nullptr, uids, 2, "/c.bmf", &parameters));
  // The count decides, not the array: with 0 the identifiers in uids are ignored and the node is
  // empty. Null analyzer parameters leave out their property.
  EXPECT_EQ(PropertyList("Name%SAssetReference%sRawAnalyzerUIDs%a%[%]ConnectionID%i", "Ingest",
                         "/v.mov", id),
            connector->MakeIngestRequest("/v.mov", uids, 0, nullptr, nullptr));
  EXPECT_EQ(PropertyList("Name%SConnectionID%i", "Close", id), connector->MakeCloseRequest());
}

// A missing "QorError" means success. One of another type also answers 0, but leaves a failed
// assertion in the log.
TEST(ConnectorRequests, TheResponsesErrorIsAnSInt32OrNone) {
  EXPECT_EQ(0, GetErrorFromResponse(PropertyList()));
  EXPECT_EQ(7, GetErrorFromResponse(PropertyList("A%iQorError%i", 1, 7)));
  ::QOR::Test::LogCapture log;
  EXPECT_EQ(0, GetErrorFromResponse(PropertyList("QorError%s", "seven")));
  EXPECT_TRUE(log.Contains("ASSERT FAILED: inResponse[\"QorError\"].IsInt32()"));
}

TEST(ConnectorIdentifiers, AreUniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kEach = 1000;
  // Sized before the threads start, so the outer vector never reallocates and each thread appends
  // to its own inner vector without a lock.
  std::vector<std::vector<SInt32>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(Connector::Create()->GetID());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<SInt32> all;
  for (const std::vector<SInt32>& some : ids) all.insert(some.begin(), some.end());
  // 8 threads with 1000 connections each must leave 8000 distinct values. Every connection dies
  // right after its GetID, so a reused identifier would show up as a smaller set.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), all.size());
  EXPECT_GE(*all.begin(), 2);
}

class ConnectorViews : public ::testing::Test {
 protected:
  // Writes a data cache of inSamples samples of one track at inPath.
  static void WriteCache(const std::string& inPath, int inSamples) {
    // Sample i sits at time i and carries i as its payload. A failed ASSERT returns from this
    // helper alone, and the calling test carries on.
    DataCache cache(1 << 20);
    SInt32 error = 0;
    ASSERT_TRUE(cache.Open(UTF8String(inPath.c_str()), true, &error));
    for (int i = 0; i < inSamples; ++i) {
      const UInt32 payload = static_cast<UInt32>(i);
      ASSERT_TRUE(cache.AddSampleData("track", AvTime(i, 1), sizeof(payload), &payload));
    }
    ASSERT_TRUE(cache.Close());
  }
  std::string Bytes(const std::string& inRelative) const { return mTemp.ReadFile(inRelative); }

  ::QOR::Test::TempFolder mTemp;
  std::shared_ptr<Connector> mConnector = Connector::Create();
};

// Opening a view never creates a file: the out pointer stays null and no entry is kept for the
// path.
TEST_F(ConnectorViews, AMissingFileAnswers3AndNothingIsCreated) {
  std::shared_ptr<DataCache> cache;
  EXPECT_EQ(3, mConnector->GetDataCache(UTF8String((mTemp / "none.bmf").c_str()), cache));
  EXPECT_EQ(nullptr, cache);
  EXPECT_FALSE(std::filesystem::exists(mTemp / "none.bmf"));
  EXPECT_EQ(0u, mConnector->GetDataCacheCount());
}

TEST_F(ConnectorViews, OneObjectPerPathUntilTheFileChanges) {
  const std::string path = mTemp / "a.bmf";
  WriteCache(path, 2);
  std::shared_ptr<DataCache> first;
  std::shared_ptr<DataCache> second;
  ASSERT_EQ(0, mConnector->GetDataCache(UTF8String(path.c_str()), first));
  ASSERT_EQ(0, mConnector->GetDataCache(UTF8String(path.c_str()), second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(2, first->GetSampleCount(first->GetKeyFromUid("track")));

  // Rewriting the same path with 3 samples instead of 2 makes the open view stale. The next
  // GetDataCache notices and opens a new object, which takes the old one's place, so the count
  // stays 1.
  WriteCache(path, 3);
  std::shared_ptr<DataCache> reopened;
  ASSERT_EQ(0, mConnector->GetDataCache(UTF8String(path.c_str()), reopened));
  // The old object is still held by first and second, so its address can't have been reused for
  // the new one.
  EXPECT_NE(first, reopened);
  EXPECT_EQ(3, reopened->GetSampleCount(reopened->GetKeyFromUid("track")));
  EXPECT_EQ(1u, mConnector->GetDataCacheCount());
}

TEST_F(ConnectorViews, ClosingAViewLeavesTheFileAsItWas) {
  const std::string path = mTemp / "b.bmf";
  WriteCache(path, 4);
  const std::string before = Bytes("b.bmf");
  std::shared_ptr<DataCache> cache;
  ASSERT_EQ(0, mConnector->GetDataCache(UTF8String(path.c_str()), cache));
  DataCacheSample sample;
  // Reads the last of the four samples, so that the view has really been used before it is closed.
  ASSERT_TRUE(cache->ReadSampleByIndex(cache->GetKeyFromUid("track"), 3, sample));
  EXPECT_TRUE(mConnector->CloseDataCache(UTF8String(path.c_str())));
  cache.reset();
  EXPECT_EQ(before, Bytes("b.bmf"));
  // Dropping the views at the last close writes nothing either.
  ASSERT_EQ(0, mConnector->GetDataCache(UTF8String(path.c_str()), cache));
  cache.reset();
  // The local pointer was dropped just before, so destroying the connection releases the view it
  // still keeps for the path.
  mConnector.reset();
  EXPECT_EQ(before, Bytes("b.bmf"));
}

}  // namespace
}  // namespace QOR
