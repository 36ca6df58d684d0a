// libFuzzer target for one of the PNG, JPEG, TIFF, WebP and HEIF readers (TARNUTIL_FUZZ_FORMAT
// names it: 1 PNG, 2 JPEG, 3 TIFF, 4 WebP, 5 AVIF and HEIC, both through libheif): arbitrary bytes
// go through the whole-image LoadImageFromMemory, the path every file the program opens takes.
// Inputs of another format are skipped, so each target stays on its reader. An input must either be
// refused with ImageError, leaving the image as it was, or give an image whose every pixel can be
// read, whose older 8-bit RGB read is its conversion, and that survives a lossless save and load
// unchanged, layout and all. Anything else (a crash, a sanitizer report, another exception, a
// changed round trip) aborts the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Bitmap.h"
#include "ImageFile.h"
#include "ImageMetadata.h"
#include "LayoutConvert.h"

#ifndef TARNUTIL_FUZZ_FORMAT
#error "TARNUTIL_FUZZ_FORMAT must name the reader under test"
#endif

namespace {

constexpr TarnUtils::ImageFormat kFormat =
    TARNUTIL_FUZZ_FORMAT == 1   ? TarnUtils::ImageFormat::Png
    : TARNUTIL_FUZZ_FORMAT == 2 ? TarnUtils::ImageFormat::Jpeg
    : TARNUTIL_FUZZ_FORMAT == 3 ? TarnUtils::ImageFormat::Tiff
    : TARNUTIL_FUZZ_FORMAT == 4 ? TarnUtils::ImageFormat::Webp
                                : TarnUtils::ImageFormat::Avif;

// Whether the data are for the reader under test: the HEIF target takes AVIF and HEIC.
bool UnderTest(TarnUtils::ImageFormat format) {
  if (kFormat == TarnUtils::ImageFormat::Avif)
    return format == kFormat || format == TarnUtils::ImageFormat::Heic;
  return format == kFormat;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_image: %s\n", what);
  std::abort();
}

// The bytes of one row's pixels.
std::size_t PixelBytes(const TarnUtils::TBitmap& image) {
  return std::size_t(image.Width()) * image.PixelBytes();
}

bool SamePixels(const TarnUtils::TBitmap& a, const TarnUtils::TBitmap& b) {
  if (a.Layout() != b.Layout() || a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (std::int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), PixelBytes(a)) != 0) return false;
  return true;
}

// Whether every alpha sample of an 8-bit RGBA image is 255.
bool OpaqueEverywhere(const TarnUtils::TBitmap& image) {
  for (std::int32_t y = 0; y < image.Height(); ++y)
    for (std::int32_t x = 0; x < image.Width(); ++x)
      if (image.ScanLine(y)[std::size_t(x) * 4 + 3] != 255) return false;
  return true;
}

// The read with metadata gives the same image; each piece it keeps passes its check, and a save
// with it in each format that holds the pieces gives them back (EXIF as the save edits it).
void CheckMetadata(const std::uint8_t* data, std::size_t size, const TarnUtils::TBitmap& image) {
  using namespace TarnUtils;
  TBitmap withMetadata;
  ImageMetadata metadata;
  try {
    LoadImageFromMemory(data, size, withMetadata, &metadata);
  } catch (const ImageError&) {
    Fail("the read with metadata refused what the plain read gave");
  }
  if (!SamePixels(withMetadata, image)) Fail("the read with metadata gave another image");
  const auto& profile = metadata.IccProfile;
  if (!profile.empty() && !IccProfileProblem(profile.data(), profile.size()).empty())
    Fail("a profile that fails its check was kept");
  if (!metadata.Exif.empty() && !ExifProblem(metadata.Exif.data(), metadata.Exif.size()).empty())
    Fail("an EXIF record that fails its check was kept");
  if (metadata.Xmp.size() > kMaxMetadataPieceBytes) Fail("an XMP packet over the limit was kept");
  if (metadata.Empty()) return;
  const std::vector<std::uint8_t> exif =
      ExifForSave(metadata.Exif.data(), metadata.Exif.size(), std::uint32_t(image.Width()),
                  std::uint32_t(image.Height()));
  if (!metadata.Exif.empty() && (exif.empty() || ExifOrientation(exif.data(), exif.size()) != 1))
    Fail("a kept EXIF record was not prepared for a save");
  for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg}) {
    // A JPEG file holds at most 65500 pixels a side and an EXIF record of one segment.
    const bool jpeg = format == ImageFormat::Jpeg;
    if (jpeg && (image.Width() > 65500 || image.Height() > 65500)) continue;
    const bool exifHeld = !jpeg || exif.size() <= 65533 - 6;
    ImageSaveOptions options;
    options.Metadata = &metadata;
    TBitmap back;
    ImageMetadata read;
    try {
      const std::vector<std::uint8_t> saved = EncodeImage(image, format, options);
      LoadImageFromMemory(saved.data(), saved.size(), back, &read);
    } catch (const ImageError&) {
      Fail("an image with metadata could not be saved and read back");
    }
    // PNG holds grey profiles only for grey images and colour ones for colour: libpng leaves a
    // profile out that does not match the pixels, so only the EXIF and XMP are compared.
    if (read.Exif != (exifHeld ? exif : std::vector<std::uint8_t>()))
      Fail("the EXIF round trip changed it");
    if (format == ImageFormat::Png && read.Xmp != metadata.Xmp &&
        std::find(metadata.Xmp.begin(), metadata.Xmp.end(), 0) == metadata.Xmp.end())
      Fail("the XMP round trip changed it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace TarnUtils;
  if (!UnderTest(SniffFormat(data, size))) return 0;
  TBitmap image;
  image.SetSize(2, 1);
  try {
    LoadImageFromMemory(data, size, image);
  } catch (const ImageError&) {
    if (image.Width() != 2 || image.Height() != 1 || image.Layout() != LayoutRGB8)
      Fail("a refused load changed the image");
    return 0;
  }
  if (image.Width() <= 0 || image.Height() <= 0) Fail("a loaded image has no pixels");
  if (!image.Layout().Valid()) Fail("a loaded image has no valid layout");

  unsigned sum = 0;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* row = image.ScanLine(y);
    for (std::size_t i = 0; i < PixelBytes(image); ++i) sum += row[i];
  }
  volatile unsigned sink = sum;
  (void)sink;

  // Small images only: the older 8-bit RGB read gives the whole image laid over its colour,
  // and a lossless round trip through this format's own writer (PNG for JPEG) keeps every
  // sample and the layout (lossless WebP for WebP, PNG for AVIF and HEIC).
  if (std::uint64_t(image.Width()) * std::uint64_t(image.Height()) > (1u << 16)) return 0;
  const BackgroundColour background{7, 8, 9};
  TBitmap rgb, expected;
  try {
    LoadImageFromMemory(data, size, background, rgb);
    ConvertLayout(image, expected, LayoutRGB8, background);
  } catch (const ImageError&) {
    Fail("the 8-bit RGB read refused what the whole-image read gave");
  }
  if (!SamePixels(rgb, expected)) Fail("the 8-bit RGB read differs from the converted image");

  const ImageFormat writer =
      kFormat == ImageFormat::Jpeg || kFormat == ImageFormat::Avif ? ImageFormat::Png : kFormat;
  ImageSaveOptions lossless;
  lossless.Lossless = true;
  TBitmap again;
  try {
    const std::vector<std::uint8_t> saved = EncodeImage(image, writer, lossless);
    LoadImageFromMemory(saved.data(), saved.size(), again);
  } catch (const ImageError&) {
    Fail("a loaded image could not be saved and read back");
  }
  // libwebp writes no alpha channel for an image whose alpha is opaque everywhere, so such an
  // image comes back as 8-bit RGB with the same colours.
  TBitmap kept;
  if (kFormat == ImageFormat::Webp && image.Layout() == LayoutRGBA8 &&
      again.Layout() == LayoutRGB8 && OpaqueEverywhere(image)) {
    ConvertLayout(image, kept, LayoutRGB8, background);
  } else {
    kept.Assign(image);
  }
  if (!SamePixels(again, kept)) Fail("the round trip changed the layout or pixels");
  CheckMetadata(data, size, image);
  return 0;
}
