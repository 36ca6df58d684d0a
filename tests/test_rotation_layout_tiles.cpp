// The rotation's kernel for images of any layout takes the clear part of each run four pixels
// at a time, in groups of one arrangement, and sums each pixel's values afterwards: neither may
// change a sample. Every layout over a transparent and an opaque background (each alpha mode),
// images whose sizes are not multiples of the 64-pixel chunk or of four, images one pixel wide
// or high, angles near and far from the quarter turns, at both vector levels and on several
// threads, against the reference route.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "Background.h"
#include "PixelValues.h"
#include "RotateImage.h"
#include "RouteHarness.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::AllLayouts;
using TestSupport::AtEachSetting;
using TestSupport::CorpusKind;
using TestSupport::MakeCorpusImage;
using TestSupport::RouteSetting;

namespace {

struct Size {
  std::int32_t width, height;
};

// Around the chunk's 64 pixels and multiples of four, thin and tiny images: a last partial
// chunk and group, and runs with and without a clear part, are each somewhere among them.
const Size Sizes[] = {{1, 1},   {1, 70},  {70, 1},  {2, 9},   {13, 11},
                      {63, 65}, {65, 63}, {64, 64}, {130, 67}};

const long double Angles[] = {30, 45, 89, -89.9L, 0.01L, 179.99L};

// Transparent: colour P / A with alpha kept (and A alone for sources without alpha). Opaque:
// alpha laid over the colour (S / M), or plain sums for sources without alpha.
const struct {
  BackgroundColour colour;
  const char* name;
} Backgrounds[] = {{TransparentBackground, "transparent"}, {{30, 140, 250}, "opaque colour"}};

std::string Describe(const TLayout& layout, const Size& size, long double angle, bool offCentre,
                     const char* background, const RouteSetting& setting) {
  std::ostringstream text;
  text << LayoutText(layout) << " " << size.width << " x " << size.height << " by " << angle
       << " degrees" << (offCentre ? " off centre" : "") << ", " << background << ", "
       << setting.Name();
  return text.str();
}

}  // namespace

TEST(RotationLayoutTiles, SameSamplesAsTheReferenceForEveryLayoutSizeAngleAndSetting) {
  std::uint32_t seed = 40;
  for (const TLayout& layout : AllLayouts)
    for (const Size& size : Sizes) {
      // Random samples, and on the larger images samples that make ties.
      for (const CorpusKind kind : {CorpusKind::Random, CorpusKind::Ties}) {
        if (kind == CorpusKind::Ties && size.width * size.height < 4000) continue;
        TBitmap source;
        MakeCorpusImage(source, layout, kind, size.width, size.height, ++seed);
        for (const long double angle : Angles)
          for (const bool offCentre : {false, true})
            for (const auto& [background, name] : Backgrounds) {
              // About the middle, and about a point off the image's grid and off its middle.
              const Extended cx =
                  offCentre ? Extended(size.width) * 0.3L + 0.17L : Extended(size.width) / 2;
              const Extended cy =
                  offCentre ? Extended(size.height) * 0.8L : Extended(size.height) / 2;
              TBitmap reference;
              RotateImageReference(source, reference, angle, cx, cy, background);
              AtEachSetting([&](const RouteSetting& setting) {
                TBitmap fast;
                RotateImage(source, fast, angle, cx, cy, background);
                EXPECT_EQ(TestSupport::FirstDifference(fast, reference), "")
                    << Describe(layout, size, angle, offCentre, name, setting);
              });
            }
      }
    }
}
