// libFuzzer target for the BMP reader: arbitrary bytes go through the same path as
// TBitmap::LoadFromFile (LoadFromMemory) and the conversion to 24 bits per pixel. An input
// must either be refused with ImageError or give an image whose every pixel can be read and
// that survives SaveToMemory -> LoadFromMemory unchanged. Anything else (a crash, a
// sanitizer report, another exception, a changed round trip) aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Bitmap.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_bmp: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace TarnUtils;
  TBitmap image;
  try {
    image.LoadFromMemory(data, size);
    image.SetPixelFormat(TPixelFormat::pf24bit);
  } catch (const ImageError&) {
    // A refusal must leave the image as it was: empty.
    if (!image.Empty() || image.Bits() != nullptr) Fail("a refused load changed the image");
    return 0;
  }
  if (image.Width() <= 0 || image.Height() <= 0) Fail("a loaded image has no pixels");
  if (image.RowStride() < std::size_t(image.Width()) * 3) Fail("row stride below the width");

  // Read every byte of every row, so that an undersized store shows up under ASan and
  // uninitialised bytes are used.
  unsigned sum = 0;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* row = image.ScanLine(y);
    for (std::size_t i = 0; i < std::size_t(image.Width()) * 3; ++i) sum += row[i];
  }
  volatile unsigned sink = sum;
  (void)sink;

  std::vector<std::uint8_t> saved;
  TBitmap again;
  try {
    saved = image.SaveToMemory();
    again.LoadFromMemory(saved.data(), saved.size());
  } catch (const ImageError&) {
    Fail("a loaded image could not be saved and read back");
  }
  if (again.Width() != image.Width() || again.Height() != image.Height())
    Fail("the round trip changed the size");
  if (again.FilePixelFormat() != TPixelFormat::pf24bit) Fail("a saved image is not 24-bit");
  for (std::int32_t y = 0; y < image.Height(); ++y)
    if (std::memcmp(again.ScanLine(y), image.ScanLine(y), std::size_t(image.Width()) * 3) != 0)
      Fail("the round trip changed pixels");
  return 0;
}
