/*
 * Checks the re-entrant lock and its scoped guard across threads, then the clock's tick
 * conversions, sleeping and timer.
 */
#include "CriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Clock.h"

namespace QOR {
namespace {

TEST(CriticalSection, ContendedNestedGuardsKeepAPlainCounterExact) {
  // A plain counter: only the lock orders the increments, so a lock that does not lock loses
  // some (and ThreadSanitizer reports the race). Each thread also re-enters the section it holds.
  CriticalSection section;
  long counter = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ScopedLock outer(section);
        // The read and the write are kept apart, so another thread slipping in between them would
        // lose an increment.
        const long seen = counter;
        {
          ScopedLock inner(section);
          counter = seen + 1;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(CriticalSection, GuardLeavesOnException) {
  CriticalSection section;
  try {
    ScopedLock guard(section);
    throw 1;
  } catch (int) {
  }
  std::atomic<bool> entered{false};
  // A second thread is needed because the section is re-entrant: this thread could enter again
  // even if the guard had not left. A section still held would block the join.
  std::thread([&] {
    ScopedLock guard(section);
    entered = true;
  }).join();
  EXPECT_TRUE(entered.load());
}

TEST(Clock, ConversionsUseTheCounterFrequency) {
  // At 10 MHz a tick is 100 ns, so 25000000 ticks make 2.5 s. The previous frequency is restored
  // below because the setting is shared.
  const UInt32 previous = SetCounterFrequencyForTesting(10000000u);
  EXPECT_EQ(CounterTicksToNanoseconds(25000000u), 2500000000LL);
  EXPECT_EQ(NanosecondsToCounterTicks(2500000000LL), 25000000u);
  EXPECT_EQ(NanosecondsToCounterTicks(-5), 0u);
  EXPECT_EQ(SetCounterFrequencyForTesting(0), 10000000u);  // 0 is refused
  SetCounterFrequencyForTesting(previous);
  EXPECT_EQ(GetCounterFrequency(), kDefaultCounterFrequency);
  EXPECT_EQ(CounterTicksToNanoseconds(123456789u), 123456789);
}

TEST(Clock, CounterIsMonotonicAndTimerStopsOnce) {
  const SInt64 a = GetPerformanceCounter();
  SleepMilliseconds(0);
  SleepMilliseconds(2);
  const SInt64 b = GetPerformanceCounter();
  EXPECT_GE(b - a, 2000000);
  ScopedTimer timer;
  SleepMilliseconds(1);
  const Float64 elapsed = timer.Stop();
  EXPECT_GE(elapsed, 1.0);
  // The first Stop ends the timing, so a second one answers 0.
  EXPECT_EQ(timer.Stop(), 0.0);
}

}  // namespace
}  // namespace QOR
