// Inside the image-file layer: what each platform's codec part provides (ImageFilePosix.cpp
// and the files of its formats, ImageFileWic.cpp), and what all of them share so that both
// platforms give the same bytes and refuse the same files (ImageFileCodecs.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Background.h"
#include "Bitmap.h"
#include "ImageFile.h"

namespace TarnUtils::ImageFileDetail {

// Throws ImageError unless a decoded image of width x height pixels of `pixelBytes` bytes each
// can be held: "The image has no pixels" or "The image is too large", as the BMP reader says.
void CheckDecodedSize(std::int64_t width, std::int64_t height, std::size_t pixelBytes);

// A colour sample `c` premultiplied by alpha `a` (both at most `m`, the largest sample value)
// made straight again: c * m / a rounded half up once, at most m; 0 where a is 0.
inline std::uint32_t Unpremultiplied(std::uint32_t c, std::uint32_t a, std::uint32_t m) {
  if (a == 0) return 0;
  if (c >= a) return m;
  return std::uint32_t((2 * std::uint64_t(c) * m + a) / (2 * std::uint64_t(a)));
}

// A TIFF palette entry (16 bits) as an 8-bit sample: its high byte, so that maps written as
// v * 256 and as v * 257 both give v.
inline std::uint8_t PaletteSample(std::uint16_t entry) {
  return std::uint8_t(entry >> 8);
}

// The most a compression can shrink data: deflate turns 258 bytes into a 1-bit length code and
// a 1-bit distance code; PackBits turns 128 bytes into 2.
inline constexpr std::uint64_t kDeflateMaxRatio = 1032;
inline constexpr std::uint64_t kPackBitsMaxRatio = 64;
// TIFF's LZW: every code takes at least 9 bits and stands for one string of the code table.
// Each table entry extends an earlier one by a byte, and the table holds fewer than 5120
// entries (4096 as the format defines it; libtiff's decoder allows 1023 more for old files
// and refuses any code once its table is full, until a clear code), so a string is shorter
// than 5120 bytes: at most 5120 bytes per 9 bits, 4551.1 per byte.
inline constexpr std::uint64_t kLzwMaxRatio = 4552;

// The most a TIFF file's compression (tag 259) can shrink its samples, 1 when they are stored
// as they are, or 0 when no bound is known: another compression, or subsampled YCbCr
// (photometric 6), which holds fewer bytes than its samples suggest. Both checks of what a
// TIFF file claims take their bound from here.
std::uint64_t TiffMaxRatio(std::uint32_t compression, std::uint32_t photometric);

// Throws ImageError("The file is truncated") unless `size` bytes can hold an image of
// width x height pixels of `bitsPerPixel` bits shrunk at most `maxRatio` times (0: no bound
// is known), in `pieces` strips or tiles, each past the first needing a position and a byte
// count of at least 2 bytes each.
void CheckClaimedData(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel,
                      std::uint64_t maxRatio, std::uint64_t pieces, std::size_t size);

// Checks what the first bytes of a PNG file or the first directory of a TIFF file claim, on
// every platform, before a library sees the data: the size against the layer's limit and the
// file's size against the least data those pixels need. Files it cannot read are left to
// the library. Throws ImageError.
//
// With `whole` false the data are only the start of a file still being read: the size the
// header claims (a BMP file's too) is checked against the layer's limit, and nothing is said
// about the data that should follow.
void CheckClaimedSize(ImageFormat format, const std::uint8_t* data, std::size_t size,
                      bool whole = true);

// The layout the layer reads a PNG, JPEG, TIFF or WebP file into, from the file's own header
// (and, for PNG, whether a tRNS chunk comes before the pixels), or none when the header cannot
// tell (AVIF and HEIC: their decoders' own formats are taken).
// A platform whose codec gives its own pixel formats converts them into this layout, so that
// both platforms give the same layout.
std::optional<TLayout> FileLayout(ImageFormat format, const std::uint8_t* data, std::size_t size);

// One chunk of a PNG file as WalkPngChunks meets it: where its length field lies, the length
// it claims, its four-letter type, and whether its data and checksum lie within the file.
struct PngChunkHeader {
  std::size_t At;
  std::uint32_t Length;
  const std::uint8_t* Type;
  bool Whole;
  bool Is(const char* name) const { return std::memcmp(Type, name, 4) == 0; }
  const std::uint8_t* Data() const { return Type + 4; }
};

// Walks the chunks of a PNG file after its signature, calling visit(chunk) for each one whose
// length and type lie within the data, until visit returns true, the chunk is IEND, or the
// chunk runs past the end of the data (visited with Whole false, and the walk ends there).
// Returns true when it ended at IEND or by visit, with the chunk whole; false when a chunk runs
// past the end or the data end between chunks. Every length is checked against the data
// before anything is read by it.
template <typename Visit>
bool WalkPngChunks(const std::uint8_t* data, std::size_t size, Visit visit) {
  for (std::size_t at = 8; at <= size && size - at >= 8;) {
    const std::uint32_t length = std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                                 std::uint32_t(data[at + 2]) << 8 | data[at + 3];
    const PngChunkHeader chunk{
        at, length, data + at + 4,
        length <= 0x7FFFFFFFu && size - at >= 12 && length <= size - at - 12};
    if (visit(chunk) || !chunk.Whole || chunk.Is("IEND")) return chunk.Whole;
    at += 12 + std::size_t(length);
  }
  return false;
}

// The orientation (1..8) of a PNG file's eXIf chunk, or 1 when it has none or its record
// fails ExifProblem. The chunks are walked from the file's bytes, each length checked.
int PngExifOrientation(const std::uint8_t* data, std::size_t size);
// The same for a WebP file's EXIF chunk (its record with or without a leading "Exif\0\0").
int WebpExifOrientation(const std::uint8_t* data, std::size_t size);
// The orientation (1..8) a classic TIFF file's first directory gives (tag 274), or 1 when it
// has none, holds another value or cannot be read there; BigTIFF gives 1.
int TiffOrientation(const std::uint8_t* data, std::size_t size);

// The ICCP, EXIF and XMP chunks of a WebP file (the first of each), each checked as the other
// formats' pieces are, read from the file's bytes on both platforms. An EXIF chunk may start
// with "Exif\0\0", as some writers put it. When a chunk runs past the file's end, the pieces
// not yet found are dropped with the warning "The metadata was dropped: the file's chunks
// cannot be read".
void ReadWebpChunkMetadata(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata);

// A piece of metadata a codec found: kept in `piece` when `problem` (what its check said) is
// "", else dropped with the warning "The `what` was dropped: `problem`".
void KeepPiece(std::vector<std::uint8_t>& piece, const std::uint8_t* data, std::size_t size,
               const std::string& problem, const char* what, ImageMetadata& metadata);

// A TIFF file's EXIF record, made from its own bytes by ExifFromTiff (the same on every
// platform): kept in metadata.Exif, or dropped with one warning when the file's EXIF pieces
// cannot be read safely.
void ReadTiffExif(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata);

// Decodes PNG, JPEG or TIFF data (and WebP, AVIF or HEIC) with the platform's libraries into
// `image` (which the caller throws away on failure), in the layout the file holds (see
// ImageFile.h). Throws ImageError. With `metadata` (empty when given), a PNG or TIFF file's
// profile, EXIF record, XMP packet and resolution are stored there (a WebP, AVIF or HEIC file's
// profile, EXIF record and XMP packet, on Linux), each checked as ImageMetadata.h says
// (IccProfileProblem, ExifProblem, kMaxMetadataPieceBytes) and dropped with one warning when
// broken; a JPEG file's are read by the layer itself (ReadJpegMetadata), so the platform leaves
// them alone.
void DecodeWithLibrary(ImageFormat format, const std::uint8_t* data, std::size_t size,
                       TBitmap& image, ImageMetadata* metadata = nullptr);

// Encodes `image` as PNG, JPEG or TIFF with the platform's libraries. The image's layout is
// one the format holds (SavedLayout gives it). When options.Metadata is set, it is already what
// MetadataForSave gives for this format and size: each piece it holds is written as it is, in
// the format's own way (a JPEG profile in APP2 chunks, EXIF in APP1 after "Exif\0\0", XMP in
// APP1 after the XMP namespace, the resolution as a JFIF density; PNG iCCP, eXIf, iTXt
// "XML:com.adobe.xmp", pHYs; TIFF tags 34675, 700, 282/283/296). Throws ImageError.
std::vector<std::uint8_t> EncodeWithLibrary(const TBitmap& image, ImageFormat format,
                                            const ImageSaveOptions& options);

}  // namespace TarnUtils::ImageFileDetail
