// Inside the image-file layer: what each platform's codec part provides, and the sample
// conversion all of them share so that both platforms give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Background.h"
#include "Bitmap.h"
#include "ImageFile.h"

namespace TarnUtils::ImageFileDetail {

// How a decoder lays out one row of samples.
struct SampleLayout {
  int Channels = 3;            // 1 grey, 2 grey + alpha, 3 colour, 4 colour + alpha
  int Bits = 8;                // 8 or 16 bits per sample
  bool BigEndian = false;      // byte order of 16-bit samples
  bool Bgr = false;            // colour channels stored blue, green, red
  bool Premultiplied = false;  // colour already multiplied by alpha
};

// Converts `width` pixels of samples to 24-bit pixels (blue, green, red), compositing alpha
// over `background` by the layer's one rule (see ImageFile.h).
void ConvertRow(const std::uint8_t* samples, const SampleLayout& layout, std::int32_t width,
                const BackgroundColour& background, std::uint8_t* out);

// Throws ImageError unless a decoded image of width x height pixels can be held: "The image
// has no pixels" or "The image is too large", as the BMP reader says.
void CheckDecodedSize(std::int64_t width, std::int64_t height);

// Decodes PNG, JPEG or TIFF data with the platform's libraries into `image` (which the caller
// throws away on failure). Throws ImageError.
void DecodeWithLibrary(ImageFormat format, const std::uint8_t* data, std::size_t size,
                       const BackgroundColour& background, TBitmap& image);

// Encodes `image` as PNG, JPEG or TIFF with the platform's libraries. Throws ImageError.
std::vector<std::uint8_t> EncodeWithLibrary(const TBitmap& image, ImageFormat format,
                                            const ImageSaveOptions& options);

}  // namespace TarnUtils::ImageFileDetail
