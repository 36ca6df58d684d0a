// The fast channel rounding of the pixel loops against the shared rounding rule.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ChannelRounding.h"
#include "NumericRules.h"

using namespace TarnUtils;

TEST(ChannelByteFast, MatchesChannelByteAroundEveryHalfAndWhole) {
  // The values where the two could part: each level and each half, and the extended
  // neighbours on either side of them, up to 40 steps away.
  for (int n = 0; n < 256; ++n) {
    for (const Extended centre : {Extended(n), Extended(n) + 0.5L}) {
      Extended below = centre, above = centre;
      for (int step = 0; step < 40; ++step) {
        ASSERT_EQ(ChannelByteFast(below), ChannelByte(below)) << double(below);
        ASSERT_EQ(ChannelByteFast(above), ChannelByte(above)) << double(above);
        below = std::nextafter(below, -1.0L);
        above = std::nextafter(above, 300.0L);
        if (below < 0) below = 0;
      }
    }
  }
}

TEST(ChannelByteFast, MatchesChannelByteOnRandomSums) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> coarse(0.0, 256.0);
  for (int i = 0; i < 200000; ++i) {
    // Full 64-bit mantissas, not only values that came from doubles.
    const Extended x = Extended(coarse(random)) + Extended(random() % 4096) * 0x1p-70L;
    ASSERT_EQ(ChannelByteFast(x), ChannelByte(x)) << double(x);
  }
  // Small weights' products and exact zero.
  for (const Extended x : {0.0L, 1e-30L, 0x1p-64L, 0.4999999999999999999L, 0.5L, 255.5L})
    EXPECT_EQ(ChannelByteFast(x), ChannelByte(x)) << double(x);
}
