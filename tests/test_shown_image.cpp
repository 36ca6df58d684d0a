// The preview's picture of images of every layout: depth and grey as ConvertLayout rounds
// them, and transparency over the checkerboard, square by square on the device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ShownImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::PixelAt;
using TestSupport::Rgb;

namespace {

// A width x 1 image of `layout` whose pixel x holds samples[x] (in the layout's sample order).
void MakeRow(TBitmap& image, const TLayout& layout,
             const std::vector<std::vector<std::uint32_t>>& samples) {
  image.SetLayout(layout);
  image.SetSize(std::int32_t(samples.size()), 1);
  for (std::size_t x = 0; x < samples.size(); ++x)
    for (std::size_t k = 0; k < samples[x].size(); ++k) {
      std::uint8_t* pixel = image.ScanLine(0) + x * layout.PixelBytes();
      if (layout.Bits == 8) {
        pixel[k] = std::uint8_t(samples[x][k]);
      } else {
        const std::uint16_t word = std::uint16_t(samples[x][k]);
        std::memcpy(pixel + 2 * k, &word, 2);
      }
    }
}

// A uniform width x height image of `layout`: every pixel holds `samples`.
void MakeUniform(TBitmap& image, const TLayout& layout, std::int32_t width, std::int32_t height,
                 const std::vector<std::uint32_t>& samples) {
  std::vector<std::vector<std::uint32_t>> row(std::size_t(width), samples);
  TBitmap line;
  MakeRow(line, layout, row);
  image.SetLayout(layout);
  image.SetSize(width, height);
  for (std::int32_t y = 0; y < height; ++y)
    std::memcpy(image.ScanLine(y), line.ScanLine(0), std::size_t(width) * layout.PixelBytes());
}

Rgb Grey(std::uint8_t v) {
  return Rgb{v, v, v};
}

std::uint8_t Checker(std::int64_t x, std::int64_t y) {
  return CheckerDarkAt(x, y) ? CheckerDark : CheckerLight;
}

TEST(ShownImage, OnlyEightBitRgbIsDrawnAsItIs) {
  const struct {
    TLayout layout;
    bool asItIs;
  } cases[] = {{LayoutRGB8, true}, {LayoutRGBA8, false}, {LayoutG8, false},
               {LayoutGA8, false}, {LayoutRGB16, false}, {LayoutRGBA16, false},
               {LayoutG16, false}, {LayoutGA16, false}};
  for (const auto& c : cases) {
    TBitmap image;
    image.SetLayout(c.layout);
    EXPECT_EQ(DrawnAsItIs(image), c.asItIs) << LayoutText(c.layout);
  }
}

// Sixteen bits become eight as v / 257 rounded half up; grey becomes R = G = B.
TEST(ShownImage, DepthAndGreyBecomeEightBitRgb) {
  const struct {
    TLayout layout;
    std::vector<std::vector<std::uint32_t>> samples;  // B, G, R or grey
    std::vector<Rgb> shown;
  } cases[] = {
      {LayoutRGB16,
       {{0, 128, 129}, {65535, 32896, 33024}, {33025, 257, 385}},
       {Rgb{1, 0, 0}, Rgb{128, 128, 255}, Rgb{1, 1, 129}}},
      {LayoutG16,
       {{0}, {128}, {129}, {33025}, {65535}},
       {Grey(0), Grey(0), Grey(1), Grey(129), Grey(255)}},
      {LayoutG8, {{0}, {7}, {200}, {255}}, {Grey(0), Grey(7), Grey(200), Grey(255)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LayoutText(c.layout));
    TBitmap image, shown;
    MakeRow(image, c.layout, c.samples);
    MakeShownImage(image, image.Width(), 1, shown);
    ASSERT_EQ(shown.Layout(), LayoutRGB8);
    ASSERT_EQ(shown.Width(), image.Width());
    ASSERT_EQ(shown.Height(), 1);
    for (std::int32_t x = 0; x < image.Width(); ++x)
      EXPECT_EQ(PixelAt(shown, x, 0), c.shown[x]) << x;
  }
}

// Where there is alpha each pixel lies over its square: light at the left, dark from device
// column 8 on; one rounding, (a c + (M - a) b) / M half up, as ConvertLayout lays alpha.
TEST(ShownImage, AlphaLiesOverTheCheckerboardInOneRounding) {
  const struct {
    TLayout layout;
    std::vector<std::uint32_t> samples;  // B, G, R, A or grey, A
    Rgb overLight, overDark;
  } cases[] = {
      {LayoutRGBA8, {10, 20, 30, 0}, Grey(CheckerLight), Grey(CheckerDark)},
      {LayoutRGBA8, {10, 20, 30, 255}, Rgb{30, 20, 10}, Rgb{30, 20, 10}},
      // 128 * 0 + 127 * 255 = 32385 = 127 * 255; 127 * 204 / 255 = 101.6.
      {LayoutRGBA8, {0, 0, 0, 128}, Grey(127), Grey(102)},
      {LayoutGA8, {100, 51}, Grey(224), Grey(183)},
      {LayoutRGBA16, {0, 0, 65535, 32768}, Rgb{255, 127, 127}, Rgb{230, 102, 102}},
      {LayoutGA16, {65535, 0}, Grey(CheckerLight), Grey(CheckerDark)},
      {LayoutGA16, {257 * 40, 65535}, Grey(40), Grey(40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LayoutText(c.layout) + " alpha " + std::to_string(c.samples.back()));
    TBitmap image, shown;
    MakeUniform(image, c.layout, 16, 1, c.samples);
    MakeShownImage(image, 16, 1, shown);
    ASSERT_EQ(shown.Layout(), LayoutRGB8);
    for (std::int32_t x = 0; x < 16; ++x)
      EXPECT_EQ(PixelAt(shown, x, 0), x < CheckerSquare ? c.overLight : c.overDark) << x;
  }
}

// The squares are device pixels: at natural size a transparent image shows 8 x 8 squares;
// reduced to half, each square covers 16 x 16 image pixels.
TEST(ShownImage, SquaresAreMeasuredOnTheDevice) {
  for (const std::int32_t shownSize : {40, 20}) {
    SCOPED_TRACE(shownSize);
    TBitmap image, shown;
    MakeUniform(image, LayoutRGBA8, 40, 40, {1, 2, 3, 0});
    MakeShownImage(image, shownSize, shownSize, shown);
    int wrong = 0;
    for (std::int32_t y = 0; y < 40; ++y)
      for (std::int32_t x = 0; x < 40; ++x) {
        const std::int64_t deviceX = std::int64_t(x) * shownSize / 40;
        const std::int64_t deviceY = std::int64_t(y) * shownSize / 40;
        if (PixelAt(shown, x, y) != Grey(Checker(deviceX, deviceY))) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(PixelAt(shown, 0, 0), Grey(CheckerLight));
  }
}

// The status line's text: samples as they are, R, G, B in that order, alpha where there is.
TEST(ShownImage, PixelTextGivesTheSamplesAsTheyAre) {
  const struct {
    TLayout layout;
    std::vector<std::uint32_t> samples;
    const char* text;
  } cases[] = {
      {LayoutRGB8, {1, 2, 3}, "X = 1, Y = 0\nR = 3, G = 2, B = 1"},
      {LayoutRGBA8, {1, 2, 3, 4}, "X = 1, Y = 0\nR = 3, G = 2, B = 1\nA = 4"},
      {LayoutRGB16, {65535, 300, 1}, "X = 1, Y = 0\nR = 1, G = 300, B = 65535"},
      {LayoutRGBA16, {0, 1, 2, 40000}, "X = 1, Y = 0\nR = 2, G = 1, B = 0\nA = 40000"},
      {LayoutG8, {77}, "X = 1, Y = 0\nR = G = B = 77"},
      {LayoutGA16, {1000, 65535}, "X = 1, Y = 0\nR = G = B = 1000\nA = 65535"},
  };
  for (const auto& c : cases) {
    TBitmap image;
    MakeRow(image, c.layout, {std::vector<std::uint32_t>(c.samples.size(), 9), c.samples});
    EXPECT_EQ(PixelText(image, 1, 0), c.text) << LayoutText(c.layout);
  }
}

TEST(ShownImage, DevicePositionIsTheCentresPlace) {
  const struct {
    std::int64_t x, imageSize, shownSize, device;
  } cases[] = {{0, 10, 10, 0},       {9, 10, 10, 9},   {0, 40, 20, 0}, {1, 40, 20, 0},
               {2, 40, 20, 1},       {39, 40, 20, 19}, {0, 3, 1, 0},   {2, 3, 1, 0},
               {0, 3, 2, 0},         {1, 3, 2, 1},     {2, 3, 2, 1},   {5, 0, 10, 0},
               {99999, 100000, 3, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(DevicePosition(c.x, c.imageSize, c.shownSize), c.device)
        << c.x << " of " << c.imageSize << " on " << c.shownSize;
}

}  // namespace
