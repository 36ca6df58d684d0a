// The image-file layer on Linux: PNG through libpng, JPEG through libjpeg-turbo, TIFF through
// libtiff, all from memory to memory.
//
// libpng and libjpeg report errors by longjmp. Every function below that calls setjmp holds
// only trivially destructible locals and calls nothing that throws between setjmp and its
// return, so a jump out of the library skips no destructor; C++ objects (buffers, images) live
// in the callers, which turn the recorded message into an ImageError.
#ifndef _WIN32

#include <algorithm>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ImageFileCodecs.h"

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>
#include <tiffio.h>

namespace TarnUtils::ImageFileDetail {

namespace {

constexpr bool kBigEndianHost = std::endian::native == std::endian::big;

// Bytes a buffer may take beyond the image itself: strips and tiles are bounded by a multiple
// of the image's own sample data, but never refused below this.
constexpr std::uint64_t kMinBufferBudget = std::uint64_t(64) << 20;

std::vector<std::uint8_t> Buffer(std::uint64_t bytes) {
  if (bytes > MaxImageBytes * 2) throw std::bad_alloc();
  return std::vector<std::uint8_t>(std::size_t(bytes));
}

// ---------------------------------------------------------------------------------------
// PNG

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
  // 16-bit samples stay 16-bit, big-endian.
  png_set_expand(c.png);
  png_set_interlace_handling(c.png);
  png_read_update_info(c.png, c.info);
  h.channels = png_get_channels(c.png, c.info);
  h.bits = png_get_bit_depth(c.png, c.info);
  h.rowBytes = png_get_rowbytes(c.png, c.info);
  return true;
}

// Reads all rows: a non-interlaced image one row at a time through `rows` straight into
// `image`; an interlaced one whole into `rows`, converted by the caller.
bool PngReadRows(PngContext& c, const PngHeader& h, std::uint8_t* rows, const SampleLayout& layout,
                 Backdrop& background, TBitmap& image) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  if (!h.interlaced) {
    for (png_uint_32 y = 0; y < h.height; ++y) {
      png_read_row(c.png, rows, nullptr);
      ConvertRow(rows, layout, std::int32_t(h.width), background, image.ScanLine(std::int32_t(y)));
    }
    return true;
  }
  for (int pass = png_set_interlace_handling(c.png); pass > 0; --pass)
    for (png_uint_32 y = 0; y < h.height; ++y)
      png_read_row(c.png, rows + std::size_t(y) * h.rowBytes, nullptr);
  return true;
}

void DecodePng(const std::uint8_t* data, std::size_t size, Backdrop& background, TBitmap& image) {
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
  CheckDecodedSize(h.width, h.height);
  CheckClaimedData(h.width, h.height, std::uint64_t(h.sourceBitsPerPixel), kDeflateMaxRatio, 1,
                   size);
  if (!PngStartRows(c, h)) fail();
  SampleLayout layout;
  layout.Channels = h.channels;
  layout.Bits = h.bits;
  layout.BigEndian = true;
  if (h.rowBytes < std::uint64_t(h.width) * std::uint64_t(h.channels * h.bits / 8))
    throw ImageError("Invalid PNG: unexpected row size");
  image.SetSize(std::int32_t(h.width), std::int32_t(h.height));
  std::vector<std::uint8_t> rows =
      Buffer(h.interlaced ? std::uint64_t(h.rowBytes) * h.height : h.rowBytes);
  if (!PngReadRows(c, h, rows.data(), layout, background, image)) fail();
  if (h.interlaced)
    for (png_uint_32 y = 0; y < h.height; ++y)
      ConvertRow(rows.data() + std::size_t(y) * h.rowBytes, layout, std::int32_t(h.width),
                 background, image.ScanLine(std::int32_t(y)));
}

bool PngWriteAll(PngContext& c, const TBitmap& image) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  png_set_write_fn(c.png, &c, PngWrite, PngFlush);
  png_set_IHDR(c.png, c.info, png_uint_32(image.Width()), png_uint_32(image.Height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(c.png, c.info);
  // The rows are held blue, green, red.
  png_set_bgr(c.png);
  for (std::int32_t y = 0; y < image.Height(); ++y) png_write_row(c.png, image.ScanLine(y));
  png_write_end(c.png, nullptr);
  return true;
}

std::vector<std::uint8_t> EncodePng(const TBitmap& image) {
  std::vector<std::uint8_t> out;
  PngContext c;
  c.writing = true;
  c.out = &out;
  c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, PngError, PngWarning);
  if (!c.png) throw std::bad_alloc();
  c.info = png_create_info_struct(c.png);
  if (!c.info) throw std::bad_alloc();
  if (!PngWriteAll(c, image)) throw ImageError(std::string("PNG encoding failed: ") + c.message);
  return out;
}

// ---------------------------------------------------------------------------------------
// JPEG

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

// Corrupt-data warnings leave what the decoder could recover, as libjpeg's own tools do.
void JpegOutputMessage(j_common_ptr) {}

struct JpegDecoder {
  jpeg_decompress_struct info;
  JpegErrorManager error;
  bool created = false;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

bool JpegReadHeader(JpegDecoder& d, const std::uint8_t* data, std::size_t size) {
  if (setjmp(d.error.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.created = true;
  // Working memory beyond the layer's largest image is refused, not swapped to disk.
  d.info.mem->max_memory_to_use = long(std::min<std::uint64_t>(MaxImageBytes, LONG_MAX));
  jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.info, TRUE);
  switch (d.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      d.info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d.info.out_color_space = JCS_CMYK;
      break;
    default:
      d.info.out_color_space = JCS_RGB;
  }
  return true;
}

bool JpegStart(JpegDecoder& d) {
  if (setjmp(d.error.jump)) return false;
  jpeg_start_decompress(&d.info);
  return true;
}

bool JpegReadRows(JpegDecoder& d, std::uint8_t* row, Backdrop& background, TBitmap& image) {
  if (setjmp(d.error.jump)) return false;
  SampleLayout layout;
  layout.Channels = d.info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  // Adobe's CMYK files store the inks inverted, as most writers do.
  const bool inverted = d.info.saw_Adobe_marker;
  while (d.info.output_scanline < d.info.output_height) {
    const std::int32_t y = std::int32_t(d.info.output_scanline);
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&d.info, rows, 1) != 1) return true;
    std::uint8_t* out = image.ScanLine(y);
    if (d.info.out_color_space != JCS_CMYK) {
      ConvertRow(row, layout, image.Width(), background, out);
      continue;
    }
    // Each ink's remaining light times the black's, rounded half up.
    for (std::int32_t x = 0; x < image.Width(); ++x, out += 3) {
      const std::uint8_t* p = row + std::size_t(x) * 4;
      const unsigned k = inverted ? p[3] : 255u - p[3];
      for (int i = 0; i < 3; ++i) {
        const unsigned c = inverted ? p[2 - i] : 255u - p[2 - i];
        out[i] = std::uint8_t((2 * c * k + 255) / 510);
      }
    }
  }
  return true;
}

void DecodeJpeg(const std::uint8_t* data, std::size_t size, Backdrop& background, TBitmap& image) {
  JpegDecoder d;
  d.info.err = jpeg_std_error(&d.error.base);
  d.error.base.error_exit = JpegErrorExit;
  d.error.base.output_message = JpegOutputMessage;
  d.error.message[0] = 0;
  auto fail = [&]() {
    if (d.created && d.error.base.msg_code == JERR_NO_BACKING_STORE)
      throw ImageError("Not enough memory to decode the JPEG image of " +
                       SizeText(d.info.image_width, d.info.image_height));
    throw ImageError(std::string("Invalid JPEG: ") + d.error.message);
  };
  if (!JpegReadHeader(d, data, size)) fail();
  CheckDecodedSize(d.info.image_width, d.info.image_height);
  if (!JpegStart(d)) fail();
  CheckDecodedSize(d.info.output_width, d.info.output_height);
  image.SetSize(std::int32_t(d.info.output_width), std::int32_t(d.info.output_height));
  std::vector<std::uint8_t> row =
      Buffer(std::uint64_t(d.info.output_width) * std::uint64_t(d.info.output_components));
  if (!JpegReadRows(d, row.data(), background, image)) fail();
}

struct JpegEncoder {
  jpeg_compress_struct info;
  JpegErrorManager error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;
  ~JpegEncoder() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

bool JpegWriteAll(JpegEncoder& e, const TBitmap& image, int quality) {
  if (setjmp(e.error.jump)) return false;
  jpeg_create_compress(&e.info);
  e.created = true;
  jpeg_mem_dest(&e.info, &e.buffer, &e.size);
  e.info.image_width = JDIMENSION(image.Width());
  e.info.image_height = JDIMENSION(image.Height());
  e.info.input_components = 3;
  e.info.in_color_space = JCS_EXT_BGR;  // the image's own byte order
  jpeg_set_defaults(&e.info);
  jpeg_set_quality(&e.info, quality, TRUE);
  // Every component at full resolution: no chroma subsampling.
  for (int i = 0; i < e.info.num_components; ++i)
    e.info.comp_info[i].h_samp_factor = e.info.comp_info[i].v_samp_factor = 1;
  e.info.optimize_coding = TRUE;
  jpeg_start_compress(&e.info, TRUE);
  while (e.info.next_scanline < e.info.image_height) {
    JSAMPROW rows[1] = {
        const_cast<std::uint8_t*>(image.ScanLine(std::int32_t(e.info.next_scanline)))};
    jpeg_write_scanlines(&e.info, rows, 1);
  }
  jpeg_finish_compress(&e.info);
  return true;
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& image, int quality) {
  if (image.Width() > 65500 || image.Height() > 65500)
    throw ImageError("The image is too large for a JPEG file: " +
                     SizeText(image.Width(), image.Height()) + " (at most 65500 a side)");
  JpegEncoder e;
  e.info.err = jpeg_std_error(&e.error.base);
  e.error.base.error_exit = JpegErrorExit;
  e.error.base.output_message = JpegOutputMessage;
  e.error.message[0] = 0;
  if (!JpegWriteAll(e, image, quality))
    throw ImageError(std::string("JPEG encoding failed: ") + e.error.message);
  return std::vector<std::uint8_t>(e.buffer, e.buffer + e.size);
}

// ---------------------------------------------------------------------------------------
// TIFF

// A file in memory for libtiff's client procedures: read from `data`, or written to `out`.
struct TiffMemory {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::vector<std::uint8_t>* out = nullptr;
  std::uint64_t at = 0;
  std::string error;  // libtiff's first error message
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t count) {
  auto* m = static_cast<TiffMemory*>(handle);
  const std::uint8_t* data = m->out ? m->out->data() : m->data;
  const std::uint64_t size = m->out ? m->out->size() : m->size;
  if (count < 0 || m->at >= size) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(count), size - m->at);
  std::memcpy(buffer, data + m->at, std::size_t(n));
  m->at += n;
  return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t handle, void* buffer, tmsize_t count) {
  auto* m = static_cast<TiffMemory*>(handle);
  if (!m->out || count < 0) return -1;
  try {
    const std::uint64_t end = m->at + std::uint64_t(count);
    if (end > m->out->size()) m->out->resize(std::size_t(end));
    std::memcpy(m->out->data() + m->at, buffer, std::size_t(count));
    m->at = end;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return count;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* m = static_cast<TiffMemory*>(handle);
  const std::uint64_t size = m->out ? m->out->size() : m->size;
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = m->at;
  if (whence == SEEK_END) base = size;
  m->at = base + offset;
  return m->at;
}

int TiffClose(thandle_t) {
  return 0;
}

toff_t TiffSize(thandle_t handle) {
  auto* m = static_cast<TiffMemory*>(handle);
  return m->out ? m->out->size() : m->size;
}

int TiffMap(thandle_t, void**, toff_t*) {
  return 0;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<TiffMemory*>(user);
  if (m->error.empty()) {
    char text[300];
    std::vsnprintf(text, sizeof text, format, args);
    m->error = text;
    (void)module;
  }
  return 1;
}

int TiffWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffFile {
  TIFF* tif = nullptr;
  ~TiffFile() {
    if (tif) TIFFClose(tif);
  }
};

TIFF* OpenTiff(TiffMemory& memory, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) throw std::bad_alloc();
  // No single allocation inside libtiff beyond a quarter of the layer's image limit; strile
  // arrays are read on demand, so a file that claims millions of strips costs nothing.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(MaxImageBytes / 4));
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, &memory);
  TIFF* tif = TIFFClientOpenExt("image", mode, &memory, TiffRead, TiffWrite, TiffSeek, TiffClose,
                                TiffSize, TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

[[noreturn]] void TiffFail(const TiffMemory& memory, const char* what) {
  throw ImageError(memory.error.empty() ? std::string("Invalid TIFF: ") + what
                                        : "Invalid TIFF: " + memory.error);
}

// How the samples of one stored row become the canonical row ConvertRow reads.
struct TiffRowPlan {
  std::uint32_t width = 0;
  int bits = 8, samples = 1;  // as stored
  int colourChannels = 1;     // 1 grey or palette, 3 RGB
  bool alpha = false, whiteIsZero = false, palette = false;
  const std::uint16_t* map[3] = {};  // palette: red, green, blue, 16 bits each
  SampleLayout layout;               // of the canonical row
};

// Unpacks one stored row into the canonical row: 8-bit samples (lower depths scaled by
// 255 / (2^bits - 1), which is whole), 16-bit samples in the host's order, palettes looked up
// into 16-bit colours.
void UnpackTiffRow(const TiffRowPlan& p, const std::uint8_t* in, std::uint8_t* out) {
  const int kept = p.colourChannels + (p.alpha ? 1 : 0);
  const std::uint32_t maximum = (1u << p.bits) - 1;
  auto sample = [&](std::uint64_t index) -> std::uint32_t {
    switch (p.bits) {
      case 8:
        return in[index];
      case 16: {
        std::uint16_t v;
        std::memcpy(&v, in + index * 2, 2);
        return v;
      }
      default: {
        const std::uint64_t bit = index * std::uint64_t(p.bits);
        return (in[bit / 8] >> (8 - p.bits - bit % 8)) & maximum;
      }
    }
  };
  std::uint16_t* out16 = reinterpret_cast<std::uint16_t*>(out);
  for (std::uint32_t x = 0; x < p.width; ++x) {
    const std::uint64_t first = std::uint64_t(x) * std::uint64_t(p.samples);
    if (p.palette) {
      const std::uint32_t index = sample(first);
      for (int i = 0; i < 3; ++i) out16[std::size_t(x) * 3 + std::size_t(i)] = p.map[i][index];
      continue;
    }
    for (int i = 0; i < kept; ++i) {
      std::uint32_t v = sample(first + std::uint64_t(i));
      if (p.whiteIsZero && i < p.colourChannels) v = maximum - v;
      const std::size_t at = std::size_t(x) * std::size_t(kept) + std::size_t(i);
      if (p.bits == 16)
        out16[at] = std::uint16_t(v);
      else
        out[at] = std::uint8_t(v * (255 / maximum));
    }
  }
}

// libtiff's own conversion to 8-bit RGBA, for what the direct path does not read (CMYK,
// YCbCr without JPEG, separate planes, Lab, floating-point samples, ...).
void DecodeTiffThroughRgba(TIFF* tif, const TiffMemory& memory, std::uint32_t width,
                           std::uint32_t height, Backdrop& background, TBitmap& image) {
  char reason[1024] = {};
  if (!TIFFRGBAImageOK(tif, reason))
    throw ImageError(std::string("Unsupported TIFF image: ") + reason);
  if (std::uint64_t(width) * height > MaxImageBytes / 4)
    throw ImageError("The image is too large: " + SizeText(width, height));
  std::vector<std::uint32_t> raster(std::size_t(width) * height);
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
    TiffFail(memory, "the image cannot be read");
  image.SetSize(std::int32_t(width), std::int32_t(height));
  // Each value holds R in its lowest byte, then G, B and alpha, which colour is already
  // multiplied by.
  SampleLayout layout;
  layout.Channels = 4;
  layout.Premultiplied = true;
  std::vector<std::uint8_t> row(std::size_t(width) * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t* in = raster.data() + std::size_t(y) * width;
    for (std::uint32_t x = 0; x < width; ++x)
      for (int i = 0; i < 4; ++i)
        row[std::size_t(x) * 4 + std::size_t(i)] = std::uint8_t(in[x] >> (8 * i));
    ConvertRow(row.data(), layout, std::int32_t(width), background,
               image.ScanLine(std::int32_t(y)));
  }
}

void DecodeTiff(const std::uint8_t* data, std::size_t size, Backdrop& background, TBitmap& image) {
  TiffMemory memory;
  memory.data = data;
  memory.size = size;
  TiffFile file;
  // 'm': no memory mapping; 'O': strip and tile positions read when needed.
  file.tif = OpenTiff(memory, "rmO");
  TIFF* tif = file.tif;
  if (!tif) TiffFail(memory, "the file cannot be read");

  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    TiffFail(memory, "the image size is missing");
  CheckDecodedSize(width, height);

  std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
    // The JPEG codec turns its YCbCr into RGB itself.
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }

  // Before anything is allocated: the file must be able to hold what it claims.
  const std::uint64_t pieces = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  std::uint64_t maxRatio = 0;  // unknown
  if (compression == COMPRESSION_NONE) maxRatio = 1;
  if (compression == COMPRESSION_PACKBITS) maxRatio = kPackBitsMaxRatio;
  if (compression == COMPRESSION_LZW) maxRatio = kLzwMaxRatio;
  if (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE)
    maxRatio = kDeflateMaxRatio;
  // Subsampled YCbCr holds fewer bytes than its samples suggest: no bound is drawn from it.
  if (photometric == PHOTOMETRIC_YCBCR) maxRatio = 0;
  CheckClaimedData(width, height, std::uint64_t(samples) * bits, maxRatio, pieces, size);

  TiffRowPlan p;
  p.width = width;
  p.bits = bits;
  p.samples = samples;
  p.palette = photometric == PHOTOMETRIC_PALETTE;
  p.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
  p.colourChannels = photometric == PHOTOMETRIC_RGB ? 3 : 1;
  p.alpha = samples > p.colourChannels && extraCount > 0 &&
            (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
  const bool direct =
      sampleFormat == SAMPLEFORMAT_UINT &&
      (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16) &&
      (planar == PLANARCONFIG_CONTIG || samples == 1) && samples >= p.colourChannels &&
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
       photometric == PHOTOMETRIC_RGB || (p.palette && bits <= 8 && !p.alpha));
  if (!direct) return DecodeTiffThroughRgba(tif, memory, width, height, background, image);
  if (p.palette && !TIFFGetField(tif, TIFFTAG_COLORMAP, &p.map[0], &p.map[1], &p.map[2]))
    TiffFail(memory, "the palette is missing");

  p.layout.Channels = p.palette ? 3 : p.colourChannels + (p.alpha ? 1 : 0);
  p.layout.Bits = p.palette || bits == 16 ? 16 : 8;
  p.layout.BigEndian = kBigEndianHost;
  p.layout.Premultiplied = p.alpha && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;

  const std::uint64_t scanline = std::uint64_t(TIFFScanlineSize64(tif));
  if (scanline == 0 || scanline < (std::uint64_t(width) * samples * bits + 7) / 8)
    throw ImageError("Invalid TIFF: the row size cannot be computed");
  // Strip and tile buffers hold at most four times the pixels of the image they make (room
  // for 16-bit samples with alpha and more), whatever the file claims per pixel.
  const std::uint64_t budget = std::max(kMinBufferBudget, 4 * RowStrideFor(width) * height);
  image.SetSize(std::int32_t(width), std::int32_t(height));
  std::vector<std::uint8_t> canonical =
      Buffer(std::uint64_t(width) * std::uint64_t(p.layout.Channels) * (p.layout.Bits / 8));
  auto convertRows = [&](const std::uint8_t* rows, std::uint32_t firstRow, std::uint32_t count) {
    for (std::uint32_t r = 0; r < count; ++r) {
      UnpackTiffRow(p, rows + std::size_t(r) * scanline, canonical.data());
      ConvertRow(canonical.data(), p.layout, std::int32_t(width), background,
                 image.ScanLine(std::int32_t(firstRow + r)));
    }
  };

  if (!TIFFIsTiled(tif)) {
    std::uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
    const std::uint64_t stripBytes = scanline * rowsPerStrip;
    if (stripBytes > budget) throw ImageError("Invalid TIFF: a strip is larger than the image");
    std::vector<std::uint8_t> strip = Buffer(stripBytes);
    for (std::uint32_t row = 0; row < height; row += rowsPerStrip) {
      const std::uint32_t count = std::min(rowsPerStrip, height - row);
      memory.error.clear();  // a failure below then names its own cause
      const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, 0), strip.data(),
                                                tmsize_t(scanline * count));
      if (got < 0 || std::uint64_t(got) < scanline * count)
        TiffFail(memory, "a strip cannot be read");
      convertRows(strip.data(), row, count);
    }
    return;
  }

  std::uint32_t tileWidth = 0, tileHeight = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
  const std::uint64_t tileRow = std::uint64_t(TIFFTileRowSize64(tif));
  const std::uint64_t tileBytes = std::uint64_t(TIFFTileSize64(tif));
  if (tileWidth == 0 || tileHeight == 0 || tileRow == 0 || tileBytes < tileRow * tileHeight)
    throw ImageError("Invalid TIFF: invalid tile size");
  if (tileBytes > budget || scanline * tileHeight > budget)
    throw ImageError("Invalid TIFF: a tile is larger than the image");
  std::vector<std::uint8_t> tile = Buffer(tileBytes);
  std::vector<std::uint8_t> band = Buffer(scanline * tileHeight);
  const std::uint64_t pixelBits = std::uint64_t(samples) * bits;
  for (std::uint32_t y = 0; y < height; y += tileHeight) {
    const std::uint32_t rows = std::min(tileHeight, height - y);
    for (std::uint32_t x = 0; x < width; x += tileWidth) {
      memory.error.clear();
      if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tile.data(),
                              tmsize_t(tileBytes)) < 0)
        TiffFail(memory, "a tile cannot be read");
      // Tile widths are multiples of 16 pixels, so every tile starts on a whole byte.
      const std::uint64_t at = std::uint64_t(x) * pixelBits / 8;
      const std::uint64_t bytes = std::min(tileRow, scanline - at);
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(band.data() + std::size_t(r) * scanline + at,
                    tile.data() + std::size_t(r) * tileRow, std::size_t(bytes));
    }
    convertRows(band.data(), y, rows);
  }
}

std::vector<std::uint8_t> EncodeTiff(const TBitmap& image) {
  std::vector<std::uint8_t> out;
  TiffMemory memory;
  memory.out = &out;
  TiffFile file;
  file.tif = OpenTiff(memory, "w");
  TIFF* tif = file.tif;
  if (!tif) throw ImageError("TIFF encoding failed: " + memory.error);
  const std::uint32_t width = std::uint32_t(image.Width());
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(image.Height()));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  std::vector<std::uint8_t> row(std::size_t(width) * 3);
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* in = image.ScanLine(y);
    for (std::size_t i = 0; i < row.size(); i += 3) {
      row[i] = in[i + 2];
      row[i + 1] = in[i + 1];
      row[i + 2] = in[i];
    }
    if (TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) < 0)
      throw ImageError("TIFF encoding failed: " + memory.error);
  }
  if (!TIFFWriteDirectory(tif)) throw ImageError("TIFF encoding failed: " + memory.error);
  TIFFClose(tif);
  file.tif = nullptr;
  if (!memory.error.empty()) throw ImageError("TIFF encoding failed: " + memory.error);
  return out;
}

}  // namespace

void DecodeWithLibrary(ImageFormat format, const std::uint8_t* data, std::size_t size,
                       Backdrop& background, TBitmap& image) {
  switch (format) {
    case ImageFormat::Png:
      return DecodePng(data, size, background, image);
    case ImageFormat::Jpeg:
      return DecodeJpeg(data, size, background, image);
    case ImageFormat::Tiff:
      return DecodeTiff(data, size, background, image);
    default:
      throw ImageError("Not a PNG, JPEG or TIFF file");
  }
}

std::vector<std::uint8_t> EncodeWithLibrary(const TBitmap& image, ImageFormat format,
                                            const ImageSaveOptions& options) {
  switch (format) {
    case ImageFormat::Png:
      return EncodePng(image);
    case ImageFormat::Jpeg:
      return EncodeJpeg(image, options.JpegQuality);
    case ImageFormat::Tiff:
      return EncodeTiff(image);
    default:
      throw ImageError("BMP is written by the bitmap's own codec");
  }
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // !_WIN32
