// The preview's zoom as plain arithmetic: which image pixel lies under a device point, fitted
// and enlarged, how zooming keeps the point under the cursor, the steps, and the enlarged
// picture's sharp squares over the checkerboard.
#include <gtest/gtest.h>

#include "PreviewView.h"
#include "ShownImage.h"
#include "TestSupport.h"

using TarnUtils::TBitmap;
using TestSupport::PixelAt;
using TestSupport::Rgb;

namespace {

// A 400 x 300 image fitted at its own size into a space of 796 x 581, and a 2000 x 1000 one
// reduced to 796 x 398.
constexpr PreviewSizes Natural{400, 300, 400, 300, 796, 581};
constexpr PreviewSizes Reduced{2000, 1000, 796, 398, 796, 581};

PreviewView View(int factor, std::int64_t x, std::int64_t y) {
  PreviewView view;
  view.Factor = factor;
  view.OffsetX = x;
  view.OffsetY = y;
  return view;
}

TEST(PreviewView, FloorDivisionRoundsDown) {
  const struct {
    std::int64_t a, b, q;
  } cases[] = {{7, 2, 3}, {-7, 2, -4}, {-8, 2, -4}, {0, 5, 0}, {-1, 16, -1}, {15, 16, 0}};
  for (const auto& c : cases) EXPECT_EQ(FloorDiv(c.a, c.b), c.q) << c.a << " / " << c.b;
}

TEST(PreviewView, TheImagePointUnderADevicePoint) {
  const struct {
    PreviewView view;
    PreviewSizes sizes;
    std::int64_t x, y;
    bool inside;
    std::int32_t imageX, imageY;
  } cases[] = {
      {View(0, 0, 0), Natural, 0, 0, true, 0, 0},
      {View(0, 0, 0), Natural, 399, 299, true, 399, 299},
      {View(0, 0, 0), Natural, 400, 10, false, 0, 0},
      {View(0, 0, 0), Natural, -1, 10, false, 0, 0},
      {View(0, 0, 0), Reduced, 795, 397, true, 1997, 997},
      {View(0, 0, 0), Reduced, 398, 199, true, 1000, 500},
      {View(0, 0, 0), Reduced, 10, 398, false, 0, 0},
      {View(1, 0, 0), Natural, 399, 299, true, 399, 299},
      {View(4, 0, 0), Natural, 3, 7, true, 0, 1},
      {View(4, 0, 0), Natural, 795, 580, true, 198, 145},
      {View(16, -1000, -333), Natural, 0, 0, true, 62, 20},
      {View(16, -1000, -333), Natural, 7, 12, true, 62, 21},
      {View(16, -1000, -333), Natural, 8, 12, true, 63, 21},
      {View(16, -5600, -4219), Natural, 795, 580, true, 399, 299},
      // Beyond the enlarged picture's right edge, where the space is larger.
      {View(1, 0, 0), Natural, 500, 10, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.view.Factor) + " at " + std::to_string(c.x) + "," +
                 std::to_string(c.y));
    std::int32_t imageX = -7, imageY = -7;
    ASSERT_EQ(ImagePointAt(c.view, c.sizes, c.x, c.y, imageX, imageY), c.inside);
    if (c.inside) {
      EXPECT_EQ(imageX, c.imageX);
      EXPECT_EQ(imageY, c.imageY);
    }
  }
}

TEST(PreviewView, AnEnlargedPictureStaysInItsSpace) {
  const struct {
    PreviewView view;
    std::int64_t offsetX, offsetY;
    std::int32_t drawnWidth, drawnHeight;
  } cases[] = {
      {View(1, -50, -50), 0, 0, 400, 300},    // smaller than the space: at its corner
      {View(2, 10, -500), 0, -19, 796, 581},  // 800 x 600: no gap at either side
      {View(2, -100, 0), -4, 0, 796, 581},   {View(16, -3000, -2000), -3000, -2000, 796, 581},
      {View(16, 1, 1), 0, 0, 796, 581},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view.Factor);
    PreviewView view = c.view;
    KeepInSpace(view, Natural);
    EXPECT_EQ(view.OffsetX, c.offsetX);
    EXPECT_EQ(view.OffsetY, c.offsetY);
    std::int32_t width = 0, height = 0;
    DrawnSize(view, Natural, width, height);
    EXPECT_EQ(width, c.drawnWidth);
    EXPECT_EQ(height, c.drawnHeight);
  }
  std::int32_t width = 0, height = 0;
  DrawnSize(View(0, 0, 0), Reduced, width, height);
  EXPECT_EQ(width, 796);
  EXPECT_EQ(height, 398);
}

// Zooming keeps the image point under the cursor where the space allows it.
TEST(PreviewView, ZoomingKeepsThePointUnderTheCursor) {
  const struct {
    PreviewView from;
    PreviewSizes sizes;
    int factor;
    std::int64_t x, y;
  } cases[] = {
      {View(0, 0, 0), Natural, 4, 100, 100},
      {View(4, -600, -400), Natural, 8, 300, 200},
      {View(8, -1500, -1000), Natural, 16, 10, 570},
      {View(0, 0, 0), Reduced, 1, 500, 200},
      {View(1, -700, -300), Reduced, 2, 90, 20},
      {View(16, -5000, -2000), Natural, 12, 400, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from.Factor) + " to " + std::to_string(c.factor));
    std::int32_t beforeX = 0, beforeY = 0, afterX = 0, afterY = 0;
    ASSERT_TRUE(ImagePointAt(c.from, c.sizes, c.x, c.y, beforeX, beforeY));
    const PreviewView to = ZoomAbout(c.from, c.factor, c.x, c.y, c.sizes);
    EXPECT_EQ(to.Factor, c.factor);
    ASSERT_TRUE(ImagePointAt(to, c.sizes, c.x, c.y, afterX, afterY));
    EXPECT_EQ(afterX, beforeX);
    EXPECT_EQ(afterY, beforeY);
    PreviewView kept = to;
    KeepInSpace(kept, c.sizes);
    EXPECT_EQ(kept.OffsetX, to.OffsetX) << "the zoomed view lies in its space";
    EXPECT_EQ(kept.OffsetY, to.OffsetY);
  }
  // Near the edge the space wins: the enlarged picture leaves no gap at its right edge.
  const PreviewView edge = ZoomAbout(View(0, 0, 0), 2, 700, 5, Natural);
  EXPECT_EQ(edge.OffsetX, 796 - 800);
  EXPECT_EQ(edge.OffsetY, -5);
  EXPECT_TRUE(ZoomAbout(View(8, -100, -100), 0, 5, 5, Natural).Fitted());
}

TEST(PreviewView, StepsGoFromFittedThroughTheFactorsTo1600Percent) {
  const struct {
    int from;
    PreviewSizes sizes;
    int up, down;
  } cases[] = {
      {0, Reduced, 1, 0},
      {1, Reduced, 2, 0},
      {2, Reduced, 3, 1},
      {4, Reduced, 6, 3},
      {12, Reduced, 16, 8},
      {16, Reduced, 16, 12},
      // Fitted at the image's own size is 100 %: the steps skip it.
      {0, Natural, 2, 0},
      {2, Natural, 3, 0},
      {1, Natural, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(NextFactor(View(c.from, 0, 0), true, c.sizes), c.up);
    EXPECT_EQ(NextFactor(View(c.from, 0, 0), false, c.sizes), c.down);
  }
}

// Each image pixel is a sharp square of Factor x Factor device pixels; transparent parts
// show the checkerboard in device pixels, whatever the factor.
TEST(PreviewView, TheEnlargedPictureHasSharpSquaresOverADeviceCheckerboard) {
  TBitmap image, light, dark, zoomed;
  image.SetLayout(TarnUtils::LayoutRGBA8);
  image.SetSize(3, 2);
  for (std::int32_t y = 0; y < 2; ++y)
    for (std::int32_t x = 0; x < 3; ++x) {
      std::uint8_t* pixel = image.ScanLine(y) + 4 * std::size_t(x);
      pixel[0] = std::uint8_t(10 * x), pixel[1] = std::uint8_t(10 * y), pixel[2] = 99;
      pixel[3] = x == 1 && y == 1 ? 0 : 255;  // one transparent pixel
    }
  MakeCheckerCopies(image, light, dark);
  ASSERT_FALSE(dark.Empty());
  const PreviewView view = View(16, -8, 0);  // the first column half out of sight
  MakeZoomedImage(light, dark, view, 40, 32, zoomed);
  ASSERT_EQ(zoomed.Width(), 40);
  ASSERT_EQ(zoomed.Height(), 32);
  int wrong = 0;
  for (std::int32_t y = 0; y < 32; ++y)
    for (std::int32_t x = 0; x < 40; ++x) {
      const std::int32_t ix = (x + 8) / 16, iy = y / 16;
      Rgb expected{99, std::uint8_t(10 * iy), std::uint8_t(10 * ix)};
      if (ix == 1 && iy == 1) {
        const std::uint8_t grey = CheckerDarkAt(x, y) ? CheckerDark : CheckerLight;
        expected = Rgb{grey, grey, grey};
      }
      if (PixelAt(zoomed, x, y) != expected) ++wrong;
    }
  EXPECT_EQ(wrong, 0);

  // Without alpha only the one copy is read; beyond the image nothing is read.
  TBitmap opaque, none;
  TestSupport::MakeImage(opaque, 2, 2, [](std::int32_t x, std::int32_t y) {
    return Rgb{std::uint8_t(x), std::uint8_t(y), 5};
  });
  MakeZoomedImage(opaque, none, View(3, 0, 0), 8, 8, zoomed);
  EXPECT_EQ(PixelAt(zoomed, 5, 2), (Rgb{1, 0, 5}));
  EXPECT_EQ(PixelAt(zoomed, 2, 3), (Rgb{0, 1, 5}));
  EXPECT_EQ(PixelAt(zoomed, 7, 7), (Rgb{0, 0, 0}));
  EXPECT_TRUE(TestSupport::PaddingIsZero(zoomed));
}

}  // namespace
