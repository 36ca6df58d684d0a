// What every platform's codec part shares: the size checks, and what
// the layer reads from the files' own bytes before any library sees them (the size a PNG, JPEG
// or TIFF file claims, and a JPEG file's EXIF orientation).
#include "ImageFileCodecs.h"

#include <algorithm>
#include <cstring>

#include "TiffExif.h"

namespace TarnUtils {

namespace {

// Reads 16, 32 or 64 bits of a TIFF structure in its byte order; the caller checks the bounds.
std::uint32_t Read16(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
}
std::uint32_t Read32(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? Read16(p, true) << 16 | Read16(p + 2, true)
                   : Read16(p + 2, false) << 16 | Read16(p, false);
}
std::uint64_t Read64(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? std::uint64_t(Read32(p, true)) << 32 | Read32(p + 4, true)
                   : std::uint64_t(Read32(p + 4, false)) << 32 | Read32(p, false);
}

// Calls visit(marker, body, bodySize) for each marker segment of a JPEG file up to its first
// scan, until visit returns true; each segment but SOI carries a 16-bit length.
template <typename Visit>
void VisitJpegSegments(const std::uint8_t* data, std::size_t size, Visit visit) {
  std::size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return;
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return;  // start of scan, end of image
    const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
    if (length < 2 || at + 2 + length > size) return;
    if (visit(marker, data + at + 4, length - 2)) return;
    at += 2 + length;
  }
}

// The orientation tag (274) of the first image directory of an EXIF block, or 1.
int ExifBlockOrientation(const std::uint8_t* tiff, std::size_t size) {
  if (size < 8) return 1;
  bool big;
  if (tiff[0] == 'I' && tiff[1] == 'I')
    big = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M')
    big = true;
  else
    return 1;
  if (Read16(tiff + 2, big) != 42) return 1;
  const std::uint64_t ifd = Read32(tiff + 4, big);
  if (ifd + 2 > size) return 1;
  const std::uint32_t entries = Read16(tiff + ifd, big);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t at = ifd + 2 + std::uint64_t(i) * 12;
    if (at + 12 > size) return 1;
    if (Read16(tiff + at, big) != 274) continue;
    // SHORT, one value, held in the entry itself.
    if (Read16(tiff + at + 2, big) != 3 || Read32(tiff + at + 4, big) != 1) return 1;
    const std::uint32_t value = Read16(tiff + at + 8, big);
    return value >= 1 && value <= 8 ? int(value) : 1;
  }
  return 1;
}

}  // namespace

int JpegExifOrientation(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t exif[6] = {'E', 'x', 'i', 'f', 0, 0};
  int orientation = 1;
  VisitJpegSegments(data, size,
                    [&](std::uint8_t marker, const std::uint8_t* body, std::size_t bodySize) {
                      if (marker != 0xE1 || bodySize < 6 || std::memcmp(body, exif, 6) != 0)
                        return false;
                      orientation = ExifBlockOrientation(body + 6, bodySize - 6);
                      return true;
                    });
  return orientation;
}

void ReadJpegMetadata(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata) {
  static const char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
  static const char xmp[] = "http://ns.adobe.com/xap/1.0/";  // with its 0 byte
  static const char icc[] = "ICC_PROFILE";                   // with its 0 byte
  static const char jfif[] = "JFIF";                         // with its 0 byte
  auto starts = [](const std::uint8_t* body, std::size_t bodySize, const char* name,
                   std::size_t length) {
    return bodySize >= length && std::memcmp(body, name, length) == 0;
  };
  // The profile's chunks by their 1-based sequence number, and what their headers claim.
  std::vector<std::vector<std::uint8_t>> chunks;
  std::string iccProblem;
  bool exifSeen = false, xmpSeen = false;
  VisitJpegSegments(
      data, size, [&](std::uint8_t marker, const std::uint8_t* body, std::size_t bodySize) {
        if (marker == 0xE0 && starts(body, bodySize, jfif, sizeof jfif) && bodySize >= 12 &&
            !metadata.Resolution) {
          const unsigned units = body[7];
          const unsigned x = unsigned(body[8]) << 8 | body[9],
                         y = unsigned(body[10]) << 8 | body[11];
          if (x > 0 && y > 0 && units <= 2)
            metadata.Resolution = ImageResolution{double(x), double(y),
                                                  units == 1   ? ResolutionUnit::Inch
                                                  : units == 2 ? ResolutionUnit::Centimetre
                                                               : ResolutionUnit::None};
        } else if (marker == 0xE1 && !exifSeen && starts(body, bodySize, exif, sizeof exif)) {
          exifSeen = true;
          const std::string problem = ExifProblem(body + 6, bodySize - 6);
          if (problem.empty())
            metadata.Exif.assign(body + 6, body + bodySize);
          else
            metadata.Warnings.push_back("The EXIF record was dropped: " + problem);
        } else if (marker == 0xE1 && !xmpSeen && starts(body, bodySize, xmp, sizeof xmp)) {
          xmpSeen = true;
          metadata.Xmp.assign(body + sizeof xmp, body + bodySize);
        } else if (marker == 0xE2 && starts(body, bodySize, icc, sizeof icc) &&
                   iccProblem.empty()) {
          if (bodySize < sizeof icc + 2) {
            iccProblem = "a chunk is truncated";
            return false;
          }
          const unsigned sequence = body[sizeof icc], count = body[sizeof icc + 1];
          if (count == 0 || sequence == 0 || sequence > count ||
              (!chunks.empty() && chunks.size() != count)) {
            iccProblem = "its chunks are numbered inconsistently";
            return false;
          }
          chunks.resize(count);
          std::vector<std::uint8_t>& chunk = chunks[sequence - 1];
          if (!chunk.empty()) {
            iccProblem = "a chunk appears twice";
            return false;
          }
          chunk.assign(body + sizeof icc + 2, body + bodySize);
          if (chunk.empty()) iccProblem = "a chunk is empty";
        }
        return false;
      });
  if (iccProblem.empty() && !chunks.empty()) {
    std::uint64_t total = 0;
    for (const auto& chunk : chunks) {
      if (chunk.empty()) iccProblem = "its chunks have a gap";
      total += chunk.size();
    }
    if (iccProblem.empty() && total > kMaxMetadataPieceBytes)
      iccProblem = "it is larger than 16 MB";
    if (iccProblem.empty()) {
      std::vector<std::uint8_t> profile;
      profile.reserve(std::size_t(total));
      for (const auto& chunk : chunks) profile.insert(profile.end(), chunk.begin(), chunk.end());
      iccProblem = IccProfileProblem(profile.data(), profile.size());
      if (iccProblem.empty()) metadata.IccProfile.swap(profile);
    }
  }
  if (!iccProblem.empty())
    metadata.Warnings.push_back("The colour profile was dropped: " + iccProblem);
}

namespace ImageFileDetail {

int TiffOrientation(const std::uint8_t* data, std::size_t size) {
  // A TIFF file is a TIFF structure: its first directory is read as an EXIF block's.
  return ExifBlockOrientation(data, size);
}

int PngExifOrientation(const std::uint8_t* data, std::size_t size) {
  int orientation = 1;
  WalkPngChunks(data, size, [&](const PngChunkHeader& chunk) {
    if (!chunk.Is("eXIf") || !chunk.Whole) return false;
    orientation = ExifOrientation(chunk.Data(), chunk.Length);
    return true;
  });
  return orientation;
}

namespace {

// A WebP file's top-level chunks, each with its data, in order.
struct WebpChunk {
  const std::uint8_t* type;
  const std::uint8_t* data;
  std::size_t size;
};

// Calls visit(chunk) for each chunk of a RIFF WebP file until it returns false; returns false
// when a chunk runs past the file's end (or the header is not WebP's), true otherwise.
template <typename Visit>
bool VisitWebpChunks(const std::uint8_t* data, std::size_t size, Visit visit) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
    return false;
  // The chunks end where the RIFF form says (bytes after it are not the file's).
  const std::uint64_t form = std::uint64_t(data[4]) | std::uint64_t(data[5]) << 8 |
                             std::uint64_t(data[6]) << 16 | std::uint64_t(data[7]) << 24;
  size = std::size_t(std::min<std::uint64_t>(size, 8 + form));
  std::size_t at = 12;
  while (at <= size && size - at >= 8) {
    const std::uint64_t length = std::uint64_t(data[at + 4]) | std::uint64_t(data[at + 5]) << 8 |
                                 std::uint64_t(data[at + 6]) << 16 |
                                 std::uint64_t(data[at + 7]) << 24;
    if (length > size - at - 8) return false;
    if (!visit(WebpChunk{data + at, data + at + 8, std::size_t(length)})) return true;
    at += 8 + std::size_t(length) + (length & 1);  // chunks are padded to even sizes
  }
  return true;
}

// An EXIF chunk's record without the "Exif\0\0" some writers put first.
WebpChunk WebpExifRecord(WebpChunk chunk) {
  if (chunk.size >= 6 && std::memcmp(chunk.data, "Exif\0\0", 6) == 0) {
    chunk.data += 6;
    chunk.size -= 6;
  }
  return chunk;
}

}  // namespace

int WebpExifOrientation(const std::uint8_t* data, std::size_t size) {
  int orientation = 1;
  VisitWebpChunks(data, size, [&](const WebpChunk& chunk) {
    if (std::memcmp(chunk.type, "EXIF", 4) != 0) return true;
    const WebpChunk exif = WebpExifRecord(chunk);
    orientation = ExifOrientation(exif.data, exif.size);
    return false;
  });
  return orientation;
}

void ReadWebpChunkMetadata(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata) {
  bool profile = false, exif = false, xmp = false;
  const bool whole = VisitWebpChunks(data, size, [&](const WebpChunk& chunk) {
    if (!profile && std::memcmp(chunk.type, "ICCP", 4) == 0) {
      profile = true;
      KeepPiece(metadata.IccProfile, chunk.data, chunk.size,
                IccProfileProblem(chunk.data, chunk.size), "colour profile", metadata);
    } else if (!exif && std::memcmp(chunk.type, "EXIF", 4) == 0) {
      exif = true;
      const WebpChunk record = WebpExifRecord(chunk);
      KeepPiece(metadata.Exif, record.data, record.size, ExifProblem(record.data, record.size),
                "EXIF record", metadata);
    } else if (!xmp && std::memcmp(chunk.type, "XMP ", 4) == 0) {
      xmp = true;
      KeepPiece(metadata.Xmp, chunk.data, chunk.size,
                chunk.size > kMaxMetadataPieceBytes ? "it is larger than 16 MB" : "", "XMP packet",
                metadata);
    }
    return !(profile && exif && xmp);
  });
  if (!whole)
    metadata.Warnings.push_back("The metadata was dropped: the file's chunks cannot be read");
}

void KeepPiece(std::vector<std::uint8_t>& piece, const std::uint8_t* data, std::size_t size,
               const std::string& problem, const char* what, ImageMetadata& metadata) {
  if (problem.empty())
    piece.assign(data, data + size);
  else
    metadata.Warnings.push_back(std::string("The ") + what + " was dropped: " + problem);
}

void ReadTiffExif(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata) {
  std::string problem;
  const std::vector<std::uint8_t> exif = ExifFromTiff(data, size, problem);
  KeepPiece(metadata.Exif, exif.data(), exif.size(), problem, "EXIF record", metadata);
}

void CheckDecodedSize(std::int64_t width, std::int64_t height, std::size_t pixelBytes) {
  if (width <= 0 || height <= 0)
    throw ImageError("The image has no pixels: " + SizeText(width, height));
  if (!ImageSizeFits(width, height, pixelBytes))
    throw ImageError("The image is too large: " + SizeText(width, height));
#ifdef TARNUTIL_FUZZ_MAX_PIXELS
  // The fuzzing build keeps each input cheap; the checks above are the same.
  if (std::uint64_t(width) * std::uint64_t(height) > TARNUTIL_FUZZ_MAX_PIXELS)
    throw ImageError("The image is too large for the fuzzing build: " + SizeText(width, height));
#endif
}

void CheckClaimedData(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel,
                      std::uint64_t maxRatio, std::uint64_t pieces, std::size_t size) {
  if (pieces > 1 && pieces > size / 4) throw ImageError("The file is truncated");
  if (maxRatio == 0 || width == 0 || height == 0) return;
  // Sides checked against the layer's limit keep this product far below 2^64.
  const std::uint64_t leastBytes = (width * height * bitsPerPixel + 7) / 8;
  if (leastBytes / maxRatio > size) throw ImageError("The file is truncated");
}

std::uint64_t TiffMaxRatio(std::uint32_t compression, std::uint32_t photometric) {
  // Subsampled YCbCr holds fewer bytes than its samples suggest: no bound is drawn from it.
  if (photometric == 6) return 0;
  switch (compression) {
    case 1:  // none
      return 1;
    case 32773:  // PackBits
      return kPackBitsMaxRatio;
    case 5:  // LZW
      return kLzwMaxRatio;
    case 8:      // Deflate, Adobe's code
    case 32946:  // Deflate, the older code
      return kDeflateMaxRatio;
    default:
      return 0;
  }
}

namespace {

std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The PNG header: IHDR should be the first chunk, right after the signature, but decoders
// skip ancillary chunks (a lower-case first letter) ahead of it, so those are stepped over.
void CheckPngClaim(const std::uint8_t* data, std::size_t size, bool whole) {
  std::size_t at = 8;
  while (size - at >= 8 + 13 && std::memcmp(data + at + 4, "IHDR", 4) != 0) {
    if (!(data[at + 4] & 0x20)) return;  // a critical chunk: the decoder refuses the file
    const std::uint64_t next = std::uint64_t(at) + 12 + Big32(data + at);
    if (next > size) return;
    at = std::size_t(next);
  }
  if (size < at || size - at < 8 + 13) return;
  const std::uint8_t* header = data + at + 8;
  const std::uint32_t width = Big32(header), height = Big32(header + 4);
  const unsigned depth = header[8], colourType = header[9];
  const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return;
  // Palettes become RGB (RGBA with a transparent entry), grey below 8 bits becomes 8-bit grey.
  const std::size_t sampleBytes = depth == 16 ? 2 : 1;
  CheckDecodedSize(width, height, colourType == 3 ? 3 : channels * sampleBytes);
  if (whole)
    CheckClaimedData(width, height, std::uint64_t(depth) * channels, kDeflateMaxRatio, 1, size);
}

// The frame header (SOF0 to SOF15 but DHT, JPG and DAC): precision, height, width.
void CheckJpegClaim(const std::uint8_t* data, std::size_t size) {
  VisitJpegSegments(
      data, size, [](std::uint8_t marker, const std::uint8_t* body, std::size_t bodySize) {
        if (marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8 || marker == 0xCC)
          return false;
        if (bodySize < 5) return true;
        const std::uint32_t height = Read16(body + 1, true), width = Read16(body + 3, true);
        // Grey stays grey; everything else becomes 8-bit RGB.
        const std::size_t pixelBytes = bodySize >= 6 && body[5] == 1 ? 1 : 3;
        // A height of 0 is given later by a DNL marker; the library checks that case itself.
        if (width > 0 && height > 0) CheckDecodedSize(width, height, pixelBytes);
        return true;
      });
}

// The first directory. Classic TIFF: its 32-bit position at byte 4, a 16-bit entry count and
// 12-byte entries of tag, type, 32-bit count and a 4-byte value or its position. BigTIFF
// (version 43): its 64-bit position at byte 8, a 64-bit entry count and 20-byte entries of
// tag, type, 64-bit count and an 8-byte value or its position.
void CheckTiffClaim(const std::uint8_t* data, std::size_t size, bool whole) {
  if (size < 8) return;
  const bool big = data[0] == 'M';
  const bool bigTiff = Read16(data + 2, big) == 43;
  if (bigTiff && size < 16) return;
  const std::uint64_t ifd = bigTiff ? Read64(data + 8, big) : Read32(data + 4, big);
  const std::uint64_t countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12;
  if (ifd > size || size - ifd < countBytes) return;
  const std::uint64_t entries = bigTiff ? Read64(data + ifd, big) : Read16(data + ifd, big);
  if (entries > (size - ifd - countBytes) / entryBytes) return;
  std::uint64_t width = 0, height = 0, bits = 1, samples = 1, compression = 1, pieces = 0;
  std::uint64_t photometric = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = data + ifd + countBytes + i * entryBytes;
    const std::uint32_t tag = Read16(e, big), type = Read16(e + 2, big);
    const std::uint64_t count = bigTiff ? Read64(e + 4, big) : Read32(e + 4, big);
    const std::uint8_t* held = e + (bigTiff ? 12 : 8);
    // One SHORT or LONG (or, in BigTIFF, LONG8 of at most 32 bits) held in the entry; other
    // layouts are left to the library.
    const std::uint64_t wide = type == 3               ? Read16(held, big)
                               : type == 4             ? Read32(held, big)
                               : type == 16 && bigTiff ? Read64(held, big)
                                                       : ~std::uint64_t(0);
    const bool single = count == 1 && wide <= 0xFFFFFFFFu;
    const std::uint32_t value = std::uint32_t(wide);
    switch (tag) {
      case 256:
        if (single) width = value;
        break;
      case 257:
        if (single) height = value;
        break;
      case 258:
        if (single || (type == 3 && count <= 2)) bits = value;
        break;
      case 259:
        if (single) compression = value;
        break;
      case 262:
        if (single) photometric = value;
        break;
      case 277:
        if (single) samples = value;
        break;
      case 273:
      case 324:
        pieces = count;
        break;
    }
  }
  if (width == 0 || height == 0) return;
  // The least the image can take: RGB for palettes and inks, else one sample per stored one
  // (at most four), two bytes each at 16 bits.
  const std::uint64_t colour = photometric == 3 || photometric == 5 ? 3 : 0;
  const std::uint64_t pixelBytes =
      colour ? colour : std::clamp<std::uint64_t>(samples, 1, 4) * (bits == 16 ? 2 : 1);
  CheckDecodedSize(std::int64_t(width), std::int64_t(height), std::size_t(pixelBytes));
  if (!whole) return;
  CheckClaimedData(width, height, bits * samples,
                   TiffMaxRatio(std::uint32_t(compression), std::uint32_t(photometric)), pieces,
                   size);
}

// The BMP headers: "BM", the 14-byte file header, then the info header, whose first field is
// its size: 12 for the old core header (16-bit width and height), at least 40 for the others
// (32-bit width, and height, negative for rows stored top-down). The decoder checks every
// field of a whole file itself.
void CheckBmpClaim(const std::uint8_t* data, std::size_t size) {
  if (size < 26 || data[0] != 'B' || data[1] != 'M') return;
  const std::uint32_t infoSize = Read32(data + 14, false);
  std::int64_t width, height;
  if (infoSize == 12) {
    width = Read16(data + 18, false);
    height = Read16(data + 20, false);
  } else {
    width = std::int32_t(Read32(data + 18, false));
    height = std::int32_t(Read32(data + 22, false));
  }
  if (width <= 0 || height == 0) return;  // the decoder names what is wrong
  CheckDecodedSize(width, height < 0 ? -height : height, 3);
}

}  // namespace

namespace {

std::optional<TLayout> PngLayout(const std::uint8_t* data, std::size_t size) {
  // The signature, then IHDR: length, type, width, height, depth, colour type.
  if (size < 8 + 8 + 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return std::nullopt;
  const unsigned depth = data[24], colourType = data[25];
  bool transparent = false;
  for (std::size_t at = 8; size - at >= 12;) {
    const std::uint64_t next = std::uint64_t(at) + 12 + Big32(data + at);
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0) break;
    transparent = transparent || std::memcmp(data + at + 4, "tRNS", 4) == 0;
    if (next > size) break;
    at = std::size_t(next);
  }
  const std::uint8_t bits = depth == 16 ? 16 : 8;
  switch (colourType) {
    case 0:
      return TLayout{std::uint8_t(transparent ? 2 : 1), bits};
    case 2:
      return TLayout{std::uint8_t(transparent ? 4 : 3), bits};
    case 3:
      return transparent ? LayoutRGBA8 : LayoutRGB8;
    case 4:
      return TLayout{2, bits};
    case 6:
      return TLayout{4, bits};
    default:
      return std::nullopt;
  }
}

// The first directory of a classic TIFF file, as the POSIX reader plans it: grey, RGB and
// palettes of whole-byte or lower depths read directly, everything else through 8-bit RGBA.
std::optional<TLayout> TiffLayout(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return std::nullopt;
  const bool big = data[0] == 'M';
  if (Read16(data + 2, big) != 42) return std::nullopt;
  const std::uint64_t ifd = Read32(data + 4, big);
  if (ifd > size || size - ifd < 2) return std::nullopt;
  const std::uint64_t entries = Read16(data + ifd, big);
  if (entries > (size - ifd - 2) / 12) return std::nullopt;
  std::uint32_t bits = 1, samples = 1, photometric = ~0u, planar = 1, format = 1, extra = 0;
  std::uint32_t compression = 1;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = data + ifd + 2 + i * 12;
    const std::uint32_t tag = Read16(e, big), type = Read16(e + 2, big);
    const std::uint32_t count = Read32(e + 4, big);
    if (type != 3 && type != 4) continue;
    const std::uint32_t value = type == 3 ? Read16(e + 8, big) : Read32(e + 8, big);
    const bool inside = count * (type == 3 ? 2u : 4u) <= 4;
    switch (tag) {
      case 258:  // bits per sample: the first, held in the entry or where it points
        if (inside) {
          bits = value;
        } else {
          if (value > size || size - value < 2) return std::nullopt;
          bits = Read16(data + value, big);
        }
        break;
      case 259:
        compression = value;
        break;
      case 262:
        photometric = value;
        break;
      case 277:
        samples = value;
        break;
      case 284:
        planar = value;
        break;
      case 338:
        if (inside) extra = value == 1 || value == 2 ? 1 : 0;
        break;
      case 339:
        format = value;
        break;
    }
  }
  if (photometric == ~0u) photometric = samples >= 3 ? 2 : 1;
  if (compression == 7 && photometric == 6) photometric = 2;  // JPEG's YCbCr read as RGB
  const std::uint32_t colours = photometric == 2 ? 3 : 1;
  const bool alpha = samples > colours && extra != 0;
  const bool direct = format == 1 &&
                      (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16) &&
                      (planar == 1 || samples == 1) && samples >= colours &&
                      (photometric <= 2 || (photometric == 3 && bits <= 8 && !alpha));
  if (!direct) return alpha ? LayoutRGBA8 : LayoutRGB8;
  if (photometric == 3) return LayoutRGB8;
  return TLayout{std::uint8_t(colours + (alpha ? 1 : 0)), std::uint8_t(bits == 16 ? 16 : 8)};
}

std::optional<TLayout> JpegLayout(const std::uint8_t* data, std::size_t size) {
  std::optional<TLayout> layout;
  VisitJpegSegments(
      data, size, [&](std::uint8_t marker, const std::uint8_t* body, std::size_t bodySize) {
        if (marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8 || marker == 0xCC)
          return false;
        if (bodySize >= 6) layout = body[5] == 1 ? LayoutG8 : LayoutRGB8;
        return true;
      });
  return layout;
}

// WebP: the first chunk after the RIFF header. VP8X carries flags (alpha 0x10, animation 0x02:
// an animation's canvas is read as RGBA); VP8L's 32-bit header after its signature byte holds
// the alpha bit at bit 28; plain VP8 has no alpha.
std::optional<TLayout> WebpLayout(const std::uint8_t* data, std::size_t size) {
  if (size < 25) return std::nullopt;
  if (std::memcmp(data + 12, "VP8X", 4) == 0)
    return (data[20] & 0x12) != 0 ? LayoutRGBA8 : LayoutRGB8;
  if (std::memcmp(data + 12, "VP8L", 4) == 0) {
    if (data[20] != 0x2F) return std::nullopt;
    return (Read32(data + 21, false) >> 28 & 1) != 0 ? LayoutRGBA8 : LayoutRGB8;
  }
  if (std::memcmp(data + 12, "VP8 ", 4) == 0) return LayoutRGB8;
  return std::nullopt;
}

}  // namespace

std::optional<TLayout> FileLayout(ImageFormat format, const std::uint8_t* data, std::size_t size) {
  switch (format) {
    case ImageFormat::Png:
      return PngLayout(data, size);
    case ImageFormat::Tiff:
      return TiffLayout(data, size);
    case ImageFormat::Jpeg:
      return JpegLayout(data, size);
    case ImageFormat::Webp:
      return WebpLayout(data, size);
    default:
      return std::nullopt;
  }
}

void CheckClaimedSize(ImageFormat format, const std::uint8_t* data, std::size_t size, bool whole) {
  switch (format) {
    case ImageFormat::Png:
      return CheckPngClaim(data, size, whole);
    case ImageFormat::Jpeg:
      return CheckJpegClaim(data, size);
    case ImageFormat::Tiff:
      return CheckTiffClaim(data, size, whole);
    default:
      if (!whole) CheckBmpClaim(data, size);
      return;
  }
}

}  // namespace ImageFileDetail

}  // namespace TarnUtils
