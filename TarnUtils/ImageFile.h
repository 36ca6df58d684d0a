// Image files of every format the program reads and writes: BMP through this layer's own
// codec, PNG, JPEG and TIFF through the platform's codec libraries (libpng, libjpeg-turbo and
// libtiff on Linux, the Windows Imaging Component on Windows).
//
// Every file becomes a 24-bit TBitmap by the same rules on both platforms:
//  - 16-bit samples become 8-bit ones as v * 255 / 65535 rounded half up;
//  - grey becomes R = G = B; palettes are expanded;
//  - alpha is composited over a background colour: with M the largest sample value (255 or
//    65535), colour c, alpha a and background b (8 bits, scaled to b * M / 255), the result
//    is (c * a + b * (M - a)) * 255 / M^2 rounded half up, one rounding in integers;
//  - a JPEG file's EXIF orientation is applied, so a photo stands as its camera meant;
//  - colour profiles are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Background.h"
#include "Bitmap.h"

namespace TarnUtils {

enum class ImageFormat { Bmp, Png, Tiff, Jpeg };

// What a save may choose beyond the format.
struct ImageSaveOptions {
  int JpegQuality = 92;  // 1..100; chroma is never subsampled
};

// "bmp", "png", "tiff", "jpeg".
std::string FormatName(ImageFormat format);
// The format of one of those names (any case; "tif" and "jpg" too), or none.
std::optional<ImageFormat> FormatFromName(const std::string& name);
// The format a file of that name is written in, from its extension (.bmp, .png, .tif,
// .tiff, .jpg, .jpeg, any case), or none for any other extension.
std::optional<ImageFormat> FormatFromPath(const std::string& path);
// The extension (with its dot) of a path's file name, or "" when it has none.
std::string PathExtension(const std::string& path);
// The usual extension of a format, with its dot: ".bmp", ".png", ".tif", ".jpg".
std::string FormatExtension(ImageFormat format);

// The format the data's first bytes show: PNG, JPEG and TIFF by their signatures; anything
// else is taken for BMP, whose reader then names what is wrong with it.
ImageFormat SniffFormat(const std::uint8_t* data, std::size_t size);

// Reads an image file of any supported format, chosen by its content, into `image` as 24 bits
// per pixel, transparent parts composited over `background`. On failure throws ImageError
// naming the problem and leaves `image` unchanged (and `keptBytes` too).
//
// With `keptBytes`, a program that learns its background colour only later keeps what it
// needs to composite again: when some pixel of the file is not fully opaque, the file's
// bytes are moved there, to be read again over another colour by LoadImageFromMemory (which
// gives the bytes this function would); otherwise the image does not depend on the colour
// and `keptBytes` is emptied.
//
// With `format`, the format the file's content showed is stored there once it is read.
void LoadImageFile(const std::string& path, const BackgroundColour& background, TBitmap& image,
                   std::vector<std::uint8_t>* keptBytes = nullptr, ImageFormat* format = nullptr);
// The same from data in memory; `usesBackground`, when given, is set to whether some pixel is
// not fully opaque, so that the image depends on `background`.
void LoadImageFromMemory(const std::uint8_t* data, std::size_t size,
                         const BackgroundColour& background, TBitmap& image,
                         bool* usesBackground = nullptr);

// Fills up to `count` bytes at `to` from a stream and returns how many it gave: 0 only at the
// stream's end. Throws ImageError when the stream cannot be read.
using StreamRead = std::function<std::size_t(std::uint8_t* to, std::size_t count)>;

// Reads a whole image file from a stream that cannot tell its length in advance (a pipe) in
// blocks, for LoadImageFromMemory. Once its first megabyte is in (or all of it, when shorter),
// the size its header claims is checked against the layer's limit, so an image too large is
// refused before more is read; the stream is refused as soon as it grows past the largest file
// LoadImageFile reads. Throws ImageError ("The file is too large to be a supported image",
// "The image is too large: W x H pixels", what `read` throws, or a lack of memory).
std::vector<std::uint8_t> ReadImageStream(const StreamRead& read);

// The file of `image` in `format`: 24-bit BMP, lossless 8-bit RGB PNG or TIFF, or baseline
// JPEG of the given quality without chroma subsampling. Throws ImageError.
std::vector<std::uint8_t> EncodeImage(const TBitmap& image, ImageFormat format,
                                      const ImageSaveOptions& options = {});

// Writes `image` to `path` in `format` through a temporary file that replaces the target
// only when complete. On failure throws ImageError; an existing file stays intact.
void SaveImageFile(const TBitmap& image, const std::string& path, ImageFormat format,
                   const ImageSaveOptions& options = {});

// The EXIF orientation (1..8) a JPEG file records in its APP1 segment, or 1 when it records
// none or the record cannot be read.
int JpegExifOrientation(const std::uint8_t* data, std::size_t size);

// Turns or mirrors `image` as EXIF orientation 1..8 asks, so that it stands upright:
// 2 mirrors left-right, 3 turns 180 degrees, 4 mirrors top-bottom, 5 transposes, 6 turns 90
// degrees clockwise, 7 transverses, 8 turns 90 degrees counter-clockwise. Others do nothing.
void ApplyExifOrientation(int orientation, TBitmap& image);

}  // namespace TarnUtils
