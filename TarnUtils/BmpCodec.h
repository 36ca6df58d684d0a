// Reading and writing BMP files: on bytes in memory, or through a source and a sink that
// let files be read straight into an image's rows and written from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Bitmap.h"
#include "ImageMetadata.h"

namespace TarnUtils {

// Where the decoder reads a BMP file from.
class BmpSource {
 public:
  // `count` bytes that go to `to`.
  struct Part {
    std::uint8_t* to;
    std::size_t count;
  };
  virtual ~BmpSource() = default;
  // The length of the whole file in bytes.
  virtual std::uint64_t Size() const = 0;
  // The whole file when it is in memory already, else nullptr.
  virtual const std::uint8_t* Contents() const { return nullptr; }
  // Copies the consecutive bytes of the file from `offset` on into the parts in turn. The
  // decoder asks only for bytes inside Size(); throws ImageError when they cannot be read.
  virtual void Read(std::uint64_t offset, const Part* parts, std::size_t count) = 0;
};

// A file held in memory.
class BmpMemorySource : public BmpSource {
 public:
  BmpMemorySource(const std::uint8_t* data, std::size_t size);
  std::uint64_t Size() const override { return size_; }
  const std::uint8_t* Contents() const override { return data_; }
  void Read(std::uint64_t offset, const Part* parts, std::size_t count) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Where the encoder writes a BMP file to: the file's bytes in order, in pieces that stay
// readable until Flush returns. Throws ImageError when they cannot be written.
class BmpSink {
 public:
  virtual ~BmpSink() = default;
  virtual void Write(const std::uint8_t* data, std::size_t count) = 0;
  virtual void Flush() = 0;
};

// Decodes a whole BMP file into `image` as 24 bits per pixel (8-bit RGB). With `keepAlpha`,
// a 32-bit file with bit fields whose header declares a usable alpha mask gives 8-bit RGBA
// instead, unless every pixel's alpha is 0 (a writer that left the channel empty: the picture
// is then read opaque, as 8-bit RGB); without it alpha is dropped. Every header field is checked
// against the file's real size and sane limits before the image is sized or pixels are read.
// Uncompressed 24-bit rows are read straight into the image's rows; other depths are converted row
// by row. `image` takes its pixels through DiscardPixels and SetSize, so a store it kept is reused.
// Throws ImageError naming the problem; `image` may then be anything, so callers decode into a
// scratch image.
// With `metadata`, the file's resolution (pixels per metre, when both are above 0) and a V5
// header's embedded profile are stored there; a profile outside the file or failing
// IccProfileProblem is dropped with a warning.
void DecodeBmp(BmpSource& source, TBitmap& image, bool keepAlpha = false,
               ImageMetadata* metadata = nullptr);
void DecodeBmp(const std::uint8_t* data, std::size_t size, TBitmap& image, bool keepAlpha = false,
               ImageMetadata* metadata = nullptr);

// Decodes a whole BMP file into `image` through a scratch image that takes its place only when
// complete, so that on failure `image` is as it was. An image emptied by DiscardPixels lends
// the store it kept to the new pixels, and gets it back on failure. Throws ImageError, and
// std::bad_alloc when memory runs out. TBitmap's loads come here (alpha dropped); the
// image-file layer's whole-image reads keep alpha.
// `metadata`, when given, is set as DecodeBmp says once the image is read.
void LoadBmp(BmpSource& source, TBitmap& image, bool keepAlpha = false,
             ImageMetadata* metadata = nullptr);

// The size of the file EncodeBmp makes of `image` (with `metadata`); throws ImageError when the
// image is empty or too large for a BMP file.
std::uint64_t BmpFileSize(const TBitmap& image, const ImageMetadata* metadata = nullptr);

// Encodes `image` as a standard bottom-up 24-bit BMP with a 40-byte info header: the headers,
// then each row straight from the image. With `metadata` holding a profile, the info header is a
// 124-byte V5 one and the profile follows the rows; its resolution, when given in a length
// unit, becomes the pixels per metre (else 2835, 72 dpi). Throws ImageError, before writing
// anything, when the image cannot be encoded (see BmpFileSize).
void WriteBmp(const TBitmap& image, BmpSink& sink, const ImageMetadata* metadata = nullptr);
std::vector<std::uint8_t> EncodeBmp(const TBitmap& image, const ImageMetadata* metadata = nullptr);

}  // namespace TarnUtils
