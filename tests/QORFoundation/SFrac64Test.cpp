/*
 * Pins down the 64-bit fraction SFrac64 and its time type AvTime, mostly with tables of raw
 * numerators and denominators. Two families of operations are kept apart. The operators convert
 * between denominators with truncation, allow a small tolerance in == and <=, and log an assertion
 * when + or - meets mixed nonzero operands. CompareExact, ExactSum and ExactDifference work by
 * value, without tolerance or log entry, and the sums report through a flag whether the result is
 * exact. Invalid values and 64-bit overflow have defined results in both families.
 */
#include "SFrac64.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "LogCapture.h"

namespace QOR {
namespace {

constexpr SInt64 kMax = std::numeric_limits<SInt64>::max();
constexpr SInt64 kMin = std::numeric_limits<SInt64>::min();
constexpr SInt64 kTen7 = 10000000;
const char kMixedAssertion[] =
    "QORFoundation: ASSERT FAILED: mValue.denom == inOther.mValue.denom -> (SFrac64.cpp, ";

::testing::AssertionResult Is(const SFrac64& inValue, SInt64 inNum, SInt64 inDenom) {
  // Compares the raw fields, not with ==, whose tolerance would hide an error of 2 units. It also
  // tells 6/2 from 3/1, so the tests fix the denominator a result is expressed in, not just its
  // value.
  if (inValue.GetNum() == inNum && inValue.GetDenom() == inDenom) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << inValue.GetNum() << "/" << inValue.GetDenom()
                                       << ", expected " << inNum << "/" << inDenom;
}

TEST(SFrac64Layout, IsTheCRecordNumeratorFirst) {
  EXPECT_EQ(sizeof(SFrac64), 16u);
  EXPECT_EQ(sizeof(AvTime), 16u);
  // All sixteen bytes differ, so swapped fields or a changed byte order within them would show up
  // in the copied record.
  const SFrac64 value(0x0102030405060708, 0x1112131415161718);
  SFrac64Value record;
  std::memcpy(&record, &value, sizeof(record));
  EXPECT_EQ(record.num, 0x0102030405060708);
  EXPECT_EQ(record.denom, 0x1112131415161718);
  const AvTime time(record);
  EXPECT_TRUE(Is(time, 0x0102030405060708, 0x1112131415161718));
}

TEST(SFrac64Construction, DefaultIsInvalid) {
  EXPECT_TRUE(Is(SFrac64(), -1, -1));
  EXPECT_TRUE(AvTime().IsInvalid());
  EXPECT_TRUE(Is(AvTime::Invalid(), -1, -1));
  // Only the denominator marks a time invalid.
  EXPECT_TRUE(AvTime(5, -1).IsInvalid());
  EXPECT_FALSE(AvTime(-1, 1000).IsInvalid());
}

struct SecondsCase {
  Float64 seconds;
  SInt64 num;
  SInt64 denom;
};

TEST(SFrac64Construction, FromSeconds) {
  // Seconds become units of 1/10^7, truncated toward zero: -0.00000005 s is -0.5 units and gives
  // 0. Finite values out of range clamp symmetrically, to kMax or -kMax, never to kMin; NaN and
  // the infinities give the invalid value instead. Near 2^63 Float64 steps by 1024 units, which is
  // why 922337203685 s comes out 128 below the exact product 9223372036850000000.
  const SecondsCase cases[] = {
      {1.5, 15000000, kTen7},
      {0.043, 429999, kTen7},  // 0.043 * 1e7 is 429999.99999999994 in Float64: truncated
      {-0.00000005, 0, kTen7},
      {-2.25, -22500000, kTen7},
      {0.0, 0, kTen7},
      {1e300, kMax, kTen7},
      {-1e300, -kMax, kTen7},
      {922337203685.0, 9223372036849999872, kTen7},   // near the limit: the Float64 product
      {922337203685.4775, kMax, kTen7},               // rounds to 2^63: clamped
      {std::numeric_limits<Float64>::quiet_NaN(), -1, -1},
      {std::numeric_limits<Float64>::infinity(), -1, -1},
      {-std::numeric_limits<Float64>::infinity(), -1, -1},
  };
  for (const SecondsCase& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_TRUE(Is(SFrac64(c.seconds), c.num, c.denom));
    EXPECT_TRUE(Is(AvTime(c.seconds), c.num, c.denom));
  }
}

TEST(SFrac64Construction, AccessorsAssignInverseAndConstants) {
  SFrac64 value;
  value.SetNum(7);
  value.SetDenom(9);
  EXPECT_TRUE(Is(value, 7, 9));
  SFrac64 other(1, 2);
  EXPECT_EQ(&other.Assign(value), &other);
  EXPECT_TRUE(Is(other, 7, 9));
  // Inverse swaps the two fields and reduces nothing, which is why the frame rate 25000/1000 below
  // turns into 1000/25000 and not 1/25.
  EXPECT_TRUE(Is(value.Inverse(), 9, 7));

  EXPECT_TRUE(Is(SFrac64::Max(), kMax, kTen7));
  EXPECT_TRUE(Is(AvTime::Max(), kMax, kTen7));
  EXPECT_EQ(AvTime::GetTolerance(), 5e-7);

  // Starts from a value other than the default rate, so the check fails if the call leaves its
  // argument untouched.
  SFrac64 rate(1, 1);
  GetDefaultFrameRate(rate);
  EXPECT_TRUE(Is(rate, 25000, 1000));
  EXPECT_TRUE(Is(rate.Inverse(), 1000, 25000));
  EXPECT_DOUBLE_EQ(AvTime(rate.Inverse()).GetFloat64(), 0.04);
}

struct PairCase {
  // Both directions are listed because == may have to convert one operand to the other's
  // denominator; the answer must not depend on which side is converted.
  SFrac64 a;
  SFrac64 b;
  bool aEqualsB;
  bool bEqualsA;
};

TEST(SFrac64Equality, TableInBothOrders) {
  // The tolerance of 2 units applies from a denominator of 1000000 upward; below that only
  // identical numerators match. It never joins zero to a nonzero value of another denominator:
  // 0/1000 and 1/10^7 differ although they lie one unit apart.
  const PairCase cases[] = {
      {{15000000, kTen7}, {15000002, kTen7}, true, true},    // 2 units at a fine denominator
      {{15000000, kTen7}, {15000003, kTen7}, false, false},  // 3 units
      {{15000000, kTen7}, {14999998, kTen7}, true, true},
      {{1500, 1000}, {1502, 1000}, false, false},            // coarse: only identical values
      {{1500, 1000}, {1500, 1000}, true, true},
      {{15, 999999}, {17, 999999}, false, false},            // just below the fine threshold
      {{15, 1000000}, {17, 1000000}, true, true},
      {{3, 2}, {15000000, kTen7}, true, true},               // re-denominated exactly
      {{1500, 1000}, {15000002, kTen7}, true, true},         // truncated to 1500 / within 2
      {{1500, 1000}, {15010000, kTen7}, false, false},
      {{0, 1000}, {0, kTen7}, true, true},
      {{0, 1000}, {1, kTen7}, false, false},
      {{-1, 1000}, {1, kTen7}, false, false},                // signs differ
      {{-3, 2}, {-15000000, kTen7}, true, true},
      {{-1, -1}, {-1, -1}, true, true},                      // invalid equals invalid
      {{-1, -1}, {15000000, kTen7}, false, false},
      {{-1, -1}, {0, kTen7}, false, false},
      {{5, 0}, {5, 0}, true, true},                          // zero denominators: identical only
      {{5, 0}, {5, 1}, false, false},
      {{0, 0}, {0, 1000}, false, false},
      // Re-denominating 922,337,203,686 s to 1e7 does not fit in 64 bits; a wrapped numerator
      // must not make them look equal to anything nearby.
      {SFrac64::Max(), {922337203686, 1}, false, false},
      {{kMax, 1}, {kMax, 1}, true, true},
      {{kMin, kTen7}, {kMax, kTen7}, false, false},          // the difference does not wrap to 1
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.a.GetNum()) + "/" + std::to_string(c.a.GetDenom()) + " vs " +
                 std::to_string(c.b.GetNum()) + "/" + std::to_string(c.b.GetDenom()));
    EXPECT_EQ(c.a == c.b, c.aEqualsB);
    EXPECT_EQ(c.b == c.a, c.bEqualsA);
    EXPECT_EQ(c.a != c.b, !c.aEqualsB);
  }
}

struct OrderCase {
  SFrac64 a;
  SFrac64 b;
  // Both flags are false when neither operand orders before the other, as for equal values or two
  // invalid ones.
  bool less;
  bool greater;
};

TEST(SFrac64Ordering, Table) {
  // The right operand is converted to the left one's denominator, so the order of the operands
  // matters. With 1/3 on the left, 3333333/10^7 becomes 0/3 and 1/3 is greater. With 1/3 on the
  // right it becomes 3333333/10^7, and neither is less. Where the truncation matters, CompareExact
  // gives the order by value.
  const OrderCase cases[] = {
      {{5000, 1000}, {40000000, kTen7}, false, true},       // 5 s against 4 s
      {{40000000, kTen7}, {5000, 1000}, true, false},
      {{-1, 1000}, {1, kTen7}, true, false},                // signs differ
      {{0, 1000}, {1, kTen7}, true, false},
      {{1, 3}, {3333333, kTen7}, false, true},              // 1/3 is above 0.3333333
      {{3333333, kTen7}, {1, 3}, false, false},        // 1/3 truncates to 3333333/1e7
      {{-2, 1000}, {-10000, kTen7}, true, false},           // -0.002 < -0.001
      {{7, 10}, {7, 10}, false, false},
      {SFrac64::Max(), {922337203686, 1}, true, false},     // the right side does not fit at 1e7
      {{922337203686, 1}, SFrac64::Max(), false, true},
      // Invalid values (denominator -1 or 0) order below every valid value.
      {{-1, -1}, {-5, kTen7}, true, false},
      {{-5, kTen7}, {-1, -1}, false, true},
      {{-1, -1}, {0, kTen7}, true, false},
      {{3, 0}, {-5, 1000}, true, false},
      {{-1, -1}, {-1, -1}, false, false},
      {{-1, -1}, {4, 0}, false, false},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.a.GetNum()) + "/" + std::to_string(c.a.GetDenom()) + " vs " +
                 std::to_string(c.b.GetNum()) + "/" + std::to_string(c.b.GetDenom()));
    EXPECT_EQ(c.a < c.b, c.less);
    EXPECT_EQ(c.a > c.b, c.greater);
  }
}

TEST(SFrac64Ordering, LessOrEqualTakesTheTolerance) {
  const SFrac64 a(15000002, kTen7);
  const SFrac64 b(15000000, kTen7);
  EXPECT_FALSE(a < b);
  // <= is therefore not the plain negation of >: a lies 2 units above b and still passes, because
  // equality within the tolerance counts.
  EXPECT_TRUE(a <= b);  // equal within 2 units
  EXPECT_TRUE(b >= a);
  EXPECT_FALSE(SFrac64(1502, 1000) <= SFrac64(1500, 1000));
  EXPECT_TRUE(SFrac64(-1, -1) <= SFrac64(-1, -1));
}

struct ReDenomCase {
  SFrac64 value;
  SInt64 denom;
  bool exact;
  SInt64 num;
  SInt64 newDenom;
};

TEST(SFrac64ReDenom, Table) {
  // The new numerator is num * denom / old denominator, and the result tells whether nothing was
  // lost: 1/3 at 10^7 is 10000000 / 3 = 3333333 with remainder 1, so false. A zero denominator on
  // either side leaves the value as it was. On overflow the numerator still changes, to the
  // wrapped product: kMax * 10^7 becomes -10000000, so a caller must look at the result before
  // using the value.
  const ReDenomCase cases[] = {
      {{1, 3}, kTen7, false, 3333333, kTen7},
      {{-1, 3}, kTen7, false, -3333333, kTen7},   // truncated toward zero
      {{1, 4}, 1000, true, 250, 1000},
      {{3, 2}, kTen7, true, 15000000, kTen7},
      {{15000000, kTen7}, 2, true, 3, 2},
      {{7, 7}, 7, true, 7, 7},
      {{5, 1000}, 0, false, 5, 1000},             // refused: unchanged
      {{5, 0}, 1000, false, 5, 0},
      {{0, 0}, 0, false, 0, 0},
      // The exact result, 9,223,372,036,854,775,807 x 10^7, does not fit: never "exact".
      {{kMax, 1}, kTen7, false, static_cast<SInt64>(static_cast<UInt64>(kMax) * 10000000u), kTen7},
      {{kMin, 1}, 2, false, 0, 2},                // -2^64 wraps to 0 and is not exact
  };
  for (const ReDenomCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.value.GetNum()) + "/" + std::to_string(c.value.GetDenom()) +
                 " to " + std::to_string(c.denom));
    // ReDenom changes its object in place, so it works on a copy of the constant row.
    SFrac64 value(c.value);
    EXPECT_EQ(value.ReDenom(c.denom), c.exact);
    EXPECT_TRUE(Is(value, c.num, c.newDenom));
  }
}

struct GcdCase {
  SInt64 a;
  SInt64 b;
  SInt64 gcd;
};

// Runs under the test's CTest timeout: a GCD that did not terminate fails instead of hanging.
TEST(SFrac64Gcd, AbsoluteValuesAndZeros) {
  // Signs are dropped, and a zero operand gives the absolute value of the other. kMin is the hard
  // case, since its absolute value 2^63 has no SInt64. It must still act as 2^63 inside the
  // calculation: with 6 the answer is 2, and with 2^40 it is 2^40.
  const GcdCase cases[] = {
      {0, 0, 0},
      {0, 5, 5},
      {5, 0, 5},
      {0, -5, 5},
      {12, 18, 6},
      {-12, 18, 6},
      {12, -18, 6},
      {-12, -18, 6},
      {kTen7, 1000, 1000},
      {17, 5, 1},
      {1, kMax, 1},
      {kMax, kMax, kMax},
      {kMin, 6, 2},
      {kMin, kMax, 1},
      {kMin, 1LL << 40, 1LL << 40},
      {kMin, 0, kMin},  // 2^63 does not fit: its bit pattern
      {kMin, kMin, kMin},
  };
  for (const GcdCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
    EXPECT_EQ(GCD64(c.a, c.b), c.gcd);
    EXPECT_EQ(GCD64(c.b, c.a), c.gcd);
  }
}

TEST(SFrac64Arithmetic, ZeroShortCutsKeepTheOtherDenominator) {
  QOR::Test::LogCapture capture;
  // A zero operand contributes no denominator: the result stays at 1000 instead of going to the
  // common multiple 7000. That also makes this the one mix of denominators which + and - accept
  // without logging, as the empty capture at the end confirms.
  EXPECT_TRUE(Is(SFrac64(0, 7) + SFrac64(3, 1000), 3, 1000));
  EXPECT_TRUE(Is(SFrac64(3, 1000) + SFrac64(0, 7), 3, 1000));
  EXPECT_TRUE(Is(SFrac64(0, 7) - SFrac64(3, 1000), -3, 1000));
  EXPECT_TRUE(Is(SFrac64(3, 1000) - SFrac64(0, 7), 3, 1000));
  SFrac64 sum(0, 7);
  sum += SFrac64(3, 1000);
  EXPECT_TRUE(Is(sum, 3, 1000));
  sum += SFrac64(0, 9);
  EXPECT_TRUE(Is(sum, 3, 1000));
  EXPECT_TRUE(capture.Texts().empty());
}

TEST(SFrac64Arithmetic, SameDenominatorsAddNumeratorsAndWrap) {
  QOR::Test::LogCapture capture;
  EXPECT_TRUE(Is(SFrac64(3, 1000) + SFrac64(4, 1000), 7, 1000));
  EXPECT_TRUE(Is(SFrac64(3, 1000) - SFrac64(4, 1000), -1, 1000));
  SFrac64 position(40000000, kTen7);
  position += SFrac64(400000, kTen7);
  EXPECT_TRUE(Is(position, 40400000, kTen7));
  // No overflow check, but no undefined behaviour either.
  EXPECT_TRUE(Is(SFrac64(kMax, 1) + SFrac64(1, 1), kMin, 1));
  EXPECT_TRUE(Is(SFrac64(kMin, 1) - SFrac64(1, 1), kMax, 1));
  // Subtracting from zero negates the right side, and the negative of kMin wraps back to kMin.
  EXPECT_TRUE(Is(SFrac64(0, 1) - SFrac64(kMin, 1), kMin, 1));
  EXPECT_TRUE(capture.Texts().empty());
}

struct MixedCase {
  SFrac64 a;
  SFrac64 b;
  char op;  // '+', '-', or '=' for +=
  SInt64 num;
  SInt64 denom;
};

TEST(SFrac64Arithmetic, MixedDenominatorsGiveTheTrueSumAndLogTheAssertion) {
  // If the right operand fits the left denominator exactly, that denominator stays: 15000000/10^7
  // is 3/2, so 3/2 plus it is 6/2, unreduced. Otherwise both move to the least common multiple:
  // 1/2 + 1/3 = 3/6 + 2/6 = 5/6. The result is correct either way; the log entry only tells the
  // caller that the denominators were mixed.
  const MixedCase cases[] = {
      {{1, 2}, {1, 3}, '+', 5, 6},                      // inexact: least common multiple
      {{1, 2}, {1, 3}, '-', 1, 6},
      {{1, 2}, {1, 3}, '=', 5, 6},
      {{1, 1000}, {1, kTen7}, '+', 10001, kTen7},
      {{3, 2}, {15000000, kTen7}, '+', 6, 2},           // exact: the left denominator stays
      {{15000000, kTen7}, {1, 25}, '-', 14600000, kTen7},
      {{40000000, kTen7}, {1000, 25000}, '=', 40400000, kTen7},
      {{-1, -1}, {1, 3}, '+', -1, -1},                  // an invalid operand: invalid result
      {{1, 3}, {2, 0}, '=', -1, -1},
  };
  for (const MixedCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.a.GetNum()) + "/" + std::to_string(c.a.GetDenom()) + " " +
                 c.op + " " + std::to_string(c.b.GetNum()) + "/" + std::to_string(c.b.GetDenom()));
    // A fresh capture for each row, so that the count of one entry below belongs to this row
    // alone.
    QOR::Test::LogCapture capture;
    SFrac64 result;
    if (c.op == '+') {
      result = c.a + c.b;
    } else if (c.op == '-') {
      result = c.a - c.b;
    } else {
      result = c.a;
      result += c.b;
    }
    EXPECT_TRUE(Is(result, c.num, c.denom));
    // Fatal on a mismatch, because the next checks read entry 0.
    ASSERT_EQ(capture.Entries().size(), 1u);
    EXPECT_EQ(capture.Entries()[0].text.rfind(kMixedAssertion, 0), 0u) << capture.Entries()[0].text;
    EXPECT_EQ(capture.Entries()[0].severity, kLogSeverityError);
  }
}

TEST(SFrac64Arithmetic, MixedDenominatorsWithoutACommonMultipleFallBackToTheLeft) {
  QOR::Test::LogCapture capture;
  // The least common multiple of these two primes' products does not fit in 64 bits.
  const SFrac64 a(1, 4294967291);
  const SFrac64 b(1, 4294967279);
  const SFrac64 sum = a + b;
  EXPECT_TRUE(Is(sum, 2, 4294967291));  // b truncated to 1/4294967291
  EXPECT_EQ(capture.Count("ASSERT FAILED: mValue.denom == inOther.mValue.denom"), 1u);
}

// The exact operations: no tolerance, no assertion, any denominators.
TEST(SFrac64Exact, CompareOrdersByValue) {
  struct Case {
    SFrac64 a;
    SFrac64 b;
    int expected;
  };
  // The order follows the cross products: 35/150 against 5/25 compares 35 * 25 = 875 with 5 * 150
  // = 750. At a denominator of 25 the first would truncate to 5 and seem equal. For kMax/1 against
  // kMax/2 the product kMax * 2 already exceeds 64 bits.
  const Case cases[] = {
      {{15000000, kTen7}, {15000002, kTen7}, -1},   // no tolerance, unlike ==
      {{35, 150}, {5, 25}, 1},                      // 7/30 > 1/5, which truncation would miss
      {{333666, kTen7}, {1001, 30000}, -1},         // 10^-7 s durations fall short of the grid
      {{2002, 60000}, {1001, 30000}, 0},
      {{0, 7}, {0, kTen7}, 0},
      {{-1, 1000}, {1, kTen7}, -1},
      {{kMax, 1}, {kMax, 2}, 1},                    // 128-bit products
      {{-1, -1}, {0, 1}, -1},                       // the invalid value orders below
      {{-1, -1}, {-1, -1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a.GetNum()) + "/" + std::to_string(c.a.GetDenom()) + " vs " +
                 std::to_string(c.b.GetNum()) + "/" + std::to_string(c.b.GetDenom()));
    EXPECT_EQ(SFrac64::CompareExact(c.a, c.b), c.expected);
    // Swapping the operands must flip the sign exactly, a symmetry that < and > with their
    // truncation do not offer.
    EXPECT_EQ(SFrac64::CompareExact(c.b, c.a), -c.expected);
  }
}

TEST(SFrac64Exact, SumAndDifferenceKeepTheLeftDenominatorWhenTheyCan) {
  QOR::Test::LogCapture capture;
  bool exact = false;
  // 1001/30000 is 333666.67 units of 10^-7 s, so the left denominator cannot hold it. As the left
  // side is zero, the sum takes the right fraction unchanged rather than the common multiple
  // 30000000.
  EXPECT_TRUE(Is(SFrac64::ExactSum(SFrac64(0, kTen7), SFrac64(1001, 30000), &exact), 1001, 30000));
  EXPECT_TRUE(exact);
  EXPECT_TRUE(Is(SFrac64::ExactSum(SFrac64(6, 30), SFrac64(1, 30)), 7, 30));
  EXPECT_TRUE(Is(SFrac64::ExactSum(SFrac64(1, 5), SFrac64(1, 30)), 7, 30));  // the LCM
  EXPECT_TRUE(Is(SFrac64::ExactSum(SFrac64(3, 2), SFrac64(15000000, kTen7)), 6, 2));
  EXPECT_TRUE(Is(SFrac64::ExactDifference(SFrac64(7, 30), SFrac64(1, 30)), 6, 30));
  // Here 1/25 is exactly 400000 units, so even a zero on the left keeps its denominator. The -
  // operator differs: 0/7 - 3/1000 gives -3/1000.
  EXPECT_TRUE(Is(SFrac64::ExactDifference(SFrac64(0, kTen7), SFrac64(1, 25)), -400000, kTen7));
  EXPECT_TRUE(Is(SFrac64::ExactDifference(SFrac64(2002, 30000), SFrac64(0, 1)), 2002, 30000));
  // Sums that no denominator holds in 64 bits say so.
  EXPECT_TRUE(Is(SFrac64::ExactSum(SFrac64(1, 4294967291), SFrac64(1, 4294967279), &exact), 2,
                 4294967291));
  EXPECT_FALSE(exact);
  // Only the flag is checked: kMax + 1 has no correct numerator in 64 bits, so the returned value
  // must not be relied on.
  SFrac64::ExactSum(SFrac64(kMax, 1), SFrac64(1, 1), &exact);
  EXPECT_FALSE(exact);
  EXPECT_TRUE(Is(SFrac64::ExactSum(SFrac64(), SFrac64(1, 2), &exact), -1, -1));
  EXPECT_FALSE(exact);
  EXPECT_TRUE(Is(SFrac64::ExactDifference(SFrac64(1, 2), SFrac64(1, 0)), -1, -1));
  EXPECT_TRUE(capture.Entries().empty()) << "no assertion: mixed denominators are expected here";
}

TEST(SFrac64Exact, UnitsWithAnExplicitRounding) {
  using R = SFrac64::Rounding;
  // 1001/30000 s is 333666.67 units, between the two possible answers. For the negative value
  // kFloor moves away from zero to -333667, while kCeiling and kTowardZero agree on -333666.
  EXPECT_EQ(SFrac64(1001, 30000).ToSecondsUnits(R::kFloor), 333666);
  EXPECT_EQ(SFrac64(1001, 30000).ToSecondsUnits(R::kTowardZero), 333666);
  EXPECT_EQ(SFrac64(1001, 30000).ToSecondsUnits(R::kCeiling), 333667);
  EXPECT_EQ(SFrac64(-1001, 30000).ToSecondsUnits(R::kFloor), -333667);
  EXPECT_EQ(SFrac64(-1001, 30000).ToSecondsUnits(R::kTowardZero), -333666);
  EXPECT_EQ(SFrac64(-1001, 30000).ToSecondsUnits(R::kCeiling), -333666);
  EXPECT_EQ(SFrac64(2, 4).ToUnits(44100, R::kFloor), 22050);
  // Unlike ReDenom, which wraps, the conversion to units clamps at both ends of the range.
  EXPECT_EQ(SFrac64(kMax, 1).ToSecondsUnits(R::kFloor), kMax);  // clamped
  EXPECT_EQ(SFrac64(kMin, 1).ToSecondsUnits(R::kFloor), kMin);
  // An invalid value gives kMin under either rounding tried here, the same number as a clamped
  // negative one. A caller that must tell them apart has to test the value before converting.
  EXPECT_EQ(SFrac64().ToSecondsUnits(R::kFloor), kMin);  // invalid
  EXPECT_EQ(SFrac64(1, 0).ToSecondsUnits(R::kCeiling), kMin);
}

TEST(AvTimeOperations, ScaleRatioAndSeconds) {
  QOR::Test::LogCapture capture;
  const AvTime frame(1000, 25000);
  // Scaling multiplies the numerator only, so the frame grid of 25000 is kept and repeated steps
  // add no rounding.
  EXPECT_TRUE(Is(frame * 3, 3000, 25000));
  EXPECT_TRUE(Is(frame * -2, -2000, 25000));
  // kMax * 2 is 2^64 - 2, which wraps to -2.
  EXPECT_TRUE(Is(AvTime(kMax, 1) * 2, -2, 1));  // wraps, without undefined behaviour
  EXPECT_DOUBLE_EQ(AvTime(1.5).GetFloat64(), 1.5);
  // The ratio of two times is a plain Float64, and the denominators may differ: 1.5 s / 0.5 s = 3.
  EXPECT_DOUBLE_EQ(AvTime(3, 2) / AvTime(500, 1000), 3.0);
  // Time arithmetic stays a time.
  AvTime position(0.0);
  // The position starts as 0/10^7 and takes over the denominator 25000 with the first step. The
  // next addition then has equal denominators, so a walk along the frames from zero logs nothing.
  position += AvTime(1000, 25000);
  const AvTime next = position + AvTime(1000, 25000);
  EXPECT_TRUE(Is(next, 2000, 25000));
  EXPECT_DOUBLE_EQ((next - position).GetFloat64(), 0.04);
  EXPECT_TRUE(capture.Texts().empty());
}

}  // namespace
}  // namespace QOR
