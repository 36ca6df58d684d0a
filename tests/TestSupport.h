// Small helpers shared by the tests: images built in code, pixel access, paths.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Bitmap.h"

namespace TestSupport {

struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A width x height image whose pixel (x, y) is colour(x, y).
void MakeImage(TarnUtils::TBitmap& image, std::int32_t width, std::int32_t height,
               const std::function<Rgb(std::int32_t, std::int32_t)>& colour);
// An image of random pixels from a fixed seed.
void MakeRandomImage(TarnUtils::TBitmap& image, std::int32_t width, std::int32_t height,
                     std::uint32_t seed);

Rgb PixelAt(const TarnUtils::TBitmap& image, std::int32_t x, std::int32_t y);
void SetPixel(TarnUtils::TBitmap& image, std::int32_t x, std::int32_t y, Rgb colour);

// True when both images have the same size and the same pixel bytes.
bool SameImage(const TarnUtils::TBitmap& a, const TarnUtils::TBitmap& b);
// The image as text rows of "r,g,b" for failure messages (small images only).
std::string Describe(const TarnUtils::TBitmap& image);

// A file under ../shared/testdata, as a path the program under test can open.
std::string TestDataPath(const std::string& relative);
// A fresh empty folder for the calling test.
std::string MakeTempDir();

}  // namespace TestSupport
