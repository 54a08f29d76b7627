/*
 * Computes with signed 64-bit fractions: comparison, addition, subtraction, and conversion to
 * another denominator or to whole units. Different denominators meet either through
 * ReDenomNumerator, which truncates, or through 128-bit cross products, which do not. The
 * comparison operators and ReDenom use the first; CompareExact uses the second, and MixedSum falls
 * back to truncation only when no exact result fits. The arithmetic operators and ExactCombine
 * settle zero operands and equal denominators themselves and pass the rest to MixedSum. Values
 * hold no shared state, so calls need no particular order.
 */
#include "SFrac64.h"

#include <cmath>
#include <limits>
#include <utility>

#include "LogMessage.h"

namespace QOR {
namespace {

using Int128 = __int128;

constexpr SInt64 kMaxSInt64 = std::numeric_limits<SInt64>::max();
constexpr const char kComponent[] = "QORFoundation";
// Only the text of the log message; the operators make the test themselves before they log it.
constexpr const char kSameDenominatorCheck[] = "mValue.denom == inOther.mValue.denom";

UInt64 Magnitude(SInt64 inValue) {
  // Negating after the cast gives -2^63 its magnitude 2^63, which signed negation could not hold.
  return inValue < 0 ? UInt64{0} - static_cast<UInt64>(inValue) : static_cast<UInt64>(inValue);
}

// Stein's method on magnitudes: every pass strips at least one bit, so it always ends.
UInt64 GcdMagnitude(UInt64 inA, UInt64 inB) {
  // The zero cases must leave first, because __builtin_ctzll is undefined for 0.
  if (inA == 0) return inB;
  if (inB == 0) return inA;
  // The power of two common to both is set aside here and put back on return. For 12 and 8 the
  // shift is 2, the odd parts 3 and 1 reduce to 1, and 1 << 2 gives 4.
  const int shift = __builtin_ctzll(inA | inB);
  inA >>= __builtin_ctzll(inA);
  do {
    inB >>= __builtin_ctzll(inB);
    if (inA > inB) std::swap(inA, inB);
    // Both are odd here, so the difference is even, and the swap keeps it from going below zero.
    inB -= inA;
  } while (inB != 0);
  return inA << shift;
}

// Wrapping arithmetic: the modular result, never signed overflow.
SInt64 WrapAdd(SInt64 inA, SInt64 inB) {
  return static_cast<SInt64>(static_cast<UInt64>(inA) + static_cast<UInt64>(inB));
}
SInt64 WrapSub(SInt64 inA, SInt64 inB) {
  return static_cast<SInt64>(static_cast<UInt64>(inA) - static_cast<UInt64>(inB));
}
SInt64 WrapNeg(SInt64 inA) { return static_cast<SInt64>(UInt64{0} - static_cast<UInt64>(inA)); }

bool FitsSInt64(Int128 inValue) {
  return inValue >= static_cast<Int128>(std::numeric_limits<SInt64>::min()) &&
         inValue <= static_cast<Int128>(kMaxSInt64);
}

// A denominator of -1 (the invalid value) or 0 takes no part in re-denominated comparisons.
bool IsComparable(SInt64 inDenom) { return inDenom != -1 && inDenom != 0; }

// inNum / inDenom re-denominated to inNewDenom as ((D / g) * n) / (d / g), truncated toward zero.
// Both denominators are non-zero. |D / g| and |n| are at most 2^63, so the product fits in 128 bits.
Int128 ReDenomNumerator(SInt64 inNum, SInt64 inDenom, SInt64 inNewDenom, bool* outExact) {
  const UInt64 gcd = GcdMagnitude(Magnitude(inDenom), Magnitude(inNewDenom));
  // The gcd exceeds the signed range only when both denominators are -2^63; that case takes the
  // 128-bit path.
  if (gcd <= static_cast<UInt64>(kMaxSInt64)) {
    // The common case stays in 64 bits: the product fits and the division cannot overflow.
    const SInt64 g64 = static_cast<SInt64>(gcd);
    const SInt64 newPart64 = inNewDenom / g64;
    const SInt64 oldPart64 = inDenom / g64;
    SInt64 product64 = 0;
    // An old part of -1 is kept out because dividing -2^63 by -1 overflows in 64 bits. Taking 1/4
    // to tenths gives gcd 2, parts 5 and 2, product 5 and result 2, with remainder 1, so it is not
    // exact.
    if (oldPart64 != -1 && !__builtin_mul_overflow(newPart64, inNum, &product64)) {
      if (outExact != nullptr) *outExact = product64 % oldPart64 == 0;
      return product64 / oldPart64;
    }
  }
  const Int128 g = static_cast<Int128>(gcd);
  const Int128 newPart = static_cast<Int128>(inNewDenom) / g;
  const Int128 oldPart = static_cast<Int128>(inDenom) / g;
  const Int128 product = newPart * static_cast<Int128>(inNum);
  if (outExact != nullptr) *outExact = product % oldPart == 0;
  return product / oldPart;
}

}  // namespace

SInt64 GCD64(SInt64 inA, SInt64 inB) {
  return static_cast<SInt64>(GcdMagnitude(Magnitude(inA), Magnitude(inB)));
}

SFrac64::SFrac64(Float64 inSeconds) : mValue{-1, -1} {
  if (!std::isfinite(inSeconds)) return;
  const Float64 scaled = inSeconds * static_cast<Float64>(kSecondsDenominator);
  // 2^63 is the first Float64 above every SInt64; beyond it the value is clamped to +-Max.
  constexpr Float64 kLimit = 9223372036854775808.0;
  if (scaled >= kLimit) {
    mValue.num = kMaxSInt64;
  } else if (scaled <= -kLimit) {
    // The lower clamp is -Max rather than the smallest SInt64, so a clamped value can be negated
    // without wrapping.
    mValue.num = -kMaxSInt64;
  } else {
    // The limits above must be tested first: converting a Float64 outside the SInt64 range is
    // undefined.
    mValue.num = static_cast<SInt64>(scaled);
  }
  mValue.denom = kSecondsDenominator;
}

SFrac64 SFrac64::Max() { return SFrac64(kMaxSInt64, kSecondsDenominator); }

bool SFrac64::ReDenom(SInt64 inDenom) {
  if (inDenom == 0 || mValue.denom == 0) return false;
  bool exact = false;
  const Int128 numerator = ReDenomNumerator(mValue.num, mValue.denom, inDenom, &exact);
  const bool fits = FitsSInt64(numerator);
  // Going through UInt64 keeps the low 64 bits of a numerator that does not fit.
  mValue.num = static_cast<SInt64>(static_cast<UInt64>(numerator));
  mValue.denom = inDenom;
  return exact && fits;
}

bool SFrac64::operator==(const SFrac64& inOther) const {
  Int128 diff;
  if (mValue.denom == inOther.mValue.denom) {
    diff = static_cast<Int128>(mValue.num) - inOther.mValue.num;
  } else {
    if (!IsComparable(mValue.denom) || !IsComparable(inOther.mValue.denom)) return false;
    // Across different denominators zero equals only zero, without slack: 1/10000000 differs from
    // 0/1000000 but equals 0/10000000.
    if (mValue.num == 0) return inOther.mValue.num == 0;
    if (inOther.mValue.num == 0) return false;
    if (Sign(mValue.num) != Sign(inOther.mValue.num)) return false;
    // The truncated conversion is used as it is: the slack below absorbs what it loses.
    diff = static_cast<Int128>(mValue.num) -
           ReDenomNumerator(inOther.mValue.num, inOther.mValue.denom, mValue.denom, nullptr);
  }
  if (diff == 0) return true;
  // The slack counts units of the left denominator. Over 10000000, 100 equals 102 but not 103;
  // over 25, 1 and 2 differ.
  return diff >= -kEqualityUnits && diff <= kEqualityUnits &&
         mValue.denom >= kToleranceDenominator;
}

bool SFrac64::operator<(const SFrac64& inOther) const {
  const bool valid = IsComparable(mValue.denom);
  const bool otherValid = IsComparable(inOther.mValue.denom);
  // Two invalid values are neither below nor above each other.
  if (!valid || !otherValid) return !valid && otherValid;
  if (mValue.denom == inOther.mValue.denom || mValue.num == 0 || inOther.mValue.num == 0 ||
      Sign(mValue.num) != Sign(inOther.mValue.num)) {
    return mValue.num < inOther.mValue.num;
  }
  // No slack applies here, so 100/10000000 is both less than and equal to 101/10000000. The right
  // side is truncated first: 333333/1000000 is not less than 1/3, though CompareExact orders it
  // below.
  return static_cast<Int128>(mValue.num) <
         ReDenomNumerator(inOther.mValue.num, inOther.mValue.denom, mValue.denom, nullptr);
}

bool SFrac64::operator>(const SFrac64& inOther) const {
  const bool valid = IsComparable(mValue.denom);
  const bool otherValid = IsComparable(inOther.mValue.denom);
  if (!valid || !otherValid) return valid && !otherValid;
  if (mValue.denom == inOther.mValue.denom || mValue.num == 0 || inOther.mValue.num == 0 ||
      Sign(mValue.num) != Sign(inOther.mValue.num)) {
    return mValue.num > inOther.mValue.num;
  }
  return static_cast<Int128>(mValue.num) >
         ReDenomNumerator(inOther.mValue.num, inOther.mValue.denom, mValue.denom, nullptr);
}

SFrac64 SFrac64::MixedSum(const SFrac64& inA, const SFrac64& inB, bool inNegate,
                          bool* outExact) {
  bool exact = false;
  // Stays the invalid value when either operand cannot be compared.
  SFrac64 result;
  if (IsComparable(inA.mValue.denom) && IsComparable(inB.mValue.denom)) {
    const Int128 aNum = inA.mValue.num;
    const Int128 aDen = inA.mValue.denom;
    // Widened before negation, so that -2^63 has a positive counterpart.
    const Int128 bNum = inNegate ? -static_cast<Int128>(inB.mValue.num) : inB.mValue.num;
    const Int128 bDen = inB.mValue.denom;
    // Over the left denominator when the right value converts to it exactly.
    const Int128 scaled = bNum * aDen;
    // 1/4 + 1/2 stays over 4, since 1 * 4 divides by 2: 1 + 2 gives 3/4.
    if (scaled % bDen == 0 && FitsSInt64(aNum + scaled / bDen)) {
      exact = true;
      result = SFrac64(static_cast<SInt64>(aNum + scaled / bDen), inA.mValue.denom);
    } else {
      // Over the least common multiple when it and the sum fit.
      const Int128 g = static_cast<Int128>(GcdMagnitude(Magnitude(inA.mValue.denom),
                                                        Magnitude(inB.mValue.denom)));
      // 1/2 + 1/4 comes here because 1 * 2 does not divide by 4: g is 2, common is 4 and the sum 2
      // + 1 gives 3/4. Dividing before multiplying keeps the product within 128 bits.
      const Int128 common = aDen / g * bDen;
      // Once common fits in 64 bits, so do both scaling factors, and each product below fits in
      // 128 bits.
      if (FitsSInt64(common)) {
        const Int128 sum = aNum * (common / aDen) + bNum * (common / bDen);
        if (FitsSInt64(sum)) {
          exact = true;
          result = SFrac64(static_cast<SInt64>(sum), static_cast<SInt64>(common));
        }
      }
    }
    if (!exact) {
      // No common denominator holds it: the right operand truncated to the left denominator.
      SFrac64 right(inB);
      right.ReDenom(inA.mValue.denom);
      result = SFrac64(inNegate ? WrapSub(inA.mValue.num, right.mValue.num)
                                : WrapAdd(inA.mValue.num, right.mValue.num),
                       inA.mValue.denom);
    }
  }
  if (outExact != nullptr) *outExact = exact;
  return result;
}

int SFrac64::CompareExact(const SFrac64& inA, const SFrac64& inB) {
  const bool valid = inA.mValue.denom > 0;
  const bool otherValid = inB.mValue.denom > 0;
  Int128 left = inA.mValue.num;
  Int128 right = inB.mValue.num;
  if (valid && otherValid) {
    // Cross-multiplying keeps the order only because both denominators are positive. For 1/3
    // against 333333/1000000 it compares 1000000 with 999999 and answers 1.
    left *= inB.mValue.denom;
    right *= inA.mValue.denom;
  } else if (valid != otherValid) {
    return valid ? 1 : -1;
  }
  return left < right ? -1 : (left > right ? 1 : 0);
}

SFrac64 SFrac64::ExactCombine(const SFrac64& inA, const SFrac64& inB, bool inNegate,
                              bool* outExact) {
  if (outExact != nullptr) *outExact = false;
  if (inA.mValue.denom <= 0 || inB.mValue.denom <= 0) return SFrac64();
  // True holds for the short cuts and the fitting sum below; MixedSum overwrites it with its own
  // answer.
  if (outExact != nullptr) *outExact = true;
  if (inB.mValue.num == 0) return inA;
  // Not for a difference, where the right operand would have to be negated: 0/2 - 1/4 goes on to
  // MixedSum and gives -1/4.
  if (!inNegate && inA.mValue.num == 0) return inB;
  if (inA.mValue.denom == inB.mValue.denom) {
    const Int128 result = inNegate ? static_cast<Int128>(inA.mValue.num) - inB.mValue.num
                                   : static_cast<Int128>(inA.mValue.num) + inB.mValue.num;
    // An overflowing sum falls through to MixedSum, where neither exact form fits either, so the
    // wrapped value comes back marked inexact.
    if (FitsSInt64(result)) return SFrac64(static_cast<SInt64>(result), inA.mValue.denom);
  }
  return MixedSum(inA, inB, inNegate, outExact);
}

SInt64 SFrac64::ToUnits(SInt64 inUnitsPerSecond, Rounding inRounding) const {
  if (mValue.denom <= 0 || inUnitsPerSecond <= 0) return std::numeric_limits<SInt64>::min();
  const Int128 product = static_cast<Int128>(mValue.num) * inUnitsPerSecond;
  Int128 quotient = product / mValue.denom;
  // Division truncates toward zero, so only a negative floor or a positive ceiling needs a step.
  // For -1/3 in tenths, -10 / 3 gives -3, and floor makes it -4; for 1/3, ceiling makes 3 into 4.
  if (product % mValue.denom != 0) {
    if (inRounding == Rounding::kFloor && product < 0) --quotient;
    if (inRounding == Rounding::kCeiling && product > 0) ++quotient;
  }
  if (quotient > static_cast<Int128>(kMaxSInt64)) return kMaxSInt64;
  if (quotient < static_cast<Int128>(std::numeric_limits<SInt64>::min())) {
    return std::numeric_limits<SInt64>::min();
  }
  return static_cast<SInt64>(quotient);
}

SFrac64 SFrac64::operator+(const SFrac64& inOther) const {
  // Tested before the denominators, so adding to a zero total logs nothing, whatever its
  // denominator.
  if (mValue.num == 0) return inOther;
  if (inOther.mValue.num == 0) return *this;
  if (mValue.denom == inOther.mValue.denom) {
    return SFrac64(WrapAdd(mValue.num, inOther.mValue.num), mValue.denom);
  }
  QOR_ASSERT_FAILED(kComponent, kSameDenominatorCheck);
  return MixedSum(*this, inOther, false, nullptr);
}

SFrac64 SFrac64::operator-(const SFrac64& inOther) const {
  // Zero minus a value keeps the right denominator; a numerator of -2^63 wraps to itself.
  if (mValue.num == 0) return SFrac64(WrapNeg(inOther.mValue.num), inOther.mValue.denom);
  if (inOther.mValue.num == 0) return *this;
  if (mValue.denom == inOther.mValue.denom) {
    return SFrac64(WrapSub(mValue.num, inOther.mValue.num), mValue.denom);
  }
  QOR_ASSERT_FAILED(kComponent, kSameDenominatorCheck);
  return MixedSum(*this, inOther, true, nullptr);
}

SFrac64& SFrac64::operator+=(const SFrac64& inOther) {
  if (mValue.num == 0) return Assign(inOther);
  if (inOther.mValue.num == 0) return *this;
  if (mValue.denom == inOther.mValue.denom) {
    mValue.num = WrapAdd(mValue.num, inOther.mValue.num);
    return *this;
  }
  QOR_ASSERT_FAILED(kComponent, kSameDenominatorCheck);
  // MixedSum returns a separate value, so both operands are read in full before this one is
  // overwritten.
  return Assign(MixedSum(*this, inOther, false, nullptr));
}

AvTime AvTime::operator*(SInt32 inFactor) const {
  // The factor is sign-extended before it becomes unsigned, so a negative one multiplies correctly
  // modulo 2^64: 3/25 times -2 gives -6/25.
  const UInt64 product = static_cast<UInt64>(mValue.num) *
                         static_cast<UInt64>(static_cast<SInt64>(inFactor));
  return AvTime(static_cast<SInt64>(product), mValue.denom);
}

void GetDefaultFrameRate(SFrac64& outFrameRate) { outFrameRate = SFrac64(25000, 1000); }

}  // namespace QOR
