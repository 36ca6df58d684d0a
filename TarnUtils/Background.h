// The background colour as the operations receive it.
#pragma once

#include <cstdint>

namespace TarnUtils {

// Bytes R, G, B of the colour that fills what no source pixel covers, and its opacity A
// (255 opaque, 0 transparent: "none"). Written into an 8-bit RGB pixel as byte 2 = R,
// byte 1 = G, byte 0 = B; as a brush value (MakeColor) red is the low byte. At 16 bits each
// value v stands for v * 257.
struct BackgroundColour {
  std::uint8_t R = 0, G = 0, B = 0;
  std::uint8_t A = 255;

  bool Opaque() const { return A == 255; }
  // True when a grey image can take it without becoming colour: it is grey, or invisible.
  bool GreyCompatible() const { return A == 0 || (R == G && G == B); }
  friend bool operator==(const BackgroundColour&, const BackgroundColour&) = default;
};

// The background that leaves uncovered areas transparent.
inline constexpr BackgroundColour TransparentBackground{0, 0, 0, 0};

}  // namespace TarnUtils
