// Inside the image-file layer: what each platform's codec part provides (ImageFilePosix.cpp
// and the files of its formats, ImageFileWic.cpp), and what all of them share so that both
// platforms give the same bytes and refuse the same files (ImageFileCodecs.cpp).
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

// The colour a decode composites alpha over, and whether any pixel let it show (its alpha
// below full), so that a caller can tell an image that depends on the colour from one that
// does not.
struct Backdrop {
  BackgroundColour Colour;
  bool Shown = false;
};

// Converts `width` pixels of samples to 24-bit pixels (blue, green, red), compositing alpha
// over the backdrop's colour by the layer's one rule (see ImageFile.h); sets its Shown when
// some pixel is not fully opaque.
void ConvertRow(const std::uint8_t* samples, const SampleLayout& layout, std::int32_t width,
                Backdrop& background, std::uint8_t* out);

// Throws ImageError unless a decoded image of width x height pixels can be held: "The image
// has no pixels" or "The image is too large", as the BMP reader says.
void CheckDecodedSize(std::int64_t width, std::int64_t height);

// The most a compression can shrink data: deflate turns 258 bytes into a 1-bit length code and
// a 1-bit distance code; PackBits turns 128 bytes into 2.
inline constexpr std::uint64_t kDeflateMaxRatio = 1032;
inline constexpr std::uint64_t kPackBitsMaxRatio = 64;
// TIFF's LZW: every code takes at least 9 bits and stands for one string of the code table.
// Each table entry extends an earlier one by a byte, and the table holds fewer than 5120
// entries (4096 as the format defines it; libtiff's decoder allows 1023 more for old files
// and refuses any code once its table is full, until a clear code), so a string is shorter
// than 5120 bytes: at most 5120 bytes per 9 bits, 4551.1 per byte.
inline constexpr std::uint64_t kLzwMaxRatio = 4552;

// The most a TIFF file's compression (tag 259) can shrink its samples, 1 when they are stored
// as they are, or 0 when no bound is known: another compression, or subsampled YCbCr
// (photometric 6), which holds fewer bytes than its samples suggest. Both checks of what a
// TIFF file claims take their bound from here.
std::uint64_t TiffMaxRatio(std::uint32_t compression, std::uint32_t photometric);

// Throws ImageError("The file is truncated") unless `size` bytes can hold an image of
// width x height pixels of `bitsPerPixel` bits shrunk at most `maxRatio` times (0: no bound
// is known), in `pieces` strips or tiles, each past the first needing a position and a byte
// count of at least 2 bytes each.
void CheckClaimedData(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel,
                      std::uint64_t maxRatio, std::uint64_t pieces, std::size_t size);

// Checks what the first bytes of a PNG file or the first directory of a TIFF file claim, on
// every platform, before a library sees the data: the size against the layer's limit and the
// file's size against the least data those pixels need. Files it cannot read are left to
// the library. Throws ImageError.
//
// With `whole` false the data are only the start of a file still being read: the size the
// header claims (a BMP file's too) is checked against the layer's limit, and nothing is said
// about the data that should follow.
void CheckClaimedSize(ImageFormat format, const std::uint8_t* data, std::size_t size,
                      bool whole = true);

// Decodes PNG, JPEG or TIFF data with the platform's libraries into `image` (which the caller
// throws away on failure). Throws ImageError.
void DecodeWithLibrary(ImageFormat format, const std::uint8_t* data, std::size_t size,
                       Backdrop& background, TBitmap& image);

// Encodes `image` as PNG, JPEG or TIFF with the platform's libraries. Throws ImageError.
std::vector<std::uint8_t> EncodeWithLibrary(const TBitmap& image, ImageFormat format,
                                            const ImageSaveOptions& options);

}  // namespace TarnUtils::ImageFileDetail
