// The background colour as the operations receive it.
#pragma once

#include <cstdint>

namespace TarnUtils {

// Bytes R, G, B of the colour that fills what no source pixel covers. Written into a
// pixel as byte 2 = R, byte 1 = G, byte 0 = B; as a brush value (MakeColor) red is the
// low byte.
struct BackgroundColour {
  std::uint8_t R = 0, G = 0, B = 0;
};

}  // namespace TarnUtils
