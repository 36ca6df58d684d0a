// Inside the image-file layer on Linux and other POSIX systems: the codec of each format, one
// file each (ImageFilePng.cpp, ImageFileJpeg.cpp, ImageFileTiff.cpp, ImageFileWebp.cpp,
// ImageFileHeif.cpp for AVIF and HEIC), all from memory to
// memory, and the buffers they share. ImageFilePosix.cpp chooses among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ImageFileCodecs.h"

namespace TarnUtils::ImageFileDetail {

// A buffer of `bytes` for a decoder; more than twice the layer's image limit is taken for a
// lack of memory (std::bad_alloc) instead of being attempted.
std::vector<std::uint8_t> Buffer(std::uint64_t bytes);

// Each decoder reads the whole file into `image` (which the caller throws away on failure) in
// the layout the file holds; each encoder writes `image`, of a layout its format holds, as a
// whole file. Both throw ImageError. A decoder given `metadata` stores the file's there, and an
// encoder given it writes it, as DecodeWithLibrary and EncodeWithLibrary say.
void DecodePng(const std::uint8_t* data, std::size_t size, TBitmap& image, ImageMetadata* metadata);
std::vector<std::uint8_t> EncodePng(const TBitmap& image, const ImageMetadata* metadata);

void DecodeJpeg(const std::uint8_t* data, std::size_t size, TBitmap& image);
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& image, int quality,
                                     const ImageMetadata* metadata);

void DecodeTiff(const std::uint8_t* data, std::size_t size, TBitmap& image,
                ImageMetadata* metadata);
std::vector<std::uint8_t> EncodeTiff(const TBitmap& image, const ImageMetadata* metadata);

// WebP: lossy at `quality` (1..100), or lossless. The metadata are the ICCP, EXIF and XMP
// chunks.
void DecodeWebp(const std::uint8_t* data, std::size_t size, TBitmap& image,
                ImageMetadata* metadata);
std::vector<std::uint8_t> EncodeWebp(const TBitmap& image, int quality, bool lossless,
                                     const ImageMetadata* metadata);

// AVIF and HEIC (`format` names the file in messages); AVIF is written, lossy at libheif's
// `quality` (1..99) or lossless. The metadata are the primary image's ICC profile (an nclx
// colour description is none), its first Exif block and its first XMP block.
void DecodeHeif(ImageFormat format, const std::uint8_t* data, std::size_t size, TBitmap& image,
                ImageMetadata* metadata);
std::vector<std::uint8_t> EncodeAvif(const TBitmap& image, int quality, bool lossless,
                                     const ImageMetadata* metadata);

}  // namespace TarnUtils::ImageFileDetail
