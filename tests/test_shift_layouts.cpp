// The shift of RGBA keeping alpha by binary fractions takes stretches whose pixels are all
// opaque apart from the others (8 bits up to 7 places, 16 bits up to 15), and the shift of
// every layout but 8-bit RGB writes the background only around the block the mixing writes,
// its edge row over a transparent or black background by the same kernels.
// Both against the reference route, with the recomputation off, at both vector levels and on
// three threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Background.h"
#include "LayoutConvert.h"
#include "PixelValues.h"
#include "RouteHarness.h"
#include "ShiftImage.h"
#include "TestSupport.h"

namespace {

using TarnUtils::BackgroundColour;
using TarnUtils::Extended;
using TarnUtils::TBitmap;
using TarnUtils::TLayout;
using TestSupport::AtEachSetting;
using TestSupport::RouteSetting;

// Opaque pixels broken, in row y, by one pixel of alpha 0, 1 or M - 1 at x = y mod width (every
// position of a vector's lanes and of a chunk over the rows), with colour samples from
// {0, 1, M - 1, M}; every fourth row wholly opaque.
void MakeBrokenRuns(TBitmap& image, const TLayout& layout, std::int32_t width,
                    std::int32_t height) {
  TestSupport::FillImage(
      image, layout, width, height,
      [&](std::int32_t x, std::int32_t y, bool alpha, std::uint32_t m) -> std::uint32_t {
        const std::uint32_t colours[4] = {0, 1, m - 1, m}, alphas[3] = {0, 1, m - 1};
        if (!alpha) return colours[std::uint32_t(3 * x + 5 * y) % 4];
        if (y % 4 == 3 || x != y % width) return m;
        return alphas[std::uint32_t(y) % 3];
      });
}

// "" when the fast and the reference route write the same image, else where they first differ.
std::string Compare(const TBitmap& source, Extended dx, Extended dy,
                    const BackgroundColour& background) {
  TBitmap fast, reference;
  TarnUtils::ShiftImage(source, fast, dx, dy, background);
  TarnUtils::ShiftImageReference(source, reference, dx, dy, background);
  return TestSupport::FirstDifference(fast, reference);
}

// Both axes, one axis, both signs, whole pixels added; 7 places (the last the 8-bit opaque
// stretches take), 15 and 16 (16 bits: the last they take, and one past it).
const struct {
  Extended dx, dy;
} Shifts[] = {
    {0.5L, 0.25L},       {-0.5L, -0.25L}, {1.75L, -0.5L},     {0.375L, 0},
    {0, -0.625L},        {-2.5L, 0},      {0.125L, 0.0625L},  {0x1p-7L, 0},
    {0x1p-8L, -0x1p-7L}, {0, 0x1p-15L},   {0x1p-8L, 0x1p-8L},
};

const TLayout RgbaLayouts[] = {TarnUtils::LayoutRGBA8, TarnUtils::LayoutRGBA16};

// Widths 1 to 33 (shorter than a vector, a chunk of 32 pixels and one more), rows enough to
// break the runs at every position.
TEST(ShiftLayouts, OpaqueStretchesMatchTheReferenceAtEveryWidth) {
  AtEachSetting(
      [&](const RouteSetting& setting) {
        if (setting.Several()) return;
        for (const TLayout& layout : RgbaLayouts)
          for (std::int32_t width = 1; width <= 33; ++width) {
            TBitmap source;
            MakeBrokenRuns(source, layout, width, width + 4);
            for (const auto& s : Shifts)
              EXPECT_EQ(Compare(source, s.dx, s.dy, TarnUtils::TransparentBackground), "")
                  << TarnUtils::LayoutText(layout) << ", width " << width << ", shift "
                  << double(s.dx) << ", " << double(s.dy) << ", " << setting.Name();
          }
      },
      false);
}

// Wide rows whose runs of opaque chunks and others alternate, shared out over threads; and the
// corpora of extreme samples, with alpha 0 or M and the checkerboard of partly opaque pixels.
TEST(ShiftLayouts, OpaqueStretchesMatchTheReferenceOnWideImages) {
  AtEachSetting(
      [&](const RouteSetting& setting) {
        for (const TLayout& layout : RgbaLayouts) {
          TBitmap broken, ties, checkerboard;
          MakeBrokenRuns(broken, layout, 301, 90);
          TestSupport::MakeCorpusImage(ties, layout, TestSupport::CorpusKind::Ties, 97, 60, 3);
          TestSupport::MakeCorpusImage(checkerboard, layout, TestSupport::CorpusKind::Checkerboard,
                                       70, 40, 1);
          for (const TBitmap* source : {&broken, &ties, &checkerboard})
            for (const auto& s : Shifts)
              EXPECT_EQ(Compare(*source, s.dx, s.dy, TarnUtils::TransparentBackground), "")
                  << TarnUtils::LayoutText(layout) << ", " << source->Width() << " wide, shift "
                  << double(s.dx) << ", " << double(s.dy) << ", " << setting.Name();
        }
      },
      false);
}

// The edge row over a background whose values are all 0 (transparent, and opaque black, the
// default for images without alpha) is summed with a row of zero pixels in its place: every
// layout, both signs of the vertical fraction, with and without a horizontal one, on the
// extreme samples and on random ones.
TEST(ShiftLayouts, EdgeRowOverAZeroBackgroundMatchesTheReference) {
  const BackgroundColour backgrounds[] = {TarnUtils::TransparentBackground, {0, 0, 0}};
  const struct {
    Extended dx, dy;
  } shifts[] = {{0.5L, 0.25L}, {-0.5L, -0.75L}, {0, 0.5L}, {0, -0.125L}, {1.25L, -2.5L}};
  AtEachSetting(
      [&](const RouteSetting& setting) {
        for (const TLayout& layout : TestSupport::AllLayouts)
          for (const BackgroundColour& background : backgrounds)
            for (std::int32_t width : {1, 2, 7, 33, 70}) {
              TBitmap broken, random;
              MakeBrokenRuns(broken, layout, width, 6);
              TestSupport::MakeCorpusImage(random, layout, TestSupport::CorpusKind::Random, width,
                                           setting.Several() ? 40 : 5, 11);
              for (const TBitmap* source : {&broken, &random})
                for (const auto& s : shifts)
                  EXPECT_EQ(Compare(*source, s.dx, s.dy, background), "")
                      << TarnUtils::LayoutText(layout) << ", alpha " << int(background.A)
                      << ", width " << width << ", shift " << double(s.dx) << ", " << double(s.dy)
                      << ", " << setting.Name();
            }
      },
      false);
}

// The background around the written block: with whole pixels in the shift, the rows and
// columns no source pixel reaches hold the background's pixel, whatever the target held
// before, in every layout and background.
TEST(ShiftLayouts, BackgroundSurroundsTheWrittenBlock) {
  const struct {
    Extended dx, dy;
    std::int32_t left, top, right, bottom;  // the rows and columns of background
  } shifts[] = {{2.5L, -1.25L, 2, 0, 0, 1}, {-3.75L, 2.5L, 0, 2, 3, 0}, {0, 4.5L, 0, 4, 0, 0}};
  const std::int32_t width = 11, height = 9;
  for (const TLayout& layout : TestSupport::AllLayouts)
    for (const auto& background : TestSupport::CorpusBackgrounds) {
      const TarnUtils::ValueMap map = TarnUtils::MakeValueMap(layout, background.colour);
      TBitmap source, stale;
      TestSupport::MakeCorpusImage(source, layout, TestSupport::CorpusKind::Random, width, height,
                                   9);
      for (const auto& s : shifts) {
        // A target holding another shift's result, in the result's layout and size.
        TarnUtils::ShiftImage(source, stale, 0.5L, 0.5L, background.colour);
        TarnUtils::ShiftImage(source, stale, s.dx, s.dy, background.colour);
        TBitmap reference;
        TarnUtils::ShiftImageReference(source, reference, s.dx, s.dy, background.colour);
        const std::string where = TarnUtils::LayoutText(layout) + ", " + background.name +
                                  ", shift " + std::to_string(double(s.dx)) + ", " +
                                  std::to_string(double(s.dy));
        EXPECT_EQ(TestSupport::FirstDifference(stale, reference), "") << where;
        const std::size_t bytes = stale.PixelBytes();
        for (const TBitmap* image : {&stale, &reference})
          for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
              const bool outside =
                  x < s.left || x >= width - s.right || y < s.top || y >= height - s.bottom;
              if (!outside) continue;
              const std::uint8_t* p = image->ScanLine(y) + bytes * std::size_t(x);
              EXPECT_EQ(std::string(p, p + bytes),
                        std::string(map.BackgroundPixel, map.BackgroundPixel + bytes))
                  << where << ", pixel " << x << ", " << y;
            }
      }
    }
}

}  // namespace
