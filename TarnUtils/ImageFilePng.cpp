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
#include "PngEncodeParallel.h"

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
  bool metadata = false;  // whether the metadata's chunks are read
  // libpng's warnings about the metadata's chunks, which it then drops: profile, EXIF.
  char profileWarning[200] = {}, exifWarning[200] = {};
  // Whether metadata chunks before the image header were skipped (PngSkipBrokenChunks).
  bool beforeHeader = false;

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

// Keeps the first warning about a profile or EXIF chunk (libpng names the chunk first).
void PngWarning(png_structp png, png_const_charp text) {
  auto* c = static_cast<PngContext*>(png_get_error_ptr(png));
  char* kept = std::strncmp(text, "iCCP", 4) == 0   ? c->profileWarning
               : std::strncmp(text, "eXIf", 4) == 0 ? c->exifWarning
                                                    : nullptr;
  if (kept && kept[0] == 0) std::snprintf(kept, sizeof c->profileWarning, "%s", text);
}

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

// Walks the chunk headers ahead of libpng and has it skip, unread, the metadata chunks it would
// mishandle. libpng allocates an eXIf or iTXt chunk's claimed length before reading the data
// (over the chunk limit it only warns): one that runs past the file's end (a 101-byte file
// claimed 1.28 GB) is skipped, and the read then stops at the end as for any cut-off chunk. A
// profile, EXIF, text or resolution chunk before the image header fails the whole read in
// libpng, while the plain read skips it: such chunks are dropped, so that asking for the
// metadata never costs the image. Skipping is by name, so a later chunk of the same name goes
// too.
void PngSkipBrokenChunks(PngContext& c) {
  auto skip = [&](const png_byte* type) {
    png_byte name[5] = {};  // libpng's form: four letters and a 0
    std::memcpy(name, type, 4);
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, name, 1);
  };
  bool header = false;
  ImageFileDetail::WalkPngChunks(c.data, c.size, [&](const ImageFileDetail::PngChunkHeader& chunk) {
    if (chunk.Is("IHDR")) header = true;
    if (!header && (chunk.Is("iCCP") || chunk.Is("eXIf") || chunk.Is("iTXt") || chunk.Is("pHYs"))) {
      skip(chunk.Type);
      c.beforeHeader = true;
    }
    if (!chunk.Whole) {
      if (chunk.Is("eXIf") || chunk.Is("iTXt")) skip(chunk.Type);
      if (chunk.Is("eXIf") && c.exifWarning[0] == 0)
        std::snprintf(c.exifWarning, sizeof c.exifWarning,
                      "its chunk runs past the end of the file");
    }
    return false;
  });
}

bool PngReadHeader(PngContext& c, PngHeader& h) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  // The layer's own size check follows; libpng's default of a million pixels a side is not it.
  png_set_user_limits(c.png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_read_fn(c.png, &c, PngRead);
  // Ancillary chunks (text, colour profiles, ...) change no pixel here: skipped unread, so no
  // compressed text or profile is ever inflated; no other chunk may claim more than 8 MB.
  // Asked for the metadata, the profile, EXIF, text and resolution chunks are read, each
  // at most the largest piece of metadata (a profile, inflated, no more either).
  static const png_byte ignored[] =
      "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
      "sTER\0tEXt\0tIME\0zTXt";
  static const png_byte ignoredWithMetadata[] =
      "bKGD\0cHRM\0gAMA\0hIST\0oFFs\0pCAL\0sBIT\0sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
  png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  if (c.metadata)
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, ignoredWithMetadata,
                                int(sizeof ignoredWithMetadata / 5));
  else
    png_set_keep_unknown_chunks(c.png, PNG_HANDLE_CHUNK_NEVER, ignored, int(sizeof ignored / 5));
  png_set_chunk_malloc_max(c.png, c.metadata ? kMaxMetadataPieceBytes + 1024 : 8 << 20);
  if (c.metadata) PngSkipBrokenChunks(c);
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

// Reads the chunks after the pixels, up to the end, for the metadata they may hold. False when
// they cannot be read; what was read before stays.
bool PngReadEnd(PngContext& c) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  png_read_end(c.png, c.info);
  return true;
}

// The metadata libpng has read into `c.info`, each piece checked as a file's must be.
void PngMetadata(PngContext& c, ImageMetadata& metadata) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileBytes = 0;
  // A chunk libpng dropped itself is named by its warning.
  if (png_get_iCCP(c.png, c.info, &name, &compression, &profile, &profileBytes) & PNG_INFO_iCCP)
    KeepPiece(metadata.IccProfile, profile, profileBytes, IccProfileProblem(profile, profileBytes),
              "colour profile", metadata);
  else if (c.profileWarning[0])
    KeepPiece(metadata.IccProfile, nullptr, 0, c.profileWarning, "colour profile", metadata);
  png_bytep exif = nullptr;
  png_uint_32 exifBytes = 0;
  if (png_get_eXIf_1(c.png, c.info, &exifBytes, &exif) & PNG_INFO_eXIf)
    KeepPiece(metadata.Exif, exif, exifBytes, ExifProblem(exif, exifBytes), "EXIF record",
              metadata);
  else if (c.exifWarning[0])
    KeepPiece(metadata.Exif, nullptr, 0, c.exifWarning, "EXIF record", metadata);
  png_textp texts = nullptr;
  int textCount = 0;
  png_get_text(c.png, c.info, &texts, &textCount);
  for (int i = 0; i < textCount; ++i) {
    const png_text& text = texts[i];
    if (text.compression < PNG_ITXT_COMPRESSION_NONE || !text.key || !text.text ||
        std::strcmp(text.key, "XML:com.adobe.xmp") != 0)
      continue;
    const std::size_t bytes = text.itxt_length;
    if (bytes > kMaxMetadataPieceBytes)
      metadata.Warnings.push_back("The XMP packet was dropped: it is larger than 16 MB");
    else
      metadata.Xmp.assign(text.text, text.text + bytes);
    break;
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if ((png_get_pHYs(c.png, c.info, &x, &y, &unit) & PNG_INFO_pHYs) && x > 0 && y > 0)
    metadata.Resolution = ImageResolution{
        double(x), double(y),
        unit == PNG_RESOLUTION_METER ? ResolutionUnit::Metre : ResolutionUnit::None};
}

}  // namespace

void DecodePng(const std::uint8_t* data, std::size_t size, TBitmap& image,
               ImageMetadata* metadata) {
  PngContext c;
  c.data = data;
  c.size = size;
  c.metadata = metadata != nullptr;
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
  if (!metadata) return;
  // The chunks after the pixels may fail to read (a file cut after them): the image stands, and
  // so does the metadata read before them.
  const bool ended = PngReadEnd(c);
  PngMetadata(c, *metadata);
  // One line for the damage: a chunk libpng already warned about was its start.
  if (!ended && metadata->Warnings.empty())
    metadata->Warnings.push_back(std::string("The chunks after the pixels were dropped: ") +
                                 (c.truncated ? "the file is truncated" : c.message));
  if (c.beforeHeader)
    metadata->Warnings.push_back(
        "The metadata chunks before the image header were dropped: the header comes first");
}

namespace {

// The resolution as a pHYs chunk's values: per metre when given in a length unit, else the
// aspect ratio as it is; false when they do not fit the chunk.
bool PngResolution(const ImageResolution& r, png_uint_32& x, png_uint_32& y, int& unit) {
  const bool length = r.Unit != ResolutionUnit::None;
  const double rx = ResolutionIn(r.X, r.Unit, ResolutionUnit::Metre);
  const double ry = ResolutionIn(r.Y, r.Unit, ResolutionUnit::Metre);
  if (!(rx >= 0.5 && ry >= 0.5 && rx < 2147483647.0 && ry < 2147483647.0)) return false;
  x = png_uint_32(rx + 0.5);
  y = png_uint_32(ry + 0.5);
  unit = length ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN;
  return true;
}

// Writes the file up to its image data: the signature, the header and the chunks before the
// image data (libpng writes the profile, EXIF, XMP and resolution there).
bool PngWriteHead(PngContext& c, const TBitmap& image, int colourType,
                  const ImageMetadata* metadata, png_text* xmp) {
  if (setjmp(png_jmpbuf(c.png))) return false;
  png_set_write_fn(c.png, &c, PngWrite, PngFlush);
  png_set_IHDR(c.png, c.info, png_uint_32(image.Width()), png_uint_32(image.Height()),
               image.Layout().Bits, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (metadata) {
    // A profile libpng finds fault with (one for colour given to a grey image, say) is
    // left out with a warning rather than failing the save.
    png_set_benign_errors(c.png, 1);
    if (!metadata->IccProfile.empty())
      png_set_iCCP(c.png, c.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                   metadata->IccProfile.data(), png_uint_32(metadata->IccProfile.size()));
    if (!metadata->Exif.empty())
      png_set_eXIf_1(c.png, c.info, png_uint_32(metadata->Exif.size()),
                     const_cast<png_bytep>(metadata->Exif.data()));
    if (xmp) png_set_text(c.png, c.info, xmp, 1);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (metadata->Resolution && PngResolution(*metadata->Resolution, x, y, unit))
      png_set_pHYs(c.png, c.info, x, y, unit);
  }
  png_write_info(c.png, c.info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TBitmap& image, const ImageMetadata* metadata) {
  std::vector<std::uint8_t> out;
  // The XMP packet as uncompressed international text, its bytes ended by a 0 for libpng.
  std::vector<char> xmpText;
  png_text xmp{};
  char xmpKey[] = "XML:com.adobe.xmp", empty[] = "";
  if (metadata && !metadata->Xmp.empty()) {
    xmpText.assign(metadata->Xmp.begin(), metadata->Xmp.end());
    xmpText.push_back(0);
    xmp.compression = PNG_ITXT_COMPRESSION_NONE;
    xmp.key = xmpKey;
    xmp.text = xmpText.data();
    xmp.itxt_length = metadata->Xmp.size();
    xmp.lang = empty;
    xmp.lang_key = empty;
  }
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
  if (!PngWriteHead(c, image, colourTypes[image.Layout().Channels - 1], metadata,
                    xmpText.empty() ? nullptr : &xmp))
    throw ImageError(std::string("PNG encoding failed: ") + c.message);
  // The image data, filtered and deflated in bands on the cores, and the end.
  AppendPngImageData(image, DefaultPngCompression(), out);
  return out;
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // !_WIN32
