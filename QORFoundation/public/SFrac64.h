// Exact fractions and media times.
//
// Media times, durations and frame rates are fractions of two signed 64-bit integers. A time made
// from seconds has the denominator 10,000,000 (100-nanosecond units); times handed over by
// plug-ins, readers and hosts keep their own denominators, so comparisons re-denominate. Equality
// allows 2 units of slack at a denominator of 1,000,000 or more, so that a time that travelled
// through a Float64 (as data caches store them) still matches its source.
//
// The object is exactly the C record SFrac64Value (QORTypes.h): 16 bytes, numerator first.
// Plain values: no locks, no allocation. Integer arithmetic that may wrap is done on unsigned
// values; re-denomination and comparisons use 128-bit intermediates, so no overflow is undefined
// and an overflowing conversion never claims to be exact.
#pragma once

#include <cstddef>
#include <type_traits>

#include "QORBasicTypes.h"

namespace QOR {

// true when the value is 0 or more.
inline bool Sign(SInt64 inValue) { return inValue >= 0; }

// Greatest common divisor of the absolute values (binary method); GCD64(0, x) is |x|, and
// GCD64(0, 0) is 0. The one magnitude an SInt64 cannot hold, 2^63 (both arguments 0 or -2^63),
// is answered with its bit pattern, -2^63.
SInt64 GCD64(SInt64 inA, SInt64 inB);

class SFrac64 {
 public:
  static constexpr SInt64 kSecondsDenominator = 10000000;
  // Equality slack: this many units, at a denominator of at least kToleranceDenominator.
  static constexpr SInt64 kEqualityUnits = 2;
  static constexpr SInt64 kToleranceDenominator = 1000000;

  // The invalid value: -1 over -1.
  SFrac64() : mValue{-1, -1} {}
  // Seconds, truncated toward zero to 100-nanosecond units. A value that is not finite gives the
  // invalid value; values beyond Max are clamped to Max (or its negation).
  explicit SFrac64(Float64 inSeconds);
  SFrac64(SInt64 inNum, SInt64 inDenom) : mValue{inNum, inDenom} {}
  explicit SFrac64(const SFrac64Value& inValue) : mValue(inValue) {}
  SFrac64(const SFrac64&) = default;
  SFrac64& operator=(const SFrac64&) = default;

  SInt64 GetNum() const { return mValue.num; }
  SInt64 GetDenom() const { return mValue.denom; }
  void SetNum(SInt64 inNum) { mValue.num = inNum; }
  void SetDenom(SInt64 inDenom) { mValue.denom = inDenom; }
  SFrac64& Assign(const SFrac64& inOther) {
    SetNum(inOther.GetNum());
    SetDenom(inOther.GetDenom());
    return *this;
  }
  const SFrac64Value& GetValue() const { return mValue; }

  // Numerator and denominator swapped.
  SFrac64 Inverse() const { return SFrac64(mValue.denom, mValue.num); }

  // The largest SInt64 over 10,000,000.
  static SFrac64 Max();

  // Converts in place to inDenom, truncating toward zero; true when nothing was lost. A zero
  // denominator, on either side, is refused: the answer is false and the value stays as it is.
  // A numerator that would not fit in 64 bits keeps the wrapped value and answers false.
  bool ReDenom(SInt64 inDenom);

  // A value whose denominator is -1 or 0 is invalid for comparisons: it equals only a value with
  // the same denominator and numerator, and orders below every valid value.
  bool operator==(const SFrac64& inOther) const;
  bool operator!=(const SFrac64& inOther) const { return !(*this == inOther); }
  bool operator<(const SFrac64& inOther) const;
  bool operator>(const SFrac64& inOther) const;
  bool operator<=(const SFrac64& inOther) const { return *this < inOther || *this == inOther; }
  bool operator>=(const SFrac64& inOther) const { return *this > inOther || *this == inOther; }

  // A zero numerator on either side gives the other operand unchanged. Equal denominators add the
  // numerators (wrapping). Different denominators are a caller's slip: the assertion
  // "mValue.denom == inOther.mValue.denom" is logged, and the true sum is answered over the left
  // denominator when the right operand converts to it exactly, else over the least common
  // multiple (when that is representable), else over the left denominator, truncated. An invalid
  // operand (denominator -1 or 0) in such a mixed sum gives the invalid value.
  SFrac64 operator+(const SFrac64& inOther) const;
  SFrac64 operator-(const SFrac64& inOther) const;
  SFrac64& operator+=(const SFrac64& inOther);

  // ---- Exact arithmetic over any denominators (128-bit intermediates, no tolerance) ----
  //
  // The one place where fractions of different denominators are added, subtracted, compared and
  // converted exactly. A value whose denominator is 0 or less is invalid here.

  // -1, 0 or 1 as inA is below, equal to or above inB in value. An invalid value orders below
  // every valid one; two invalid values compare by their numerators.
  static int CompareExact(const SFrac64& inA, const SFrac64& inB);
  // inA + inB. A zero numerator on either side gives the other operand unchanged. Otherwise the
  // sum is over inA's denominator when it is exact there, else over the least common multiple of
  // the denominators; outExact (optional) is false when neither holds the sum in 64 bits, and the
  // value is then inB truncated to inA's denominator and added with wrapping. An invalid operand
  // gives the invalid value (and false).
  static SFrac64 ExactSum(const SFrac64& inA, const SFrac64& inB, bool* outExact = nullptr) {
    return ExactCombine(inA, inB, false, outExact);
  }
  // inA - inB, with the same rules (only a zero numerator of inB short-cuts: the result is inA).
  static SFrac64 ExactDifference(const SFrac64& inA, const SFrac64& inB,
                                 bool* outExact = nullptr) {
    return ExactCombine(inA, inB, true, outExact);
  }

  enum class Rounding { kFloor, kTowardZero, kCeiling };
  // The value in units of 1 / inUnitsPerSecond (inUnitsPerSecond > 0), rounded as told and
  // clamped to the SInt64 range. An invalid value gives the smallest SInt64.
  SInt64 ToUnits(SInt64 inUnitsPerSecond, Rounding inRounding) const;
  // The value in 100-nanosecond units (the denominator of a time made from seconds).
  SInt64 ToSecondsUnits(Rounding inRounding) const {
    return ToUnits(kSecondsDenominator, inRounding);
  }

  // The record that crosses library boundaries (QORTypes.h).
  SFrac64Value mValue;

 private:
  // a + (inNegate ? -b : b) for different denominators (or a zero numerator of a when negating).
  static SFrac64 MixedSum(const SFrac64& inA, const SFrac64& inB, bool inNegate, bool* outExact);
  // ExactSum (inNegate false) and ExactDifference (true).
  static SFrac64 ExactCombine(const SFrac64& inA, const SFrac64& inB, bool inNegate,
                              bool* outExact);
};

// A time in seconds: the same value as SFrac64, with time operations on top.
class AvTime : public SFrac64 {
 public:
  AvTime() = default;
  explicit AvTime(Float64 inSeconds) : SFrac64(inSeconds) {}
  AvTime(SInt64 inNum, SInt64 inDenom) : SFrac64(inNum, inDenom) {}
  // Implicit: every fraction is a time.
  AvTime(const SFrac64& inOther) : SFrac64(inOther) {}
  explicit AvTime(const SFrac64Value& inValue) : SFrac64(inValue) {}
  AvTime(const AvTime&) = default;
  AvTime& operator=(const AvTime&) = default;

  // numerator / denominator in seconds.
  Float64 GetFloat64() const {
    return static_cast<Float64>(mValue.num) / static_cast<Float64>(mValue.denom);
  }
  // The numerator times inFactor (wrapping), same denominator.
  AvTime operator*(SInt32 inFactor) const;
  // The ratio of the two times, in Float64.
  Float64 operator/(const AvTime& inOther) const {
    return GetFloat64() / inOther.GetFloat64();
  }
  AvTime operator+(const SFrac64& inOther) const { return AvTime(SFrac64::operator+(inOther)); }
  AvTime operator-(const SFrac64& inOther) const { return AvTime(SFrac64::operator-(inOther)); }
  AvTime& operator+=(const SFrac64& inOther) {
    SFrac64::operator+=(inOther);
    return *this;
  }

  static AvTime Invalid() { return AvTime(); }
  // Only the denominator is looked at.
  bool IsInvalid() const { return mValue.denom == -1; }
  static AvTime Max() { return AvTime(SFrac64::Max()); }
  // 5e-7 seconds: half a 100-nanosecond unit, added where a position must not fall short.
  static Float64 GetTolerance() { return 5e-7; }
};

// 25000 / 1000: 25 frames per second, for containers that state no frame rate.
void GetDefaultFrameRate(SFrac64& outFrameRate);

static_assert(std::is_standard_layout<SFrac64>::value, "SFrac64 has the C record's layout");
static_assert(std::is_standard_layout<AvTime>::value, "AvTime has the C record's layout");
static_assert(sizeof(SFrac64) == sizeof(SFrac64Value) && sizeof(SFrac64) == 16, "SFrac64 is 16 bytes");
static_assert(sizeof(AvTime) == 16, "AvTime is 16 bytes");
static_assert(offsetof(SFrac64, mValue) == 0, "SFrac64.mValue at 0");

}  // namespace QOR
