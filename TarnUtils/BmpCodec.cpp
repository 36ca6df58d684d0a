// BMP reading and writing on bytes in memory, and TBitmap's loads and saves in memory.
//
// The reader takes the file apart in two steps: ParseHeader reads and checks every header
// field against the data's real size (nothing is allocated before it has finished), then one
// of the pixel decoders (uncompressed indexed, RGB, bit fields, RLE8/RLE4) fills a 24-bit image
// that ParseHeader has already proved to be of a sane size (8-bit RGBA for 32-bit bit fields
// with an alpha mask, when alpha is asked for).
#include "BmpCodec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace TarnUtils {

namespace {

// Compression codes of the info header. Codes 3 and 4 mean Huffman 1D and RLE24 in OS/2
// headers.
constexpr std::uint32_t BiRgb = 0;
constexpr std::uint32_t BiRle8 = 1;
constexpr std::uint32_t BiRle4 = 2;
constexpr std::uint32_t BiBitfields = 3;
constexpr std::uint32_t BiJpeg = 4;
constexpr std::uint32_t BiPng = 5;
constexpr std::uint32_t BiAlphaBitfields = 6;

constexpr std::size_t FileHeaderSize = 14;
constexpr std::uint32_t CoreHeaderSize = 12;
constexpr std::uint32_t InfoHeaderSize = 40;

// An RLE file describes a large image in few bytes, so its size is not bounded by the file's.
// The fuzzing build lowers the limit so that each input stays cheap; the checks are the same.
#ifdef TARNUTIL_FUZZ_MAX_RLE_PIXELS
constexpr std::uint64_t MaxRlePixels = TARNUTIL_FUZZ_MAX_RLE_PIXELS;
#else
constexpr std::uint64_t MaxRlePixels = std::uint64_t(256) << 20;
#endif

[[noreturn]] void Truncated() {
  throw ImageError("The file is truncated");
}

// Little-endian reads that never leave the data. `size` is the length of the whole file;
// `available` bytes of it, from the start, are at `data` (all of them for a file in memory,
// the headers' part of it for a file read from disk). A read past the end means a truncated
// file.
struct ByteReader {
  const std::uint8_t* data;
  std::uint64_t size;
  std::uint64_t available;

  // True when the file holds `count` bytes from `offset` on.
  bool Has(std::uint64_t offset, std::uint64_t count) const {
    return offset <= size && count <= size - offset;
  }
  const std::uint8_t* At(std::uint64_t offset, std::uint64_t count) const {
    if (offset > available || count > available - offset) Truncated();
    return data + offset;
  }
  std::uint8_t U8(std::uint64_t offset) const { return *At(offset, 1); }
  std::uint16_t U16(std::uint64_t offset) const {
    const std::uint8_t* at = At(offset, 2);
    return std::uint16_t(at[0] | (at[1] << 8));
  }
  std::uint32_t U32(std::uint64_t offset) const {
    const std::uint8_t* at = At(offset, 4);
    return std::uint32_t(at[0]) | (std::uint32_t(at[1]) << 8) | (std::uint32_t(at[2]) << 16) |
           (std::uint32_t(at[3]) << 24);
  }
  std::int32_t I32(std::uint64_t offset) const { return std::int32_t(U32(offset)); }
};

// Every byte ParseHeader reads lies before this offset: the file header, the largest info
// header, four masks after a 40-byte one (the largest header that keeps them outside) and a
// full palette of 4-byte entries. A file read from disk gives the parser this much of its
// start, so every field the parser reads inside the file is also inside `available`.
constexpr std::uint64_t HeaderBytes = FileHeaderSize + 124 + 4 * 256;
static_assert(FileHeaderSize + InfoHeaderSize + 4 * 4 <= FileHeaderSize + 124);

// One colour channel of a bit-field pixel: where it sits and how to widen it to 8 bits.
struct ChannelMask {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};

// Everything the pixel decoders need, all of it checked against the data.
struct BmpHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;  // always positive; topDown holds the row order
  bool topDown = false;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = BiRgb;
  std::uint64_t pixelOffset = 0;
  std::uint64_t srcStride = 0;                  // bytes per stored row of an uncompressed image
  std::array<std::uint8_t, 3 * 256> palette{};  // B, G, R; entries past the file's are black
  ChannelMask red, green, blue;
  ChannelMask alpha;  // mask 0 when the file declares no usable alpha channel
  // Pixels per metre as the info header gives them (0 in a core header).
  std::int32_t xPerMetre = 0, yPerMetre = 0;
  // A V5 header's embedded profile: where it starts in the file and its length, as claimed.
  bool embeddedProfile = false;
  std::uint64_t profileAt = 0, profileBytes = 0;
};

std::string CompressionName(std::uint32_t compression, bool os2) {
  switch (compression) {
    case BiBitfields:
      return os2 ? "OS/2 Huffman 1D" : "BITFIELDS";
    case BiJpeg:
      return os2 ? "OS/2 RLE24" : "JPEG";
    case BiPng:
      return "PNG";
    case 11:
    case 12:
    case 13:
      return "CMYK";
    default:
      return "code " + std::to_string(compression);
  }
}

// Checks one colour mask: contiguous and inside the pixel. A zero mask is allowed (the channel
// reads as 0).
ChannelMask MakeChannel(std::uint32_t mask, int bitCount, const char* name) {
  ChannelMask channel;
  channel.mask = mask;
  if (mask == 0) return channel;
  if (bitCount < 32 && (mask >> bitCount) != 0)
    throw ImageError(std::string("Invalid BMP bit fields: the ") + name +
                     " mask is wider than the pixel");
  while (((mask >> channel.shift) & 1) == 0) ++channel.shift;
  const std::uint64_t bits = std::uint64_t(mask) >> channel.shift;
  if ((bits & (bits + 1)) != 0)
    throw ImageError(std::string("Invalid BMP bit fields: the ") + name +
                     " mask is not contiguous");
  while ((bits >> channel.bits) != 0) ++channel.bits;
  return channel;
}

// The alpha channel of a 32-bit bit-field pixel, or none (mask 0) when its mask is not a
// contiguous run clear of the colour masks: a file whose alpha mask is unusable keeps its
// colours readable, as it did before alpha was read at all.
ChannelMask AlphaChannel(std::uint32_t mask, std::uint32_t colours) {
  if (mask == 0 || (mask & colours) != 0) return {};
  try {
    return MakeChannel(mask, 32, "alpha");
  } catch (const ImageError&) {
    return {};
  }
}

// Reads and checks the file and info headers, the masks and the palette. Throws ImageError
// for anything that does not describe a readable image inside `data`.
BmpHeader ParseHeader(const ByteReader& in) {
  if (in.size < 2 || in.U8(0) != 'B' || in.U8(1) != 'M') throw ImageError("Not a BMP file");
  if (in.size < FileHeaderSize + 4) Truncated();
  BmpHeader header;
  const std::uint32_t offBits = in.U32(10);
  const std::uint32_t headerSize = in.U32(14);

  const bool core = headerSize == CoreHeaderSize;
  const bool windows = headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                       headerSize == 108 || headerSize == 124;
  const bool os2 = !core && !windows && headerSize >= 16 && headerSize <= 64;
  if (!core && !windows && !os2)
    throw ImageError("Unsupported BMP header size: " + std::to_string(headerSize));
  if (!in.Has(FileHeaderSize, headerSize)) Truncated();
  // Fields past the end of a shortened OS/2 header count as zero.
  auto field32 = [&](std::uint32_t at) -> std::uint32_t {
    return at + 4 <= FileHeaderSize + headerSize ? in.U32(at) : 0;
  };

  std::int64_t width, height;
  std::uint16_t planes;
  std::uint32_t colorsUsed = 0;
  if (core) {
    width = in.U16(18);
    height = in.U16(20);
    planes = in.U16(22);
    header.bitCount = in.U16(24);
  } else {
    width = in.I32(18);
    height = in.I32(22);
    planes = in.U16(26);
    header.bitCount = in.U16(28);
    header.compression = field32(30);
    colorsUsed = field32(46);
    header.xPerMetre = std::int32_t(field32(38));
    header.yPerMetre = std::int32_t(field32(42));
    // The V5 header's colour space "MBED": a profile at an offset counted from the info header.
    if (headerSize == 124 && in.U32(70) == 0x4D424544) {
      header.embeddedProfile = true;
      header.profileAt = FileHeaderSize + std::uint64_t(in.U32(126));
      header.profileBytes = in.U32(130);
    }
  }

  const std::uint32_t compression = header.compression;
  const bool supportedCompression =
      compression == BiRgb || compression == BiRle8 || compression == BiRle4 ||
      (!os2 && (compression == BiBitfields || compression == BiAlphaBitfields));
  if (!supportedCompression)
    throw ImageError("Unsupported BMP compression: " + CompressionName(compression, os2));
  const int bitCount = header.bitCount;
  if (bitCount != 1 && bitCount != 2 && bitCount != 4 && bitCount != 8 && bitCount != 16 &&
      bitCount != 24 && bitCount != 32)
    throw ImageError("Unsupported bit depth: " + std::to_string(bitCount));
  if (compression == BiRle8 && bitCount != 8)
    throw ImageError("Invalid BMP: RLE8 compression needs 8 bits per pixel, not " +
                     std::to_string(bitCount));
  if (compression == BiRle4 && bitCount != 4)
    throw ImageError("Invalid BMP: RLE4 compression needs 4 bits per pixel, not " +
                     std::to_string(bitCount));
  const bool bitfields = compression == BiBitfields || compression == BiAlphaBitfields;
  if (bitfields && bitCount != 16 && bitCount != 32)
    throw ImageError("Invalid BMP: bit fields need 16 or 32 bits per pixel, not " +
                     std::to_string(bitCount));
  if (planes != 1)
    throw ImageError("Invalid BMP: the number of colour planes is " + std::to_string(planes) +
                     ", not 1");

  if (width < 0) throw ImageError("Invalid image width: " + std::to_string(width));
  const bool rle = compression == BiRle8 || compression == BiRle4;
  if (height < 0) {
    if (rle) throw ImageError("Invalid BMP: compressed images cannot be stored top-down");
    header.topDown = true;
    height = -height;  // 64 bits: -INT32_MIN is representable, and too large below
  }
  if (width == 0 || height == 0)
    throw ImageError("The image has no pixels: " + SizeText(width, height));
  const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
  if (!ImageSizeFits(width, height) || (rle && pixels > MaxRlePixels))
    throw ImageError("The image is too large: " + SizeText(width, height));
  header.width = std::int32_t(width);
  header.height = std::int32_t(height);

  // Masks: inside the header from the 52-byte version on (alpha from the 56-byte one), else
  // after a 40-byte header (alpha there too with the alpha bit-field code).
  std::uint64_t afterHeader = FileHeaderSize + headerSize;
  if (bitfields) {
    std::uint32_t masks[3], alphaMask = 0;
    if (headerSize >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = in.U32(54 + 4 * i);
      if (headerSize >= 56) alphaMask = in.U32(66);
    } else {
      const int count = compression == BiAlphaBitfields ? 4 : 3;
      if (!in.Has(afterHeader, 4 * count)) Truncated();
      for (int i = 0; i < 3; ++i) masks[i] = in.U32(afterHeader + 4 * i);
      if (count == 4) alphaMask = in.U32(afterHeader + 12);
      afterHeader += 4 * count;
    }
    if (bitCount == 32) header.alpha = AlphaChannel(alphaMask, masks[0] | masks[1] | masks[2]);
    header.red = MakeChannel(masks[0], bitCount, "red");
    header.green = MakeChannel(masks[1], bitCount, "green");
    header.blue = MakeChannel(masks[2], bitCount, "blue");
    if ((masks[0] & masks[1]) || (masks[0] & masks[2]) || (masks[1] & masks[2]))
      throw ImageError("Invalid BMP bit fields: the colour masks overlap");
  } else if (bitCount == 16) {
    header.red = MakeChannel(0x7C00, 16, "red");
    header.green = MakeChannel(0x03E0, 16, "green");
    header.blue = MakeChannel(0x001F, 16, "blue");
  } else if (bitCount == 32) {
    header.red = MakeChannel(0xFF0000, 32, "red");
    header.green = MakeChannel(0x00FF00, 32, "green");
    header.blue = MakeChannel(0x0000FF, 32, "blue");
  }

  if (offBits > in.size)
    throw ImageError("Invalid BMP: the pixel data offset " + std::to_string(offBits) +
                     " lies past the end of the file");
  if (offBits < afterHeader)
    throw ImageError("Invalid BMP: the pixel data offset " + std::to_string(offBits) +
                     " lies inside the headers");
  header.pixelOffset = offBits;

  if (bitCount <= 8) {
    const std::uint64_t entrySize = core ? 3 : 4;
    const std::uint64_t fullCount = std::uint64_t(1) << bitCount;
    std::uint64_t count;
    if (core) {
      // The core header has no count: the palette fills the room before the pixels.
      count = std::min(fullCount, (offBits - afterHeader) / entrySize);
    } else {
      const std::uint64_t declared = colorsUsed == 0 ? fullCount : colorsUsed;
      // Entries beyond 2^bits are never indexed, but a claim of more must still be plausible.
      if (declared > fullCount && !in.Has(afterHeader, declared * entrySize))
        throw ImageError("Invalid BMP palette size: " + std::to_string(declared) + " colours");
      count = std::min(declared, fullCount);
      if (!in.Has(afterHeader, count * entrySize)) Truncated();
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = afterHeader + i * entrySize;
      header.palette[3 * i] = in.U8(at);
      header.palette[3 * i + 1] = in.U8(at + 1);
      header.palette[3 * i + 2] = in.U8(at + 2);
    }
  }

  if (!rle) {
    header.srcStride = (std::uint64_t(width) * bitCount + 31) / 32 * 4;
    // The last row's padding may be missing; the pixels themselves must all be there.
    const std::uint64_t lastRow = (std::uint64_t(width) * bitCount + 7) / 8;
    if (!in.Has(offBits, header.srcStride * std::uint64_t(height - 1) + lastRow)) Truncated();
  }
  return header;
}

TPixelFormat FormatFor(int bitCount) {
  switch (bitCount) {
    case 1:
      return TPixelFormat::pf1bit;
    case 2:
      return TPixelFormat::pf2bit;
    case 4:
      return TPixelFormat::pf4bit;
    case 8:
      return TPixelFormat::pf8bit;
    case 16:
      return TPixelFormat::pf16bit;
    case 32:
      return TPixelFormat::pf32bit;
    default:
      return TPixelFormat::pf24bit;
  }
}

// The image row that file row `fileRow` (in storage order) belongs to.
std::int32_t TargetRow(const BmpHeader& header, std::int32_t fileRow) {
  return header.topDown ? fileRow : header.height - 1 - fileRow;
}

void IndexedRow(const BmpHeader& header, const std::uint8_t* src, std::uint8_t* dst) {
  const int bits = header.bitCount;
  const int perByte = 8 / bits;
  const unsigned valueMask = (1u << bits) - 1;
  for (std::int32_t x = 0; x < header.width; ++x, dst += 3) {
    const int shift = 8 - bits * (x % perByte + 1);
    const unsigned index = (src[x / perByte] >> shift) & valueMask;
    std::memcpy(dst, &header.palette[3 * index], 3);
  }
}

// Widens every value of an n-bit channel to 8 bits, so that the largest becomes 255:
// value * 255 / (2^n - 1), rounded half up. Channels of up to 16 bits use a table.
class ChannelScale {
 public:
  explicit ChannelScale(const ChannelMask& channel) : channel_(channel) {
    if (channel.bits > 0 && channel.bits <= 16) {
      table_.resize(std::size_t(1) << channel.bits);
      for (std::size_t v = 0; v < table_.size(); ++v) table_[v] = Scale(v);
    }
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (channel_.bits == 0) return 0;
    const std::uint32_t value = (pixel & channel_.mask) >> channel_.shift;
    return table_.empty() ? Scale(value) : table_[value];
  }

 private:
  std::uint8_t Scale(std::uint64_t value) const {
    const std::uint64_t max = (std::uint64_t(1) << channel_.bits) - 1;
    return std::uint8_t((value * 255 * 2 + max) / (2 * max));
  }
  ChannelMask channel_;
  std::vector<std::uint8_t> table_;
};

struct ChannelScales {
  ChannelScale red, green, blue, alpha;
};

// One row of bit-field pixels as 8-bit RGB, or RGBA when `alpha`; the alpha values written are
// or-ed into `alphaSeen`.
void BitfieldsRow(const BmpHeader& header, const ChannelScales& scales, const std::uint8_t* src,
                  std::uint8_t* dst, bool alpha, std::uint8_t& alphaSeen) {
  const bool wide = header.bitCount == 32;
  const std::size_t step = alpha ? 4 : 3;
  for (std::int32_t x = 0; x < header.width; ++x, dst += step) {
    std::uint32_t pixel;
    if (wide) {
      pixel = std::uint32_t(src[0]) | (std::uint32_t(src[1]) << 8) | (std::uint32_t(src[2]) << 16) |
              (std::uint32_t(src[3]) << 24);
      src += 4;
    } else {
      pixel = std::uint32_t(src[0]) | (std::uint32_t(src[1]) << 8);
      src += 2;
    }
    dst[0] = scales.blue(pixel);
    dst[1] = scales.green(pixel);
    dst[2] = scales.red(pixel);
    if (alpha) alphaSeen |= dst[3] = scales.alpha(pixel);
  }
}

// The colours of an 8-bit RGBA image as 8-bit RGB.
void DropAlpha(TBitmap& image) {
  TBitmap colours;
  colours.DiscardPixels();
  colours.SetSize(image.Width(), image.Height());
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* in = image.ScanLine(y);
    std::uint8_t* out = colours.ScanLine(y);
    for (std::int32_t x = 0; x < image.Width(); ++x, in += 4, out += 3) std::memcpy(out, in, 3);
  }
  image.Swap(colours);
}

// Bytes of file row `row` that the file holds: a whole stored row, but the last row's
// padding may be missing (ParseHeader has checked that its pixels are all there).
std::size_t StoredRowBytes(const BmpHeader& header, std::uint64_t fileSize, std::int32_t row) {
  const std::uint64_t at = header.pixelOffset + header.srcStride * std::uint64_t(row);
  return std::size_t(std::min(header.srcStride, fileSize - at));
}

// Uncompressed 24-bit rows have the image's own layout: each file row is read straight into
// its image row (a gathered read of many rows at a time), then the padding, which a file may
// fill with anything, is zeroed.
void ReadRgb24(const BmpHeader& header, BmpSource& source, TBitmap& image) {
  constexpr std::int32_t batch = 1024;
  BmpSource::Part parts[batch];
  const std::uint64_t fileSize = source.Size();
  for (std::int32_t first = 0; first < header.height; first += batch) {
    const std::int32_t count = std::min(batch, header.height - first);
    for (std::int32_t i = 0; i < count; ++i)
      parts[i] = {image.ScanLine(TargetRow(header, first + i)),
                  StoredRowBytes(header, fileSize, first + i)};
    source.Read(header.pixelOffset + header.srcStride * std::uint64_t(first), parts,
                std::size_t(count));
  }
  const std::size_t pixelBytes = std::size_t(header.width) * 3;
  if (image.RowStride() > pixelBytes)
    for (std::int32_t y = 0; y < header.height; ++y)
      std::memset(image.ScanLine(y) + pixelBytes, 0, image.RowStride() - pixelBytes);
}

// Other uncompressed depths: the file rows are read in blocks of about 1 MB (or taken from
// memory) and converted row by row.
template <typename ConvertRow>
void ConvertRows(const BmpHeader& header, BmpSource& source, TBitmap& image,
                 const ConvertRow& convert) {
  const std::uint64_t fileSize = source.Size();
  if (const std::uint8_t* contents = source.Contents()) {
    for (std::int32_t row = 0; row < header.height; ++row)
      convert(contents + header.pixelOffset + header.srcStride * std::uint64_t(row),
              image.ScanLine(TargetRow(header, row)));
    return;
  }
  const std::int32_t blockRows = std::int32_t(
      std::clamp<std::uint64_t>((std::uint64_t(1) << 20) / header.srcStride, 1, header.height));
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[header.srcStride * blockRows]);
  for (std::int32_t first = 0; first < header.height; first += blockRows) {
    const std::int32_t count = std::min(blockRows, header.height - first);
    const std::uint64_t at = header.pixelOffset + header.srcStride * std::uint64_t(first);
    const BmpSource::Part part{block.get(),
                               std::size_t(header.srcStride * std::uint64_t(count - 1)) +
                                   StoredRowBytes(header, fileSize, first + count - 1)};
    source.Read(at, &part, 1);
    for (std::int32_t i = 0; i < count; ++i)
      convert(block.get() + header.srcStride * std::uint64_t(i),
              image.ScanLine(TargetRow(header, first + i)));
  }
}

// RLE8 and RLE4 on the compressed data `in` (which starts where the pixels do). The image
// starts black, which is what pixels the data skips (deltas, early end of line or of bitmap)
// keep. Pixels that would fall past the end of a row are dropped; the first command that
// leaves the image ends decoding.
void DecodeRle(const BmpHeader& header, const ByteReader& in, TBitmap& image) {
  const bool four = header.compression == BiRle4;
  const std::int64_t width = header.width, height = header.height;
  std::uint64_t at = 0;
  std::int64_t x = 0, y = 0;  // y counts rows from the bottom, as stored
  // Writes pixel `x + i` of the current row; the callers stop at the row's end.
  auto put = [&](std::int64_t i, unsigned index) {
    std::memcpy(image.ScanLine(std::int32_t(height - 1 - y)) + 3 * (x + i),
                &header.palette[3 * index], 3);
  };
  // Every row done ends decoding even where the end-of-bitmap marker is missing.
  while (y < height) {
    if (!in.Has(at, 2)) Truncated();
    const unsigned count = in.U8(at), value = in.U8(at + 1);
    at += 2;
    if (count > 0) {  // a run of one index (RLE8) or of two alternating ones (RLE4)
      for (unsigned i = 0; i < count && x + i < width; ++i)
        put(i, four ? ((i & 1) ? value & 15 : value >> 4) : value);
      x += count;
    } else if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta: right and up
      x += in.U8(at);
      y += in.U8(at + 1);
      at += 2;
    } else {  // `value` literal pixels, padded to a 16-bit boundary
      const std::uint64_t bytes = four ? (value + 1) / 2 : value;
      const std::uint8_t* literal = in.At(at, bytes);
      for (unsigned i = 0; i < value && x + i < width; ++i) {
        const std::uint8_t byte = literal[four ? i / 2 : i];
        put(i, four ? ((i & 1) ? byte & 15 : byte >> 4) : byte);
      }
      x += value;
      at += (bytes + 1) & ~std::uint64_t(1);
    }
  }
}

// Collects the file in a vector.
class VectorSink : public BmpSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& file) : file_(file) {}
  void Write(const std::uint8_t* data, std::size_t count) override {
    file_.insert(file_.end(), data, data + count);
  }
  void Flush() override {}

 private:
  std::vector<std::uint8_t>& file_;
};

void PutU16(std::uint8_t* at, std::uint32_t value) {
  at[0] = std::uint8_t(value);
  at[1] = std::uint8_t(value >> 8);
}

void PutU32(std::uint8_t* at, std::uint32_t value) {
  PutU16(at, value);
  PutU16(at + 2, value >> 16);
}

// The file's resolution and embedded profile into `metadata`; a profile that is not inside
// the file or not a sound profile is dropped with a warning.
void ReadBmpMetadata(const BmpHeader& header, BmpSource& source, ImageMetadata& metadata) {
  if (header.xPerMetre > 0 && header.yPerMetre > 0)
    metadata.Resolution =
        ImageResolution{double(header.xPerMetre), double(header.yPerMetre), ResolutionUnit::Metre};
  if (!header.embeddedProfile) return;
  const std::uint64_t size = source.Size();
  std::string problem;
  if (header.profileBytes > kMaxMetadataPieceBytes)
    problem = "it is larger than 16 MB";
  else if (header.profileAt > size || header.profileBytes > size - header.profileAt)
    problem = "it lies outside the file";
  std::vector<std::uint8_t> profile;
  if (problem.empty()) {
    profile.resize(std::size_t(header.profileBytes));
    const BmpSource::Part part{profile.data(), profile.size()};
    if (!profile.empty()) source.Read(header.profileAt, &part, 1);
    problem = IccProfileProblem(profile.data(), profile.size());
  }
  if (problem.empty())
    metadata.IccProfile.swap(profile);
  else
    metadata.Warnings.push_back("The colour profile was dropped: " + problem);
}

}  // namespace

void DecodeBmp(BmpSource& source, TBitmap& image, bool keepAlpha, ImageMetadata* metadata) {
  const std::uint64_t size = source.Size();
  const std::uint8_t* contents = source.Contents();
  // From disk only the headers' part of the file is read before everything is checked.
  std::uint8_t start[HeaderBytes];
  const std::uint64_t available = contents ? size : std::min(size, HeaderBytes);
  if (!contents && available > 0) {
    const BmpSource::Part part{start, std::size_t(available)};
    source.Read(0, &part, 1);
  }
  const BmpHeader header = ParseHeader(ByteReader{contents ? contents : start, size, available});

  // Every decoder below writes every pixel (RLE after clearing), so the store is not cleared
  // first.
  const bool alpha = keepAlpha && header.alpha.mask != 0;
  image.DiscardPixels();
  image.SetLayout(alpha ? LayoutRGBA8 : LayoutRGB8);
  image.SetSize(header.width, header.height);
  if (header.compression == BiRle8 || header.compression == BiRle4) {
    for (std::int32_t y = 0; y < header.height; ++y)
      std::memset(image.ScanLine(y), 0, std::size_t(header.width) * 3);  // black
    const std::uint64_t bytes = size - header.pixelOffset;
    if (contents) {
      DecodeRle(header, ByteReader{contents + header.pixelOffset, bytes, bytes}, image);
    } else {
      std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[std::size_t(bytes)]);
      const BmpSource::Part part{data.get(), std::size_t(bytes)};
      if (bytes > 0) source.Read(header.pixelOffset, &part, 1);
      DecodeRle(header, ByteReader{data.get(), bytes, bytes}, image);
    }
  } else if (header.bitCount <= 8) {
    ConvertRows(header, source, image,
                [&](const std::uint8_t* src, std::uint8_t* dst) { IndexedRow(header, src, dst); });
  } else if (header.bitCount == 24) {
    ReadRgb24(header, source, image);
  } else {
    const ChannelScales scales{ChannelScale(header.red), ChannelScale(header.green),
                               ChannelScale(header.blue), ChannelScale(header.alpha)};
    std::uint8_t alphaSeen = 0;
    ConvertRows(header, source, image, [&](const std::uint8_t* src, std::uint8_t* dst) {
      BitfieldsRow(header, scales, src, dst, alpha, alphaSeen);
    });
    // Alpha zero everywhere is a writer that filled the channel with nothing: the picture is
    // shown opaque, as other readers show it, rather than wholly transparent.
    if (alpha && alphaSeen == 0) DropAlpha(image);
  }
  image.SetFilePixelFormat(FormatFor(header.bitCount));
  if (metadata) ReadBmpMetadata(header, source, *metadata);
}

BmpMemorySource::BmpMemorySource(const std::uint8_t* data, std::size_t size)
    : data_(data), size_(data ? size : 0) {}

void BmpMemorySource::Read(std::uint64_t offset, const Part* parts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(parts[i].to, data_ + offset, parts[i].count);
    offset += parts[i].count;
  }
}

void DecodeBmp(const std::uint8_t* data, std::size_t size, TBitmap& image, bool keepAlpha,
               ImageMetadata* metadata) {
  BmpMemorySource source(data, size);
  DecodeBmp(source, image, keepAlpha, metadata);
}

void LoadBmp(BmpSource& source, TBitmap& image, bool keepAlpha, ImageMetadata* metadata) {
  TBitmap decoded;
  ImageMetadata read;
  const bool lent = decoded.TakeStoreOf(image);
  try {
    DecodeBmp(source, decoded, keepAlpha, metadata ? &read : nullptr);
  } catch (...) {
    if (lent) {
      decoded.DiscardPixels();
      image.TakeStoreOf(decoded);
    }
    throw;
  }
  image.Swap(decoded);
  if (metadata) std::swap(*metadata, read);
}

void TBitmap::LoadFromMemory(const std::uint8_t* data, std::size_t size) {
  BmpMemorySource source(data, size);
  LoadBmp(source, *this);
}

namespace {
constexpr std::uint32_t BmpHeadersSize = FileHeaderSize + InfoHeaderSize;
constexpr std::uint32_t V5HeaderSize = 124;

// The profile a file of `metadata` embeds, or none.
const std::vector<std::uint8_t>* SavedProfile(const ImageMetadata* metadata) {
  return metadata && !metadata->IccProfile.empty() ? &metadata->IccProfile : nullptr;
}

// Pixels per metre of a resolution along one axis, 2835 (72 dpi) when none is given in a
// length unit.
std::uint32_t PixelsPerMetre(const ImageMetadata* metadata, bool across) {
  constexpr std::uint32_t standard = 2835;
  if (!metadata || !metadata->Resolution || metadata->Resolution->Unit == ResolutionUnit::None)
    return standard;
  const ImageResolution& r = *metadata->Resolution;
  const double value = ResolutionIn(across ? r.X : r.Y, r.Unit, ResolutionUnit::Metre);
  if (!(value >= 0.5) || value > 2147483647.0) return standard;
  return std::uint32_t(value + 0.5);
}
}  // namespace

std::uint64_t BmpFileSize(const TBitmap& image, const ImageMetadata* metadata) {
  if (image.Empty())
    throw ImageError("The image is empty: " + SizeText(image.Width(), image.Height()) +
                     " cannot be saved as BMP");
  if (image.Layout() != LayoutRGB8)
    throw ImageError("A BMP file is written from 8-bit RGB, not from " +
                     LayoutText(image.Layout()));
  const std::vector<std::uint8_t>* profile = SavedProfile(metadata);
  const std::uint64_t size =
      (profile ? FileHeaderSize + V5HeaderSize + profile->size() : BmpHeadersSize) +
      RowStrideFor(image.Width()) * std::uint64_t(image.Height());
  if (size > UINT32_MAX)
    throw ImageError("The image is too large for a BMP file: " +
                     SizeText(image.Width(), image.Height()));
  return size;
}

void WriteBmp(const TBitmap& image, BmpSink& sink, const ImageMetadata* metadata) {
  const std::uint64_t fileSize = BmpFileSize(image, metadata);
  const std::vector<std::uint8_t>* profile = SavedProfile(metadata);
  const std::uint32_t infoSize = profile ? V5HeaderSize : InfoHeaderSize;
  const std::uint32_t headersSize = FileHeaderSize + infoSize;
  const std::uint32_t pixelBytesTotal =
      std::uint32_t(fileSize - headersSize - (profile ? profile->size() : 0));
  std::uint8_t out[FileHeaderSize + V5HeaderSize] = {};
  out[0] = 'B';
  out[1] = 'M';
  PutU32(out + 2, std::uint32_t(fileSize));
  PutU32(out + 10, headersSize);
  PutU32(out + 14, infoSize);
  PutU32(out + 18, std::uint32_t(image.Width()));
  PutU32(out + 22, std::uint32_t(image.Height()));
  PutU16(out + 26, 1);
  PutU16(out + 28, 24);
  PutU32(out + 30, BiRgb);
  PutU32(out + 34, pixelBytesTotal);
  PutU32(out + 38, PixelsPerMetre(metadata, true));
  PutU32(out + 42, PixelsPerMetre(metadata, false));
  if (profile) {
    // V5: colour space "MBED", rendering intent 4 (pictures), the profile after the rows at
    // an offset counted from the info header.
    PutU32(out + 70, 0x4D424544);
    PutU32(out + 122, 4);
    PutU32(out + 126, infoSize + pixelBytesTotal);
    PutU32(out + 130, std::uint32_t(profile->size()));
  }
  sink.Write(out, headersSize);
  // Rows bottom-up, each with its zero padding: the image's own rows, which keep their
  // padding zero, unless something wrote into one.
  static constexpr std::uint8_t zeros[4] = {};
  const std::size_t pixelBytes = std::size_t(image.Width()) * 3;
  const std::size_t padding = image.RowStride() - pixelBytes;
  for (std::int32_t row = image.Height() - 1; row >= 0; --row) {
    const std::uint8_t* pixels = image.ScanLine(row);
    if (std::memcmp(pixels + pixelBytes, zeros, padding) == 0) {
      sink.Write(pixels, pixelBytes + padding);
    } else {
      sink.Write(pixels, pixelBytes);
      sink.Write(zeros, padding);
    }
  }
  if (profile) sink.Write(profile->data(), profile->size());
  sink.Flush();
}

std::vector<std::uint8_t> EncodeBmp(const TBitmap& image, const ImageMetadata* metadata) {
  std::vector<std::uint8_t> file;
  file.reserve(std::size_t(BmpFileSize(image, metadata)));
  VectorSink sink(file);
  WriteBmp(image, sink, metadata);
  return file;
}

std::vector<std::uint8_t> TBitmap::SaveToMemory() const {
  try {
    return EncodeBmp(*this);
  } catch (const std::bad_alloc&) {
    // The file is a second copy of the pixels: an image that just fitted may leave no room.
    throw ImageError("Not enough memory to save an image of " + SizeText(width_, height_));
  }
}

}  // namespace TarnUtils
