#include "CriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Clock.h"

namespace QOR {
namespace {

TEST(CriticalSection, NestedGuardsOnOneThreadDoNotBlock) {
  CriticalSection section;
  std::atomic<bool> otherEntered{false};
  std::thread other;
  {
    ScopedLock outer(section);
    {
      ScopedLock inner(section);
      other = std::thread([&] {
        ScopedLock guard(section);
        otherEntered = true;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(otherEntered.load());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherEntered.load());  // one guard is still held
  }
  other.join();
  EXPECT_TRUE(otherEntered.load());
}

TEST(CriticalSection, GuardLeavesOnException) {
  CriticalSection section;
  try {
    ScopedLock guard(section);
    throw 1;
  } catch (int) {
  }
  std::atomic<bool> entered{false};
  std::thread([&] {
    ScopedLock guard(section);
    entered = true;
  }).join();
  EXPECT_TRUE(entered.load());
}

TEST(Clock, ConversionsUseTheCounterFrequency) {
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
  EXPECT_EQ(timer.Stop(), 0.0);
}

}  // namespace
}  // namespace QOR
