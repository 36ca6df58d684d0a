// Reading and writing BMP files held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Bitmap.h"

namespace TarnUtils {

// Decodes a whole BMP file into `image` as 24 bits per pixel (alpha dropped). Every
// header field is checked against the data's real size and sane limits before anything
// is allocated or read. Throws ImageError naming the problem; `image` may then be
// anything, so callers decode into a scratch image.
void DecodeBmp(const std::uint8_t* data, std::size_t size, TBitmap& image);

// Encodes `image` as a standard bottom-up 24-bit BMP with a 40-byte info header.
std::vector<std::uint8_t> EncodeBmp(const TBitmap& image);

}  // namespace TarnUtils
