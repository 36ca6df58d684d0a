// TBitmap, TCanvas and the clipped block copy.
#include "Bitmap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "BmpCodec.h"

namespace TarnUtils {

std::string SizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::uint64_t RowStrideFor(std::int64_t width) {
  return (std::uint64_t(width) * 3 + 3) & ~std::uint64_t(3);
}

bool ImageSizeFits(std::int64_t width, std::int64_t height) {
  return width <= INT32_MAX && height <= INT32_MAX &&
         RowStrideFor(width) <= MaxImageBytes / std::uint64_t(height);
}

void CheckImageSize(std::int64_t width, std::int64_t height) {
  // An empty image has no pixels to store, only its sides to check.
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX ||
      (width > 0 && height > 0 && !ImageSizeFits(width, height)))
    throw ImageError("The result would be too large: " + SizeText(width, height));
}

TRect TCanvas::ClipRect() const {
  return TRect{0, 0, owner_->Width(), owner_->Height()};
}

void TCanvas::FillRect(const TRect& rect) {
  TBitmap& image = *owner_;
  const std::int32_t left = std::max(rect.Left, 0);
  const std::int32_t top = std::max(rect.Top, 0);
  const std::int32_t right = std::min(rect.Right, image.Width());
  const std::int32_t bottom = std::min(rect.Bottom, image.Height());
  if (left >= right || top >= bottom) return;
  const std::uint8_t pixel[3] = {std::uint8_t(Brush.Color >> 16), std::uint8_t(Brush.Color >> 8),
                                 std::uint8_t(Brush.Color)};
  // Build one row of the fill, then copy it into every row.
  const std::size_t bytes = std::size_t(right - left) * 3;
  std::uint8_t* first = image.ScanLine(top) + std::size_t(left) * 3;
  for (std::size_t i = 0; i < bytes; i += 3) std::memcpy(first + i, pixel, 3);
  for (std::int32_t y = top + 1; y < bottom; ++y)
    std::memcpy(image.ScanLine(y) + std::size_t(left) * 3, first, bytes);
}

TBitmap::TBitmap() : canvas_(this) {}

void TBitmap::SetSize(std::int32_t width, std::int32_t height) {
  if (width == width_ && height == height_) return;
  CheckImageSize(width, height);
  const std::size_t stride = RowStrideFor(width);
  std::vector<std::uint8_t> pixels;
  try {
    pixels.assign(stride * std::size_t(height), 0);
  } catch (const std::bad_alloc&) {
    throw ImageError("Not enough memory for an image of " + SizeText(width, height));
  }
  const std::int32_t keepRows = std::min(height, height_);
  const std::size_t keepBytes = std::size_t(std::min(width, width_)) * 3;
  for (std::int32_t y = 0; y < keepRows && keepBytes > 0; ++y)
    std::memcpy(pixels.data() + stride * std::size_t(y), ScanLine(y), keepBytes);
  pixels_.swap(pixels);
  width_ = width;
  height_ = height;
  stride_ = stride;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format != TPixelFormat::pf24bit)
    throw ImageError("Images in memory hold 24 bits per pixel only");
  pixelFormat_ = format;
}

void TBitmap::LoadFromMemory(const std::uint8_t* data, std::size_t size) {
  TBitmap decoded;
  DecodeBmp(data, size, decoded);
  Swap(decoded);
}

void TBitmap::LoadFromFile(const std::string& path) {
  const std::filesystem::path file = PathFromUtf8(path);
  std::error_code error;
  if (std::filesystem::is_directory(file, error))
    throw ImageError("Cannot open \"" + path + "\": it is a folder");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ImageError("Cannot open \"" + path + "\"");
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0) throw ImageError("Cannot read \"" + path + "\"");
  // The largest image the layer holds, stored uncompressed, plus headers and a full palette.
  if (std::uint64_t(length) > MaxImageBytes * 2)
    throw ImageError("The file is too large to be a supported BMP image");
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(std::size_t(length));
  } catch (const std::bad_alloc&) {
    throw ImageError("Not enough memory to read \"" + path + "\"");
  }
  if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), length))
    throw ImageError("Cannot read \"" + path + "\"");
  LoadFromMemory(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> TBitmap::SaveToMemory() const {
  try {
    return EncodeBmp(*this);
  } catch (const std::bad_alloc&) {
    // The file is a second copy of the pixels: an image that just fitted may leave no room.
    throw ImageError("Not enough memory to save an image of " + SizeText(width_, height_));
  }
}

void WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path target = PathFromUtf8(path);
  std::error_code error;
  if (std::filesystem::is_directory(target, error))
    throw ImageError("Cannot save \"" + path + "\": it is a folder");

  // A name no other writer uses at the same time: process clock plus a counter.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temporary = target;
  temporary +=
      PathFromUtf8(".tmp" + std::to_string(stamp % 1000000007) + "-" + std::to_string(counter++));

  auto fail = [&](const std::string& reason) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw ImageError("Cannot save \"" + path + "\": " + reason);
  };
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) fail("the file cannot be created");
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    out.flush();
    if (!out) fail("writing failed (is the disk full?)");
    out.close();
    if (!out) fail("writing failed (is the disk full?)");
  }
  std::filesystem::rename(temporary, target, error);
  if (error) fail(error.message());
}

void TBitmap::SaveToFile(const std::string& path) const {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = EncodeBmp(*this);
  } catch (const std::bad_alloc&) {
    throw ImageError("Cannot save \"" + path + "\": not enough memory for " +
                     SizeText(width_, height_));
  }
  WriteFileReplacing(path, bytes.data(), bytes.size());
}

void TBitmap::Assign(const TBitmap& other) {
  if (this == &other) return;
  std::vector<std::uint8_t> pixels(other.pixels_);
  pixels_.swap(pixels);
  width_ = other.width_;
  height_ = other.height_;
  stride_ = other.stride_;
  pixelFormat_ = other.pixelFormat_;
  filePixelFormat_ = other.filePixelFormat_;
  canvas_.Brush = other.canvas_.Brush;
}

void TBitmap::Swap(TBitmap& other) noexcept {
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(stride_, other.stride_);
  std::swap(pixelFormat_, other.pixelFormat_);
  std::swap(filePixelFormat_, other.filePixelFormat_);
  pixels_.swap(other.pixels_);
  std::swap(canvas_.Brush, other.canvas_.Brush);
}

void BitBltCopy(TCanvas& dest, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                const TCanvas& src, std::int32_t sx, std::int32_t sy) {
  TBitmap& to = dest.Bitmap();
  const TBitmap& from = src.Bitmap();
  // Work in 64 bits so that no offset can overflow, then clip against both images.
  std::int64_t dx0 = x, dy0 = y, sx0 = sx, sy0 = sy, width = w, height = h;
  if (sx0 < 0) {
    dx0 -= sx0;
    width += sx0;
    sx0 = 0;
  }
  if (sy0 < 0) {
    dy0 -= sy0;
    height += sy0;
    sy0 = 0;
  }
  if (dx0 < 0) {
    sx0 -= dx0;
    width += dx0;
    dx0 = 0;
  }
  if (dy0 < 0) {
    sy0 -= dy0;
    height += dy0;
    dy0 = 0;
  }
  width = std::min({width, std::int64_t(from.Width()) - sx0, std::int64_t(to.Width()) - dx0});
  height = std::min({height, std::int64_t(from.Height()) - sy0, std::int64_t(to.Height()) - dy0});
  if (width <= 0 || height <= 0) return;
  const std::size_t bytes = std::size_t(width) * 3;
  // Source and target may be the same image: memmove, and rows in a safe order.
  auto copyRow = [&](std::int64_t row) {
    std::memmove(to.ScanLine(std::int32_t(dy0 + row)) + std::size_t(dx0) * 3,
                 from.ScanLine(std::int32_t(sy0 + row)) + std::size_t(sx0) * 3, bytes);
  };
  if (&to == &from && dy0 > sy0) {
    for (std::int64_t row = height - 1; row >= 0; --row) copyRow(row);
  } else {
    for (std::int64_t row = 0; row < height; ++row) copyRow(row);
  }
}

}  // namespace TarnUtils
