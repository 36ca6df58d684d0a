// TBitmap, TCanvas and the clipped block copy.
#include "Bitmap.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace TarnUtils {

std::string SizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string LayoutText(const TLayout& layout) {
  static const char* const names[] = {"grey", "grey + alpha", "RGB", "RGBA"};
  if (!layout.Valid()) return "unknown layout";
  return std::to_string(layout.Bits) + "-bit " + names[layout.Channels - 1];
}

std::uint64_t RowStrideFor(std::int64_t width, std::size_t pixelBytes) {
  return (std::uint64_t(width) * pixelBytes + 3) & ~std::uint64_t(3);
}

bool ImageSizeFits(std::int64_t width, std::int64_t height, std::size_t pixelBytes) {
  return width <= INT32_MAX && height <= INT32_MAX &&
         RowStrideFor(width, pixelBytes) <= MaxImageBytes / std::uint64_t(height);
}

void CheckImageSize(std::int64_t width, std::int64_t height, std::size_t pixelBytes) {
  // An empty image has no pixels to store, only its sides to check.
  if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX ||
      (width > 0 && height > 0 && !ImageSizeFits(width, height, pixelBytes)))
    throw ImageError("The result would be too large: " + SizeText(width, height));
}

PixelStore::PixelStore(std::size_t bytes) {
  if (bytes == 0) return;
#ifdef __linux__
  // A mapping of its own, whole huge pages aligned to their size: more is mapped than asked
  // and the ends beyond the aligned part are given back.
  constexpr std::size_t huge = std::size_t(2) << 20;
  if (bytes >= huge) {
    const std::size_t length = (bytes + huge - 1) & ~(huge - 1);
    void* mapped =
        ::mmap(nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    auto* first = static_cast<std::uint8_t*>(mapped);
    const std::size_t head = (huge - reinterpret_cast<std::uintptr_t>(first) % huge) % huge;
    if (head > 0) ::munmap(first, head);
    if (huge - head > 0) ::munmap(first + head + length, huge - head);
    data_ = first + head;
    capacity_ = length;
    mapped_ = length;
    // Only a request: where the system offers no huge pages it keeps small ones.
    ::madvise(data_, length, MADV_HUGEPAGE);
    return;
  }
#endif
  data_ = static_cast<std::uint8_t*>(::operator new(bytes));
  capacity_ = bytes;
}

void PixelStore::Release() noexcept {
  if (borrowed_) {
    data_ = nullptr;
    borrowed_ = false;
    return;
  }
#ifdef __linux__
  if (mapped_ > 0) {
    ::munmap(data_, mapped_);
    data_ = nullptr;
    capacity_ = mapped_ = 0;
    return;
  }
#endif
  ::operator delete(data_);
  data_ = nullptr;
  capacity_ = 0;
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
  const TLayout layout = image.Layout();
  const std::uint16_t r = std::uint8_t(Brush.Color), g = std::uint8_t(Brush.Color >> 8),
                      b = std::uint8_t(Brush.Color >> 16);
  std::uint16_t samples[4] = {b, g, r, 255};
  if (layout.IsGrey()) samples[0] = r, samples[1] = 255;
  std::uint8_t pixel[8];
  const std::size_t pixelBytes = layout.PixelBytes();
  for (int c = 0; c < layout.Channels; ++c) {
    if (layout.Bits == 16) {
      const std::uint16_t wide = std::uint16_t(samples[c] * 257);
      std::memcpy(pixel + 2 * c, &wide, 2);
    } else {
      pixel[c] = std::uint8_t(samples[c]);
    }
  }
  // Build one row of the fill, then copy it into every row.
  const std::size_t bytes = std::size_t(right - left) * pixelBytes;
  std::uint8_t* first = image.ScanLine(top) + std::size_t(left) * pixelBytes;
  for (std::size_t i = 0; i < bytes; i += pixelBytes) std::memcpy(first + i, pixel, pixelBytes);
  for (std::int32_t y = top + 1; y < bottom; ++y)
    std::memcpy(image.ScanLine(y) + std::size_t(left) * pixelBytes, first, bytes);
}

TBitmap::TBitmap() : canvas_(this) {}

void TBitmap::SetSize(std::int32_t width, std::int32_t height) {
  // (Pixels only shown, not owned, are copied into a store of the image's own.)
  if (width == width_ && height == height_ && !discarded_ && !store_.IsBorrowed()) return;
  CheckImageSize(width, height, layout_.PixelBytes());
  const std::size_t stride = RowStrideFor(width, layout_.PixelBytes());
  const std::size_t bytes = stride * std::size_t(height);
  const std::size_t pixelBytes = std::size_t(width) * layout_.PixelBytes();
  if (bytes == 0) {
    // No pixels: the store goes back to the system.
    PixelStore().Swap(store_);
    discarded_ = false;
  } else if (discarded_) {
    // Nothing to keep: the kept store serves when it is large enough, and is given back
    // before a larger one is taken.
    if (store_.Capacity() < bytes) {
      PixelStore().Swap(store_);
      try {
        PixelStore(bytes).Swap(store_);
      } catch (const std::bad_alloc&) {
        throw ImageError("Not enough memory for an image of " + SizeText(width, height));
      }
    }
    if (stride > pixelBytes)
      for (std::int32_t y = 0; y < height; ++y)
        std::memset(store_.Data() + stride * std::size_t(y) + pixelBytes, 0, stride - pixelBytes);
    discarded_ = false;
  } else {
    PixelStore pixels;
    try {
      PixelStore(bytes).Swap(pixels);
    } catch (const std::bad_alloc&) {
      throw ImageError("Not enough memory for an image of " + SizeText(width, height));
    }
    // Old pixels where the sizes overlap, black (and zero padding) everywhere else. A new
    // mapping is zero already: its pages are left untouched, to be first written (and
    // faulted in) by whoever fills the image, on as many threads as fill it.
    const std::int32_t keepRows = std::min(height, height_);
    const std::size_t keepBytes = std::size_t(std::min(width, width_)) * layout_.PixelBytes();
    for (std::int32_t y = 0; y < height; ++y) {
      std::uint8_t* row = pixels.Data() + stride * std::size_t(y);
      const std::size_t kept = y < keepRows ? keepBytes : 0;
      if (kept == 0 && pixels.IsMapped()) continue;
      if (kept > 0) std::memcpy(row, ScanLine(y), kept);
      std::memset(row + kept, 0, stride - kept);
    }
    store_.Swap(pixels);
  }
  width_ = width;
  height_ = height;
  stride_ = stride;
}

void TBitmap::SetLayout(const TLayout& layout) {
  if (!layout.Valid())
    throw ImageError("Unsupported pixel layout: " + std::to_string(layout.Channels) +
                     " channels of " + std::to_string(layout.Bits) + " bits");
  if (layout == layout_) return;
  if (Empty()) {
    layout_ = layout;
    if (!discarded_) {
      // Only the sides are kept (one of them is 0); there are no pixels to convert.
      stride_ = std::size_t(RowStrideFor(width_, layout.PixelBytes()));
    }
    return;
  }
  CheckImageSize(width_, height_, layout.PixelBytes());
  const std::size_t stride = RowStrideFor(width_, layout.PixelBytes());
  PixelStore pixels;
  try {
    PixelStore(stride * std::size_t(height_)).Swap(pixels);
  } catch (const std::bad_alloc&) {
    throw ImageError("Not enough memory for an image of " + SizeText(width_, height_));
  }
  std::memset(pixels.Data(), 0, stride * std::size_t(height_));
  store_.Swap(pixels);
  stride_ = stride;
  layout_ = layout;
}

void TBitmap::DiscardPixels() {
  // Pixels this image only shows are never kept for another picture.
  if (store_.IsBorrowed()) PixelStore().Swap(store_);
  width_ = height_ = 0;
  stride_ = 0;
  discarded_ = true;
}

void TBitmap::ViewPixels(const std::uint8_t* data, std::int32_t width, std::int32_t height,
                         std::size_t stride, const TLayout& layout) {
  if (!layout.Valid()) throw ImageError("Unsupported pixel layout");
  CheckImageSize(width, height, layout.PixelBytes());
  if (width < 1 || height < 1 || data == nullptr ||
      stride < std::size_t(width) * layout.PixelBytes() || stride % layout.SampleBytes() != 0 ||
      reinterpret_cast<std::uintptr_t>(data) % layout.SampleBytes() != 0)
    throw ImageError("These pixels cannot be shown in place");
  PixelStore::Borrowed(data).Swap(store_);
  width_ = width;
  height_ = height;
  stride_ = stride;
  layout_ = layout;
  discarded_ = false;
}

bool TBitmap::TakeStoreOf(TBitmap& other) noexcept {
  if (this == &other || !other.discarded_) return false;
  DiscardPixels();
  store_.Swap(other.store_);
  PixelStore().Swap(other.store_);
  return true;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format != TPixelFormat::pf24bit)
    throw ImageError("Images in memory hold 24 bits per pixel only");
  pixelFormat_ = format;
}

void TBitmap::Assign(const TBitmap& other) {
  if (this == &other) return;
  // An image that shows someone else's pixels is copied into rows of its own, padded to 4.
  const std::size_t stride = other.ViewsPixels()
                                 ? std::size_t(RowStrideFor(other.width_, other.PixelBytes()))
                                 : other.stride_;
  const std::size_t bytes = stride * std::size_t(other.height_);
  PixelStore pixels;  // std::bad_alloc when there is no room for the copy
  if (bytes > 0) {
    PixelStore(bytes).Swap(pixels);
    if (other.ViewsPixels()) {
      const std::size_t rowBytes = std::size_t(other.width_) * other.PixelBytes();
      for (std::int32_t y = 0; y < other.height_; ++y) {
        std::uint8_t* row = pixels.Data() + stride * std::size_t(y);
        std::memcpy(row, other.ScanLine(y), rowBytes);
        std::memset(row + rowBytes, 0, stride - rowBytes);
      }
    } else {
      std::memcpy(pixels.Data(), other.store_.Data(), bytes);
    }
  }
  store_.Swap(pixels);
  width_ = other.width_;
  height_ = other.height_;
  stride_ = stride;
  layout_ = other.layout_;
  discarded_ = false;
  pixelFormat_ = other.pixelFormat_;
  filePixelFormat_ = other.filePixelFormat_;
  canvas_.Brush = other.canvas_.Brush;
}

void TBitmap::Swap(TBitmap& other) noexcept {
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(stride_, other.stride_);
  std::swap(layout_, other.layout_);
  std::swap(discarded_, other.discarded_);
  std::swap(pixelFormat_, other.pixelFormat_);
  std::swap(filePixelFormat_, other.filePixelFormat_);
  store_.Swap(other.store_);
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
  if (!(to.Layout() == from.Layout()))
    throw ImageError("Cannot copy pixels between images of different layouts (" +
                     LayoutText(from.Layout()) + " into " + LayoutText(to.Layout()) + ")");
  const std::size_t pixelBytes = from.PixelBytes();
  const std::size_t bytes = std::size_t(width) * pixelBytes;
  // Source and target may be the same image: memmove, and rows in a safe order.
  auto copyRow = [&](std::int64_t row) {
    std::memmove(to.ScanLine(std::int32_t(dy0 + row)) + std::size_t(dx0) * pixelBytes,
                 from.ScanLine(std::int32_t(sy0 + row)) + std::size_t(sx0) * pixelBytes, bytes);
  };
  if (&to == &from && dy0 > sy0) {
    for (std::int64_t row = height - 1; row >= 0; --row) copyRow(row);
  } else {
    for (std::int64_t row = 0; row < height; ++row) copyRow(row);
  }
}

}  // namespace TarnUtils
