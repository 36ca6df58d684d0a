// The background colour in its two forms.
#pragma once

#include <cstdint>

#include "Bitmap.h"

namespace TarnUtils {

// Bytes R, G, B of the colour that fills what no source pixel covers. Written into a
// pixel as byte 2 = R, byte 1 = G, byte 0 = B.
struct BackgroundColour {
  std::uint8_t R = 0, G = 0, B = 0;

  // The same colour as a brush value: red in the low byte.
  TColor AsColor() const { return MakeColor(R, G, B); }
  void WriteTo(std::uint8_t* pixel) const {
    pixel[0] = B;
    pixel[1] = G;
    pixel[2] = R;
  }
};

}  // namespace TarnUtils
