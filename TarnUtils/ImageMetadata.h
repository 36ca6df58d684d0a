// What an image file says about itself beyond its pixels, kept from the file read to the file
// written: the colour profile, the EXIF record, the XMP packet and the resolution.
//
// The layer never changes a colour, so a profile stays true for the result and is written back
// byte for byte. Of the EXIF record only three things are ever changed, in place after a
// bounds-checked walk of its TIFF structure (ExifForSave): the orientation becomes 1 (the
// reader has already turned the pixels upright), the pixel-dimension tags state the saved
// size, and the thumbnail, which no longer shows the image, is dropped. Everything else is
// copied as bytes. The XMP packet is copied as bytes, and the resolution unchanged.
//
// A piece that cannot be read safely (truncated or overlong, a profile whose header disagrees
// with its length, an EXIF directory that loops or points outside its record, profile chunks
// with gaps or duplicates, a piece larger than kMaxMetadataPieceBytes) is dropped when the file
// is read, and ImageMetadata::Warnings says so in one sentence per piece; the image itself is
// read as before.
//
// What each format holds (MetadataHeld), on every platform:
//   format  profile  EXIF  XMP  resolution
//   PNG     iCCP     eXIf  iTXt pHYs
//   JPEG    APP2     APP1  APP1 JFIF density
//   TIFF    34675    *     700  X/YResolution + unit
//   BMP     V5       -     -    pixels per metre
//   WebP    ICCP     EXIF  XMP  -
//   AVIF    colr     Exif  mime -
//   HEIC    colr     Exif  mime -      (read, not written)
// * A TIFF file holds EXIF as pieces: descriptive tags of its first directory and the EXIF
//   (34665), GPS (34853) and interoperability directories; TiffExif.h makes a record of them
//   and puts a record's pieces back, from and into the file's bytes on every platform. A TIFF
//   file's pixels are not turned by its orientation tag; the record keeps the file's value.
// WebP, AVIF and HEIC metadata are read and written on Linux only (the Windows imaging
// component writes neither format).
// A piece the output format does not hold is dropped without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace TarnUtils {

enum class ImageFormat;

// The unit of a resolution. None: the file gives only the pixels' aspect ratio (a JFIF density
// of unit 0, a PNG pHYs of unit 0, a TIFF unit of 1).
enum class ResolutionUnit { None, Inch, Centimetre, Metre };

// Pixels per unit, across (X) and down (Y), as the file states them (both above 0).
struct ImageResolution {
  double X = 0;
  double Y = 0;
  ResolutionUnit Unit = ResolutionUnit::None;
  bool operator==(const ImageResolution&) const = default;
};

struct ImageMetadata {
  // The ICC profile as embedded, opaque bytes (the 128-byte header first); empty: none.
  std::vector<std::uint8_t> IccProfile;
  // The EXIF record as its TIFF structure: the byte-order mark "II" or "MM" first, every offset
  // counted from there (what follows "Exif\0\0" in a JPEG APP1 segment, a PNG eXIf chunk's
  // data); empty: none. After a read, its orientation is still the file's (JpegExifOrientation
  // and ExifOrientation tell it), though the pixels have been turned upright.
  std::vector<std::uint8_t> Exif;
  // The XMP packet, UTF-8 XML as embedded; empty: none.
  std::vector<std::uint8_t> Xmp;
  std::optional<ImageResolution> Resolution;
  // One sentence for each piece the read dropped because it could not be read safely, such as
  // "The colour profile was dropped: its chunks have a gap". Not written to any file.
  std::vector<std::string> Warnings;

  // True when no piece is held (warnings aside).
  bool Empty() const { return IccProfile.empty() && Exif.empty() && Xmp.empty() && !Resolution; }
};

// How much of the metadata a save keeps.
enum class MetadataStrip {
  None,           // everything the output format holds
  AllButProfile,  // only the colour profile, which the pixels need to be shown right
  All,            // nothing: not even the profile (nor a resolution: BMP writes its 72 dpi)
};

// The largest profile, EXIF record or XMP packet read or written; a larger one is dropped with
// a warning.
inline constexpr std::size_t kMaxMetadataPieceBytes = std::size_t(16) << 20;

// Which pieces a format holds (see the table above).
struct MetadataHolds {
  bool Profile = false, Exif = false, Xmp = false, Resolution = false;
};
MetadataHolds MetadataHeld(ImageFormat format);

// What is left of `metadata` after `strip` (warnings kept).
ImageMetadata StrippedMetadata(const ImageMetadata& metadata, MetadataStrip strip);

// Why `size` bytes at `data` are not a profile that can be carried ("" when they are): fewer
// than 132 bytes, more than kMaxMetadataPieceBytes, a header whose length is not the data's,
// no "acsp" signature, or a tag table that does not fit in the profile. Nothing else of it is
// read.
std::string IccProfileProblem(const std::uint8_t* data, std::size_t size);

// Why `size` bytes at `data` are not an EXIF record that can be carried ("" when they are): no
// TIFF header, more than kMaxMetadataPieceBytes, or a directory (the first, the EXIF, GPS and
// interoperability ones, and the thumbnail's) or a value stored apart from its entry that lies
// outside the record, or a directory reached twice. Walks only the TIFF structure.
std::string ExifProblem(const std::uint8_t* data, std::size_t size);

// The orientation tag (1..8) of an EXIF record's first directory, or 1 when it has none or it
// cannot be read.
int ExifOrientation(const std::uint8_t* data, std::size_t size);

// The EXIF record to write with an image of width x height pixels: a copy of `data` with the
// orientation tag (where present) set to 1, the pixel-dimension tags (EXIF 40962 and 40963,
// and 256 and 257 of the first directory, where present) set to the new size (a SHORT becomes
// a LONG when the size needs it), and the thumbnail's directory unlinked and its bytes cleared
// (cut off when they end the record after everything kept). Empty when `data` is empty or
// ExifProblem finds fault with it. Both platforms write these bytes.
std::vector<std::uint8_t> ExifForSave(const std::uint8_t* data, std::size_t size,
                                      std::uint32_t width, std::uint32_t height);

// The metadata to write with an image of width x height pixels in `format`: `metadata` after
// `strip`, without the pieces `format` does not hold, the EXIF record made by ExifForSave, and
// no warnings. Both platforms' encoders write what this gives, piece by piece, as it is.
ImageMetadata MetadataForSave(const ImageMetadata& metadata, MetadataStrip strip,
                              ImageFormat format, std::uint32_t width, std::uint32_t height);

// The JPEG file's metadata, read from its own bytes (on both platforms, so that both keep the
// same bytes): the ICC profile reassembled from its APP2 "ICC_PROFILE" chunks in order, the
// EXIF record of the first APP1 "Exif" segment, the XMP packet of the first APP1 XMP segment,
// and the JFIF density. A broken piece is dropped with a warning (see above).
void ReadJpegMetadata(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata);

// Pixels per unit as another unit gives them: `value` per `from` as per `to` (None to None
// keeps the value; between None and a length unit, also the value).
double ResolutionIn(double value, ResolutionUnit from, ResolutionUnit to);

// A resolution as a TIFF directory holds it: X and Y per inch, per centimetre (a resolution
// per metre is given per centimetre, TIFF's nearest unit) or per no unit, and the value of
// the ResolutionUnit tag (2 inch, 3 centimetre, 1 none). Nothing when a value is not above 0
// or not below 1e9.
struct TiffResolution {
  double X, Y;
  std::uint16_t Unit;
};
std::optional<TiffResolution> TiffResolutionOf(const ImageResolution& resolution);

}  // namespace TarnUtils
