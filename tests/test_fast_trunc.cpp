// The conversions of the per-pixel loops give exactly what the rounding rules give.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "FastTrunc.h"
#include "NumericRules.h"

using namespace TarnUtils;

namespace {

// Values around every integer and half of a range, an ulp or a few to either side, plus
// random ones and the edges of the fast ranges.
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

TEST(FastTrunc, FloorAndTruncMatchTheRule) {
  for (const Extended v : Probes(-40, 300)) {
    ASSERT_EQ(FloorToInt32(v), std::int32_t(floorl(v))) << double(v);
    ASSERT_EQ(TruncFast(v), Trunc(v)) << double(v);
  }
  for (const Extended v :
       {0x1p52L, -0x1p52L, nextafterl(0x1p52L, 0), 1e30L, -1e30L, 2147483000.5L, -2147483000.5L,
        std::numeric_limits<Extended>::quiet_NaN(), std::numeric_limits<Extended>::infinity()})
    EXPECT_EQ(TruncFast(v), Trunc(v)) << double(v);
  EXPECT_EQ(FloorToInt32(2147483000.5L), 2147483000);
  EXPECT_EQ(FloorToInt32(-2147483000.5L), -2147483001);
}

TEST(FastTrunc, ChannelByteMatchesTheRule) {
  for (const Extended v : Probes(-3, 260))
    ASSERT_EQ(ChannelByteFast(v), ChannelByte(v)) << double(v);
  // 0.45 and 0.5 in binary lie just below or above their decimal value: the first digit
  // decides either way.
  for (const Extended v : {12.5L, 12.45L, 12.4999999999L, 254.5L, 255.0L, 255.5L, 1e12L, -0.0L,
                           std::numeric_limits<Extended>::quiet_NaN()})
    EXPECT_EQ(ChannelByteFast(v), ChannelByte(v)) << double(v);
}
