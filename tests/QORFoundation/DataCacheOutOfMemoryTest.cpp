// QOR::DataCacheEx when memory runs out in the commit its destructor runs: the destructor never
// ends the process, the main file keeps its old or its new content in full, and the next
// transaction recovers every sample. The allocation failures come from FailingAllocator.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CacheFileBuilder.h"
#include "DataCacheEx.h"
#include "DataCacheTestSupport.h"
#include "FailingAllocator.h"
#include "FileStream.h"


namespace QOR {
namespace {

using Test::CacheFileBuilder;

class DataCacheOutOfMemoryTest : public Test::DataCacheFolderTest {
 protected:
  // Every sample of the main file as "uid@seconds=payload", sorted.
  std::vector<std::string> Contents() {
    DataCache cache(kDataCacheTransactionalThreshold);
    std::vector<std::string> out;
    SInt32 error = 0;
    if (!cache.Open(Path(), false, &error)) return {"unreadable " + std::to_string(error)};
    DataCacheSample s;
    while (cache.GetPosition() < cache.GetSize() && cache.ReadNextSample(s)) {
      out.push_back(std::string(s.GetUid().c_str()) + "@" +
                    std::to_string(s.GetTime().GetFloat64()).substr(0, 4) + "=" + Payload(s));
    }
    cache.CloseReadOnly();
    std::sort(out.begin(), out.end());
    return out;
  }
  // A main file with "m" at 1 s and a transaction that adds "a" at 2 and 3 s and "b" at 1 s,
  // left to the destructor.
  DataCacheEx* Transaction() {
    Write(CacheFileBuilder().Header().Record(0, 1.0, "m1").Footer({{0, "m"}}).Bytes());
    auto* cache = new DataCacheEx;
    EXPECT_TRUE(cache->Open(Path(), false));
    EXPECT_TRUE(cache->AddSampleData(UTF8String("a"), AvTime(2.0), 2, "a2"));
    EXPECT_TRUE(cache->AddSampleData(UTF8String("a"), AvTime(3.0), 2, "a3"));
    EXPECT_TRUE(cache->AddSampleData(UTF8String("b"), AvTime(1.0), 2, "b1"));
    EXPECT_TRUE(cache->SetProcessNext(UTF8String("a"), AvTime(4.0)));
    return cache;
  }
};

TEST_F(DataCacheOutOfMemoryTest, EveryAllocationOfTheDestructorsCommitMayFail) {
  const std::vector<std::string> before = {"m@1.00=m1"};
  const std::vector<std::string> after = {"a@2.00=a2", "a@3.00=a3", "b@1.00=b1", "m@1.00=m1"};
  long allocations = 0;
  {
    DataCacheEx* cache = Transaction();
    QOR::Test::FailingAllocations counting(0);
    delete cache;
    allocations = counting.Stop();
  }
  ASSERT_EQ(Contents(), after);
  ASSERT_GT(allocations, 10);

  for (long failAt = 1; failAt <= allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    DataCacheEx* cache = Transaction();
    {
      QOR::Test::FailingAllocations failing(failAt);
      delete cache;  // must return
    }
    const std::vector<std::string> found = Contents();
    EXPECT_TRUE(found == before || found == after) << found.size();
    // The next transaction recovers what the failed commit left in the companions.
    {
      DataCacheEx next;
      ASSERT_TRUE(next.Open(Path(), false));
      ASSERT_TRUE(next.AddSampleData(UTF8String("c"), AvTime(5.0), 2, "c5"));
      ASSERT_TRUE(next.Commit());
    }
    std::vector<std::string> recovered = after;
    recovered.insert(recovered.begin() + 3, "c@5.00=c5");
    EXPECT_EQ(Contents(), recovered);
    EXPECT_FALSE(FileStream::Exists(PathText("clip_temp.bmf").c_str()));
    EXPECT_FALSE(FileStream::Exists(PathText("clip_new.bmf").c_str()));
  }
}

}  // namespace
}  // namespace QOR
