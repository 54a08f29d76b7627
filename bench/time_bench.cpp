// Media-time comparisons and the bounded queue of the still-image pipeline.
//
// Compare*: 10^7 comparisons per iteration (==, < and > over a table of times), once with every
// time at the same denominator and once with half of them re-denominated on every comparison.
// QueuePushPop: one producer and 8 consumers move 100,000 items through a queue limited to 1000
// waiting items, as the still-image ingest does with its paths.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "SFrac64.h"
#include "ThreadSafeQueueBase.h"

namespace {

using QOR::AvTime;
using QOR::SInt64;

constexpr SInt64 kComparisons = 10000000;
constexpr size_t kTableSize = 1024;  // a power of two: the index is masked

// Frame times of 25 fps video at 100-ns units, or, for every other entry, at 1/25000 s.
std::vector<AvTime> MakeTimes(bool inMixed) {
  std::vector<AvTime> times;
  times.reserve(kTableSize);
  for (size_t i = 0; i < kTableSize; ++i) {
    const SInt64 frame = static_cast<SInt64>((i * 7919) % 4096);
    if (inMixed && (i % 2) == 1) {
      times.emplace_back(frame * 1000, 25000);
    } else {
      times.emplace_back(frame * 400000, 10000000);
    }
  }
  return times;
}

void Compare(benchmark::State& inState, bool inMixed) {
  const std::vector<AvTime> times = MakeTimes(inMixed);
  for (auto _ : inState) {
    SInt64 hits = 0;
    for (SInt64 i = 0; i < kComparisons; i += 4) {
      const AvTime& a = times[static_cast<size_t>(i) & (kTableSize - 1)];
      const AvTime& b = times[static_cast<size_t>(i + 1) & (kTableSize - 1)];
      const AvTime& c = times[static_cast<size_t>(i + 2) & (kTableSize - 1)];
      const AvTime& d = times[static_cast<size_t>(i + 3) & (kTableSize - 1)];
      hits += (a == b) + (b < c) + (c > d) + (d == a);
    }
    benchmark::DoNotOptimize(hits);
  }
  inState.SetItemsProcessed(inState.iterations() * kComparisons);
}

void BM_CompareEqualDenominators(benchmark::State& inState) { Compare(inState, false); }
void BM_CompareMixedDenominators(benchmark::State& inState) { Compare(inState, true); }

BENCHMARK(BM_CompareEqualDenominators)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareMixedDenominators)->Unit(benchmark::kMillisecond);

void BM_QueuePushPop(benchmark::State& inState) {
  constexpr int kConsumers = 8;
  constexpr int kItems = 100000;
  static int sPayload = 0;
  for (auto _ : inState) {
    QORThreading::ThreadSafeQueueBase queue;
    queue.SetMaxCount(1000);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.emplace_back([&queue] {
        void* item = nullptr;
        while (queue.Pop(&item, QORThreading::ThreadSafeQueueBase::kWaitForever) && item != nullptr) {
          benchmark::DoNotOptimize(item);
        }
      });
    }
    for (int i = 0; i < kItems; ++i) queue.Push(&sPayload);
    for (int c = 0; c < kConsumers; ++c) queue.Push(nullptr);
    for (std::thread& consumer : consumers) consumer.join();
  }
  inState.SetItemsProcessed(inState.iterations() * kItems);
}

BENCHMARK(BM_QueuePushPop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
