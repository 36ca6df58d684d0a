// The rounding rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "NumericRules.h"

using namespace TarnUtils;

namespace {

// The rules written out plainly, through the library's truncl, to hold the inline versions
// against: Trunc toward zero with saturation, and RoundHalfUp on the first decimal digit.
std::int64_t PlainTrunc(Extended x) {
  if (std::isnan(x) || x >= 0x1p63L) return std::numeric_limits<std::int64_t>::max();
  if (x <= -0x1p63L) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(truncl(x));
}

// The low 32 bits, counted without overflow.
std::int32_t PlainRoundHalfUp(Extended x) {
  const auto whole = static_cast<std::uint32_t>(PlainTrunc(x));
  const std::int64_t firstDigit = PlainTrunc((x - truncl(x)) * 10);
  return static_cast<std::int32_t>(firstDigit >= 5 ? whole + 1 : whole);
}

// The same rule through the library's own Trunc and Frac, as the rule reads.
std::int32_t RoundHalfUpAnyRange(Extended x) {
  const auto whole = static_cast<std::uint32_t>(Trunc(x));
  const std::int64_t firstDigit = Trunc(Frac(x) * 10);
  return static_cast<std::int32_t>(firstDigit >= 5 ? whole + 1 : whole);
}

std::uint8_t PlainChannelByte(Extended x) {
  return static_cast<std::uint8_t>(PlainRoundHalfUp(x));
}

// Values around every integer and half of a range, an ulp or a few to either side, plus
// random ones.
std::vector<Extended> Probes(Extended low, Extended high) {
  std::vector<Extended> values;
  for (Extended v = low; v <= high; v += 0.5L) {
    Extended below = v, above = v;
    for (int i = 0; i < 3; ++i) {
      below = nextafterl(below, -HUGE_VALL);
      above = nextafterl(above, HUGE_VALL);
      values.insert(values.end(), {below, above});
    }
    values.push_back(v);
  }
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 20000; ++i) values.push_back(low + (high - low) * Extended(unit(random)));
  return values;
}

}  // namespace

// Trunc and Frac: toward zero, saturated outside the 64-bit range.

TEST(TruncAndFrac, SignsAndSaturation) {
  EXPECT_EQ(Trunc(-2.75L), -2);
  EXPECT_EQ(Frac(-2.75L), -0.75L);
  EXPECT_EQ(Trunc(3.0L), 3);
  EXPECT_EQ(Frac(3.0L), 0.0L);
  EXPECT_EQ(Trunc(1e30L), INT64_MAX);
  EXPECT_EQ(Trunc(-1e30L), INT64_MIN);
}

TEST(Trunc, TowardZeroEverywhereAndSaturatedOutsideTheRange) {
  for (const Extended v : Probes(-40, 300)) {
    ASSERT_EQ(Trunc(v), PlainTrunc(v)) << double(v);
    if (v > 0) {
      ASSERT_EQ(Trunc(v), std::int64_t(floorl(v))) << double(v);  // the kernel's cells
    }
  }
  // Random 64-bit magnitudes with full significands, both signs.
  std::mt19937_64 random(11);
  for (int i = 0; i < 100000; ++i) {
    const Extended v = ldexpl(Extended(random()), -int(random() % 70));
    ASSERT_EQ(Trunc(v), PlainTrunc(v)) << double(v);
    ASSERT_EQ(Trunc(-v), PlainTrunc(-v)) << double(v);
  }
  const Extended edges[] = {0x1p52L,
                            -0x1p52L,
                            nextafterl(0x1p52L, 0),
                            nextafterl(0x1p63L, 0),
                            -0x1p63L,
                            nextafterl(-0x1p63L, 0),
                            0x1p63L,
                            nextafterl(-0x1p63L, -HUGE_VALL),
                            1e30L,
                            -1e30L,
                            2147483000.5L,
                            -2147483000.5L,
                            -0.0L,
                            std::numeric_limits<Extended>::quiet_NaN(),
                            std::numeric_limits<Extended>::infinity(),
                            -std::numeric_limits<Extended>::infinity()};
  for (const Extended v : edges) EXPECT_EQ(Trunc(v), PlainTrunc(v)) << double(v);
  EXPECT_EQ(Trunc(0x1p62L + 0.5L), std::int64_t(1) << 62);
  EXPECT_EQ(Trunc(-0x1p63L), INT64_MIN);
  EXPECT_EQ(Trunc(0x1p63L), INT64_MAX);
  EXPECT_EQ(Trunc(std::numeric_limits<Extended>::quiet_NaN()), INT64_MAX);
  EXPECT_EQ(Trunc(2147483000.5L), 2147483000);
  EXPECT_EQ(Trunc(-2147483000.5L), -2147483000);
}

// RoundOutward: away from zero unless within the tolerance of a whole number.

TEST(RoundOutward, TableOfCases) {
  const struct {
    Extended x;
    std::int32_t expected;
  } cases[] = {{0, 0},
               {2.0L, 2},
               {2.0000000005L, 2},
               {2.000000002L, 3},
               {2.3L, 3},
               {2.999999999L, 3},
               {-0.5L, -1},
               {-2.3L, -3},
               {-2.0000000005L, -2},
               {-2.000000002L, -3},
               {1e-9L, 0},
               {-1e-9L, 0}};
  for (const auto& c : cases) EXPECT_EQ(RoundOutward(c.x), c.expected) << "x = " << double(c.x);
}

// RoundHalfUp: the whole part, plus one when the first decimal digit is 5 or more.

TEST(RoundHalfUp, TableOfCases) {
  const struct {
    Extended x;
    std::int32_t expected;
  } cases[] = {{0.05L, 0},     {0.49L, 0},    {0.5L, 1},  {2.96L, 3},  {127.49999L, 127},
               {254.45L, 254}, {254.5L, 255}, {-0.5L, 0}, {-2.7L, -2}, {255.0L, 255}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfUp(c.x), c.expected) << "x = " << double(c.x);
}

TEST(RoundHalfUp, DecidesOnTheFirstDecimalOnly) {
  // 0.4999... has first digit 4: down, although it is within 1e-12 of a half.
  EXPECT_EQ(RoundHalfUp(0.4999999999999L), 0);
  EXPECT_EQ(ChannelByte(255.6L), 0) << "the low byte of 256 is written";
}

TEST(RoundHalfUp, FollowsTheRuleOverTheWholeRange) {
  // Random magnitudes up to and past 2^64 with full significands, both signs, and the
  // values where the inline form changes over to the general one.
  std::mt19937_64 random(5);
  for (int i = 0; i < 100000; ++i) {
    const Extended v = ldexpl(Extended(random()), -int(random() % 72));
    ASSERT_EQ(RoundHalfUp(v), PlainRoundHalfUp(v)) << double(v);
    ASSERT_EQ(RoundHalfUp(-v), PlainRoundHalfUp(-v)) << double(v);
    ASSERT_EQ(RoundHalfUp(v), RoundHalfUpAnyRange(v)) << double(v);
  }
  const Extended inf = std::numeric_limits<Extended>::infinity();
  for (const Extended v : {0x1p63L, -0x1p63L, nextafterl(0x1p63L, 0), nextafterl(-0x1p63L, 0),
                           0x1p64L, -0x1p64L, 1e30L, -1e30L, 0x1p31L - 0.5L, 0x1p32L - 0.5L,
                           -0x1p31L - 0.5L, inf, -inf, std::numeric_limits<Extended>::quiet_NaN()})
    EXPECT_EQ(RoundHalfUp(v), PlainRoundHalfUp(v)) << double(v);
}

// ChannelByte: the low byte of RoundHalfUp, the form every operation writes pixels with.

TEST(ChannelByte, FollowsTheFirstDecimalRuleAroundEveryHalfAndWhole) {
  // The values where a quick rounding could part from the rule: each level and each half,
  // and the extended neighbours on either side of them, up to 40 steps away.
  for (int n = 0; n < 256; ++n) {
    for (const Extended centre : {Extended(n), Extended(n) + 0.5L}) {
      Extended below = centre, above = centre;
      for (int step = 0; step < 40; ++step) {
        ASSERT_EQ(ChannelByte(below), PlainChannelByte(below)) << double(below);
        ASSERT_EQ(ChannelByte(above), PlainChannelByte(above)) << double(above);
        below = std::nextafter(below, -1.0L);
        above = std::nextafter(above, 300.0L);
        if (below < 0) below = 0;
      }
    }
  }
  for (const Extended v : Probes(-3, 260))
    ASSERT_EQ(ChannelByte(v), PlainChannelByte(v)) << double(v);
}

TEST(ChannelByte, FollowsTheRuleOnRandomSumsAndOutsideTheChannelRange) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coarse(0.0, 256.0);
  for (int i = 0; i < 200000; ++i) {
    // Full 64-bit significands, not only values that came from doubles.
    const Extended x = Extended(coarse(random)) + Extended(random() % 4096) * 0x1p-70L;
    ASSERT_EQ(ChannelByte(x), PlainChannelByte(x)) << double(x);
  }
  // Small weights' products, exact zero, halves and tenths just off their decimal value,
  // and values past the fast range (the low byte of the rounded value).
  for (const Extended x :
       {0.0L,          -0.0L,  1e-30L,       0x1p-64L,       0.4999999999999999999L,
        0.5L,          12.5L,  12.45L,       12.4999999999L, 254.5L,
        255.0L,        255.5L, 1e9L + 0.5L,  2147483646.5L,  2147483647.5L,
        4294967551.5L, 1e12L,  1e12L + 0.7L, -0.5L,          -2.7L,
        -300.2L})
    EXPECT_EQ(ChannelByte(x), PlainChannelByte(x)) << double(x);
  EXPECT_EQ(RoundHalfUp(2147483647.5L), std::int32_t(std::uint32_t(2147483648u)));
}
