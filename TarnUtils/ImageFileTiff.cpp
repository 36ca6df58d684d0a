// TIFF files on Linux and other POSIX systems, through libtiff, with the client procedures
// that let it read from and write to memory.
#ifndef _WIN32

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ImageFilePosix.h"
#include "MetadataBytes.h"

namespace TarnUtils::ImageFileDetail {

namespace {

// Bytes a buffer may take beyond the image itself: strips and tiles are bounded by a multiple
// of the image's own sample data, but never refused below this.
constexpr std::uint64_t kMinBufferBudget = std::uint64_t(64) << 20;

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

// How the rows of an image are read: the samples of one stored row (`scanline` bytes) become
// one row of the image, in its layout.
struct TiffRowPlan {
  std::uint32_t width = 0;
  int bits = 8, samples = 1;  // as stored
  int colourChannels = 1;     // 1 grey or palette, 3 RGB
  bool alpha = false, associated = false, whiteIsZero = false, palette = false;
  const std::uint16_t* map[3] = {};  // palette: red, green, blue, 16 bits each
  TLayout layout;                    // of the image
  std::uint64_t scanline = 0;        // bytes of one stored row
};

// Unpacks one stored row into a row of the image: 8-bit samples (lower depths scaled by
// 255 / (2^bits - 1), which is whole), 16-bit samples in the host's order, colour as blue,
// green, red; palettes looked up to the high bytes of their entries; associated alpha made
// straight.
void UnpackTiffRow(const TiffRowPlan& p, const std::uint8_t* in, std::uint8_t* out) {
  const int kept = p.colourChannels + (p.alpha ? 1 : 0);
  const std::uint32_t maximum = (1u << p.bits) - 1;
  const std::uint32_t top = p.layout.MaxSample();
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
  const std::size_t pixelBytes = p.layout.PixelBytes();
  for (std::uint32_t x = 0; x < p.width; ++x, out += pixelBytes) {
    const std::uint64_t first = std::uint64_t(x) * std::uint64_t(p.samples);
    if (p.palette) {
      const std::uint32_t index = sample(first);
      for (int i = 0; i < 3; ++i) out[2 - i] = PaletteSample(p.map[i][index]);
      continue;
    }
    std::uint32_t v[4];
    for (int i = 0; i < kept; ++i) {
      v[i] = sample(first + std::uint64_t(i));
      if (p.bits < 8) v[i] *= 255 / maximum;
      if (p.whiteIsZero && i < p.colourChannels) v[i] = top - v[i];
    }
    if (p.associated)
      for (int i = 0; i < p.colourChannels; ++i) v[i] = Unpremultiplied(v[i], v[kept - 1], top);
    if (p.colourChannels == 3) std::swap(v[0], v[2]);  // red, green, blue to blue, green, red
    for (int i = 0; i < kept; ++i) {
      if (p.layout.Bits == 16) {
        const std::uint16_t w = std::uint16_t(v[i]);
        std::memcpy(out + 2 * i, &w, 2);
      } else {
        out[i] = std::uint8_t(v[i]);
      }
    }
  }
}

// libtiff's own conversion to 8-bit RGBA, for what the direct path does not read (CMYK,
// YCbCr without JPEG, separate planes, Lab, floating-point samples, ...): 8-bit RGBA where
// the file has alpha, 8-bit RGB otherwise.
void DecodeTiffThroughRgba(TIFF* tif, const TiffMemory& memory, std::uint32_t width,
                           std::uint32_t height, bool alpha, TBitmap& image) {
  char reason[1024] = {};
  if (!TIFFRGBAImageOK(tif, reason))
    throw ImageError(std::string("Unsupported TIFF image: ") + reason);
  if (std::uint64_t(width) * height > MaxImageBytes / 4)
    throw ImageError("The image is too large: " + SizeText(width, height));
  std::vector<std::uint32_t> raster(std::size_t(width) * height);
  // Asked for the file's own orientation, libtiff flips nothing: the rows come as stored, as
  // the direct path reads them, and the layer applies the orientation to either.
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (!TIFFReadRGBAImageOriented(tif, width, height, raster.data(), orientation, 0))
    TiffFail(memory, "the image cannot be read");
  image.DiscardPixels();
  image.SetLayout(alpha ? LayoutRGBA8 : LayoutRGB8);
  image.SetSize(std::int32_t(width), std::int32_t(height));
  // Each value holds R in its lowest byte, then G, B and alpha, which colour is already
  // multiplied by.
  const std::size_t pixelBytes = image.PixelBytes();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t* in = raster.data() + std::size_t(y) * width;
    std::uint8_t* out = image.ScanLine(std::int32_t(y));
    for (std::uint32_t x = 0; x < width; ++x, out += pixelBytes) {
      const std::uint32_t a = in[x] >> 24;
      for (int i = 0; i < 3; ++i) {
        const std::uint32_t c = (in[x] >> (8 * i)) & 0xFF;
        out[2 - i] = std::uint8_t(alpha ? Unpremultiplied(c, a, 255) : c);
      }
      if (alpha) out[3] = std::uint8_t(a);
    }
  }
}

// Reads the fields of the first directory of an image `width` pixels wide and `height` high,
// refuses a file of `size` bytes that cannot hold the samples they claim, and plans how its
// rows are read. False when the direct path does not read the image; libtiff's conversion to
// RGBA then does.
bool PlanTiffRows(TIFF* tif, const TiffMemory& memory, std::uint32_t width, std::uint32_t height,
                  std::size_t size, TiffRowPlan& p) {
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
  CheckClaimedData(width, height, std::uint64_t(samples) * bits,
                   TiffMaxRatio(compression, photometric), pieces, size);

  p.width = width;
  p.bits = bits;
  p.samples = samples;
  p.palette = photometric == PHOTOMETRIC_PALETTE;
  p.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
  p.colourChannels = photometric == PHOTOMETRIC_RGB ? 3 : 1;
  p.alpha = samples > p.colourChannels && extraCount > 0 &&
            (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
  p.associated = p.alpha && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  const bool direct =
      sampleFormat == SAMPLEFORMAT_UINT &&
      (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16) &&
      (planar == PLANARCONFIG_CONTIG || samples == 1) && samples >= p.colourChannels &&
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ||
       photometric == PHOTOMETRIC_RGB || (p.palette && bits <= 8 && !p.alpha));
  if (!direct) return false;
  if (p.palette && !TIFFGetField(tif, TIFFTAG_COLORMAP, &p.map[0], &p.map[1], &p.map[2]))
    TiffFail(memory, "the palette is missing");

  p.layout.Channels = std::uint8_t(p.palette ? 3 : p.colourChannels + (p.alpha ? 1 : 0));
  p.layout.Bits = std::uint8_t(!p.palette && bits == 16 ? 16 : 8);

  p.scanline = std::uint64_t(TIFFScanlineSize64(tif));
  if (p.scanline == 0 || p.scanline < (std::uint64_t(width) * samples * bits + 7) / 8)
    throw ImageError("Invalid TIFF: the row size cannot be computed");
  return true;
}

// Puts stored rows into the image's rows.
class TiffRowWriter {
 public:
  TiffRowWriter(const TiffRowPlan& plan, TBitmap& image) : plan_(plan), image_(image) {}

  // `count` stored rows, one after the other, for the image's rows from `firstRow` on.
  void Put(const std::uint8_t* rows, std::uint32_t firstRow, std::uint32_t count) {
    for (std::uint32_t r = 0; r < count; ++r)
      UnpackTiffRow(plan_, rows + std::size_t(r) * plan_.scanline,
                    image_.ScanLine(std::int32_t(firstRow + r)));
  }

 private:
  const TiffRowPlan& plan_;
  TBitmap& image_;
};

// Reads an image stored in strips, each of at most `budget` bytes.
void ReadTiffStrips(TIFF* tif, TiffMemory& memory, const TiffRowPlan& p, std::uint32_t height,
                    std::uint64_t budget, TiffRowWriter& writer) {
  std::uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
  const std::uint64_t stripBytes = p.scanline * rowsPerStrip;
  if (stripBytes > budget) throw ImageError("Invalid TIFF: a strip is larger than the image");
  std::vector<std::uint8_t> strip = Buffer(stripBytes);
  for (std::uint32_t row = 0; row < height; row += rowsPerStrip) {
    const std::uint32_t count = std::min(rowsPerStrip, height - row);
    memory.error.clear();  // a failure below then names its own cause
    const tmsize_t got = TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, 0), strip.data(),
                                              tmsize_t(p.scanline * count));
    if (got < 0 || std::uint64_t(got) < p.scanline * count)
      TiffFail(memory, "a strip cannot be read");
    writer.Put(strip.data(), row, count);
  }
}

// Reads an image stored in tiles, each of at most `budget` bytes, a band of whole rows at a
// time: the tiles of one band are put side by side into stored rows.
void ReadTiffTiles(TIFF* tif, TiffMemory& memory, const TiffRowPlan& p, std::uint32_t height,
                   std::uint64_t budget, TiffRowWriter& writer) {
  std::uint32_t tileWidth = 0, tileHeight = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
  const std::uint64_t tileRow = std::uint64_t(TIFFTileRowSize64(tif));
  const std::uint64_t tileBytes = std::uint64_t(TIFFTileSize64(tif));
  if (tileWidth == 0 || tileHeight == 0 || tileRow == 0 || tileBytes < tileRow * tileHeight)
    throw ImageError("Invalid TIFF: invalid tile size");
  if (tileBytes > budget || p.scanline * tileHeight > budget)
    throw ImageError("Invalid TIFF: a tile is larger than the image");
  std::vector<std::uint8_t> tile = Buffer(tileBytes);
  std::vector<std::uint8_t> band = Buffer(p.scanline * tileHeight);
  const std::uint64_t pixelBits = std::uint64_t(p.samples) * std::uint64_t(p.bits);
  for (std::uint32_t y = 0; y < height; y += tileHeight) {
    const std::uint32_t rows = std::min(tileHeight, height - y);
    for (std::uint32_t x = 0; x < p.width; x += tileWidth) {
      memory.error.clear();
      if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tile.data(),
                              tmsize_t(tileBytes)) < 0)
        TiffFail(memory, "a tile cannot be read");
      // Tile widths are multiples of 16 pixels, so every tile starts on a whole byte.
      const std::uint64_t at = std::uint64_t(x) * pixelBits / 8;
      const std::uint64_t bytes = std::min(tileRow, p.scanline - at);
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(band.data() + std::size_t(r) * p.scanline + at,
                    tile.data() + std::size_t(r) * tileRow, std::size_t(bytes));
    }
    writer.Put(band.data(), y, rows);
  }
}

// The first directory's profile, XMP packet and resolution, and the EXIF record made from the
// file's own bytes (`data`, `size`) as on every platform.
void ReadTiffMetadata(TIFF* tif, const std::uint8_t* data, std::size_t size,
                      ImageMetadata& metadata) {
  ReadTiffExif(data, size, metadata);
  std::uint32_t bytes = 0;
  void* field = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &bytes, &field) && field) {
    const auto* profile = static_cast<const std::uint8_t*>(field);
    KeepPiece(metadata.IccProfile, profile, bytes, IccProfileProblem(profile, bytes),
              "colour profile", metadata);
  }
  bytes = 0;
  field = nullptr;
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &bytes, &field) && field) {
    const auto* xmp = static_cast<const std::uint8_t*>(field);
    if (bytes > kMaxMetadataPieceBytes)
      metadata.Warnings.push_back("The XMP packet was dropped: it is larger than 16 MB");
    else
      metadata.Xmp.assign(xmp, xmp + bytes);
  }
  float x = 0, y = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) &&
      x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y)) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    metadata.Resolution = ImageResolution{double(x), double(y),
                                          unit == RESUNIT_CENTIMETER ? ResolutionUnit::Centimetre
                                          : unit == RESUNIT_NONE     ? ResolutionUnit::None
                                                                     : ResolutionUnit::Inch};
  }
}

// Sets the profile, XMP packet and resolution of the directory being written (the EXIF record
// is added to the written file's bytes afterwards, as on every platform).
void WriteTiffMetadata(TIFF* tif, const ImageMetadata& metadata) {
  if (!metadata.IccProfile.empty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(metadata.IccProfile.size()),
                 metadata.IccProfile.data());
  if (!metadata.Xmp.empty())
    TIFFSetField(tif, TIFFTAG_XMLPACKET, std::uint32_t(metadata.Xmp.size()), metadata.Xmp.data());
  if (const auto r = metadata.Resolution ? TiffResolutionOf(*metadata.Resolution) : std::nullopt) {
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, r->X);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, r->Y);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, r->Unit);  // the tag's own values
  }
}

}  // namespace

void DecodeTiff(const std::uint8_t* data, std::size_t size, TBitmap& image,
                ImageMetadata* metadata) {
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
  CheckDecodedSize(width, height, 1);
  if (metadata) ReadTiffMetadata(tif, data, size, *metadata);

  TiffRowPlan plan;
  if (!PlanTiffRows(tif, memory, width, height, size, plan)) {
    CheckDecodedSize(width, height, plan.alpha ? 4 : 3);
    return DecodeTiffThroughRgba(tif, memory, width, height, plan.alpha, image);
  }
  CheckDecodedSize(width, height, plan.layout.PixelBytes());
  // Strip and tile buffers hold at most four times the pixels of an 8-bit RGB image of this
  // size (room for 16-bit samples with alpha and more), whatever the file claims per pixel.
  const std::uint64_t budget = std::max(kMinBufferBudget, 4 * RowStrideFor(width) * height);
  // Every pixel is written by the rows read, so the store is not cleared first.
  image.DiscardPixels();
  image.SetLayout(plan.layout);
  image.SetSize(std::int32_t(width), std::int32_t(height));
  TiffRowWriter writer(plan, image);
  if (TIFFIsTiled(tif))
    ReadTiffTiles(tif, memory, plan, height, budget, writer);
  else
    ReadTiffStrips(tif, memory, plan, height, budget, writer);
}

std::vector<std::uint8_t> EncodeTiff(const TBitmap& image, const ImageMetadata* metadata) {
  const TLayout layout = image.Layout();
  if (!layout.Valid()) throw ImageError("TIFF encoding failed: unsupported pixel layout");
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
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, int(layout.Bits));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, int(layout.Channels));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               layout.IsGrey() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  if (layout.HasAlpha()) {
    const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (metadata) WriteTiffMetadata(tif, *metadata);
  // libtiff takes samples in the host's byte order; colour goes red, green, blue.
  const std::size_t rowBytes = std::size_t(width) * layout.PixelBytes();
  const std::size_t sampleBytes = layout.SampleBytes(), pixelBytes = layout.PixelBytes();
  std::vector<std::uint8_t> row(rowBytes);
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* in = image.ScanLine(y);
    std::memcpy(row.data(), in, rowBytes);
    if (!layout.IsGrey())
      for (std::size_t i = 0; i < rowBytes; i += pixelBytes)
        for (std::size_t b = 0; b < sampleBytes; ++b)
          std::swap(row[i + b], row[i + 2 * sampleBytes + b]);
    if (TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) < 0)
      throw ImageError("TIFF encoding failed: " + memory.error);
  }
  if (!TIFFWriteDirectory(tif)) throw ImageError("TIFF encoding failed: " + memory.error);
  TIFFClose(tif);
  file.tif = nullptr;
  if (!memory.error.empty()) throw ImageError("TIFF encoding failed: " + memory.error);
  if (metadata && !metadata->Exif.empty()) {
    ImageMetadata exif;
    exif.Exif = metadata->Exif;
    return TiffWithMetadata(out, exif);
  }
  return out;
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // !_WIN32
