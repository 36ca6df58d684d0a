// libFuzzer target for the BMP reader: arbitrary bytes go through the same path as
// TBitmap::LoadFromFile (LoadFromMemory) and the conversion to 24 bits per pixel. An input
// must either be refused with ImageError or give an image whose every pixel can be read, that
// survives SaveToMemory -> LoadFromMemory unchanged, and whose colours the image-file layer's
// whole-image read (alpha kept) gives too. Anything else (a crash, a
// sanitizer report, another exception, a changed round trip) aborts the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Bitmap.h"
#include "BmpCodec.h"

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

  // The image-file layer's whole-image read keeps alpha: 8-bit RGB or RGBA, the same colours.
  // With its metadata (resolution, a V5 header's embedded profile): the same image, a profile
  // only when it is a sound one, and a file written with the profile gives it back.
  TBitmap whole;
  ImageMetadata metadata;
  try {
    BmpMemorySource source(data, size);
    LoadBmp(source, whole, true, &metadata);
  } catch (const ImageError&) {
    Fail("the whole-image read refused what the 24-bit read gave");
  }
  if (!metadata.IccProfile.empty() &&
      !IccProfileProblem(metadata.IccProfile.data(), metadata.IccProfile.size()).empty())
    Fail("a profile that fails its check was kept");
  if (!metadata.IccProfile.empty()) {
    try {
      const std::vector<std::uint8_t> file = EncodeBmp(image, &metadata);
      TBitmap back;
      ImageMetadata read;
      DecodeBmp(file.data(), file.size(), back, false, &read);
      if (read.IccProfile != metadata.IccProfile) Fail("the profile's round trip changed it");
    } catch (const ImageError&) {
      Fail("an image with a profile could not be saved and read back");
    }
  }
  if (whole.Layout() != LayoutRGB8 && whole.Layout() != LayoutRGBA8)
    Fail("the whole-image read gave neither 8-bit RGB nor RGBA");
  if (whole.Width() != image.Width() || whole.Height() != image.Height())
    Fail("the whole-image read changed the size");
  for (std::int32_t y = 0; y < image.Height(); ++y)
    for (std::int32_t x = 0; x < image.Width(); ++x)
      if (std::memcmp(whole.ScanLine(y) + std::size_t(x) * whole.PixelBytes(),
                      image.ScanLine(y) + std::size_t(x) * 3, 3) != 0)
        Fail("the whole-image read changed colours");
  return 0;
}
