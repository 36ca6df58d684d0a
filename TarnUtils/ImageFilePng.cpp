// PNG files on Linux and other POSIX systems, through libpng.
//
// libpng reports errors by longjmp. Every function below that calls setjmp holds
// only trivially destructible locals and calls nothing that throws between setjmp and its
// return, so a jump out of the library skips no destructor; C++ objects (buffers, images) live
// in the callers, which turn the recorded message into an ImageError.
#ifndef _WIN32

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ImageFilePosix.h"

namespace TarnUtils::ImageFileDetail {

namespace {

struct PngContext {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0, at = 0;
  bool truncated = false;
  char message[200] = {};
  std::vector<std::uint8_t>* out = nullptr;  // when writing
  bool writing = false;

  ~PngContext() {
    if (writing)
      png_destroy_write_struct(&png, &info);
    else if (png)
      png_destroy_read_struct(&png, &info, nullptr);
  }
};

void PngError(png_structp png, png_const_charp text) {
  auto* c = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(c->message, sizeof c->message, "%s", text);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, std::size_t count) {
  auto* c = static_cast<PngContext*>(png_get_io_ptr(png));
  if (count > c->size - c->at) {
    c->truncated = true;
    png_error(png, "The file is truncated");
  }
  std::memcpy(out, c->data + c->at, count);
  c->at += count;
}

void PngWrite(png_structp png, png_bytep data, std::size_t count) {
  auto* c = static_cast<PngContext*>(png_get_io_ptr(png));
  try {
    c->out->insert(c->out->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    png_error(png, "not enough memory");
  }
}

void PngFlush(png_structp) {}

struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int sourceBitsPerPixel = 0;  // as stored, before any expansion
  int channels = 0, bits = 0;  // as the rows are read
  std::size_t rowBytes = 0;
  bool interlaced = false;
};

bool PngReadHeader(PngContext& c, PngHeader& h) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  // The layer's own size check follows; libpng's default of a million pixels a side is not it.
  png_set_user_limits(c.png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_read_fn(c.png, &c, PngRead);
  // Ancillary chunks (text, colour profiles, ...) change no pixel here: skipped unread, so no
  // compressed text or profile is ever inflated; no other chunk may claim more than 8 MB.
  static const png_byte ignored[] =
      "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
      "sTER\0tEXt\0tIME\0zTXt";
  png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, ignored, int(sizeof ignored / 5));
  png_set_chunk_malloc_max(c.png, 8 << 20);
#ifdef TARNUTIL_FUZZ_IGNORE_PNG_CRC
  // Fuzzing only: mutated chunks keep their old checksums, so checking them would stop
  // nearly every input at the first changed chunk.
  png_set_crc_action(c.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
  png_read_info(c.png, c.info);
  h.width = png_get_image_width(c.png, c.info);
  h.height = png_get_image_height(c.png, c.info);
  h.sourceBitsPerPixel = png_get_bit_depth(c.png, c.info) * png_get_channels(c.png, c.info);
  h.interlaced = png_get_interlace_type(c.png, c.info) != PNG_INTERLACE_NONE;
  return true;
}

// Sets up the row transformations and reads the rows' layout. libpng allocates its row
// buffers here, so the claimed size must have been checked before.
bool PngStartRows(PngContext& c, PngHeader& h) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  // Palettes to colours, grey below 8 bits to 8, a transparent colour to an alpha channel;
  // colour in the image's order (blue, green, red); 16-bit samples in the host's byte order.
  png_set_expand(c.png);
  png_set_bgr(c.png);
  if constexpr (std::endian::native == std::endian::little) png_set_swap(c.png);
  png_set_interlace_handling(c.png);
  png_read_update_info(c.png, c.info);
  h.channels = png_get_channels(c.png, c.info);
  h.bits = png_get_bit_depth(c.png, c.info);
  h.rowBytes = png_get_rowbytes(c.png, c.info);
  return true;
}

// Reads all rows straight into the image's rows, pass after pass for an interlaced image
// (each pass fills in the pixels it holds and keeps the others).
bool PngReadRows(PngContext& c, const PngHeader& h, TBitmap& image) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  for (int pass = h.interlaced ? png_set_interlace_handling(c.png) : 1; pass > 0; --pass)
    for (png_uint_32 y = 0; y < h.height; ++y)
      png_read_row(c.png, image.ScanLine(std::int32_t(y)), nullptr);
  return true;
}

}  // namespace

void DecodePng(const std::uint8_t* data, std::size_t size, TBitmap& image,
               ImageMetadata* metadata) {
  (void)metadata;  // TODO read
  PngContext c;
  c.data = data;
  c.size = size;
  c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, PngError, PngWarning);
  if (!c.png) throw std::bad_alloc();
  c.info = png_create_info_struct(c.png);
  if (!c.info) throw std::bad_alloc();
  auto fail = [&]() {
    if (c.truncated) throw ImageError("The file is truncated");
    throw ImageError(std::string("Invalid PNG: ") + c.message);
  };

  PngHeader h;
  if (!PngReadHeader(c, h)) fail();
  // Checked here as well as before decoding: libpng skips chunks it does not know ahead of
  // the header, which the check of the file's first chunk does not see.
  CheckDecodedSize(h.width, h.height, 1);
  CheckClaimedData(h.width, h.height, std::uint64_t(h.sourceBitsPerPixel), kDeflateMaxRatio, 1,
                   size);
  if (!PngStartRows(c, h)) fail();
  const TLayout layout{std::uint8_t(h.channels), std::uint8_t(h.bits)};
  if (!layout.Valid()) throw ImageError("Invalid PNG: unexpected pixel layout");
  CheckDecodedSize(h.width, h.height, layout.PixelBytes());
  if (h.rowBytes != std::uint64_t(h.width) * layout.PixelBytes())
    throw ImageError("Invalid PNG: unexpected row size");
  // Every pixel is written by the rows read, so the store is not cleared first.
  image.DiscardPixels();
  image.SetLayout(layout);
  image.SetSize(std::int32_t(h.width), std::int32_t(h.height));
  if (!PngReadRows(c, h, image)) fail();
}

namespace {

bool PngWriteAll(PngContext& c, const TBitmap& image, int colourType) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  png_set_write_fn(c.png, &c, PngWrite, PngFlush);
  png_set_IHDR(c.png, c.info, png_uint_32(image.Width()), png_uint_32(image.Height()),
               image.Layout().Bits, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(c.png, c.info);
  // The rows are held blue, green, red, 16-bit samples in the host's byte order.
  png_set_bgr(c.png);
  if (image.Layout().Bits == 16 && std::endian::native == std::endian::little) png_set_swap(c.png);
  for (std::int32_t y = 0; y < image.Height(); ++y) png_write_row(c.png, image.ScanLine(y));
  png_write_end(c.png, nullptr);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TBitmap& image, const ImageMetadata* metadata) {
  (void)metadata;  // TODO write
  std::vector<std::uint8_t> out;
  PngContext c;
  c.writing = true;
  c.out = &out;
  c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, PngError, PngWarning);
  if (!c.png) throw std::bad_alloc();
  c.info = png_create_info_struct(c.png);
  if (!c.info) throw std::bad_alloc();
  static const int colourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                    PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  if (!image.Layout().Valid()) throw ImageError("PNG encoding failed: unsupported pixel layout");
  if (!PngWriteAll(c, image, colourTypes[image.Layout().Channels - 1]))
    throw ImageError(std::string("PNG encoding failed: ") + c.message);
  return out;
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // !_WIN32
