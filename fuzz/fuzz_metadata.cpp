// libFuzzer target for the metadata code that reads bytes itself: arbitrary bytes as an EXIF
// record (the bounds-checked walk and the edits of a save), as a colour profile's header and
// tag table, and as the marker segments of a JPEG file (profile chunks, EXIF, XMP, JFIF). A
// record the walk accepts must come out of a save's edits sound, with orientation 1 and the
// new size, and never longer; one it refuses must give nothing. Anything else (a crash, a
// sanitizer report, a broken invariant) aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ImageMetadata.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_metadata: %s\n", what);
  std::abort();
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
  return 0;
}
