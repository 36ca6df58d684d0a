// Helpers shared by the tests.
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "BmpCodec.h"

namespace TestSupport {

using TarnUtils::TBitmap;

void MakeImage(TBitmap& image, std::int32_t width, std::int32_t height,
               const std::function<Rgb(std::int32_t, std::int32_t)>& colour) {
  // The image is emptied before it is sized, so sizing starts from an empty image whatever image
  // held before; every pixel is then written from colour.
  image.SetSize(0, 0);
  image.SetSize(width, height);
  // Pixels are visited row by row, left to right, calling colour once each; MakeRandomImage
  // depends on this fixed order to draw the same values for the same seed.
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) SetPixel(image, x, y, colour(x, y));
}

void MakeRandomImage(TBitmap& image, std::int32_t width, std::int32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  // The position is ignored; braced initialisation evaluates in order, so each pixel takes three
  // consecutive draws as R, G, B, each cut to its low byte.
  MakeImage(image, width, height, [&](std::int32_t, std::int32_t) {
    return Rgb{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
  });
}

bool PaddingIsZero(const TBitmap& image) {
  // This assumes 3 bytes per pixel: a width of 5 gives 15, so with a stride of 16 only byte 15 of
  // each row is checked.
  const std::size_t pixelBytes = std::size_t(image.Width()) * 3;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* row = image.ScanLine(y);
    if (std::any_of(row + pixelBytes, row + image.RowStride(), [](std::uint8_t v) { return v; }))
      return false;
  }
  return true;
}

void MakeDirtyStore(TBitmap& image, std::int32_t width, std::int32_t height, std::uint8_t fill) {
  image.SetSize(width, height);
  // Every byte of the stride is filled, padding included, so a later fill that leaves pixels or
  // padding unwritten shows the fill value.
  for (std::int32_t y = 0; y < height; ++y) std::memset(image.ScanLine(y), fill, image.RowStride());
  image.DiscardPixels();
}

Rgb PixelAt(const TBitmap& image, std::int32_t x, std::int32_t y) {
  // This assumes 3 bytes per pixel and does no bounds check, so x and y must lie inside the image.
  const std::uint8_t* p = image.ScanLine(y) + 3 * std::size_t(x);
  // Samples sit in memory as blue, green, red and are turned around here; SetPixel writes the same
  // order, so the two round-trip.
  return Rgb{p[2], p[1], p[0]};
}

void SetPixel(TBitmap& image, std::int32_t x, std::int32_t y, Rgb colour) {
  std::uint8_t* p = image.ScanLine(y) + 3 * std::size_t(x);
  p[0] = colour.B;
  p[1] = colour.G;
  p[2] = colour.R;
}

bool SameImage(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || !(a.Layout() == b.Layout()))
    return false;
  // Only the pixel bytes of each row are compared, so two images whose row padding differs still
  // count as the same.
  const std::size_t bytes = a.PixelBytes() * std::size_t(a.Width());
  for (std::int32_t y = 0; y < a.Height(); ++y)
    if (!std::equal(a.ScanLine(y), a.ScanLine(y) + bytes, b.ScanLine(y))) return false;
  return true;
}

std::string FirstDifference(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return "sizes differ";
  if (!(a.Layout() == b.Layout()))
    return "layouts differ: " + TarnUtils::LayoutText(a.Layout()) + " against " +
           TarnUtils::LayoutText(b.Layout());
  // A sample is one byte for 8 bits, otherwise two little-endian bytes: 0x34 then 0x12 prints as
  // 4660.
  const std::size_t bytes = a.PixelBytes();
  const int bits = a.Layout().Bits;
  for (std::int32_t y = 0; y < a.Height(); ++y)
    for (std::int32_t x = 0; x < a.Width(); ++x) {
      const std::uint8_t* p = a.ScanLine(y) + bytes * std::size_t(x);
      const std::uint8_t* q = b.ScanLine(y) + bytes * std::size_t(x);
      if (std::equal(p, p + bytes, q)) continue;
      // Samples in memory order (blue, green, red for colour), each image's in turn.
      std::ostringstream out;
      out << "pixel " << x << ", " << y << ":";
      for (const std::uint8_t* pixel : {p, q}) {
        if (pixel == q) out << " against";
        for (int k = 0; k < a.Layout().Channels; ++k)
          out << " " << (bits == 8 ? pixel[k] : pixel[2 * k] | pixel[2 * k + 1] << 8);
      }
      return out.str();
    }
  // An empty string means every pixel matched; padding is never looked at.
  return "";
}

std::string Describe(const TBitmap& image) {
  std::ostringstream out;
  out << image.Width() << " x " << image.Height() << "\n";
  // Only the top-left 16 x 16 pixels are written, to keep failure messages short; PixelAt assumes
  // 3 bytes per pixel.
  for (std::int32_t y = 0; y < image.Height() && y < 16; ++y) {
    for (std::int32_t x = 0; x < image.Width() && x < 16; ++x) {
      const Rgb p = PixelAt(image, x, y);
      out << (x ? " " : "") << int(p.R) << "," << int(p.G) << "," << int(p.B);
    }
    out << "\n";
  }
  return out.str();
}

namespace {

// The low byte goes first, and bits above 16 are dropped; out must already hold at + 2 bytes.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = std::uint8_t(value);
  out[at + 1] = std::uint8_t(value >> 8);
}

// An absolute path of the build machine as the program under test sees it: under Wine the
// Unix root is drive Z:.
std::string HostPath(std::string path) {
#ifdef _WIN32
  // Only a path starting with '/' is changed, and only when built for Windows: "/src/x" becomes
  // "Z:/src/x".
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
#endif
  return path;
}

}  // namespace

std::string TestDataPath(const std::string& relative) {
  return HostPath(std::string(TARNUTIL_TESTDATA) + "/" + relative);
}

std::string SourcePath(const std::string& relative) {
  return HostPath(std::string(TARNUTIL_SOURCE_DIR) + "/" + relative);
}

std::string MakeTempDir() {
  static std::atomic<int> counter{0};
  // The clock stamp separates runs, and the atomic counter separates folders made within one run,
  // also from concurrent threads.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("tarnutil-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  // The UTF-8 bytes are copied as they are into a std::string; PathOf makes the reverse
  // conversion.
  const std::u8string text = dir.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir + "/" + name;
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  // A file that cannot be opened yields no characters, so the result is empty.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  // The low half goes first, so 0x12345678 is written as 78 56 34 12.
  Put16(out, at, value);
  Put16(out, at + 2, value >> 16);
}

std::vector<std::uint8_t> BuildBmp(const BmpSpec& spec) {
  // The headers are filled in a buffer large enough for every field, then cut to the
  // claimed header size, so that odd sizes (0, 16, 66, ...) write nothing out of place.
  const bool core = spec.headerSize == 12;
  // This has room for the 14-byte file header plus a header of up to 124 bytes.
  std::vector<std::uint8_t> head(14 + 124, 0);
  head[0] = 'B';
  head[1] = 'M';
  Put32(head, 14, spec.headerSize);
  if (core) {
    // Put16 keeps only the low 16 bits, so a width of -1 is written as FF FF.
    Put16(head, 18, std::uint32_t(spec.width));
    Put16(head, 20, std::uint32_t(spec.height));
    Put16(head, 22, spec.planes);
    Put16(head, 24, spec.bitCount);
  } else {
    Put32(head, 18, std::uint32_t(spec.width));
    Put32(head, 22, std::uint32_t(spec.height));
    Put16(head, 26, spec.planes);
    Put16(head, 28, spec.bitCount);
    Put32(head, 30, spec.compression);
    // Bytes 34 to 45 are left zero.
    Put32(head, 46, spec.colorsUsed);
  }
  // Masks start at offset 54, right after a 40-byte header. They are written before the cut, so
  // with headerSize 52 a fourth mask lands at 66 and is dropped.
  const bool masksInside = spec.headerSize >= 52;
  if (masksInside)
    for (std::size_t i = 0; i < spec.masks.size(); ++i) Put32(head, 54 + 4 * i, spec.masks[i]);
  std::vector<std::uint8_t> out(head.begin(),
                                head.begin() + 14 + std::min<std::uint32_t>(spec.headerSize, 124));
  if (!masksInside)
    for (std::uint32_t mask : spec.masks)
      for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(mask >> (8 * i)));
  // Each 0xRRGGBB entry is stored as blue, green, red, with a zero fourth byte except after a core
  // header.
  for (std::uint32_t colour : spec.palette) {
    out.push_back(std::uint8_t(colour));
    out.push_back(std::uint8_t(colour >> 8));
    out.push_back(std::uint8_t(colour >> 16));
    if (!core) out.push_back(0);
  }
  const std::size_t pixelsAt = out.size();
  out.insert(out.end(), spec.pixels.begin(), spec.pixels.end());
  // The size and offset fields are filled last, once the whole length is known. With the default
  // spec the offset is 14 + 40 = 54.
  Put32(out, 2, std::uint32_t(out.size()));
  Put32(out, 10, spec.offBits.value_or(std::uint32_t(pixelsAt)));
  return out;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(dir)))
    names.push_back(entry.path().filename().string());
  // The names are sorted so that the result does not depend on the order of directory iteration.
  std::sort(names.begin(), names.end());
  return names;
}

std::string DecodeMessage(const std::vector<std::uint8_t>& bytes, TBitmap& image) {
  return ErrorOf([&] { TarnUtils::DecodeBmp(bytes.data(), bytes.size(), image); });
}

}  // namespace TestSupport
