// Metadata put into encoded PNG, JPEG and TIFF files, and read out of PNG files, by their own
// bytes rather than through a codec library: for encoders that cannot be handed a piece (the
// Windows Imaging Component of some systems, Wine's among them, writes no profile, EXIF or
// XMP) and for the PNG chunks a decoder does not show (EXIF, XMP, an exact pHYs).
//
// Each piece is written as the libraries of the other platform write it (ImageFileCodecs.h
// names the places), so that a file holds the same profile, EXIF and XMP bytes and an
// equivalent resolution whichever platform wrote it:
//   PNG   after IHDR: iCCP "ICC profile" (the profile in stored deflate blocks), pHYs (the
//         encoder's own replaced), eXIf, iTXt "XML:com.adobe.xmp" uncompressed;
//   JPEG  after SOI and the JFIF header: APP1 EXIF, APP2 profile chunks of at most 65519
//         bytes, APP1 XMP; the JFIF density set (a JFIF header added when there is none);
//   TIFF  the first directory rewritten at the file's end with tags 34675, 700 and 282, 283,
//         296 (replacing the encoder's), and with the EXIF record's descriptive tags the
//         encoder did not write and 34665 / 34853 pointing at copies of its EXIF and GPS
//         directories after the file's end (TiffExif.h; the Linux build adds only these).
// The metadata given is what MetadataForSave gives: every piece is written as it is, and one
// too large for its place in the format is left out, as the libraries leave it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ImageMetadata.h"

namespace TarnUtils {

// `data` as a zlib stream of stored (uncompressed) deflate blocks, which every inflater
// reads: how a PNG's iCCP chunk holds the profile here.
std::vector<std::uint8_t> StoredZlib(const std::vector<std::uint8_t>& data);

// The file an encoder wrote, with `metadata` added. Throws ImageError when the file is not
// what an encoder writes (no header, a chunk, segment or directory beyond its end).
std::vector<std::uint8_t> PngWithMetadata(const std::vector<std::uint8_t>& png,
                                          const ImageMetadata& metadata);
std::vector<std::uint8_t> JpegWithMetadata(const std::vector<std::uint8_t>& jpeg,
                                           const ImageMetadata& metadata);
std::vector<std::uint8_t> TiffWithMetadata(const std::vector<std::uint8_t>& tiff,
                                           const ImageMetadata& metadata);

// What a PNG file's chunks say beyond the profile: the EXIF record of its eXIf chunk, the XMP
// packet of its iTXt "XML:com.adobe.xmp" chunk, its pHYs resolution, each checked as a file's
// must be, as libpng reads them: a chunk whose checksum is wrong is skipped (with a warning for
// the EXIF record), a broken or compressed piece is dropped with a warning, and chunks cut off
// by the file's end with one warning unless a piece has named the damage. Returns true when
// the file has an iCCP chunk (whose profile, compressed, is left to the decoder). Reads only
// the chunk structure, every length checked against the data.
bool ReadPngMetadataChunks(const std::uint8_t* data, std::size_t size, ImageMetadata& metadata);

}  // namespace TarnUtils
