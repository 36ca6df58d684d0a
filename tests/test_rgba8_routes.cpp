// RGBA keeping alpha. Shifted by binary fractions of few places (8 bits): the sums of each
// source row along the row are formed once and shared by the two output rows that read it,
// and the colour is settled by a comparison of whole numbers after an approximate reciprocal;
// byte for byte the reference route's with the recomputation off. Scaled down (lists of more
// than two cells): the horizontal sums with a pixel's four values side by side; byte for byte
// the reference route's. At both vector levels and on three threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "LayoutConvert.h"
#include "LayoutShiftKernels.h"
#include "PixelValues.h"
#include "RouteHarness.h"
#include "ScaleImage.h"
#include "ShiftImage.h"
#include "TestSupport.h"

namespace {

using TarnUtils::Extended;
using TarnUtils::TBitmap;
using TestSupport::AtEachSetting;
using TestSupport::RouteSetting;

// A random corpus image with every colour sample moved to 0 or 255 and every alpha to 0, 1,
// 254 or 255: colour 255 under alpha 1 beside alpha 0 gives the largest quotients from the
// smallest sums, and alpha 254 quotients that are seldom whole.
void MakeExtremeImage(TBitmap& image, std::int32_t width, std::int32_t height, std::uint32_t seed) {
  TestSupport::MakeCorpusImage(image, TarnUtils::LayoutRGBA8, TestSupport::CorpusKind::Random,
                               width, height, seed);
  const std::uint8_t colours[2] = {0, 255}, alphas[4] = {0, 1, 254, 255};
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* p = image.ScanLine(y);
    for (std::int32_t x = 0; x < width; ++x, p += 4) {
      for (int k = 0; k < 3; ++k) p[k] = colours[p[k] & 1];
      p[3] = alphas[p[3] & 3];
    }
  }
}

// "" when the fast and the reference route write the same image (8-bit RGBA), else where they
// first differ.
std::string Compare(const TBitmap& source, Extended dx, Extended dy) {
  TBitmap fast, reference;
  TarnUtils::ShiftImage(source, fast, dx, dy, TarnUtils::TransparentBackground);
  TarnUtils::ShiftImageReference(source, reference, dx, dy, TarnUtils::TransparentBackground);
  if (!(fast.Layout() == TarnUtils::LayoutRGBA8)) return "not 8-bit RGBA";
  return TestSupport::FirstDifference(fast, reference);
}

// Both axes (four terms), along the row alone and across the rows alone, both signs, whole
// pixels added, up to the 7 places the shared sums serve, and 8 places (the other kernels).
const struct {
  Extended dx, dy;
  bool shared;  // the shared sums serve this plan
} Shifts[] = {
    {0.5L, 0.25L, true},        {-0.5L, -0.25L, true},   {0.75L, -0.5L, true},
    {-1.25L, 2.5L, true},       {0.125L, 0.0625L, true}, {-0.0625L, 0.875L, true},
    {0x1p-7L, 0, true},         {0, -0x1p-7L, true},     {0.375L, 0, true},
    {0, 0.625L, true},          {-2.5L, 0, true},        {0, 1.75L, true},
    {0x1p-4L, -0x1p-4L, false}, {0x1p-8L, 0, false},
};

// The plans the shared sums serve: RGBA8 keeping alpha, at most 7 places; not RGBA8 laid over
// an opaque background, nor other layouts, nor finer plans.
TEST(Rgba8Routes, SharedSumsServeRgba8KeepingAlphaUpTo7Places) {
  const TarnUtils::ValueMap rgba =
      TarnUtils::MakeValueMap(TarnUtils::LayoutRGBA8, TarnUtils::TransparentBackground);
  for (const auto& s : Shifts) {
    const Extended a = s.dx < 0 ? -s.dx : s.dx, b = s.dy < 0 ? -s.dy : s.dy;
    const Extended fa = a - Extended(std::int64_t(a)), fb = b - Extended(std::int64_t(b));
    EXPECT_EQ(TarnUtils::ExactLayoutShift(rgba, fa, fb).HasLines(), s.shared)
        << double(s.dx) << ", " << double(s.dy);
  }
  const struct {
    TarnUtils::TLayout layout;
    TarnUtils::BackgroundColour background;
  } others[] = {{TarnUtils::LayoutRGBA8, {30, 140, 250}},
                {TarnUtils::LayoutGA8, TarnUtils::TransparentBackground},
                {TarnUtils::LayoutRGBA16, TarnUtils::TransparentBackground}};
  for (const auto& other : others)
    EXPECT_FALSE(TarnUtils::ExactLayoutShift(
                     TarnUtils::MakeValueMap(other.layout, other.background), 0.5L, 0.25L)
                     .HasLines())
        << TarnUtils::LayoutText(other.layout);
}

// Widths 1 to 17 (shorter than a vector, whole vectors, blocks of four vectors and every
// tail), five rows, each shift.
TEST(Rgba8Routes, ShiftMatchesTheReferenceOnExtremeSamples) {
  AtEachSetting(
      [&](const RouteSetting& setting) {
        if (setting.Several()) return;
        for (std::int32_t width = 1; width <= 17; width += 2) {
          TBitmap source;
          MakeExtremeImage(source, width, 5, std::uint32_t(width * 7 + 3));
          for (const auto& s : Shifts)
            EXPECT_EQ(Compare(source, s.dx, s.dy), "")
                << "width " << width << ", shift " << double(s.dx) << ", " << double(s.dy) << ", "
                << setting.Name();
        }
        for (std::int32_t width = 2; width <= 16; width += 2) {
          TBitmap source;
          TestSupport::MakeCorpusImage(source, TarnUtils::LayoutRGBA8,
                                       TestSupport::CorpusKind::Checkerboard, width, 4, 1);
          for (const auto& s : Shifts)
            EXPECT_EQ(Compare(source, s.dx, s.dy), "")
                << "checkerboard, width " << width << ", shift " << double(s.dx) << ", "
                << double(s.dy) << ", " << setting.Name();
        }
      },
      false);
}

// Rows shared out over threads in blocks: each thread's first row forms both lines, the rest
// reuse one, whichever way the vertical neighbour lies.
TEST(Rgba8Routes, ShiftMatchesTheReferenceOverThreads) {
  AtEachSetting(
      [&](const RouteSetting& setting) {
        TBitmap source;
        MakeExtremeImage(source, 301, 200, 5);
        for (const auto& s : Shifts)
          EXPECT_EQ(Compare(source, s.dx, s.dy), "")
              << "shift " << double(s.dx) << ", " << double(s.dy) << ", " << setting.Name();
      },
      false);
}

// Scaling down by factors whose lists have three cells or more, inexact (0.3, 0.45) and exact
// (0.25, whose 16-bit sums are formed in exact doubles), at widths 1 to 17 and on a wide image
// over threads: the fast route (with its recomputation) writes the reference's bytes.
TEST(Rgba8Routes, ScaleDownMatchesTheReference) {
  const Extended factors[] = {0.3L, 0.45L, 0.25L};
  auto compare = [](const TBitmap& source, Extended factor) {
    TBitmap fast, reference;
    TarnUtils::ScaleImage(source, fast, factor, factor, TarnUtils::TransparentBackground);
    TarnUtils::ScaleImageReference(source, reference, factor, factor,
                                   TarnUtils::TransparentBackground);
    return TestSupport::FirstDifference(fast, reference);
  };
  AtEachSetting([&](const RouteSetting& setting) {
    for (const TarnUtils::TLayout& layout : {TarnUtils::LayoutRGBA8, TarnUtils::LayoutRGBA16}) {
      TBitmap source;
      if (!setting.Several())
        for (std::int32_t width = 1; width <= 17; width += 2) {
          TestSupport::MakeCorpusImage(source, layout, TestSupport::CorpusKind::Random, width, 9,
                                       std::uint32_t(width));
          for (const Extended factor : factors)
            EXPECT_EQ(compare(source, factor), "")
                << TarnUtils::LayoutText(layout) << ", width " << width << ", factor "
                << double(factor) << ", " << setting.Name();
        }
      TestSupport::MakeCorpusImage(source, layout, TestSupport::CorpusKind::Ties, 211, 120, 3);
      for (const Extended factor : factors)
        EXPECT_EQ(compare(source, factor), "")
            << TarnUtils::LayoutText(layout) << ", 211 x 120, factor " << double(factor) << ", "
            << setting.Name();
    }
  });
}

}  // namespace
