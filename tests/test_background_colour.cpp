// The background colour: its value as a brush and the bytes a fill writes into a pixel.
#include <gtest/gtest.h>

#include "Bitmap.h"

using namespace TarnUtils;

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
