// The benchmarks' test image.
#include "BenchSupport.h"

#include <cmath>

namespace BenchSupport {

const TarnUtils::TBitmap& PhotoImage() {
  static TarnUtils::TBitmap image;
  if (image.Empty()) {
    image.SetSize(4000, 3000);
    for (std::int32_t y = 0; y < image.Height(); ++y) {
      std::uint8_t* row = image.ScanLine(y);
      for (std::int32_t x = 0; x < image.Width(); ++x) {
        row[3 * x + 0] = std::uint8_t(x * 255 / 3999);
        row[3 * x + 1] = std::uint8_t(y * 255 / 2999);
        row[3 * x + 2] = std::uint8_t(128 + 127 * std::sin(x * 0.05) * std::cos(y * 0.07));
      }
    }
  }
  return image;
}

}  // namespace BenchSupport
