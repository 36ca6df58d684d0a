// EXIF in TIFF files: one copier of TIFF directories between two byte structures, used both to
// make a record from a file (reading) and to put a record into a file (writing).
#include "TiffExif.h"

#include <algorithm>
#include <cstring>

#include "ImageMetadata.h"
#include "TiffBytes.h"

namespace TarnUtils {

namespace {

constexpr std::uint32_t kTagExifIfd = 34665, kTagGpsIfd = 34853, kTagInteropIfd = 40965;

// The first directory's tags that describe the picture rather than lay out its pixels.
constexpr std::uint16_t kDescriptiveTags[] = {270, 271, 272, 274, 305, 306, 315, 33432};

bool Descriptive(std::uint32_t tag) {
  return std::find(std::begin(kDescriptiveTags), std::end(kDescriptiveTags), tag) !=
         std::end(kDescriptiveTags);
}

// The directories copied: the first one, and those it leads to.
enum class Kind { First, Exif, Gps, Interop };

// The size of the numbers a value's bytes are turned by between byte orders.
std::size_t SwapUnit(std::uint32_t type) {
  // RATIONAL and SRATIONAL are two LONGs each.
  return type == 5 || type == 10 ? 4 : std::size_t(TiffTypeBytes(type));
}

// Copies directories of `source` into `out` (a structure in byte order `big` whose offsets
// count from out[0]), appending each value stored apart and each directory table after what
// `out` holds. Stops at the first fault, with `problem` set.
class DirectoryCopier {
 public:
  DirectoryCopier(const TiffBytes& source, std::vector<std::uint8_t>& out, bool big,
                  std::uint64_t limit)
      : source_(source), out_(out), big_(big), limit_(limit) {}

  // The entries of directory `at` that `keep` allows (and those pointing at the directories
  // this kind leads to, each copied first), their values appended to `out`.
  bool Entries(std::uint64_t at, Kind kind, const std::function<bool(std::uint32_t)>& keep,
               std::vector<TiffFieldEntry>& entries) {
    if (std::find(visited_.begin(), visited_.end(), at) != visited_.end())
      return Fail("a directory is reached twice (a loop)");
    visited_.push_back(at);
    if (at < 8 || !source_.Has(at, 2)) return Fail("a directory lies outside the file");
    const std::uint64_t count = source_.U16(at);
    if (!source_.Has(at, 2 + 12 * count + 4))
      return Fail("a directory runs past the end of the file");
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t entry = at + 2 + 12 * i;
      const std::uint32_t tag = source_.U16(entry), type = source_.U16(entry + 2);
      const std::uint32_t values = source_.U32(entry + 4);
      Kind sub = kind;
      if (kind == Kind::First && tag == kTagExifIfd) sub = Kind::Exif;
      if (kind == Kind::First && tag == kTagGpsIfd) sub = Kind::Gps;
      if (kind == Kind::Exif && tag == kTagInteropIfd) sub = Kind::Interop;
      TiffFieldEntry copy;
      copy.tag = std::uint16_t(tag);
      if (sub != kind) {
        if (!((type == 4 || type == 13) && values == 1))
          return Fail("a directory pointer has the wrong type");
        std::uint32_t placed = 0;
        if (!Directory(source_.U32(entry + 8), sub, placed)) return false;
        copy.type = 4;
        copy.count = 1;
        PutTiff32(copy.field.data(), placed, big_);
        entries.push_back(copy);
        continue;
      }
      // A pointer this kind does not lead to would point into nothing once copied.
      const bool pointer = tag == kTagExifIfd || tag == kTagGpsIfd || tag == kTagInteropIfd;
      if (pointer || !keep(tag) || TiffTypeBytes(type) == 0) continue;
      copy.type = std::uint16_t(type);
      copy.count = values;
      const std::uint64_t bytes = TiffTypeBytes(type) * values;
      if (bytes <= 4) {
        std::memcpy(copy.field.data(), source_.At(entry + 8), std::size_t(bytes));
        Turn(copy.field.data(), std::size_t(bytes), type);
      } else {
        const std::uint64_t valueAt = source_.U32(entry + 8);
        if (!source_.Has(valueAt, bytes)) return Fail("a value lies outside the file");
        std::uint64_t placed = 0;
        if (!Append(source_.At(valueAt), bytes, placed)) return false;
        Turn(out_.data() + placed, std::size_t(bytes), type);
        PutTiff32(copy.field.data(), std::uint32_t(placed), big_);
      }
      entries.push_back(copy);
    }
    return true;
  }

  // Appends a table of `entries` (no next directory) and sets `placed` to where it lies.
  bool Table(const std::vector<TiffFieldEntry>& entries, std::uint32_t& placed) {
    std::vector<std::uint8_t> table(2 + 12 * entries.size() + 4, 0);
    PutTiff16(table.data(), std::uint32_t(entries.size()), big_);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::uint8_t* p = table.data() + 2 + 12 * i;
      PutTiff16(p, entries[i].tag, big_);
      PutTiff16(p + 2, entries[i].type, big_);
      PutTiff32(p + 4, entries[i].count, big_);
      std::memcpy(p + 8, entries[i].field.data(), 4);
    }
    std::uint64_t at = 0;
    if (!Append(table.data(), table.size(), at)) return false;
    placed = std::uint32_t(at);
    return true;
  }

  const std::string& Problem() const { return problem_; }

 private:
  // A whole directory: its entries' values, then its table, the entries in the source's
  // order (a directory's own tags rise, so the copy's do too).
  bool Directory(std::uint64_t at, Kind kind, std::uint32_t& placed) {
    std::vector<TiffFieldEntry> entries;
    return Entries(
               at, kind, [](std::uint32_t) { return true; }, entries) &&
           Table(entries, placed);
  }

  // Appends `bytes` bytes at a word boundary.
  bool Append(const std::uint8_t* data, std::uint64_t bytes, std::uint64_t& placed) {
    const std::uint64_t at = out_.size() + out_.size() % 2;
    if (bytes > limit_ || at > limit_ - bytes) return Fail("it is larger than 16 MB");
    out_.resize(std::size_t(at));
    out_.insert(out_.end(), data, data + bytes);
    placed = at;
    return true;
  }

  // Turns each number of a value of `type` from the source's byte order to the copy's.
  void Turn(std::uint8_t* p, std::size_t bytes, std::uint32_t type) const {
    const std::size_t unit = SwapUnit(type);
    if (source_.Big() == big_ || unit < 2) return;
    for (std::size_t i = 0; i + unit <= bytes; i += unit) std::reverse(p + i, p + i + unit);
  }

  bool Fail(const char* problem) {
    problem_ = problem;
    return false;
  }

  const TiffBytes& source_;
  std::vector<std::uint8_t>& out_;
  bool big_;
  std::uint64_t limit_;
  std::vector<std::uint64_t> visited_;
  std::string problem_;
};

}  // namespace

std::uint64_t TiffTypeBytes(std::uint32_t type) {
  switch (type) {
    case 1:  // BYTE
    case 2:  // ASCII
    case 6:  // SBYTE
    case 7:  // UNDEFINED
      return 1;
    case 3:  // SHORT
    case 8:  // SSHORT
      return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
      return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
      return 8;
    default:
      return 0;
  }
}

std::vector<std::uint8_t> ExifFromTiff(const std::uint8_t* file, std::size_t size,
                                       std::string& problem) {
  problem.clear();
  // A classic TIFF header; BigTIFF (version 43, 64-bit offsets) gives no record.
  TiffBytes source(file, size);
  if (!source.ReadHeader()) return {};
  std::vector<std::uint8_t> record(8, 0);
  std::memcpy(record.data(), file,
              4);  // the byte order and 42; the first directory's offset follows
  DirectoryCopier copier(source, record, source.Big(), kMaxMetadataPieceBytes);
  std::vector<TiffFieldEntry> entries;
  std::uint32_t first = 0;
  if (!copier.Entries(source.U32(4), Kind::First, Descriptive, entries) ||
      (!entries.empty() && !copier.Table(entries, first))) {
    problem = copier.Problem();
    return {};
  }
  if (entries.empty()) return {};
  PutTiff32(record.data() + 4, first, source.Big());
  problem = ExifProblem(record.data(), record.size());
  if (!problem.empty()) return {};
  return record;
}

std::vector<TiffFieldEntry> AppendTiffExif(std::vector<std::uint8_t>& file, bool big,
                                           const std::vector<std::uint8_t>& exif,
                                           const std::function<bool(std::uint16_t)>& written) {
  TiffBytes source(exif.data(), exif.size());
  if (!source.ReadHeader() || !ExifProblem(exif.data(), exif.size()).empty()) return {};
  const std::size_t before = file.size();
  const std::uint64_t limit = std::min<std::uint64_t>(before + kMaxMetadataPieceBytes, 0xFFFFFFFFu);
  DirectoryCopier copier(source, file, big, limit);
  std::vector<TiffFieldEntry> entries;
  const auto keep = [&](std::uint32_t tag) {
    return Descriptive(tag) && !written(std::uint16_t(tag));
  };
  if (!copier.Entries(source.U32(4), Kind::First, keep, entries)) {
    file.resize(before);
    return {};
  }
  // A pointer the file has already is its own; the copy it would have replaced goes unused.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const TiffFieldEntry& e) { return written(e.tag); }),
                entries.end());
  return entries;
}

}  // namespace TarnUtils
