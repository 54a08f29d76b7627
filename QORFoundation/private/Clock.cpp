/*
 * Scales the platform's monotonic nanoseconds to a settable tick frequency and back. Seconds and
 * the stopwatch are derived from those ticks, so readings are comparable only while the frequency
 * stays the same.
 */
#include "Clock.h"

#include <atomic>

#include "Platform.h"

namespace QOR {
namespace {
std::atomic<UInt32> gFrequency{kDefaultCounterFrequency};
}

SInt64 GetPerformanceCounter() {
  const UInt32 frequency = gFrequency.load(std::memory_order_relaxed);
  const SInt64 ns = Platform::MonotonicNanoseconds();
  // Skips Float64, which cannot hold every nanosecond beyond 2^53, about 104 days.
  if (frequency == kDefaultCounterFrequency) return ns;
  return static_cast<SInt64>(NanosecondsToCounterTicks(ns));
}

UInt32 GetCounterFrequency() { return gFrequency.load(std::memory_order_relaxed); }

UInt32 SetCounterFrequencyForTesting(UInt32 frequency) {
  if (frequency == 0) return gFrequency.load();
  return gFrequency.exchange(frequency);
}

SInt64 CounterTicksToNanoseconds(UInt64 ticks) {
  const Float64 frequency = static_cast<Float64>(GetCounterFrequency());
  // At frequency 1000, 2500 ticks give 2.5 s, thus 2500000000 ns.
  return static_cast<SInt64>(static_cast<Float64>(ticks) / frequency * 1000000000.0);
}

UInt64 NanosecondsToCounterTicks(SInt64 ns) {
  if (ns <= 0) return 0;
  const Float64 frequency = static_cast<Float64>(GetCounterFrequency());
  return static_cast<UInt64>(static_cast<Float64>(ns) / 1000000000.0 * frequency);
}

Float64 GetTimeInSeconds() {
  return static_cast<Float64>(
             CounterTicksToNanoseconds(static_cast<UInt64>(GetPerformanceCounter()))) *
         1e-9;
}

void SleepMilliseconds(UInt32 ms) { Platform::SleepMs(ms); }

ScopedTimer::ScopedTimer() : mStart(GetTimeInSeconds()) {}

ScopedTimer::~ScopedTimer() { Stop(); }

Float64 ScopedTimer::Stop() {
  // The destructor also calls Stop, so an explicit earlier call makes that one do nothing.
  if (mStopped) return 0.0;
  mStopped = true;
  return (GetTimeInSeconds() - mStart) * 1000.0;
}

}  // namespace QOR
