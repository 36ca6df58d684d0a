// Metadata built in code for the tests: colour profiles, EXIF records (TIFF structures laid out
// directory by directory), and files with segments or chunks spliced in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "MetadataBytes.h"
#include "TiffExif.h"

namespace MetadataFixtures {

using Bytes = std::vector<std::uint8_t>;

// A short XMP packet.
inline const std::string kXmp =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>"
    "<?xpacket end='w'?>";

// The metadata of an image file in memory (and its pixels into `image`, when given).
inline TarnUtils::ImageMetadata ReadMetadata(const Bytes& file,
                                             TarnUtils::TBitmap* image = nullptr) {
  TarnUtils::TBitmap read;
  TarnUtils::ImageMetadata m;
  TarnUtils::LoadImageFromMemory(file.data(), file.size(), read, &m);
  if (image) image->Swap(read);
  return m;
}

inline void PutBig32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// A well-formed ICC profile of `size` bytes (at least 144): a display ("mntr") profile of
// colour space `space` ("RGB " or "GRAY") on XYZ, with one tag whose data are bytes from
// `seed`. The layer treats it as opaque bytes.
inline Bytes MakeProfile(std::size_t size, std::uint32_t seed = 1, const char* space = "RGB ") {
  Bytes p(size, 0);
  PutBig32(p, 0, std::uint32_t(size));
  std::memcpy(&p[4], "tarn", 4);
  PutBig32(p, 8, 0x04300000);  // version 4.3
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], space, 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  PutBig32(p, 68, 0x0000F6D6);  // the D50 illuminant
  PutBig32(p, 72, 0x00010000);
  PutBig32(p, 76, 0x0000D32D);
  PutBig32(p, 128, 1);  // one tag: "desc" over the rest of the profile
  std::memcpy(&p[132], "desc", 4);
  PutBig32(p, 136, 144);
  PutBig32(p, 140, std::uint32_t(size - 144));
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 144; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    p[i] = std::uint8_t(state >> 16);
  }
  return p;
}

// One entry of a TIFF directory. `value` holds its values in the record's byte order;
// `pointsTo` >= 0 makes it a LONG holding the offset of that directory, -2 that of the blob.
struct Entry {
  std::uint16_t tag = 0, type = 0;
  std::uint32_t count = 0;
  Bytes value;
  int pointsTo = -1;
};
struct Directory {
  std::vector<Entry> entries;
  int next = -1;  // the directory the next pointer names, or -1 for 0
};

// Builds a TIFF structure: the header, then each directory followed by its values stored
// apart, then the blob (a thumbnail's bytes).
class ExifBuilder {
 public:
  explicit ExifBuilder(bool big) : big_(big) {}
  Bytes Short(std::uint32_t v) const {
    Bytes b(2);
    Put16(b.data(), v);
    return b;
  }
  Bytes Long(std::uint32_t v) const {
    Bytes b(4);
    Put32(b.data(), v);
    return b;
  }
  static Bytes Ascii(const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
  }
  Entry ShortEntry(std::uint16_t tag, std::uint32_t v) const { return {tag, 3, 1, Short(v), -1}; }
  Entry LongEntry(std::uint16_t tag, std::uint32_t v) const { return {tag, 4, 1, Long(v), -1}; }
  static Entry AsciiEntry(std::uint16_t tag, const std::string& text) {
    const Bytes b = Ascii(text);
    return {tag, 2, std::uint32_t(b.size()), b, -1};
  }
  static Entry Pointer(std::uint16_t tag, int directory) { return {tag, 4, 1, {}, directory}; }

  Bytes Build(const std::vector<Directory>& dirs, const Bytes& blob = {}) const {
    std::vector<std::uint32_t> at(dirs.size());
    std::uint32_t end = 8;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
      at[d] = end;
      end += 2 + 12 * std::uint32_t(dirs[d].entries.size()) + 4;
      for (const Entry& e : dirs[d].entries)
        if (e.value.size() > 4) end += std::uint32_t((e.value.size() + 1) & ~std::size_t(1));
    }
    const std::uint32_t blobAt = end;
    Bytes out(end + blob.size(), 0);
    out[0] = out[1] = big_ ? 'M' : 'I';
    Put16(&out[2], 42);
    Put32(&out[4], 8);
    for (std::size_t d = 0; d < dirs.size(); ++d) {
      std::uint32_t p = at[d];
      std::uint32_t data = p + 2 + 12 * std::uint32_t(dirs[d].entries.size()) + 4;
      Put16(&out[p], std::uint32_t(dirs[d].entries.size()));
      p += 2;
      for (const Entry& e : dirs[d].entries) {
        Put16(&out[p], e.tag);
        Put16(&out[p + 2], e.type);
        Put32(&out[p + 4], e.count);
        if (e.pointsTo == -2) {
          Put32(&out[p + 8], blobAt);
        } else if (e.pointsTo >= 0) {
          Put32(&out[p + 8], at[std::size_t(e.pointsTo)]);
        } else if (e.value.size() <= 4) {
          if (!e.value.empty()) std::memcpy(&out[p + 8], e.value.data(), e.value.size());
        } else {
          Put32(&out[p + 8], data);
          std::memcpy(&out[data], e.value.data(), e.value.size());
          data += std::uint32_t((e.value.size() + 1) & ~std::size_t(1));
        }
        p += 12;
      }
      Put32(&out[p], dirs[d].next >= 0 ? at[std::size_t(dirs[d].next)] : 0);
    }
    if (!blob.empty()) std::memcpy(&out[blobAt], blob.data(), blob.size());
    return out;
  }

 private:
  void Put16(std::uint8_t* p, std::uint32_t v) const {
    p[big_ ? 0 : 1] = std::uint8_t(v >> 8);
    p[big_ ? 1 : 0] = std::uint8_t(v);
  }
  void Put32(std::uint8_t* p, std::uint32_t v) const {
    Put16(p + (big_ ? 0 : 2), v >> 16);
    Put16(p + (big_ ? 2 : 0), v & 0xFFFF);
  }
  bool big_;
};

// A camera's EXIF record: make and model, orientation, the EXIF directory with a date and the
// pixel dimensions (SHORT), a GPS directory, and with `thumbnail` a thumbnail's directory and
// bytes at the end.
inline Bytes CameraExif(bool big, std::uint32_t orientation, std::uint32_t width,
                        std::uint32_t height, bool thumbnail) {
  ExifBuilder b(big);
  Directory first{
      {ExifBuilder::AsciiEntry(271, "TarnCam"),
       ExifBuilder::AsciiEntry(272, "Model 7 with a long name"), b.ShortEntry(274, orientation),
       ExifBuilder::Pointer(34665, 1), ExifBuilder::Pointer(34853, 2)},
      thumbnail ? 3 : -1};
  Directory exif{{ExifBuilder::AsciiEntry(36867, "2026:05:04 10:11:12"), b.ShortEntry(40962, width),
                  b.ShortEntry(40963, height)}};
  Directory gps{{{0, 1, 4, {2, 3, 0, 0}, -1}, ExifBuilder::AsciiEntry(1, "N")}};
  std::vector<Directory> dirs{first, exif, gps};
  Bytes blob;
  if (thumbnail) {
    blob = {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xD9};
    dirs.push_back(Directory{{b.ShortEntry(259, 6), Entry{513, 4, 1, {}, -2},
                              b.LongEntry(514, std::uint32_t(blob.size()))}});
  }
  return b.Build(dirs, blob);
}

// An EXIF record as a TIFF file gives it back: a TIFF file holds the record's pieces rather
// than its bytes, and the record read from it has them laid out anew by ExifFromTiff (which a
// record, itself a TIFF structure, can be given directly).
inline Bytes AsTiffGivesIt(const Bytes& exif) {
  std::string problem;
  return TarnUtils::ExifFromTiff(exif.data(), exif.size(), problem);
}

// The pieces of an EXIF record, one line per entry: the directory ("first", "exif", "gps",
// "interop"), tag, type, count and value, each number of the value written high byte first
// whatever the record's byte order; a pointer names the directory it leads to. Sorted, so
// that records holding the same pieces in any layout or byte order give the same lines. Read
// here on its own, not through the library's walk.
inline std::vector<std::string> ExifPieces(const Bytes& r) {
  std::vector<std::string> lines;
  if (r.size() < 8 || !(r[0] == r[1] && (r[0] == 'I' || r[0] == 'M'))) return {"no header"};
  const bool big = r[0] == 'M';
  auto has = [&](std::uint64_t at, std::uint64_t n) {
    return at <= r.size() && n <= r.size() - at;
  };
  auto u16 = [&](std::uint64_t at) -> std::uint32_t {
    return big ? r[at] << 8 | r[at + 1] : r[at + 1] << 8 | r[at];
  };
  auto u32 = [&](std::uint64_t at) -> std::uint32_t {
    return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
  };
  const std::map<std::uint32_t, std::uint32_t> typeBytes = {{1, 1}, {2, 1}, {3, 2}, {4, 4},
                                                            {5, 8}, {7, 1}, {9, 4}, {10, 8}};
  const std::map<std::pair<std::string, std::uint32_t>, std::string> pointers = {
      {{"first", 34665}, "exif"}, {{"first", 34853}, "gps"}, {{"exif", 40965}, "interop"}};
  std::function<void(std::uint64_t, const std::string&, int)> directory =
      [&](std::uint64_t at, const std::string& name, int depth) {
        if (depth > 3 || !has(at, 2) || !has(at, 2 + 12 * std::uint64_t(u16(at)) + 4)) {
          lines.push_back(name + " broken");
          return;
        }
        for (std::uint32_t i = 0; i < u16(at); ++i) {
          const std::uint64_t e = at + 2 + 12 * std::uint64_t(i);
          const std::uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
          std::string line = name + " " + std::to_string(tag) + " type " + std::to_string(type) +
                             " count " + std::to_string(count) + " =";
          const auto pointer = pointers.find({name, tag});
          if (pointer != pointers.end()) {
            lines.push_back(line + " -> " + pointer->second);
            directory(u32(e + 8), pointer->second, depth + 1);
            continue;
          }
          const auto size = typeBytes.find(type);
          const std::uint64_t bytes = size == typeBytes.end() ? 0 : size->second * count;
          const std::uint64_t valueAt = bytes <= 4 ? e + 8 : u32(e + 8);
          if (size == typeBytes.end() || !has(valueAt, bytes)) {
            lines.push_back(line + " broken");
            continue;
          }
          const std::uint32_t unit = type == 5 || type == 10 ? 4 : size->second;
          for (std::uint64_t n = 0; n < bytes; n += unit) {
            line += " ";
            for (std::uint32_t b = 0; b < unit; ++b) {
              char hex[3];
              std::snprintf(hex, sizeof hex, "%02x",
                            r[valueAt + n + (big || unit == 1 ? b : unit - 1 - b)]);
              line += hex;
            }
          }
          lines.push_back(line);
        }
      };
  directory(u32(4), "first", 0);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// `file` (a JPEG) with `segments` (marker, body) inserted right after its start marker.
inline Bytes WithJpegSegments(const Bytes& file,
                              const std::vector<std::pair<std::uint8_t, Bytes>>& segments) {
  Bytes out(file.begin(), file.begin() + 2);
  for (const auto& [marker, body] : segments) {
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(std::uint8_t((body.size() + 2) >> 8));
    out.push_back(std::uint8_t(body.size() + 2));
    out.insert(out.end(), body.begin(), body.end());
  }
  out.insert(out.end(), file.begin() + 2, file.end());
  return out;
}

// An APP1 body holding an EXIF record, and an APP2 body holding one chunk of a profile.
inline Bytes ExifSegment(const Bytes& exif) {
  // Sized once (GCC 12 takes an insertion after a 6-byte list for a write past it).
  Bytes body(6 + exif.size(), 0);
  std::memcpy(body.data(), "Exif", 4);
  if (!exif.empty()) std::memcpy(body.data() + 6, exif.data(), exif.size());
  return body;
}
inline Bytes IccChunk(const Bytes& piece, int sequence, int count) {
  const char name[] = "ICC_PROFILE";
  Bytes body(name, name + sizeof name);
  body.push_back(std::uint8_t(sequence));
  body.push_back(std::uint8_t(count));
  body.insert(body.end(), piece.begin(), piece.end());
  return body;
}

inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint32_t> table = [] {
    std::vector<std::uint32_t> t(256);
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// A PNG chunk of `type` with `data` and its checksum.
inline Bytes PngChunk(const char* type, const Bytes& data) {
  Bytes out(12 + data.size(), 0);
  PutBig32(out, 0, std::uint32_t(data.size()));
  std::memcpy(out.data() + 4, type, 4);
  if (!data.empty()) std::memcpy(out.data() + 8, data.data(), data.size());
  PutBig32(out, 8 + data.size(), Crc32(out.data() + 4, data.size() + 4));
  return out;
}

// `file` (a PNG) with `chunks` inserted before its first IDAT chunk, or before IEND with
// `afterPixels`.
inline Bytes WithPngChunks(const Bytes& file, const Bytes& chunks, bool afterPixels = false) {
  std::size_t at = 8;
  while (at + 8 <= file.size()) {
    const std::uint32_t length = std::uint32_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16 |
                                 std::uint32_t(file[at + 2]) << 8 | file[at + 3];
    const std::string type(file.begin() + long(at) + 4, file.begin() + long(at) + 8);
    if (type == (afterPixels ? "IEND" : "IDAT")) break;
    at += 12 + length;
  }
  Bytes out(file.begin(), file.begin() + long(at));
  out.insert(out.end(), chunks.begin(), chunks.end());
  out.insert(out.end(), file.begin() + long(at), file.end());
  return out;
}

// An iCCP chunk's data: the profile's name, compression 0, the profile stored.
inline Bytes IccpData(const Bytes& profile) {
  Bytes out{'i', 'c', 'c', 0, 0};
  const Bytes z = TarnUtils::StoredZlib(profile);
  out.insert(out.end(), z.begin(), z.end());
  return out;
}

}  // namespace MetadataFixtures
