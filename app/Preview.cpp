// The preview: the source or the latest result right of the control panel, fitted into the
// client area and drawn with halftone stretching, or enlarged by a whole factor with sharp
// squares and moved by dragging. An 8-bit RGB image is handed to GDI as it is; any other is
// drawn through 24-bit copies (ShownImage.h), made when the picture changes.
#include <algorithm>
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
// Set while the before/after key is held over a result: the loaded image is shown instead.
bool HoldingSource = false;

const TBitmap* PreviewImage() {
  return ShowSource || HoldingSource ? &SourceImage : ResultImage;
}

PreviewView View;
// The view when the before/after key went down, and the one it gave the loaded image:
// unless the zoom or place changed meanwhile, releasing the key returns to the first.
PreviewView HeldView, ViewWhileHeld;
// The fitted picture's size, whatever the zoom.
std::int32_t FittedWidth = 0, FittedHeight = 0;

// For an image that is not 8-bit RGB: the image as 8-bit RGB over the checkerboard's light
// and dark grey (the dark copy only where it has alpha), and the fitted picture made from
// them where it has alpha. Valid while they hold the shown image.
TBitmap LightCopy, DarkCopy, FittedCopy;
bool CopiesValid = false;

void ForgetCopies() {
  CopiesValid = false;
  TBitmap().Swap(LightCopy);
  TBitmap().Swap(DarkCopy);
  TBitmap().Swap(FittedCopy);
}

// Makes the fitted picture of an image with alpha for the present fitted size.
void RemakeFittedCopy() {
  if (!CopiesValid || DarkCopy.Empty()) return;
  try {
    MakeFittedImage(LightCopy, DarkCopy, FittedWidth, FittedHeight, FittedCopy);
  } catch (const TarnUtils::ImageError&) {
    ForgetCopies();
  } catch (const std::bad_alloc&) {
    ForgetCopies();
  }
}

// Makes the copies of the shown image anew; without the memory for them nothing is drawn.
void RemakeCopies() {
  ForgetCopies();
  const TBitmap* image = PreviewImage();
  if (!ImageLoaded || !image || DrawnAsItIs(*image) || image->Empty()) return;
  try {
    MakeCheckerCopies(*image, LightCopy, DarkCopy);
    CopiesValid = true;
  } catch (const TarnUtils::ImageError&) {
    ForgetCopies();
  } catch (const std::bad_alloc&) {
    ForgetCopies();
  }
  RemakeFittedCopy();
}

// The 8-bit RGB image the pictures are made of (null when there is none) and its copy over
// the dark grey (empty without alpha).
const TBitmap* LightImage() {
  const TBitmap* image = PreviewImage();
  if (!image || DrawnAsItIs(*image)) return image;
  return CopiesValid ? &LightCopy : nullptr;
}

PreviewSizes Sizes() {
  PreviewSizes sizes;
  const TBitmap* image = PreviewImage();
  if (ImageLoaded && image) {
    sizes.ImageWidth = image->Width();
    sizes.ImageHeight = image->Height();
  }
  sizes.FittedWidth = FittedWidth;
  sizes.FittedHeight = FittedHeight;
  RECT client{};
  GetClientRect(MainWindow, &client);
  sizes.AreaWidth = std::max<std::int32_t>(0, client.right - PreviewLeft - 1);
  sizes.AreaHeight = std::max<std::int32_t>(0, client.bottom - PreviewTop - 1);
  return sizes;
}

void Refit() {
  RECT client{};
  GetClientRect(MainWindow, &client);
  if (!ImageLoaded) return;
  const TBitmap* image = PreviewImage();
  FitPreview(image ? image->Width() : 0, image ? image->Height() : 0, client.right, client.bottom,
             FittedWidth, FittedHeight);
  const PreviewSizes sizes = Sizes();
  KeepInSpace(View, sizes);
  DrawnSize(View, sizes, PreviewWidth, PreviewHeight);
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
  // A new picture is shown fitted, and a held before/after key lets go of the old one.
  HoldingSource = false;
  View = PreviewView{};
  Refit();
  RemakeCopies();
  ShowNote("");
  RepaintPreview();
}

void ResizePreview() {
  if (!MainWindow) return;
  const std::int32_t width = FittedWidth, height = FittedHeight;
  Refit();
  // Only the checkerboard of the fitted picture depends on the size.
  if (width != FittedWidth || height != FittedHeight) RemakeFittedCopy();
  RepaintPreview();
}

const PreviewView& CurrentView() {
  return View;
}

void ZoomPreview(int factor, int x, int y) {
  if (!MainWindow || !ImageLoaded || !LightImage()) return;
  View = ZoomAbout(View, factor, x, y, Sizes());
  Refit();
  RepaintPreview();
  ShowPixelUnder(x, y);
}

void StepZoom(bool up, int x, int y) {
  if (!MainWindow || !ImageLoaded) return;
  ZoomPreview(NextFactor(View, up, Sizes()), x, y);
}

void ZoomAboutCentre(int factor) {
  ZoomPreview(factor, PreviewWidth / 2, PreviewHeight / 2);
}

void StepZoomAboutCentre(bool up) {
  if (!MainWindow || !ImageLoaded) return;
  ZoomAboutCentre(NextFactor(View, up, Sizes()));
}

namespace {

bool SameView(const PreviewView& a, const PreviewView& b) {
  return a.Factor == b.Factor && a.OffsetX == b.OffsetX && a.OffsetY == b.OffsetY;
}

}  // namespace

bool ShowingSourceHeld() {
  return HoldingSource;
}

void HoldSource(bool hold) {
  if (hold == HoldingSource) return;
  // Only a result has a before to show; a release always gives the result back.
  if (hold && (!MainWindow || !ImageLoaded || ShowSource || !ResultImage)) return;
  HoldingSource = hold;
  if (!MainWindow) return;
  if (hold) {
    HeldView = View;
  } else if (SameView(View, ViewWhileHeld)) {
    View = HeldView;
  }
  Refit();
  if (hold) ViewWhileHeld = View;
  RemakeCopies();
  RepaintPreview();
  POINT cursor{};
  GetCursorPos(&cursor);
  ScreenToClient(MainWindow, &cursor);
  ShowPixelUnder(cursor.x - PreviewLeft, cursor.y - PreviewTop);
}

bool OnEnlargedPicture(int x, int y) {
  return ImageLoaded && !View.Fitted() && x >= 0 && y >= 0 && x < PreviewWidth && y < PreviewHeight;
}

void MovePicture(std::int64_t offsetX, std::int64_t offsetY) {
  if (View.Fitted()) return;
  View.OffsetX = offsetX;
  View.OffsetY = offsetY;
  Refit();
  RepaintPreview();
}

namespace {

// Set while PixelLabel holds a note rather than a pixel's values: leaving the picture
// then keeps it.
bool ShowingNote = false;

}  // namespace

void ShowPixelUnder(int x, int y) {
  if (!PixelLabel) return;
  const TBitmap* image = PreviewImage();
  std::int32_t imageX = 0, imageY = 0;
  std::string text;
  if (ImageLoaded && image && ImagePointAt(View, Sizes(), x, y, imageX, imageY))
    text = PixelText(*image, imageX, imageY);
  else if (ShowingNote)
    return;
  ShowingNote = false;
  if (ReadWindowText(PixelLabel) != text) SetWindowTextA(PixelLabel, text.c_str());
}

void ShowNote(const std::string& text) {
  if (!PixelLabel) return;
  ShowingNote = !text.empty();
  SetWindowTextA(PixelLabel, text.c_str());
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

// Hands the image's rows to GDI as they are (the store is a top-down 24-bit DIB), stretched
// to the picture's size.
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

void DrawPreview(HDC dc) {
  const TBitmap* light = LightImage();
  if (!light) return;
  if (View.Fitted()) {
    DrawPicture(dc, DarkCopy.Empty() || !CopiesValid ? *light : FittedCopy);
    return;
  }
  // The enlarged picture is made for the device, square by square, and drawn as it is.
  TBitmap zoomed;
  try {
    static const TBitmap none;
    MakeZoomedImage(*light, CopiesValid ? DarkCopy : none, View, PreviewWidth, PreviewHeight,
                    zoomed);
  } catch (const TarnUtils::ImageError&) {
    return;
  } catch (const std::bad_alloc&) {
    return;
  }
  DrawPicture(dc, zoomed);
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
  DrawPreview(dc);
  ReleaseDC(MainWindow, dc);
  EndPaint(window, &paint);
}
