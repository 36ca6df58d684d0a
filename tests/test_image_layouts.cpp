// The operations on grey, alpha and 16-bit images, against computations of the tests' own:
// exact covered areas by polygon clipping, premultiplied averages in whole numbers, and the
// 8-bit RGB routes on the same grey values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "LayoutConvert.h"
#include "Pipeline.h"
#include "PixelValues.h"
#include "RotateImage.h"
#include "RotationGeometry.h"
#include "ScaleImage.h"
#include "ShiftImage.h"
#include "TestSupport.h"

using namespace TarnUtils;

namespace {

// An image of `layout` whose sample k of pixel (x, y) is sample(x, y, k).
void MakeLayoutImage(TBitmap& image, const TLayout& layout, std::int32_t width, std::int32_t height,
                     const std::function<std::uint32_t(std::int32_t, std::int32_t, int)>& sample) {
  image.DiscardPixels();
  image.SetLayout(layout);
  image.SetSize(width, height);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      for (int k = 0; k < layout.Channels; ++k)
        StoreSample(image.ScanLine(y) + layout.PixelBytes() * std::size_t(x), k, layout.Bits,
                    sample(x, y, k));
}

std::uint32_t Sample(const TBitmap& image, std::int32_t x, std::int32_t y, int k) {
  return SampleAt(image.ScanLine(y) + image.PixelBytes() * std::size_t(x), k, image.Layout().Bits);
}

// n / d rounded half up, in whole numbers.
std::uint64_t RoundedQuotient(std::uint64_t n, std::uint64_t d) {
  return (2 * n + d) / (2 * d);
}

// Area of the intersection of a convex polygon with the unit square at (x, y): the polygon
// clipped against the square's four sides in turn.
double CoveredArea(std::vector<std::pair<double, double>> polygon, double x, double y) {
  auto clip = [&](auto inside, auto cross) {
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const auto p = polygon[i], q = polygon[(i + 1) % polygon.size()];
      const bool pin = inside(p), qin = inside(q);
      if (pin) out.push_back(p);
      if (pin != qin) out.push_back(cross(p, q));
    }
    polygon = out;
  };
  auto atX = [](double edge) {
    return [edge](std::pair<double, double> p, std::pair<double, double> q) {
      const double t = (edge - p.first) / (q.first - p.first);
      return std::pair<double, double>{edge, p.second + t * (q.second - p.second)};
    };
  };
  auto atY = [](double edge) {
    return [edge](std::pair<double, double> p, std::pair<double, double> q) {
      const double t = (edge - p.second) / (q.second - p.second);
      return std::pair<double, double>{p.first + t * (q.first - p.first), edge};
    };
  };
  clip([&](auto p) { return p.first >= x; }, atX(x));
  clip([&](auto p) { return p.first <= x + 1; }, atX(x + 1));
  clip([&](auto p) { return p.second >= y; }, atY(y));
  clip([&](auto p) { return p.second <= y + 1; }, atY(y + 1));
  double area = 0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const auto p = polygon[i], q = polygon[(i + 1) % polygon.size()];
    area += p.first * q.second - q.first * p.second;
  }
  return std::fabs(area) / 2;
}

// An opaque image turned onto a transparent background: every pixel's alpha is the fraction of
// it that the turned picture covers, and its colour the picture's own (nothing of the
// transparent background bleeds in).
TEST(ImageLayouts, TurnedOpaqueImageHasItsCoveredFractionAsAlpha) {
  struct Case {
    TLayout layout;
    double angle;
  };
  for (const Case& c :
       {Case{LayoutRGB8, 30}, Case{LayoutG16, 30}, Case{LayoutRGB8, 200.5}, Case{LayoutGA8, 71}}) {
    SCOPED_TRACE(LayoutText(c.layout) + " by " + std::to_string(c.angle));
    const std::int32_t w = 13, h = 9;
    const std::uint32_t colour = c.layout.Bits == 16 ? 40000 : 200;
    TBitmap source, result;
    MakeLayoutImage(source, c.layout, w, h, [&](std::int32_t, std::int32_t, int k) {
      return k == c.layout.Channels - 1 && c.layout.HasAlpha() ? c.layout.MaxSample()
                                                               : colour - std::uint32_t(k);
    });
    const Extended cx = 5.25L, cy = 4.5L;
    RotateImage(source, result, c.angle, cx, cy, TransparentBackground);
    ASSERT_EQ(result.Layout(), c.layout.WithAlpha(true));
    const OutputFrame frame = RotatedFrame(w, h, cx, cy, c.angle);
    ASSERT_EQ(result.Width(), frame.Width);
    // The source's corners turned clockwise (y points down) about the centre.
    const double t = c.angle * 3.14159265358979323846 / 180, cs = std::cos(t), sn = std::sin(t);
    std::vector<std::pair<double, double>> turned;
    for (auto [x, y] :
         {std::pair<double, double>{0, 0}, {double(w), 0}, {double(w), double(h)}, {0, double(h)}})
      turned.push_back({double(cx) + (x - double(cx)) * cs - (y - double(cy)) * sn,
                        double(cy) + (x - double(cx)) * sn + (y - double(cy)) * cs});
    const int alphaAt = result.Layout().Channels - 1;
    const double m = c.layout.MaxSample();
    int partial = 0;
    for (std::int32_t y = 0; y < result.Height(); ++y)
      for (std::int32_t x = 0; x < result.Width(); ++x) {
        const double area = CoveredArea(turned, frame.Left + x, frame.Top + y);
        const std::uint32_t alpha = Sample(result, x, y, alphaAt);
        ASSERT_NEAR(double(alpha), m * area, 0.5 + 1e-6) << "pixel " << x << ", " << y;
        if (area > 1e-9 && area < 1 - 1e-9) ++partial;
        // A pixel the picture touches has its colour (even where alpha rounds to 0); one it
        // misses has none.
        for (int k = 0; k < alphaAt; ++k)
          ASSERT_EQ(Sample(result, x, y, k), area > 1e-6 ? colour - std::uint32_t(k) : 0u)
              << "pixel " << x << ", " << y << " sample " << k;
      }
    EXPECT_GT(partial, 20);  // the edges were crossed, not only whole pixels checked
  }
}

// Channel k of a colour c: the channels differ a little, within the samples' range.
std::uint32_t Channel(std::uint32_t c, int k, const TLayout& layout) {
  return std::min(c + std::uint32_t(k), layout.MaxSample());
}

// Premultiplied averaging: scaling by 1/2 averages 2 x 2 blocks of two pixels (c1, a1) and two
// (c2, a2): alpha (2 a1 + 2 a2) / 4, colour (a1 c1 + a2 c2) / (a1 + a2), both rounded half up.
TEST(ImageLayouts, HalfTransparentCheckerboardAveragesPremultipliedColour) {
  struct Case {
    TLayout layout;
    std::uint32_t c1, a1, c2, a2;
  };
  for (const Case& c : {Case{LayoutRGBA8, 255, 255, 10, 0}, Case{LayoutRGBA8, 200, 128, 10, 64},
                        Case{LayoutGA8, 3, 1, 250, 2}, Case{LayoutRGBA16, 65535, 65535, 0, 1},
                        Case{LayoutGA16, 1000, 30000, 64000, 12345}}) {
    SCOPED_TRACE(LayoutText(c.layout) + " c1 " + std::to_string(c.c1) + " a1 " +
                 std::to_string(c.a1));
    const int alphaAt = c.layout.Channels - 1;
    TBitmap source, result;
    MakeLayoutImage(source, c.layout, 8, 6, [&](std::int32_t x, std::int32_t y, int k) {
      const bool first = (x + y) % 2 == 0;
      if (k == alphaAt) return first ? c.a1 : c.a2;
      return Channel(first ? c.c1 : c.c2, k, c.layout);
    });
    ScaleImage(source, result, 0.5L, 0.5L, TransparentBackground);
    ASSERT_EQ(result.Layout(), c.layout);
    ASSERT_EQ(result.Width(), 4);
    const std::uint64_t alphaSum = 2 * std::uint64_t(c.a1) + 2 * c.a2;
    for (std::int32_t y = 0; y < result.Height(); ++y)
      for (std::int32_t x = 0; x < result.Width(); ++x) {
        EXPECT_EQ(Sample(result, x, y, alphaAt), RoundedQuotient(alphaSum, 4));
        for (int k = 0; k < alphaAt; ++k) {
          const std::uint64_t p = std::uint64_t(c.a1) * Channel(c.c1, k, c.layout) +
                                  std::uint64_t(c.a2) * Channel(c.c2, k, c.layout);
          EXPECT_EQ(Sample(result, x, y, k), RoundedQuotient(p, std::uint64_t(c.a1) + c.a2))
              << "pixel " << x << ", " << y << " sample " << k;
        }
      }
  }
}

// Alpha laid over an opaque background inside the average, rounded once:
// (sum of a c + (M - a) B) / (4 M) for each 2 x 2 block.
TEST(ImageLayouts, AlphaOverOpaqueBackgroundRoundsOnceAfterAveraging) {
  for (const TLayout layout : {LayoutRGBA8, LayoutRGBA16, LayoutGA8}) {
    SCOPED_TRACE(LayoutText(layout));
    const std::uint8_t g = layout.IsGrey() ? 30 : 140, b = layout.IsGrey() ? 30 : 250;
    const BackgroundColour background{30, g, b};
    std::mt19937 random(7);
    const std::uint32_t m = layout.MaxSample();
    TBitmap source, result;
    MakeLayoutImage(source, layout, 10, 8,
                    [&](std::int32_t, std::int32_t, int) { return random() % (m + 1); });
    ScaleImage(source, result, 0.5L, 0.5L, background);
    ASSERT_EQ(result.Layout(), layout.WithAlpha(false));
    const std::uint64_t scale = m / 255;
    const std::uint64_t back[3] = {background.B * scale, background.G * scale,
                                   background.R * scale};
    const int colours = layout.ColourChannels();
    for (std::int32_t y = 0; y < 4; ++y)
      for (std::int32_t x = 0; x < 5; ++x)
        for (int k = 0; k < colours; ++k) {
          std::uint64_t n = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
              const std::uint64_t a = Sample(source, 2 * x + dx, 2 * y + dy, colours);
              n += a * Sample(source, 2 * x + dx, 2 * y + dy, k) +
                   (m - a) * (colours == 1 ? back[2] : back[k]);
            }
          EXPECT_EQ(Sample(result, x, y, k), RoundedQuotient(n, 4 * std::uint64_t(m)))
              << "pixel " << x << ", " << y << " sample " << k;
        }
  }
}

// 16-bit samples are averaged as 16-bit values: 256 and 257 average to 256.5, which rounds to
// 257, where samples cut to 8 bits first would both be 1.
TEST(ImageLayouts, SixteenBitSamplesAverageAtFullDepth) {
  TBitmap source, result;
  MakeLayoutImage(source, LayoutG16, 4, 2, [](std::int32_t x, std::int32_t, int) {
    static const std::uint32_t row[4] = {256, 257, 65534, 65535};
    return row[x];
  });
  ScaleImage(source, result, 0.5L, 1, BackgroundColour{});
  ASSERT_EQ(result.Layout(), LayoutG16);
  ASSERT_EQ(result.Width(), 2);
  for (std::int32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(Sample(result, 0, y, 0), 257u);
    EXPECT_EQ(Sample(result, 1, y, 0), 65535u);
  }
}

// Grey stays one channel through every operation, and its values are those the 8-bit RGB routes
// give for the same grey in all three channels.
TEST(ImageLayouts, GreyStaysGreyAndMatchesTheRgbRoutes) {
  using Operation = std::function<void(const TBitmap&, TBitmap&, const BackgroundColour&)>;
  struct Case {
    const char* name;
    Operation run;
  };
  const Case cases[] = {
      {"scale 0.37 x 1.7", [](const TBitmap& s, TBitmap& t,
                              const BackgroundColour& b) { ScaleImage(s, t, 0.37L, 1.7L, b); }},
      {"scale 0.5", [](const TBitmap& s, TBitmap& t,
                       const BackgroundColour& b) { ScaleImage(s, t, 0.5L, 0.5L, b); }},
      {"rotate 30", [](const TBitmap& s, TBitmap& t,
                       const BackgroundColour& b) { RotateImage(s, t, 30, 7.3L, 4.1L, b); }},
      {"rotate 90 about whole centre",
       [](const TBitmap& s, TBitmap& t, const BackgroundColour& b) {
         RotateImage(s, t, 90, 6, 5, b);
       }},
      {"rotate 180 about half centre",
       [](const TBitmap& s, TBitmap& t, const BackgroundColour& b) {
         RotateImage(s, t, 180, 6.5L, 5.5L, b);
       }},
      {"shift 0.5, 0.25", [](const TBitmap& s, TBitmap& t,
                             const BackgroundColour& b) { ShiftImage(s, t, 0.5L, 0.25L, b); }},
      {"shift -2.75, 0", [](const TBitmap& s, TBitmap& t,
                            const BackgroundColour& b) { ShiftImage(s, t, -2.75L, 0, b); }},
      {"shift 0, -1.5", [](const TBitmap& s, TBitmap& t,
                           const BackgroundColour& b) { ShiftImage(s, t, 0, -1.5L, b); }},
      {"shift -0.3, -0.6", [](const TBitmap& s, TBitmap& t,
                              const BackgroundColour& b) { ShiftImage(s, t, -0.3L, -0.6L, b); }},
      {"shift 3, 1",
       [](const TBitmap& s, TBitmap& t, const BackgroundColour& b) { ShiftImage(s, t, 3, 1, b); }},
  };
  const BackgroundColour background{77, 77, 77};
  std::mt19937 random(3);
  TBitmap grey, rgb;
  MakeLayoutImage(grey, LayoutG8, 15, 11,
                  [&](std::int32_t, std::int32_t, int) { return random() % 256; });
  TestSupport::MakeImage(rgb, 15, 11, [&](std::int32_t x, std::int32_t y) {
    const auto v = std::uint8_t(Sample(grey, x, y, 0));
    return TestSupport::Rgb{v, v, v};
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap greyResult, rgbResult;
    c.run(grey, greyResult, background);
    c.run(rgb, rgbResult, background);
    ASSERT_EQ(greyResult.Layout(), LayoutG8);
    ASSERT_EQ(greyResult.Width(), rgbResult.Width());
    ASSERT_EQ(greyResult.Height(), rgbResult.Height());
    for (std::int32_t y = 0; y < rgbResult.Height(); ++y)
      for (std::int32_t x = 0; x < rgbResult.Width(); ++x)
        ASSERT_EQ(Sample(greyResult, x, y, 0), TestSupport::PixelAt(rgbResult, x, y).G)
            << "pixel " << x << ", " << y;

    // A colour background makes the result colour; 16-bit grey stays 16-bit grey.
    TBitmap coloured, wide, wideResult;
    c.run(grey, coloured, BackgroundColour{10, 20, 30});
    EXPECT_EQ(coloured.Layout(), LayoutRGB8);
    ConvertLayout(grey, wide, LayoutG16);
    c.run(wide, wideResult, background);
    EXPECT_EQ(wideResult.Layout(), LayoutG16);
  }
}

// The pipeline keeps what the image has, and converts where nothing else runs: an opaque
// background given for an image with alpha lays it over that colour.
TEST(ImageLayouts, PipelineResultLayouts) {
  struct Case {
    TLayout source;
    BackgroundColour background;
    Extended scale, angle;
    TLayout result;
  };
  const Case cases[] = {
      {LayoutRGBA8, TransparentBackground, 0.5L, 30, LayoutRGBA8},
      {LayoutRGBA16, BackgroundColour{1, 2, 3}, 1, 0, LayoutRGB16},
      {LayoutRGB8, TransparentBackground, 1, 0, LayoutRGBA8},
      {LayoutG16, BackgroundColour{}, 0.5L, 0, LayoutG16},
      {LayoutGA8, BackgroundColour{9, 9, 9}, 1, 45, LayoutG8},
      {LayoutGA8, BackgroundColour{9, 8, 9}, 1, 45, LayoutRGB8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LayoutText(c.source) + " to " + LayoutText(c.result));
    TBitmap source, a, b;
    MakeLayoutImage(source, c.source, 6, 5, [](std::int32_t x, std::int32_t y, int k) {
      return std::uint32_t(x * 40 + y * 7 + k);
    });
    TransformParams params;
    params.ScaleX = params.ScaleY = c.scale;
    params.Angle = c.angle;
    params.CentreX = 3;
    params.CentreY = 2.5L;
    params.BackgroundColour = c.background;
    const PipelineOutcome outcome = RunPipeline(params, {}, source, a, b);
    ASSERT_TRUE(outcome.Ok) << outcome.Error;
    EXPECT_EQ(ImageInSlot(outcome.Result, source, a, b).Layout(), c.result);
  }
}

// Sizes count the real bytes per pixel against the 4 GiB limit.
TEST(ImageLayouts, SizeLimitCountsBytesPerPixel) {
  EXPECT_TRUE(ImageSizeFits(32768, 16384, 8));
  EXPECT_FALSE(ImageSizeFits(32769, 16384, 8));
  EXPECT_TRUE(ImageSizeFits(65536, 32768, 2));
  EXPECT_TRUE(ImageSizeFits(32769, 16384, 3));
  TBitmap image;
  image.SetLayout(LayoutRGBA16);
  EXPECT_THROW(image.SetSize(32769, 16384), ImageError);
  EXPECT_TRUE(image.Empty());
}

// Layout conversion for formats that hold less: one rounding per sample.
TEST(ImageLayouts, ConvertLayoutRoundsOnce) {
  TBitmap source, target;
  MakeLayoutImage(source, LayoutRGBA16, 3, 1, [](std::int32_t x, std::int32_t, int k) {
    static const std::uint32_t pixels[3][4] = {
        {128, 385, 65535, 65535}, {0, 0, 0, 0}, {65535, 65535, 65535, 32768}};
    return pixels[x][k];
  });
  ConvertLayout(source, target, LayoutRGB8, BackgroundColour{0, 0, 255});
  ASSERT_EQ(target.Layout(), LayoutRGB8);
  // 128 / 257 = 0.498 -> 0; 385 / 257 = 1.498 -> 1; opaque white stays 255.
  EXPECT_EQ(Sample(target, 0, 0, 0), 0u);
  EXPECT_EQ(Sample(target, 0, 0, 1), 1u);
  EXPECT_EQ(Sample(target, 0, 0, 2), 255u);
  // Fully transparent: the background (blue 255, green and red 0).
  EXPECT_EQ(Sample(target, 1, 0, 0), 255u);
  EXPECT_EQ(Sample(target, 1, 0, 2), 0u);
  // White at alpha 32768 over blue: red 65535 * 32768 * 255 / 65535^2 = 127.502 -> 128.
  EXPECT_EQ(Sample(target, 2, 0, 2), 128u);
  EXPECT_EQ(Sample(target, 2, 0, 0), 255u);
  EXPECT_THROW(ConvertLayout(source, target, LayoutG8), ImageError);
}

}  // namespace

namespace {

// Turning 8-bit grey on its fast route gives the grey reference route's bytes, at every angle
// tried, tie-heavy or random.
TEST(ImageLayouts, GreyTurnsGiveTheGreyReferenceBytes) {
  std::mt19937 random(11);
  TBitmap random8, ties8;
  MakeLayoutImage(random8, LayoutG8, 37, 23,
                  [&](std::int32_t, std::int32_t, int) { return random() % 256; });
  MakeLayoutImage(ties8, LayoutG8, 37, 23,
                  [](std::int32_t x, std::int32_t y, int) { return (x + y) % 2 ? 255u : 0u; });
  for (const TBitmap* source : {&random8, &ties8})
    for (const Extended angle : {30.0L, 45.0L, 90.0L, 133.7L, 270.0L})
      for (const BackgroundColour background : {BackgroundColour{}, BackgroundColour{9, 9, 9}}) {
        TBitmap fast, reference;
        RotateImage(*source, fast, angle, 18.5L, 11.25L, background);
        RotateImageReference(*source, reference, angle, 18.5L, 11.25L, background);
        ASSERT_EQ(fast.Layout(), LayoutG8);
        EXPECT_EQ(TestSupport::FirstDifference(fast, reference), "") << "angle " << double(angle);
      }
}

}  // namespace
