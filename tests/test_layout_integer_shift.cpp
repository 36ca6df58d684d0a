// The shift of images of any layout by binary fractions, formed in whole numbers
// (ExactLayoutShift): byte for byte the reference route's on extreme samples, narrow images,
// both signs, one axis still, and fractions of up to 16 places per axis, with the
// recomputation switched off where the whole-number route decides alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "LayoutConvert.h"
#include "PixelValues.h"
#include "RouteHarness.h"
#include "ShiftImage.h"

namespace {

using TarnUtils::BackgroundColour;
using TarnUtils::Extended;
using TarnUtils::TBitmap;
using TarnUtils::TLayout;
using TestSupport::AllLayouts;
using TestSupport::AtEachSetting;
using TestSupport::CorpusBackgrounds;
using TestSupport::RouteSetting;

enum class Samples { AllMax, AlphaOneColourMax, Extremes };

// Every sample M; colour M under alpha 1 (at 16 bits P / A = M with A tiny); or samples from
// {0, 1, M - 1, M} with alpha from {0, 1, M}.
void MakeImage(TBitmap& image, const TLayout& layout, Samples kind, std::int32_t width,
               std::int32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::uint32_t m = layout.MaxSample();
  const std::uint32_t colours[4] = {0, 1, m - 1, m}, alphas[3] = {0, 1, m};
  TestSupport::FillImage(image, layout, width, height,
                         [&](std::int32_t, std::int32_t, bool alpha, std::uint32_t) {
                           if (kind == Samples::AlphaOneColourMax && alpha) return 1u;
                           if (kind == Samples::Extremes)
                             return alpha ? alphas[random() % 3] : colours[random() % 4];
                           return m;
                         });
}

// "" when both routes write the same bytes, else where they first differ.
std::string Compare(const TBitmap& source, Extended dx, Extended dy,
                    const BackgroundColour& background) {
  TBitmap fast, reference;
  TarnUtils::ShiftImage(source, fast, dx, dy, background);
  TarnUtils::ShiftImageReference(source, reference, dx, dy, background);
  if (!(fast.Layout() == reference.Layout()) || fast.Width() != reference.Width() ||
      fast.Height() != reference.Height())
    return "different layout or size";
  const std::size_t rowBytes = fast.PixelBytes() * std::size_t(fast.Width());
  for (std::int32_t y = 0; y < fast.Height(); ++y)
    for (std::size_t b = 0; b < rowBytes; ++b)
      if (fast.ScanLine(y)[b] != reference.ScanLine(y)[b])
        return "row " + std::to_string(y) + " byte " + std::to_string(b) + ": " +
               std::to_string(fast.ScanLine(y)[b]) + " against " +
               std::to_string(reference.ScanLine(y)[b]);
  return "";
}

const struct {
  Extended dx, dy;
} Shifts[] = {
    {0.5L, 0.25L},
    {-0.75L, 0.5L},
    {0.25L, -0.125L},
    {-1.5L, -2.25L},
    {0.375L, 0},
    {0, -0.625L},
    {3.5L, 0},
    {0, 1.75L},
    {0x1p-16L, -0.5L},
    {1 - 0x1p-16L, -(1 - 0x1p-16L)},
    {-0x1.0001p-1L, 0x1.fffp-2L},
};

// Whether the whole-number route decides this shift of `layout` alone: fractions of at most 16
// binary places, and at 16 bits only while the weights have at most 17 places (16 M^2 2^P <= 2^53
// for all modes).
bool DecidedAlone(const TLayout& layout, Extended dx, Extended dy) {
  int places = 0;
  for (Extended f : {dx - std::trunc(dx), dy - std::trunc(dy)}) {
    int p = 0;
    while (p <= 16 && std::ldexp(f, p) != std::trunc(std::ldexp(f, p))) ++p;
    if (p > 16) return false;  // not a binary fraction the route takes
    places += p;
  }
  return layout.Bits == 8 || places <= 17;
}

// Widths 1 to 17 (runs shorter and longer than a vector, with and without a tail), three rows,
// every layout and background, the extreme images and every shift; first with the
// recomputation off where the route needs none, then with it on for every shift.
TEST(LayoutIntegerShift, MatchesTheReferenceOnExtremeSamples) {
  for (const bool recompute : {false, true})
    AtEachSetting(
        [&](const RouteSetting& setting) {
          if (setting.Several()) return;
          for (const TLayout& layout : AllLayouts)
            for (const auto& [background, name] : CorpusBackgrounds)
              for (const Samples kind :
                   {Samples::AllMax, Samples::AlphaOneColourMax, Samples::Extremes})
                for (std::int32_t width = 1; width <= 17; ++width) {
                  TBitmap source;
                  MakeImage(source, layout, kind, width, 3, std::uint32_t(width * 31 + 5));
                  for (const auto& s : Shifts) {
                    if (!recompute && !DecidedAlone(layout, s.dx, s.dy)) continue;
                    EXPECT_EQ(Compare(source, s.dx, s.dy, background), "")
                        << TarnUtils::LayoutText(layout) << ", " << name << ", samples "
                        << int(kind) << ", width " << width << ", shift " << double(s.dx) << ", "
                        << double(s.dy) << ", " << setting.Name()
                        << (recompute ? "" : ", no recomputation");
                  }
                }
        },
        recompute);
}

// Images tall and wide enough to be shared out over three threads, with runs longer than the
// route's blocks of pixels.
TEST(LayoutIntegerShift, MatchesTheReferenceOnWideImagesOverThreads) {
  AtEachSetting(
      [&](const RouteSetting& setting) {
        for (const TLayout& layout : AllLayouts)
          for (const auto& [background, name] : CorpusBackgrounds) {
            TBitmap source;
            MakeImage(source, layout, Samples::Extremes, 700, 40, 11);
            for (const auto& s : {Shifts[0], Shifts[1], Shifts[3], Shifts[9]}) {
              if (!DecidedAlone(layout, s.dx, s.dy)) continue;
              EXPECT_EQ(Compare(source, s.dx, s.dy, background), "")
                  << TarnUtils::LayoutText(layout) << ", " << name << ", shift " << double(s.dx)
                  << ", " << double(s.dy) << ", " << setting.Name();
            }
          }
      },
      false);
}

}  // namespace
