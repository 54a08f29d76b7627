// The performance-counter clock, its conversions, sleeping and the stopwatch.
//
// The counter runs in nanoseconds (frequency 1e9). Tests may set another frequency to check the
// conversions; a frequency of 0 is refused, so no conversion ever divides by zero.
#pragma once

#include "QORBasicTypes.h"

namespace QOR {

constexpr UInt32 kDefaultCounterFrequency = 1000000000u;

SInt64 GetPerformanceCounter();
UInt32 GetCounterFrequency();
// For tests: answers the previous frequency; 0 is ignored.
UInt32 SetCounterFrequencyForTesting(UInt32 frequency);

// ticks / frequency * 1e9 in Float64, truncated towards zero.
SInt64 CounterTicksToNanoseconds(UInt64 ticks);
// ns / 1e9 * frequency in Float64, truncated; negative nanoseconds give 0.
UInt64 NanosecondsToCounterTicks(SInt64 ns);
Float64 GetTimeInSeconds();
void SleepMilliseconds(UInt32 ms);

class ScopedTimer {
 public:
  ScopedTimer();
  ~ScopedTimer();
  // The first call answers the elapsed milliseconds; later calls answer 0.0.
  Float64 Stop();

 private:
  Float64 mStart;
  bool mStopped = false;
};

}  // namespace QOR
