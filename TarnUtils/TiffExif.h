// EXIF in TIFF files, by the files' own bytes on every platform: a TIFF file keeps its EXIF
// data as tags of its first directory (the descriptive ones: description, make, model,
// orientation, software, date, artist, copyright) and as directories of their own that the
// first points to (the EXIF directory, 34665; the GPS directory, 34853; inside the EXIF
// directory the interoperability directory, 40965). The layer's EXIF record (ImageMetadata)
// is a TIFF structure of its own, so reading makes one from the file's pieces and writing
// puts the record's pieces into the file, each directory copied and each value stored apart
// from its entry relocated.
//
// Only the TIFF structure is read: directories, entries and where values lie, every offset
// checked against the data before it is used, every directory copied once. A value's bytes are
// copied as they are, each of its numbers turned to the other byte order when the two differ;
// an entry of a type whose size is unknown is left out. Offsets held inside a value (a maker
// note's own structure) are not followed and are no longer right after a copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TarnUtils {

// The bytes of one value of a TIFF field type (1 BYTE, 2 ASCII, 3 SHORT, ... 13 IFD), 0 for a
// type not known.
std::uint64_t TiffTypeBytes(std::uint32_t type);

// The EXIF record of a classic TIFF file of `size` bytes at `file`, in the file's byte order:
// the header, a first directory holding the file's descriptive tags (270, 271, 272, 274, 305,
// 306, 315, 33432) as they are and 34665 / 34853 pointing at copies of the file's EXIF and GPS
// directories (the EXIF directory's 40965 at a copy of the interoperability directory). Empty
// when the file has none of these, and for a BigTIFF file (whose EXIF is not read). When a
// directory or value lies outside the file, a directory is reached twice or the record would
// be larger than kMaxMetadataPieceBytes, empty with `problem` saying why (the sentence after
// "The EXIF record was dropped: "); else `problem` is "". The record passes ExifProblem.
std::vector<std::uint8_t> ExifFromTiff(const std::uint8_t* file, std::size_t size,
                                       std::string& problem);

// One entry for a TIFF file's first directory: its tag, type, count and 4-byte value field,
// in the file's byte order.
struct TiffFieldEntry {
  std::uint16_t tag = 0, type = 0;
  std::uint32_t count = 0;
  std::array<std::uint8_t, 4> field{};
};

// Puts the pieces of the EXIF record `exif` (one ExifForSave gives) into a TIFF file being
// written: appends to `file` (whose byte order is big-endian when `big`) the values of the
// record's descriptive first-directory tags and copies of its EXIF and GPS directories, and
// returns the entries the file's first directory gains, 34665 and 34853 pointing at the
// copies. A tag `written` says the file already has is left out. Nothing is appended and no
// entry given when the record cannot be walked or its copies would exceed
// kMaxMetadataPieceBytes or the 4 GB a TIFF file can address.
std::vector<TiffFieldEntry> AppendTiffExif(std::vector<std::uint8_t>& file, bool big,
                                           const std::vector<std::uint8_t>& exif,
                                           const std::function<bool(std::uint16_t)>& written);

}  // namespace TarnUtils
