// The benchmarks' test image.
#include "BenchSupport.h"

#include <cmath>
#include <random>

namespace BenchSupport {

// Built on the first call only: the static image starts empty, and later calls return the filled
// one.
const TarnUtils::TBitmap& PhotoImage() {
  static TarnUtils::TBitmap image;
  if (image.Empty()) {
    image.SetSize(4000, 3000);
    for (std::int32_t y = 0; y < image.Height(); ++y) {
      std::uint8_t* row = image.ScanLine(y);
      for (std::int32_t x = 0; x < image.Width(); ++x) {
        // Both gradients use integer division, so x = 3999 and y = 2999 reach 255 exactly.
        row[3 * x + 0] = std::uint8_t(x * 255 / 3999);
        row[3 * x + 1] = std::uint8_t(y * 255 / 2999);
        // The product of sine and cosine stays within -1 and 1, so the value stays within 1 to
        // 255.
        row[3 * x + 2] = std::uint8_t(128 + 127 * std::sin(x * 0.05) * std::cos(y * 0.07));
      }
    }
  }
  return image;
}

const TarnUtils::TBitmap& NoiseImage() {
  static TarnUtils::TBitmap image;
  if (image.Empty()) {
    image.SetSize(4000, 3000);
    // A fixed seed gives every run the same bytes.
    std::mt19937 random(1);
    for (std::int32_t y = 0; y < image.Height(); ++y) {
      std::uint8_t* row = image.ScanLine(y);
      for (std::int32_t i = 0; i < 3 * image.Width(); ++i) row[i] = std::uint8_t(random());
    }
  }
  return image;
}

}  // namespace BenchSupport
