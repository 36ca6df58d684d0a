// The metadata every platform shares: the checks of profiles and EXIF records, the EXIF edits a
// save makes, the strip levels, and a JPEG file's metadata read from its own bytes.
//
// The EXIF walk reads nothing but the TIFF structure: directories (their entry tables and next
// pointers) and where each value stored apart from its entry lies. Every read is checked
// against the record's length first, every directory is visited once, and no offset found in
// the record is used before it is checked.
#include "ImageMetadata.h"

#include <algorithm>
#include <cstring>

#include "ImageFile.h"
#include "TiffBytes.h"
#include "TiffExif.h"

namespace TarnUtils {

namespace {

// A byte range [begin, end) of a record.
struct ByteRange {
  std::uint64_t begin = 0, end = 0;
  bool Overlaps(const ByteRange& other) const { return begin < other.end && other.begin < end; }
};

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

constexpr std::uint32_t kTagWidth = 256, kTagHeight = 257, kTagOrientation = 274;
constexpr std::uint32_t kTagThumbnailAt = 513, kTagThumbnailBytes = 514;
constexpr std::uint32_t kTagExifIfd = 34665, kTagGpsIfd = 34853, kTagInteropIfd = 40965;
constexpr std::uint32_t kTagPixelX = 40962, kTagPixelY = 40963;

// Where an entry a save edits lies: the offset of its 12 bytes.
struct EntryAt {
  std::uint64_t at = 0;
  std::uint32_t tag = 0;
};

// What a walk of an EXIF record found.
struct ExifLayout {
  std::string problem;           // "" when the record is sound
  std::vector<ByteRange> kept;   // the header, directories and values a save keeps
  std::vector<ByteRange> thumb;  // the thumbnail's directory, its values and its image
  std::vector<EntryAt> edited;   // orientation and pixel-dimension entries
  std::uint64_t firstNext = 0;   // where the first directory's next pointer lies
  bool hasThumbnail = false;
};

class ExifWalk {
 public:
  ExifWalk(const TiffBytes& tiff, ExifLayout& layout) : tiff_(tiff), layout_(layout) {}

  // Walks directory `at`, of kind `kind` (0 the first, 1 the thumbnail's, 2 EXIF, 3 GPS,
  // 4 interoperability), and those it points to. False (with the problem set) on a fault.
  bool Directory(std::uint64_t at, int kind) {
    if (std::find(visited_.begin(), visited_.end(), at) != visited_.end())
      return Fail("a directory is reached twice (a loop)");
    if (visited_.size() >= 8) return Fail("it has too many directories");
    visited_.push_back(at);
    if (at < 8 || !tiff_.Has(at, 2)) return Fail("a directory lies outside the record");
    const std::uint64_t count = tiff_.U16(at);
    const std::uint64_t tableBytes = 2 + 12 * count + 4;
    if (!tiff_.Has(at, tableBytes)) return Fail("a directory runs past the end of the record");
    // Tables that share bytes would change each other when a save edits an entry.
    const ByteRange table{at, at + tableBytes};
    if (std::any_of(tables_.begin(), tables_.end(),
                    [&](const ByteRange& t) { return t.Overlaps(table); }))
      return Fail("two directories overlap");
    tables_.push_back(table);
    std::vector<ByteRange>& ranges = kind == 1 ? layout_.thumb : layout_.kept;
    ranges.push_back(table);
    if (kind == 0) layout_.firstNext = at + 2 + 12 * count;
    std::uint64_t thumbAt = 0, thumbBytes = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = at + 2 + 12 * i;
      const std::uint32_t tag = tiff_.U16(entry), type = tiff_.U16(entry + 2);
      const std::uint64_t values = tiff_.U32(entry + 4);
      const std::uint64_t bytes = TiffTypeBytes(type) * values;
      if (bytes > 4) {
        const std::uint64_t valueAt = tiff_.U32(entry + 8);
        if (!tiff_.Has(valueAt, bytes)) return Fail("a value lies outside the record");
        ranges.push_back({valueAt, valueAt + bytes});
      }
      const bool inline32 = (type == 4 || type == 13) && values == 1;
      if (kind == 0 && (tag == kTagOrientation || tag == kTagWidth || tag == kTagHeight))
        layout_.edited.push_back({entry, tag});
      if (kind == 2 && (tag == kTagPixelX || tag == kTagPixelY))
        layout_.edited.push_back({entry, tag});
      if (kind == 1 && tag == kTagThumbnailAt && inline32) thumbAt = tiff_.U32(entry + 8);
      if (kind == 1 && tag == kTagThumbnailBytes && (type == 3 || type == 4) && values == 1)
        thumbBytes = type == 3 ? tiff_.U16(entry + 8) : tiff_.U32(entry + 8);
      int sub = -1;
      if (kind == 0 && tag == kTagExifIfd) sub = 2;
      if (kind == 0 && tag == kTagGpsIfd) sub = 3;
      if (kind == 2 && tag == kTagInteropIfd) sub = 4;
      if (sub < 0) continue;
      if (!inline32) return Fail("a directory pointer has the wrong type");
      if (!Directory(tiff_.U32(entry + 8), sub)) return false;
    }
    if (kind == 1 && thumbBytes > 0) {
      if (!tiff_.Has(thumbAt, thumbBytes)) return Fail("the thumbnail lies outside the record");
      layout_.thumb.push_back({thumbAt, thumbAt + thumbBytes});
    }
    if (kind == 0) {
      const std::uint64_t next = tiff_.U32(layout_.firstNext);
      if (next != 0) {
        layout_.hasThumbnail = true;
        if (!Directory(next, 1)) return false;
      }
    }
    return true;
  }

 private:
  bool Fail(const char* problem) {
    layout_.problem = problem;
    return false;
  }
  const TiffBytes& tiff_;
  ExifLayout& layout_;
  std::vector<std::uint64_t> visited_;
  std::vector<ByteRange> tables_;
};

ExifLayout WalkExif(const std::uint8_t* data, std::size_t size) {
  ExifLayout layout;
  if (size > kMaxMetadataPieceBytes) {
    layout.problem = "it is larger than 16 MB";
    return layout;
  }
  TiffBytes tiff(data, size);
  if (!tiff.ReadHeader()) {
    layout.problem = "it has no TIFF header";
    return layout;
  }
  layout.kept.push_back({0, 8});
  ExifWalk(tiff, layout).Directory(tiff.U32(4), 0);
  return layout;
}

}  // namespace

MetadataHolds MetadataHeld(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
    case ImageFormat::Jpeg:
    case ImageFormat::Tiff:
      return {true, true, true, true};
    case ImageFormat::Bmp:
      return {true, false, false, true};
    case ImageFormat::Webp:
    case ImageFormat::Avif:
    case ImageFormat::Heic:
      return {true, true, true, false};
    default:
      return {};
  }
}

ImageMetadata StrippedMetadata(const ImageMetadata& metadata, MetadataStrip strip) {
  if (strip == MetadataStrip::None) return metadata;
  ImageMetadata kept;
  kept.Warnings = metadata.Warnings;
  if (strip == MetadataStrip::AllButProfile) kept.IccProfile = metadata.IccProfile;
  return kept;
}

std::string IccProfileProblem(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxMetadataPieceBytes) return "it is larger than 16 MB";
  if (size < 132) return "it is shorter than a profile's header";
  if (BigEndian32(data) != size) return "its header gives another length";
  if (std::memcmp(data + 36, "acsp", 4) != 0) return "its header has no profile signature";
  const std::uint64_t tags = BigEndian32(data + 128);
  if (132 + 12 * tags > size) return "its tag table runs past its end";
  for (std::uint64_t i = 0; i < tags; ++i) {
    const std::uint8_t* entry = data + 132 + 12 * i;
    const std::uint64_t at = BigEndian32(entry + 4), bytes = BigEndian32(entry + 8);
    if (at > size || bytes > size - at) return "a tag lies outside it";
  }
  return "";
}

std::string ExifProblem(const std::uint8_t* data, std::size_t size) {
  return WalkExif(data, size).problem;
}

int ExifOrientation(const std::uint8_t* data, std::size_t size) {
  const ExifLayout layout = WalkExif(data, size);
  if (!layout.problem.empty()) return 1;
  TiffBytes tiff(data, size);
  tiff.ReadHeader();
  for (const EntryAt& entry : layout.edited) {
    if (entry.tag != kTagOrientation) continue;
    if (tiff.U16(entry.at + 2) != 3 || tiff.U32(entry.at + 4) != 1) return 1;
    const std::uint32_t value = tiff.U16(entry.at + 8);
    return value >= 1 && value <= 8 ? int(value) : 1;
  }
  return 1;
}

std::vector<std::uint8_t> ExifForSave(const std::uint8_t* data, std::size_t size,
                                      std::uint32_t width, std::uint32_t height) {
  if (size == 0) return {};
  const ExifLayout layout = WalkExif(data, size);
  if (!layout.problem.empty()) return {};
  std::vector<std::uint8_t> out(data, data + size);
  TiffBytes tiff(data, size);
  tiff.ReadHeader();
  const bool big = tiff.Big();
  // Each edited entry is rewritten whole, its value held in the entry itself: SHORT where the
  // value fits, else LONG. A value stored apart before is left where it was, unreferenced.
  for (const EntryAt& entry : layout.edited) {
    std::uint8_t* p = out.data() + entry.at;
    std::uint32_t value = 1;
    if (entry.tag == kTagWidth || entry.tag == kTagPixelX) value = width;
    if (entry.tag == kTagHeight || entry.tag == kTagPixelY) value = height;
    const bool wasLong = tiff.U16(entry.at + 2) == 4;
    const bool asShort = value <= 0xFFFF && (entry.tag == kTagOrientation || !wasLong);
    PutTiff16(p + 2, asShort ? 3 : 4, big);
    PutTiff32(p + 4, 1, big);
    std::memset(p + 8, 0, 4);
    if (asShort)
      PutTiff16(p + 8, value, big);
    else
      PutTiff32(p + 8, value, big);
  }
  if (!layout.hasThumbnail) return out;
  // The thumbnail: unlinked, its bytes cleared where no kept part shares them, and cut off
  // when they end the record and everything kept lies before them all.
  PutTiff32(out.data() + layout.firstNext, 0, big);
  std::uint64_t keptEnd = 0, thumbStart = size, thumbEnd = 0;
  for (const ByteRange& range : layout.kept) keptEnd = std::max(keptEnd, range.end);
  for (const ByteRange& range : layout.thumb) {
    thumbStart = std::min(thumbStart, range.begin);
    thumbEnd = std::max(thumbEnd, range.end);
    const bool shared = std::any_of(layout.kept.begin(), layout.kept.end(),
                                    [&](const ByteRange& k) { return k.Overlaps(range); });
    if (!shared)
      std::fill(out.begin() + std::ptrdiff_t(range.begin), out.begin() + std::ptrdiff_t(range.end),
                std::uint8_t(0));
  }
  if (keptEnd <= thumbStart && thumbEnd == size) out.resize(std::size_t(thumbStart));
  return out;
}

ImageMetadata MetadataForSave(const ImageMetadata& metadata, MetadataStrip strip,
                              ImageFormat format, std::uint32_t width, std::uint32_t height) {
  const MetadataHolds holds = MetadataHeld(format);
  const ImageMetadata kept = StrippedMetadata(metadata, strip);
  ImageMetadata saved;
  if (holds.Profile && IccProfileProblem(kept.IccProfile.data(), kept.IccProfile.size()).empty())
    saved.IccProfile = kept.IccProfile;
  if (holds.Exif) saved.Exif = ExifForSave(kept.Exif.data(), kept.Exif.size(), width, height);
  if (holds.Xmp && kept.Xmp.size() <= kMaxMetadataPieceBytes) saved.Xmp = kept.Xmp;
  if (holds.Resolution && kept.Resolution && kept.Resolution->X > 0 && kept.Resolution->Y > 0)
    saved.Resolution = kept.Resolution;
  return saved;
}

double ResolutionIn(double value, ResolutionUnit from, ResolutionUnit to) {
  auto metres = [](ResolutionUnit unit) {
    switch (unit) {
      case ResolutionUnit::Inch:
        return 0.0254;
      case ResolutionUnit::Centimetre:
        return 0.01;
      case ResolutionUnit::Metre:
        return 1.0;
      default:
        return 0.0;
    }
  };
  const double a = metres(from), b = metres(to);
  if (a == 0 || b == 0) return value;
  return value * b / a;
}

std::optional<TiffResolution> TiffResolutionOf(const ImageResolution& r) {
  const ResolutionUnit unit = r.Unit == ResolutionUnit::Metre ? ResolutionUnit::Centimetre : r.Unit;
  const double x = ResolutionIn(r.X, r.Unit, unit), y = ResolutionIn(r.Y, r.Unit, unit);
  if (!(x > 0 && y > 0 && x < 1e9 && y < 1e9)) return std::nullopt;
  const std::uint16_t tag = unit == ResolutionUnit::Inch         ? 2
                            : unit == ResolutionUnit::Centimetre ? 3
                                                                 : 1;
  return TiffResolution{x, y, tag};
}

}  // namespace TarnUtils
