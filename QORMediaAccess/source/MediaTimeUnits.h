// Media times in whole 100-nanosecond units (the denominator of a time made from seconds), for
// the readers' searches and end tests. Every conversion rounds toward minus infinity and clamps
// to the SInt64 range, so no input overflows.
#pragma once

#include <limits>

#include "QORBasicTypes.h"
#include "SFrac64.h"

namespace QOR {
namespace MediaTimeUnits {

using Int128 = __int128;

inline SInt64 Clamp(Int128 inValue) {
  constexpr SInt64 kMax = std::numeric_limits<SInt64>::max();
  constexpr SInt64 kMin = std::numeric_limits<SInt64>::min();
  if (inValue > kMax) return kMax;
  if (inValue < kMin) return kMin;
  return static_cast<SInt64>(inValue);
}

// floor(inNum x inScale / inDenom) for inDenom > 0.
inline SInt64 ScaleFloor(SInt64 inNum, SInt64 inScale, SInt64 inDenom) {
  const Int128 product = static_cast<Int128>(inNum) * inScale;
  Int128 quotient = product / inDenom;
  if (product % inDenom != 0 && product < 0) --quotient;
  return Clamp(quotient);
}

// The time in units; a time whose denominator is 0 or less gives the smallest value.
inline SInt64 ToUnits(const SFrac64& inTime) {
  if (inTime.GetDenom() <= 0) return std::numeric_limits<SInt64>::min();
  return ScaleFloor(inTime.GetNum(), SFrac64::kSecondsDenominator, inTime.GetDenom());
}

// Seconds as a data cache stores them, in units as the cache hands them back (truncated).
inline SInt64 SecondsToUnits(Float64 inSeconds) { return AvTime(inSeconds).GetNum(); }

// The period of a rate (frames per second, both values above 0), at least one unit.
inline SInt64 PeriodUnits(const SFrac64& inRate) {
  if (inRate.GetNum() <= 0 || inRate.GetDenom() <= 0) return 1;
  const SInt64 units = ScaleFloor(inRate.GetDenom(), SFrac64::kSecondsDenominator, inRate.GetNum());
  return units > 0 ? units : 1;
}

inline SInt64 AddClamped(SInt64 inA, SInt64 inB) {
  return Clamp(static_cast<Int128>(inA) + inB);
}

}  // namespace MediaTimeUnits
}  // namespace QOR
