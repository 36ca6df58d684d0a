// Small helpers shared by the tests: images built in code, pixel access, paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Parallel.h"

namespace TestSupport {

struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A width x height image whose pixel (x, y) is colour(x, y).
void MakeImage(TarnUtils::TBitmap& image, std::int32_t width, std::int32_t height,
               const std::function<Rgb(std::int32_t, std::int32_t)>& colour);
// An image of random pixels from a fixed seed.
void MakeRandomImage(TarnUtils::TBitmap& image, std::int32_t width, std::int32_t height,
                     std::uint32_t seed);

Rgb PixelAt(const TarnUtils::TBitmap& image, std::int32_t x, std::int32_t y);
void SetPixel(TarnUtils::TBitmap& image, std::int32_t x, std::int32_t y, Rgb colour);

// True when the bytes after each row's pixels, up to the row stride, are all zero.
bool PaddingIsZero(const TarnUtils::TBitmap& image);
// Makes `image` an empty image that keeps a store of width x height filled with `fill`: what a
// reused image holds before it is filled again.
void MakeDirtyStore(TarnUtils::TBitmap& image, std::int32_t width, std::int32_t height,
                    std::uint8_t fill = 0xA5);

// True when both images have the same size, layout and pixel bytes.
bool SameImage(const TarnUtils::TBitmap& a, const TarnUtils::TBitmap& b);
// The first pixel where two images differ, as "pixel x, y: b g r against b g r" (its samples
// in memory order; or "sizes differ", "layouts differ: ..."), or "" when they are the same: a
// failure message that says where.
std::string FirstDifference(const TarnUtils::TBitmap& a, const TarnUtils::TBitmap& b);
// The image as text rows of "r,g,b" for failure messages (small images only).
std::string Describe(const TarnUtils::TBitmap& image);

// A file under tests/data, and one under the source tree, as a path the program
// under test can open.
std::string TestDataPath(const std::string& relative);
std::string SourcePath(const std::string& relative);
// A fresh empty folder for the calling test.
std::string MakeTempDir();

// A UTF-8 path as a filesystem path, and "dir/name".
std::filesystem::path PathOf(const std::string& utf8);
std::string Join(const std::string& dir, const std::string& name);
// The whole content of a file (empty when it cannot be read).
std::vector<std::uint8_t> FileBytes(const std::string& path);

// A BMP file described field by field, so that tests can state exactly what is wrong with it.
struct BmpSpec {
  std::uint32_t headerSize = 40;  // 12 writes a core header with 16-bit sizes
  std::int32_t width = 2;
  std::int32_t height = 2;
  std::uint32_t planes = 1;
  std::uint32_t bitCount = 24;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::vector<std::uint32_t> masks;    // inside a header of 52 bytes or more, else after it
  std::vector<std::uint32_t> palette;  // 0xRRGGBB
  std::vector<std::uint8_t> pixels;
  std::optional<std::uint32_t> offBits;  // default: where the pixels are written
};
// The bytes of the file that spec describes.
std::vector<std::uint8_t> BuildBmp(const BmpSpec& spec);
// Writes value as 4 little-endian bytes at out[at] (which must exist).
void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value);

// Names of everything in a folder, sorted: shows that no temporary file was left behind.
std::vector<std::string> Listing(const std::string& dir);

// A fresh empty folder (MakeTempDir) that is removed with all it holds when the guard goes
// out of scope, also when a failed ASSERT leaves the test early. Removal never throws: a
// folder that cannot be removed is left behind.
class ScopedTempDir {
 public:
  ScopedTempDir() : path_(MakeTempDir()) {}
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(PathOf(path_), ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Restores the default number of worker threads when it goes out of scope, so that a test
// that sets its own number leaves none behind, also when it ends early.
struct WorkerThreadsGuard {
  WorkerThreadsGuard() = default;
  WorkerThreadsGuard(const WorkerThreadsGuard&) = delete;
  WorkerThreadsGuard& operator=(const WorkerThreadsGuard&) = delete;
  ~WorkerThreadsGuard() { TarnUtils::SetWorkerThreads(0); }
};

// The message DecodeBmp throws for the data, or "" when it decodes.
std::string DecodeMessage(const std::vector<std::uint8_t>& bytes, TarnUtils::TBitmap& image);

// The message of the ImageError that `action` throws, or "" when it throws none.
template <typename Action>
std::string ErrorOf(Action action) {
  try {
    action();
  } catch (const TarnUtils::ImageError& error) {
    return error.what();
  }
  return "";
}

}  // namespace TestSupport
