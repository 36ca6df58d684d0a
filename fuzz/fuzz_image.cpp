// libFuzzer target for one of the PNG, JPEG and TIFF readers (TARNUTIL_FUZZ_FORMAT names it:
// 1 PNG, 2 JPEG, 3 TIFF): arbitrary bytes go through LoadImageFromMemory, the path every file
// the program opens takes. Inputs of another format are skipped, so each target stays on its
// reader. An input must either be refused with ImageError, leaving the image as it was, or
// give an image whose every pixel can be read and that survives a lossless save and load
// unchanged. Anything else (a crash, a sanitizer report, another exception, a changed round
// trip) aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Bitmap.h"
#include "ImageFile.h"

#ifndef TARNUTIL_FUZZ_FORMAT
#error "TARNUTIL_FUZZ_FORMAT must name the reader under test"
#endif

namespace {

constexpr TarnUtils::ImageFormat kFormat = TARNUTIL_FUZZ_FORMAT == 1 ? TarnUtils::ImageFormat::Png
                                           : TARNUTIL_FUZZ_FORMAT == 2
                                               ? TarnUtils::ImageFormat::Jpeg
                                               : TarnUtils::ImageFormat::Tiff;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_image: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace TarnUtils;
  if (SniffFormat(data, size) != kFormat) return 0;
  TBitmap image;
  image.SetSize(2, 1);
  try {
    LoadImageFromMemory(data, size, {7, 8, 9}, image);
  } catch (const ImageError&) {
    if (image.Width() != 2 || image.Height() != 1) Fail("a refused load changed the image");
    return 0;
  }
  if (image.Width() <= 0 || image.Height() <= 0) Fail("a loaded image has no pixels");

  unsigned sum = 0;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* row = image.ScanLine(y);
    for (std::size_t i = 0; i < std::size_t(image.Width()) * 3; ++i) sum += row[i];
  }
  volatile unsigned sink = sum;
  (void)sink;

  // Small images only: a lossless round trip through this format's own writer (PNG for JPEG).
  if (std::uint64_t(image.Width()) * std::uint64_t(image.Height()) > (1u << 16)) return 0;
  const ImageFormat writer = kFormat == ImageFormat::Jpeg ? ImageFormat::Png : kFormat;
  TBitmap again;
  try {
    const std::vector<std::uint8_t> saved = EncodeImage(image, writer);
    LoadImageFromMemory(saved.data(), saved.size(), {}, again);
  } catch (const ImageError&) {
    Fail("a loaded image could not be saved and read back");
  }
  if (again.Width() != image.Width() || again.Height() != image.Height())
    Fail("the round trip changed the size");
  for (std::int32_t y = 0; y < image.Height(); ++y)
    if (std::memcmp(again.ScanLine(y), image.ScanLine(y), std::size_t(image.Width()) * 3) != 0)
      Fail("the round trip changed pixels");
  return 0;
}
