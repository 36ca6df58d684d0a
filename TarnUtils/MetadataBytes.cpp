// Metadata written into encoded files, and read out of PNG chunks, by the files' own bytes.
//
// The writers edit what an encoder has just written; they still check every length and offset
// they follow, and refuse a file they do not understand rather than write past it. The PNG
// reader follows only the chunk structure (length, type, data, checksum) and reads nothing
// but the few chunks it is after.
#include "MetadataBytes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "ImageError.h"
#include "ImageFileCodecs.h"
#include "TiffExif.h"

namespace TarnUtils {

namespace {

std::uint32_t Big32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void AppendBig16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

void AppendBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  AppendBig16(out, v >> 16);
  AppendBig16(out, v & 0xFFFF);
}

void Append(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// --- PNG ---------------------------------------------------------------------------------

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// The CRC-32 of PNG chunks (polynomial 0xEDB88320), over the type and data.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void AppendPngChunk(std::vector<std::uint8_t>& out, const char* type,
                    const std::vector<std::uint8_t>& data) {
  AppendBig32(out, std::uint32_t(data.size()));
  const std::size_t start = out.size();
  Append(out, type, 4);
  Append(out, data.data(), data.size());
  AppendBig32(out, Crc32(0, out.data() + start, out.size() - start));
}

// The resolution as pHYs values: per metre when given in a length unit, else the aspect ratio
// as it is; false when they do not fit the chunk.
bool PngResolution(const ImageResolution& r, std::vector<std::uint8_t>& chunk) {
  const double x = ResolutionIn(r.X, r.Unit, ResolutionUnit::Metre);
  const double y = ResolutionIn(r.Y, r.Unit, ResolutionUnit::Metre);
  if (!(x >= 0.5 && y >= 0.5 && x < 2147483647.0 && y < 2147483647.0)) return false;
  AppendBig32(chunk, std::uint32_t(x + 0.5));
  AppendBig32(chunk, std::uint32_t(y + 0.5));
  chunk.push_back(r.Unit == ResolutionUnit::None ? 0 : 1);
  return true;
}

// Calls visit(type, data, length, checksumRight, at) for each whole chunk after the signature,
// up to IEND, until visit returns true. Returns false when a chunk runs past the data.
template <typename Visit>
bool VisitPngChunks(const std::uint8_t* data, std::size_t size, Visit visit) {
  return ImageFileDetail::WalkPngChunks(data, size, [&](const ImageFileDetail::PngChunkHeader& c) {
    if (!c.Whole) return false;
    const bool right = Crc32(0, c.Type, 4 + std::size_t(c.Length)) == Big32(c.Data() + c.Length);
    return bool(visit(c.Type, c.Data(), std::size_t(c.Length), right, c.At));
  });
}

// --- JPEG --------------------------------------------------------------------------------

// The largest body of a marker segment, and of a profile chunk within one.
constexpr std::size_t kMaxSegmentBody = 65533;
constexpr std::size_t kMaxProfileChunk = 65519;

void AppendSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, const void* header,
                   std::size_t headerBytes, const std::uint8_t* data, std::size_t size) {
  out.push_back(0xFF);
  out.push_back(marker);
  AppendBig16(out, std::uint32_t(2 + headerBytes + size));
  Append(out, header, headerBytes);
  Append(out, data, size);
}

// The JFIF density of a resolution: dots per inch or per centimetre as its unit suggests (per
// metre goes per inch), or the aspect ratio; false when the values do not fit 16 bits.
bool JfifDensity(const ImageResolution& r, std::uint8_t& unit, std::uint16_t& x, std::uint16_t& y) {
  const ResolutionUnit to = r.Unit == ResolutionUnit::Metre ? ResolutionUnit::Inch : r.Unit;
  const double dx = ResolutionIn(r.X, r.Unit, to), dy = ResolutionIn(r.Y, r.Unit, to);
  if (!(dx >= 0.5 && dy >= 0.5 && dx < 65535.5 && dy < 65535.5)) return false;
  unit = to == ResolutionUnit::Inch ? 1 : to == ResolutionUnit::Centimetre ? 2 : 0;
  x = std::uint16_t(dx + 0.5);
  y = std::uint16_t(dy + 0.5);
  return true;
}

// --- TIFF --------------------------------------------------------------------------------

// One directory entry to write: its tag, type, count and value bytes in the file's order.
struct TiffEntry {
  std::uint16_t tag = 0, type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // an existing entry's 4-byte value field as it is
  bool existing = false;
};

class TiffOrder {
 public:
  explicit TiffOrder(bool big) : big_(big) {}
  std::uint32_t U16(const std::uint8_t* p) const {
    return big_ ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
  }
  std::uint32_t U32(const std::uint8_t* p) const {
    return big_ ? U16(p) << 16 | U16(p + 2) : U16(p + 2) << 16 | U16(p);
  }
  void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) const {
    if (big_)
      AppendBig16(out, v);
    else
      out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  }
  void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) const {
    Put16(out, big_ ? v >> 16 : v & 0xFFFF);
    Put16(out, big_ ? v & 0xFFFF : v >> 16);
  }
  void Set32(std::uint8_t* p, std::uint32_t v) const {
    std::vector<std::uint8_t> bytes;
    Put32(bytes, v);
    std::memcpy(p, bytes.data(), 4);
  }

 private:
  bool big_;
};

// A positive resolution as a TIFF RATIONAL: whole numbers over 1, others over the largest
// power of ten up to 10000 that keeps the numerator in 32 bits.
void PutRational(const TiffOrder& order, std::vector<std::uint8_t>& out, double value) {
  std::uint32_t denominator = 10000;
  if (value == std::floor(value)) denominator = 1;
  while (denominator > 1 && value * denominator >= 4294967295.0) denominator /= 10;
  order.Put32(out, std::uint32_t(std::min(value * denominator + 0.5, 4294967295.0)));
  order.Put32(out, denominator);
}

}  // namespace

std::vector<std::uint8_t> StoredZlib(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    const bool last = at + n == data.size();
    out.push_back(last ? 1 : 0);
    out.push_back(std::uint8_t(n));
    out.push_back(std::uint8_t(n >> 8));
    out.push_back(std::uint8_t(~n));
    out.push_back(std::uint8_t(~n >> 8));
    Append(out, data.data() + at, n);
    at += n;
  } while (at < data.size());
  // Adler-32 of the data.
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  AppendBig32(out, b << 16 | a);
  return out;
}

std::vector<std::uint8_t> PngWithMetadata(const std::vector<std::uint8_t>& png,
                                          const ImageMetadata& metadata) {
  const std::size_t headerEnd = 8 + 12 + 13;
  if (png.size() < headerEnd || std::memcmp(png.data(), kPngSignature, 8) != 0 ||
      Big32(png.data() + 8) != 13 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
    throw ImageError("PNG encoding failed: the encoder wrote no PNG header");
  std::vector<std::uint8_t> out(png.begin(), png.begin() + headerEnd);
  if (!metadata.IccProfile.empty()) {
    std::vector<std::uint8_t> iccp;
    Append(iccp, "ICC profile", 12);  // with its 0 byte
    iccp.push_back(0);                // deflate
    const std::vector<std::uint8_t> stream = StoredZlib(metadata.IccProfile);
    Append(iccp, stream.data(), stream.size());
    AppendPngChunk(out, "iCCP", iccp);
  }
  std::vector<std::uint8_t> phys;
  const bool resolution = metadata.Resolution && PngResolution(*metadata.Resolution, phys);
  if (resolution) AppendPngChunk(out, "pHYs", phys);
  if (!metadata.Exif.empty()) AppendPngChunk(out, "eXIf", metadata.Exif);
  if (!metadata.Xmp.empty()) {
    std::vector<std::uint8_t> itxt;
    // Keyword, no compression, no language, no translated keyword, the packet.
    Append(itxt, kXmpKeyword, sizeof kXmpKeyword);
    itxt.insert(itxt.end(), {0, 0, 0, 0});
    Append(itxt, metadata.Xmp.data(), metadata.Xmp.size());
    AppendPngChunk(out, "iTXt", itxt);
  }
  // The encoder's chunks after its header, less a pHYs that the metadata's replaces.
  bool ended = false;
  const bool whole = VisitPngChunks(
      png.data(), png.size(),
      [&](const std::uint8_t* type, const std::uint8_t*, std::size_t length, bool, std::size_t at) {
        if (at >= headerEnd && !(resolution && std::memcmp(type, "pHYs", 4) == 0))
          Append(out, png.data() + at, 12 + length);
        ended = std::memcmp(type, "IEND", 4) == 0;
        return false;
      });
  if (!whole || !ended) throw ImageError("PNG encoding failed: the encoder's file is cut short");
  return out;
}

std::vector<std::uint8_t> JpegWithMetadata(const std::vector<std::uint8_t>& jpeg,
                                           const ImageMetadata& metadata) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
    throw ImageError("JPEG encoding failed: the encoder wrote no JPEG header");
  // A JFIF header right after SOI stays first; the metadata follows it.
  std::size_t after = 2;
  std::vector<std::uint8_t> jfif;
  static const char kJfif[5] = {'J', 'F', 'I', 'F', 0};
  if (jpeg.size() >= 4 + 14 && jpeg[2] == 0xFF && jpeg[3] == 0xE0 &&
      std::memcmp(jpeg.data() + 6, kJfif, 5) == 0) {
    const std::size_t length = std::size_t(jpeg[4]) << 8 | jpeg[5];
    if (length < 14 || 4 + length > jpeg.size())
      throw ImageError("JPEG encoding failed: the encoder's JFIF header is cut short");
    jfif.assign(jpeg.begin() + 2, jpeg.begin() + 4 + std::ptrdiff_t(length));
    after = 4 + length;
  }
  std::uint8_t unit = 0;
  std::uint16_t x = 0, y = 0;
  if (metadata.Resolution && JfifDensity(*metadata.Resolution, unit, x, y)) {
    if (jfif.empty()) {
      // Version 1.01, no thumbnail.
      static const std::uint8_t kHeader[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0,
                                             1,    1,    0, 0,  1,   0,   1,   0,   0};
      jfif.assign(std::begin(kHeader), std::end(kHeader));
    }
    // The header's body (after the marker and length) holds the unit at 7, then X and Y.
    jfif[4 + 7] = unit;
    jfif[4 + 8] = std::uint8_t(x >> 8);
    jfif[4 + 9] = std::uint8_t(x);
    jfif[4 + 10] = std::uint8_t(y >> 8);
    jfif[4 + 11] = std::uint8_t(y);
  }
  std::vector<std::uint8_t> out = {0xFF, 0xD8};
  out.reserve(jpeg.size() + metadata.IccProfile.size() + metadata.Exif.size() +
              metadata.Xmp.size() + 4096);
  Append(out, jfif.data(), jfif.size());
  static const char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  static const char kXmp[] = "http://ns.adobe.com/xap/1.0/";  // with its 0 byte
  static const char kIcc[] = "ICC_PROFILE";                   // with its 0 byte
  const std::vector<std::uint8_t>& exif = metadata.Exif;
  if (!exif.empty() && exif.size() <= kMaxSegmentBody - sizeof kExif)
    AppendSegment(out, 0xE1, kExif, sizeof kExif, exif.data(), exif.size());
  const std::vector<std::uint8_t>& profile = metadata.IccProfile;
  if (!profile.empty() && profile.size() <= 255 * kMaxProfileChunk) {
    const std::size_t chunks = (profile.size() + kMaxProfileChunk - 1) / kMaxProfileChunk;
    for (std::size_t i = 0; i < chunks; ++i) {
      std::uint8_t header[sizeof kIcc + 2];
      std::memcpy(header, kIcc, sizeof kIcc);
      header[sizeof kIcc] = std::uint8_t(i + 1);
      header[sizeof kIcc + 1] = std::uint8_t(chunks);
      const std::size_t at = i * kMaxProfileChunk;
      AppendSegment(out, 0xE2, header, sizeof header, profile.data() + at,
                    std::min(kMaxProfileChunk, profile.size() - at));
    }
  }
  const std::vector<std::uint8_t>& xmp = metadata.Xmp;
  if (!xmp.empty() && xmp.size() <= kMaxSegmentBody - sizeof kXmp)
    AppendSegment(out, 0xE1, kXmp, sizeof kXmp, xmp.data(), xmp.size());
  out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(after), jpeg.end());
  return out;
}

std::vector<std::uint8_t> TiffWithMetadata(const std::vector<std::uint8_t>& tiff,
                                           const ImageMetadata& metadata) {
  const std::string broken = "TIFF encoding failed: the encoder's file has no readable directory";
  if (tiff.size() < 8 ||
      !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M')))
    throw ImageError(broken);
  const TiffOrder order(tiff[0] == 'M');
  if (order.U16(tiff.data() + 2) != 42) throw ImageError(broken);
  const std::uint64_t ifd = order.U32(tiff.data() + 4);
  if (ifd < 8 || ifd + 2 > tiff.size()) throw ImageError(broken);
  const std::uint32_t count = order.U16(tiff.data() + ifd);
  const std::uint64_t end = ifd + 2 + 12 * std::uint64_t(count);
  if (end + 4 > tiff.size()) throw ImageError(broken);
  const std::uint32_t next = order.U32(tiff.data() + end);

  // The entries to add, in the file's byte order.
  std::vector<TiffEntry> added;
  auto add = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t n,
                 std::vector<std::uint8_t> value) {
    added.push_back(TiffEntry{tag, type, n, std::move(value), false});
  };
  if (!metadata.IccProfile.empty())
    add(34675, 7, std::uint32_t(metadata.IccProfile.size()), metadata.IccProfile);
  if (!metadata.Xmp.empty()) add(700, 1, std::uint32_t(metadata.Xmp.size()), metadata.Xmp);
  if (const auto r = metadata.Resolution ? TiffResolutionOf(*metadata.Resolution) : std::nullopt) {
    std::vector<std::uint8_t> rx, ry, ru;
    PutRational(order, rx, r->X);
    PutRational(order, ry, r->Y);
    order.Put16(ru, r->Unit);
    ru.insert(ru.end(), {0, 0});
    add(282, 5, 1, rx);
    add(283, 5, 1, ry);
    add(296, 3, 1, ru);
  }
  if (added.empty() && metadata.Exif.empty()) return tiff;

  std::vector<TiffEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = tiff.data() + ifd + 2 + 12 * std::uint64_t(i);
    const std::uint16_t tag = std::uint16_t(order.U16(e));
    if (std::any_of(added.begin(), added.end(), [&](const TiffEntry& a) { return a.tag == tag; }))
      continue;
    entries.push_back(TiffEntry{tag, std::uint16_t(order.U16(e + 2)), order.U32(e + 4),
                                std::vector<std::uint8_t>(e + 8, e + 12), true});
  }
  // Values longer than four bytes go after the file's end (word-aligned), the directory after
  // them; values already there keep their offsets.
  std::vector<std::uint8_t> out = tiff;
  for (TiffEntry& entry : added) {
    if (entry.value.size() <= 4) {
      entry.value.resize(4, 0);
      continue;
    }
    if (out.size() % 2) out.push_back(0);
    const std::uint64_t at = out.size();
    Append(out, entry.value.data(), entry.value.size());
    entry.value.clear();
    if (at > 0xFFFFFFFFu) throw ImageError("TIFF encoding failed: the file would exceed 4 GB");
    order.Put32(entry.value, std::uint32_t(at));
  }
  entries.insert(entries.end(), added.begin(), added.end());
  // The EXIF record's descriptive tags the encoder did not write, and its EXIF and GPS
  // directories copied after the file's end.
  const std::vector<TiffFieldEntry> exif =
      AppendTiffExif(out, tiff[0] == 'M', metadata.Exif, [&](std::uint16_t tag) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const TiffEntry& e) { return e.tag == tag; });
      });
  if (added.empty() && exif.empty()) return tiff;
  for (const TiffFieldEntry& e : exif)
    entries.push_back(TiffEntry{e.tag, e.type, e.count, {e.field.begin(), e.field.end()}, false});
  std::sort(entries.begin(), entries.end(),
            [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  if (out.size() % 2) out.push_back(0);
  const std::uint64_t directory = out.size();
  if (directory + 6 + 12 * std::uint64_t(entries.size()) > 0xFFFFFFFFu)
    throw ImageError("TIFF encoding failed: the file would exceed 4 GB");
  order.Put16(out, std::uint32_t(entries.size()));
  for (const TiffEntry& entry : entries) {
    order.Put16(out, entry.tag);
    order.Put16(out, entry.type);
    order.Put32(out, entry.count);
    Append(out, entry.value.data(), 4);
  }
  order.Put32(out, next);
  order.Set32(out.data() + 4, std::uint32_t(directory));
  return out;
}

bool ReadPngMetadataChunks(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata) {
  if (size < 8 || std::memcmp(data, kPngSignature, 8) != 0) return false;
  bool profile = false, exifSeen = false, xmpSeen = false, physSeen = false;
  const std::size_t warnings = metadata.Warnings.size();
  std::size_t next = 8;  // where the chunk after the one visited starts
  auto chunk = [&](const std::uint8_t* type, const std::uint8_t* body, std::size_t length,
                   bool right, std::size_t at) {
    next = at + 12 + length;
    auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
    if (is("iCCP")) profile = true;
    if (is("eXIf") && !exifSeen) {
      exifSeen = true;
      const std::string problem =
          right ? ExifProblem(body, length) : "its chunk's checksum is wrong";
      if (problem.empty())
        metadata.Exif.assign(body, body + length);
      else
        metadata.Warnings.push_back("The EXIF record was dropped: " + problem);
    } else if (!right) {
      return false;
    } else if (is("iTXt") && !xmpSeen && length >= sizeof kXmpKeyword + 2 &&
               std::memcmp(body, kXmpKeyword, sizeof kXmpKeyword) == 0) {
      xmpSeen = true;
      // Compression flag and method, then the language and translated keyword, each ended by
      // a 0 byte.
      const std::uint8_t* p = body + sizeof kXmpKeyword;
      const std::uint8_t* stop = body + length;
      const bool compressed = p[0] != 0;
      p += 2;
      for (int field = 0; field < 2 && p; ++field) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, 0, std::size_t(stop - p)));
        if (p) ++p;
      }
      if (!p)
        metadata.Warnings.push_back("The XMP packet was dropped: its chunk is truncated");
      else if (compressed)
        metadata.Warnings.push_back(
            "The XMP packet was dropped: it is compressed, which is not read here");
      else if (std::size_t(stop - p) > kMaxMetadataPieceBytes)
        metadata.Warnings.push_back("The XMP packet was dropped: it is larger than 16 MB");
      else
        metadata.Xmp.assign(p, stop);
    } else if (is("pHYs") && !physSeen && length == 9) {
      physSeen = true;
      const std::uint32_t x = Big32(body), y = Big32(body + 4);
      if (x > 0 && y > 0)
        metadata.Resolution = ImageResolution{
            double(x), double(y), body[8] == 1 ? ResolutionUnit::Metre : ResolutionUnit::None};
    }
    return false;
  };
  // One line for chunks cut off by the file's end, unless a piece has named the damage: an EXIF
  // chunk that runs past the end is named as such.
  if (!VisitPngChunks(data, size, chunk) && metadata.Warnings.size() == warnings) {
    if (!exifSeen && size - next >= 8 && std::memcmp(data + next + 4, "eXIf", 4) == 0)
      metadata.Warnings.push_back(
          "The EXIF record was dropped: its chunk runs past the end of the file");
    else
      metadata.Warnings.push_back(
          "The chunks after the pixels were dropped: the file is truncated");
  }
  return profile;
}

}  // namespace TarnUtils
