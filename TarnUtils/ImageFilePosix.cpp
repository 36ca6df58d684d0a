// The image-file layer on Linux and other POSIX systems: PNG through libpng, JPEG through
// libjpeg-turbo, TIFF through libtiff, WebP through libwebp, AVIF and HEIC through libheif, each
// in a file of its own.
#ifndef _WIN32

#include "ImageFilePosix.h"

#include <new>

namespace TarnUtils::ImageFileDetail {

// Refuses any request above twice the layer's largest image with bad_alloc before allocating
// anything; the vector's bytes come zeroed.
std::vector<std::uint8_t> Buffer(std::uint64_t bytes) {
  if (bytes > MaxImageBytes * 2) throw std::bad_alloc();
  return std::vector<std::uint8_t>(std::size_t(bytes));
}

void DecodeWithLibrary(ImageFormat format, const std::uint8_t* data, std::size_t size,
                       TBitmap& image, ImageMetadata* metadata) {
  // The JPEG decoder is not handed the metadata, so for a JPEG the caller's metadata gets nothing
  // added.
  switch (format) {
    case ImageFormat::Png:
      return DecodePng(data, size, image, metadata);
    case ImageFormat::Jpeg:
      return DecodeJpeg(data, size, image);
    case ImageFormat::Tiff:
      return DecodeTiff(data, size, image, metadata);
    case ImageFormat::Webp:
      return DecodeWebp(data, size, image, metadata);
    case ImageFormat::Avif:
    // AVIF and HEIC share one decoder, which is told which of the two it reads.
    case ImageFormat::Heic:
      return DecodeHeif(format, data, size, image, metadata);
    default:
      throw ImageError("Not a PNG, JPEG, TIFF, WebP, AVIF or HEIC file");
  }
}

std::vector<std::uint8_t> EncodeWithLibrary(const TBitmap& image, ImageFormat format,
                                            const ImageSaveOptions& options) {
  switch (format) {
    case ImageFormat::Png:
      return EncodePng(image, options.Metadata);
    case ImageFormat::Jpeg:
      return EncodeJpeg(image, options.JpegQuality, options.Metadata);
    case ImageFormat::Tiff:
      return EncodeTiff(image, options.Metadata);
    // WebP takes the JPEG quality setting and turns lossless either when asked or at quality 100:
    // Lossless false with quality 100 still writes lossless, while AVIF below goes by the Lossless
    // flag alone.
    case ImageFormat::Webp:
      return EncodeWebp(image, options.JpegQuality, options.Lossless || options.JpegQuality == 100,
                        options.Metadata);
    case ImageFormat::Avif:
      return EncodeAvif(image, options.JpegQuality, options.Lossless, options.Metadata);
    // HEIC is decode-only here, so saving one always throws.
    case ImageFormat::Heic:
      throw ImageError("HEIC files are read, not written");
    default:
      throw ImageError("BMP is written by the bitmap's own codec");
  }
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // !_WIN32
