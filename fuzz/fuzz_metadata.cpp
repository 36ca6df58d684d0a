// libFuzzer target for the metadata code that reads bytes itself: arbitrary bytes as an EXIF
// record (the bounds-checked walk and the edits of a save), as a colour profile's header and
// tag table, as the marker segments of a JPEG file (profile chunks, EXIF, XMP, JFIF), and as
// a TIFF file whose EXIF pieces make a record. A record the walk accepts must come out of a
// save's edits sound, with orientation 1 and the new size, and never longer; one it refuses
// must give nothing. A record made from a TIFF file must be sound, and written into a small
// TIFF file (as is the input itself when it is a sound record) must be read back from it
// without fault. Anything else (a crash, a sanitizer report, a broken invariant) aborts the
// run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ImageError.h"
#include "ImageMetadata.h"
#include "MetadataBytes.h"
#include "TiffExif.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_metadata: %s\n", what);
  std::abort();
}

// A little-endian TIFF file of one grey pixel, uncompressed: the header, a directory of eight
// entries (width, height, bits, compression, photometric, strip offset, samples, strip bytes)
// and the pixel after it.
std::vector<std::uint8_t> OnePixelTiff() {
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
  const std::uint32_t pixelAt = 8 + 2 + 8 * 12 + 4;
  const std::uint32_t entries[8][3] = {{256, 3, 1}, {257, 3, 1},       {258, 3, 8}, {259, 3, 1},
                                       {262, 3, 1}, {273, 4, pixelAt}, {277, 3, 1}, {279, 4, 1}};
  for (const auto& e : entries) {
    const std::uint8_t bytes[12] = {std::uint8_t(e[0]),
                                    std::uint8_t(e[0] >> 8),
                                    std::uint8_t(e[1]),
                                    0,
                                    1,
                                    0,
                                    0,
                                    0,
                                    std::uint8_t(e[2]),
                                    std::uint8_t(e[2] >> 8),
                                    std::uint8_t(e[2] >> 16),
                                    std::uint8_t(e[2] >> 24)};
    out.insert(out.end(), bytes, bytes + 12);
  }
  out.insert(out.end(), {0, 0, 0, 0, 128});
  return out;
}

// Writes `exif` (as a save prepares it) into the one-pixel TIFF file and reads it back.
void WriteIntoTiff(const std::vector<std::uint8_t>& exif) {
  using namespace TarnUtils;
  static const std::vector<std::uint8_t> tiff = OnePixelTiff();
  ImageMetadata metadata;
  metadata.Exif = ExifForSave(exif.data(), exif.size(), 1, 1);
  if (metadata.Exif.empty()) Fail("a sound record was not prepared for a save");
  std::vector<std::uint8_t> written;
  try {
    written = TiffWithMetadata(tiff, metadata);
  } catch (const ImageError&) {
    Fail("a record could not be written into a TIFF file");
  }
  std::string problem;
  const std::vector<std::uint8_t> back = ExifFromTiff(written.data(), written.size(), problem);
  // Values that overlapped in the record are copied apart, so the copies may grow to the
  // size limit (and be dropped for it); nothing else may be wrong with them.
  if (!problem.empty() && problem != "it is larger than 16 MB")
    Fail("the EXIF written into a TIFF file cannot be read back");
  if (!back.empty() && ExifOrientation(back.data(), back.size()) != 1)
    Fail("the EXIF read back from a written TIFF file is not upright");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace TarnUtils;
  // The new size comes from the input's length, so that both SHORT and LONG values occur.
  const std::uint32_t width = std::uint32_t(size * 977 % 100000) + 1,
                      height = std::uint32_t(size % 300) + 1;
  const bool sound = ExifProblem(data, size).empty();
  const std::vector<std::uint8_t> saved = ExifForSave(data, size, width, height);
  if (!sound) {
    if (!saved.empty()) Fail("a refused record was prepared for a save");
  } else {
    if (saved.empty() || saved.size() > size) Fail("a sound record lost its bytes or grew");
    if (!ExifProblem(saved.data(), saved.size()).empty()) Fail("a prepared record is unsound");
    if (ExifOrientation(saved.data(), saved.size()) != 1) Fail("a prepared record is not upright");
    if (ExifForSave(saved.data(), saved.size(), width, height) != saved)
      Fail("preparing a prepared record changed it");
  }
  const int orientation = ExifOrientation(data, size);
  if (orientation < 1 || orientation > 8) Fail("an orientation outside 1..8");
  (void)IccProfileProblem(data, size);

  // The same bytes as a JPEG file's segments.
  std::vector<std::uint8_t> jpeg{0xFF, 0xD8};
  jpeg.insert(jpeg.end(), data, data + size);
  ImageMetadata metadata;
  ReadJpegMetadata(jpeg.data(), jpeg.size(), metadata);
  if (!metadata.IccProfile.empty() &&
      !IccProfileProblem(metadata.IccProfile.data(), metadata.IccProfile.size()).empty())
    Fail("a JPEG profile that fails its check was kept");
  if (!metadata.Exif.empty() && !ExifProblem(metadata.Exif.data(), metadata.Exif.size()).empty())
    Fail("a JPEG EXIF record that fails its check was kept");

  // The same bytes as a TIFF file.
  std::string problem;
  const std::vector<std::uint8_t> record = ExifFromTiff(data, size, problem);
  if (!record.empty()) {
    if (!problem.empty()) Fail("a TIFF record came with a problem");
    if (!ExifProblem(record.data(), record.size()).empty()) Fail("a TIFF record is unsound");
    WriteIntoTiff(record);
  }
  if (sound && size > 0) WriteIntoTiff(std::vector<std::uint8_t>(data, data + size));
  return 0;
}
