// The bitmap class library the operations work on: TBitmap with its TCanvas and TBrush.
//
// Pixels are held as a device-independent bitmap would hold them: interleaved samples, colour
// as blue, green, red (then alpha), rows padded to 4 bytes, stored top-down in one block, so
// that the Windows shell can hand a 24-bit image to GDI without a copy. An image's layout
// (TLayout) says which channels a pixel has and how wide each sample is; images made in
// memory are 8-bit RGB, as before layouts existed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ImageError.h"

namespace TarnUtils {

// A colour value: red in the lowest byte, green in the second, blue in the third.
using TColor = std::uint32_t;

inline constexpr TColor MakeColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

// The memory that holds an image's pixels: uninitialised when taken. Blocks of 2 MB and more
// are mapped on their own, aligned to 2 MB and offered transparent huge pages on Linux, so
// that touching them for the first time costs one fault per 2 MB instead of one per 4 KB;
// elsewhere (and on Windows) they come from the ordinary allocator.
class PixelStore {
 public:
  PixelStore() = default;
  // Throws std::bad_alloc when the memory cannot be had.
  explicit PixelStore(std::size_t bytes);
  ~PixelStore() { Release(); }
  PixelStore(PixelStore&& other) noexcept { Swap(other); }
  PixelStore& operator=(PixelStore&& other) noexcept {
    PixelStore old(std::move(*this));
    Swap(other);
    return *this;
  }
  std::uint8_t* Data() const { return data_; }
  std::size_t Capacity() const { return capacity_; }
  // A mapping of its own (see above): the system hands it out zero-filled, so a store just
  // taken this way reads as zero until it is written.
  bool IsMapped() const { return mapped_ > 0; }
  void Swap(PixelStore& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapped_, other.mapped_);
    std::swap(borrowed_, other.borrowed_);
  }
  // A store that only points at memory someone else owns and frees. Its capacity is 0, so
  // that no image ever writes a new picture into it.
  static PixelStore Borrowed(const std::uint8_t* data) {
    PixelStore store;
    store.data_ = const_cast<std::uint8_t*>(data);
    store.borrowed_ = true;
    return store;
  }
  bool IsBorrowed() const { return borrowed_; }

 private:
  void Release() noexcept;
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // bytes of the own mapping, 0 when from the allocator
  bool borrowed_ = false;   // data_ belongs to someone else
};

// What one pixel of an image holds. Samples are interleaved in this order:
//   grey: G          grey + alpha: G, A
//   RGB:  B, G, R    RGBA: B, G, R, A
// each one byte (Bits 8) or one native-endian 16-bit word (Bits 16). Alpha is straight (not
// premultiplied): 0 is transparent, the largest sample value opaque.
struct TLayout {
  std::uint8_t Channels = 3;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  std::uint8_t Bits = 8;      // bits per sample: 8 or 16

  bool HasAlpha() const { return Channels == 2 || Channels == 4; }
  bool IsGrey() const { return Channels <= 2; }
  // The channels that carry colour (or grey): 1 or 3.
  int ColourChannels() const { return IsGrey() ? 1 : 3; }
  std::size_t SampleBytes() const { return Bits / 8; }
  std::size_t PixelBytes() const { return std::size_t(Channels) * (Bits / 8); }
  // The largest sample value: 255 or 65535.
  std::uint32_t MaxSample() const { return Bits == 16 ? 65535u : 255u; }
  bool Valid() const { return Channels >= 1 && Channels <= 4 && (Bits == 8 || Bits == 16); }
  // The same depth with alpha added or removed.
  TLayout WithAlpha(bool alpha) const {
    return TLayout{std::uint8_t(ColourChannels() + (alpha ? 1 : 0)), Bits};
  }
  TLayout WithBits(int bits) const { return TLayout{Channels, std::uint8_t(bits)}; }
  friend bool operator==(const TLayout&, const TLayout&) = default;
};

inline constexpr TLayout LayoutG8{1, 8}, LayoutGA8{2, 8}, LayoutRGB8{3, 8}, LayoutRGBA8{4, 8};
inline constexpr TLayout LayoutG16{1, 16}, LayoutGA16{2, 16}, LayoutRGB16{3, 16},
    LayoutRGBA16{4, 16};

// "8-bit RGBA", "16-bit grey", "8-bit grey + alpha": how messages and reports name a layout.
std::string LayoutText(const TLayout& layout);

// The pixel formats a file may have. Every image held in memory is 24 bits per pixel;
// the others describe where a loaded image came from.
enum class TPixelFormat { pf1bit, pf2bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit };

struct TRect {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Largest pixel store one image may have. Larger sizes are refused with a message
// instead of being attempted.
inline constexpr std::uint64_t MaxImageBytes = std::uint64_t(4) << 30;

// Bytes in one stored row of the given width: `pixelBytes` per pixel (3 for 8-bit RGB),
// padded to 4.
std::uint64_t RowStrideFor(std::int64_t width, std::size_t pixelBytes = 3);

// Throws ImageError("The result would be too large: W x H pixels") unless an image of that
// size with `pixelBytes` per pixel fits the limits of this layer. Sizes may come from
// untrusted arithmetic.
void CheckImageSize(std::int64_t width, std::int64_t height, std::size_t pixelBytes = 3);

// True when an image of width x height pixels (both at least 1) with `pixelBytes` per pixel
// stays within 32-bit sides and MaxImageBytes.
bool ImageSizeFits(std::int64_t width, std::int64_t height, std::size_t pixelBytes = 3);

// "W x H pixels", the way messages name a size.
std::string SizeText(std::int64_t width, std::int64_t height);

// Narrow paths are UTF-8 everywhere: on Windows the program's manifest makes UTF-8 the
// code page of the A functions, so the same text reaches both.
std::filesystem::path PathFromUtf8(const std::string& text);

class TBitmap;

struct TBrush {
  TColor Color = 0xFFFFFF;
};

// Drawing surface of a bitmap: the brush and the fill of rectangles.
class TCanvas {
 public:
  TBrush Brush;

  // The whole image: drawing is clipped to it.
  TRect ClipRect() const;
  // Fills the part of rect inside the image with Brush.Color, opaque; grey images take its
  // red byte, 16-bit images each byte times 257.
  void FillRect(const TRect& rect);
  // Fills the clipping rectangle, that is the whole image.
  void FillClipRect() { FillRect(ClipRect()); }

  TBitmap& Bitmap() { return *owner_; }
  const TBitmap& Bitmap() const { return *owner_; }

 private:
  friend class TBitmap;
  explicit TCanvas(TBitmap* owner) : owner_(owner) {}
  TBitmap* owner_;
};

class TBitmap {
 public:
  TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Size changes keep the pixels where old and new size overlap; new pixels are black.
  // After DiscardPixels the next change to a non-empty size keeps nothing and leaves the
  // pixels unset instead. A size beyond the limits throws ImageError and leaves the image
  // as it was; so does a lack of memory ("Not enough memory for an image of ...").
  void SetWidth(std::int32_t width) { SetSize(width, height_); }
  void SetHeight(std::int32_t height) { SetSize(width_, height); }
  void SetSize(std::int32_t width, std::int32_t height);

  // Channels and sample depth of the pixels (8-bit RGB unless set).
  const TLayout& Layout() const { return layout_; }
  // Changes the layout. Pixels are not converted: when the layout differs and the image has
  // pixels, they all become zero (black, and transparent where there is alpha) in the new
  // layout; after DiscardPixels they stay unset. Throws ImageError for an invalid layout, or
  // when the size no longer fits the limits or memory, and then leaves the image as it was.
  void SetLayout(const TLayout& layout);
  std::size_t PixelBytes() const { return layout_.PixelBytes(); }

  TPixelFormat PixelFormat() const { return pixelFormat_; }
  // Records the pixel format. Only pf24bit is accepted, and it sets nothing else: the pixels'
  // real layout is Layout().
  void SetPixelFormat(TPixelFormat format);
  // What a file loaded into this image held (pf24bit for images made in memory).
  TPixelFormat FilePixelFormat() const { return filePixelFormat_; }
  void SetFilePixelFormat(TPixelFormat format) { filePixelFormat_ = format; }

  // Address of the first byte of row `row` (0 = top row). 16-bit samples are aligned to 2.
  std::uint8_t* ScanLine(std::int32_t row) { return store_.Data() + stride_ * std::size_t(row); }
  const std::uint8_t* ScanLine(std::int32_t row) const {
    return store_.Data() + stride_ * std::size_t(row);
  }
  // Bytes from one row to the next: the row's pixels, then 0 to 3 bytes of padding that the
  // image keeps zero (as a file's rows have them).
  std::size_t RowStride() const { return stride_; }
  // All rows, top-down, each RowStride() bytes; what GDI receives for a top-down DIB.
  const std::uint8_t* Bits() const { return store_.Data(); }

  // Empties the image for a caller that writes every pixel of what comes next: the pixel
  // store is kept, so that the next SetSize to a size that fits takes no fresh memory, and
  // that SetSize leaves the pixels unset (whatever the store held) instead of black. Row
  // padding is zeroed all the same.
  void DiscardPixels();
  // When `other` was emptied by DiscardPixels (and not resized since), takes the store it
  // kept: this image is then as after DiscardPixels, holding that store, and `other` keeps
  // nothing. Size-independent settings (brush, formats) stay. False, and nothing changes,
  // for any other `other`.
  bool TakeStoreOf(TBitmap& other) noexcept;

  TCanvas& Canvas() { return canvas_; }
  const TCanvas& Canvas() const { return canvas_; }

  // BMP files, read and written by the file layer: the two loads and SaveToMemory are defined
  // with the BMP codec (BmpCodec.cpp), the file's own load and save with the other image
  // files (ImageFile.cpp), so that Bitmap.cpp below them calls up into none of that.
  //
  // Reads any BMP variant and converts it to 24 bits per pixel. On failure throws
  // ImageError with the reason and leaves this image unchanged. An empty image lends its
  // kept pixel store (see DiscardPixels) to the new pixels.
  void LoadFromFile(const std::string& path);
  void LoadFromMemory(const std::uint8_t* data, std::size_t size);
  // Writes a 24-bit BMP through a temporary file in the same folder ("name.tmp<stamp>-<n>")
  // that is flushed to the disk and then replaces the target, so that neither a failure nor
  // a power cut leaves a partial file under the target's name. On failure throws ImageError;
  // an existing file stays intact. Temporary files of earlier saves to the same name that
  // no running save holds (left by a killed program) are removed.
  void SaveToFile(const std::string& path) const;
  std::vector<std::uint8_t> SaveToMemory() const;

  // Makes this image show pixels it does not own: `height` rows of `width` pixels of `layout`,
  // row r at data + r * stride (stride at least the row's pixel bytes, and data and stride
  // multiples of the sample size). The caller keeps that memory alive and unchanged while the
  // image shows it. Meant for a source that operations only read (an array handed over by
  // a caller, read in place): any change of size or layout, DiscardPixels or Assign makes
  // the image let go of it (and never write into it), and the row padding is not the image's
  // to keep zero. Throws ImageError for a layout, size or stride beyond the limits.
  void ViewPixels(const std::uint8_t* data, std::int32_t width, std::int32_t height,
                  std::size_t stride, const TLayout& layout);
  // True while the image shows pixels it does not own (ViewPixels).
  bool ViewsPixels() const { return store_.IsBorrowed(); }

  // Copies size, pixels and formats of another image.
  void Assign(const TBitmap& other);
  // Exchanges the contents of two images.
  void Swap(TBitmap& other) noexcept;

 private:
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::size_t stride_ = 0;
  TLayout layout_;
  TPixelFormat pixelFormat_ = TPixelFormat::pf24bit;
  TPixelFormat filePixelFormat_ = TPixelFormat::pf24bit;
  bool discarded_ = false;  // the next resize may leave the pixels unset
  PixelStore store_;
  TCanvas canvas_;
};

// The block copy that stands in for GDI's BitBlt with SRCCOPY: the w x h block of src at
// (sx, sy) is copied to (x, y) in dest, clipped to both images. No arithmetic on pixels.
// Both images must have the same layout (ImageError otherwise).
void BitBltCopy(TCanvas& dest, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                const TCanvas& src, std::int32_t sx, std::int32_t sy);

}  // namespace TarnUtils
