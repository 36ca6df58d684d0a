// The rounding rules and the row tables.
#include <gtest/gtest.h>

#include "NumericRules.h"
#include "RowTables.h"
#include "TestSupport.h"

using namespace TarnUtils;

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

TEST(TruncAndFrac, SignsAndSaturation) {
  EXPECT_EQ(Trunc(-2.75L), -2);
  EXPECT_EQ(Frac(-2.75L), -0.75L);
  EXPECT_EQ(Trunc(3.0L), 3);
  EXPECT_EQ(Frac(3.0L), 0.0L);
  EXPECT_EQ(Trunc(1e30L), INT64_MAX);
  EXPECT_EQ(Trunc(-1e30L), INT64_MIN);
}

TEST(RowTables, OneEntryPerRowAtTheRowAddress) {
  TBitmap image;
  image.SetSize(5, 4);
  RowTable table;
  FillRowTable(table, image);
  ASSERT_EQ(table.size(), 4u);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(table[r], image.ScanLine(r));
  TBitmap empty;
  empty.SetSize(7, 0);
  FillRowTable(table, empty);
  EXPECT_TRUE(table.empty());
}

TEST(BackgroundColour, BytesAndBrushValue) {
  TBitmap image;
  image.SetSize(1, 1);
  image.Canvas().Brush.Color = MakeColor(255, 0, 0);
  EXPECT_EQ(image.Canvas().Brush.Color, 255u);
  image.Canvas().FillClipRect();
  const std::uint8_t* p = image.ScanLine(0);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 255);
}
