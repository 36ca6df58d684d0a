// The preview: the source or the latest result, fitted into the client area right of the
// control panel and drawn with halftone stretching. An 8-bit RGB image is handed to GDI as it
// is; any other is drawn through a 24-bit copy (ShownImage.h), made when the picture changes.
#include <cstdint>
#include <new>

#include "NumericRules.h"
#include "Shell.h"
#include "ShownImage.h"

using TarnUtils::Extended;
using TarnUtils::RoundHalfUp;
using TarnUtils::TBitmap;

namespace {

// The image the preview shows now, or null when there is none.
const TBitmap* PreviewImage() {
  return ShowSource ? &SourceImage : ResultImage;
}

// The 24-bit copy of the shown image when that is not 8-bit RGB, and whether it holds that
// image at the present preview size.
TBitmap ShownCopy;
bool ShownCopyValid = false;

// Makes the copy of the shown image anew; without the memory for it nothing is drawn.
void RemakeShownCopy() {
  ShownCopyValid = false;
  const TBitmap* image = PreviewImage();
  if (!ImageLoaded || !image || DrawnAsItIs(*image) || image->Empty()) {
    TBitmap().Swap(ShownCopy);
    return;
  }
  try {
    MakeShownImage(*image, PreviewWidth, PreviewHeight, ShownCopy);
    ShownCopyValid = true;
  } catch (const TarnUtils::ImageError&) {
    TBitmap().Swap(ShownCopy);
  } catch (const std::bad_alloc&) {
    TBitmap().Swap(ShownCopy);
  }
}

// What is handed to GDI: the image itself, its copy, or nothing.
const TBitmap* DrawnImage() {
  const TBitmap* image = PreviewImage();
  if (!image || DrawnAsItIs(*image)) return image;
  return ShownCopyValid ? &ShownCopy : nullptr;
}

void Refit() {
  RECT client{};
  GetClientRect(MainWindow, &client);
  if (ImageLoaded) {
    const TBitmap* image = PreviewImage();
    FitPreview(image ? image->Width() : 0, image ? image->Height() : 0, client.right, client.bottom,
               PreviewWidth, PreviewHeight);
  }
}

// The area right of the panel is painted now: the picture whole, and what a larger earlier
// picture left around it cleared (the paint handler adds that part).
void RepaintPreview() {
  RECT client{};
  GetClientRect(MainWindow, &client);
  client.left = PreviewLeft;
  InvalidateRect(MainWindow, &client, FALSE);
  UpdateWindow(MainWindow);
}

}  // namespace

void FitPreview(std::int32_t width, std::int32_t height, std::int32_t clientWidth,
                std::int32_t clientHeight, std::int32_t& previewWidth,
                std::int32_t& previewHeight) {
  // One pixel stays free at the right and bottom edges.
  const std::int32_t availableWidth = clientWidth - PreviewLeft - 1;
  const std::int32_t availableHeight = clientHeight - PreviewTop - 1;
  if (width <= 0 || height <= 0) {
    // An empty image has no aspect ratio; nothing is shown for it.
    previewWidth = previewHeight = 0;
  } else if (width <= availableWidth && height <= availableHeight) {
    previewWidth = width;
    previewHeight = height;
  } else if (Extended(availableHeight) / availableWidth > Extended(height) / width) {
    // The space is relatively taller: full width. The product in 64 bits, since a tall
    // narrow image times the available width can pass the 32-bit range.
    previewWidth = availableWidth;
    previewHeight = RoundHalfUp(Extended(std::int64_t(height) * previewWidth) / width);
  } else {
    previewHeight = availableHeight;
    previewWidth = RoundHalfUp(Extended(std::int64_t(width) * previewHeight) / height);
  }
}

void RefitAndRepaintPreview() {
  // During the window's creation there is nothing to show yet.
  if (!MainWindow) return;
  Refit();
  RemakeShownCopy();
  RepaintPreview();
}

void ResizePreview() {
  if (!MainWindow) return;
  const std::int32_t width = PreviewWidth, height = PreviewHeight;
  Refit();
  const TBitmap* image = PreviewImage();
  // Only the checkerboard depends on the size.
  if (image && image->Layout().HasAlpha() && (width != PreviewWidth || height != PreviewHeight))
    RemakeShownCopy();
  RepaintPreview();
}

namespace {

// Clears what a previous, larger picture may have left right of and below this one.
void InvalidateAroundPicture() {
  RECT strip{};
  GetClientRect(MainWindow, &strip);
  strip.left = PreviewLeft + PreviewWidth;
  InvalidateRect(MainWindow, &strip, TRUE);
  RECT band{};
  GetClientRect(MainWindow, &band);
  band.left = PreviewLeft;
  band.top = PreviewTop + PreviewHeight;
  InvalidateRect(MainWindow, &band, TRUE);
}

// Hands the image's rows to GDI as they are: the store is a top-down 24-bit DIB.
void DrawPicture(HDC dc, const TBitmap& image) {
  if (image.Empty() || PreviewWidth <= 0 || PreviewHeight <= 0) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = image.Width();
  info.bmiHeader.biHeight = -image.Height();
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  StretchDIBits(dc, PreviewLeft, PreviewTop, PreviewWidth, PreviewHeight, 0, 0, image.Width(),
                image.Height(), image.Bits(), &info, DIB_RGB_COLORS, SRCCOPY);
}

}  // namespace

// Draws through the window's own device context rather than the one BeginPaint returns,
// so the picture is drawn whole on every paint, whatever the update region.
void OnPaint(HWND window) {
  InvalidateAroundPicture();
  PAINTSTRUCT paint{};
  BeginPaint(window, &paint);
  HDC dc = GetDC(MainWindow);
  SetStretchBltMode(dc, HALFTONE);
  SetBrushOrgEx(dc, 0, 0, nullptr);  // halftone stretching needs the brush origin reset
  if (const TBitmap* image = DrawnImage()) DrawPicture(dc, *image);
  ReleaseDC(MainWindow, dc);
  EndPaint(window, &paint);
}
