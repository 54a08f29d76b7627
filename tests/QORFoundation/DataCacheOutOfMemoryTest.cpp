// QOR::DataCacheEx when memory runs out in the commit its destructor runs: the destructor never
// ends the process, the main file keeps its old or its new content in full, and the next
// transaction recovers every sample. The allocation failures come from this program's own
// operator new, which fails the n-th allocation after it is armed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "CacheFileBuilder.h"
#include "DataCacheEx.h"
#include "DataCacheTestSupport.h"
#include "FileStream.h"

namespace {

// 0: disarmed; otherwise the allocation number (from 1) that fails.
std::atomic<long> gFailAt{0};
std::atomic<long> gAllocations{0};
std::atomic<bool> gCounting{false};

void* Allocate(std::size_t inSize) {
  if (gCounting.load(std::memory_order_relaxed)) {
    const long n = gAllocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == gFailAt.load(std::memory_order_relaxed)) throw std::bad_alloc();
  }
  void* p = std::malloc(inSize == 0 ? 1 : inSize);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Counts the allocations of a scope; with inFailAt > 0 the inFailAt-th of them fails.
class AllocationScope {
 public:
  explicit AllocationScope(long inFailAt) {
    gAllocations = 0;
    gFailAt = inFailAt;
    gCounting = true;
  }
  ~AllocationScope() { Stop(); }
  long Stop() {
    gCounting = false;
    gFailAt = 0;
    return gAllocations.load();
  }
};

}  // namespace

void* operator new(std::size_t inSize) { return Allocate(inSize); }
void* operator new[](std::size_t inSize) { return Allocate(inSize); }
void operator delete(void* inPointer) noexcept { std::free(inPointer); }
void operator delete[](void* inPointer) noexcept { std::free(inPointer); }
void operator delete(void* inPointer, std::size_t) noexcept { std::free(inPointer); }
void operator delete[](void* inPointer, std::size_t) noexcept { std::free(inPointer); }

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
    AllocationScope counting(0);
    delete cache;
    allocations = counting.Stop();
  }
  ASSERT_EQ(Contents(), after);
  ASSERT_GT(allocations, 10);

  for (long failAt = 1; failAt <= allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt));
    DataCacheEx* cache = Transaction();
    {
      AllocationScope failing(failAt);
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
