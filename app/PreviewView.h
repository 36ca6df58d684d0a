// The preview's zoom: the picture fitted into its space (as when it is first shown) or
// enlarged by a whole factor, each image pixel a sharp square, and moved by dragging. Portable
// (no Windows calls), so that the mapping between device and image is tested natively.
#pragma once

#include <cstdint>

// The factors the zoom steps through, in device pixels per image pixel (100 % to 1600 %).
inline constexpr int ZoomFactors[] = {1, 2, 3, 4, 6, 8, 12, 16};

struct PreviewView {
  int Factor = 0;  // device pixels per image pixel; 0 when fitted
  // Where the image's top-left corner lies, in device pixels from the preview's top-left
  // corner: 0, or less where the picture is moved to show parts further right or down.
  std::int64_t OffsetX = 0, OffsetY = 0;
  bool Fitted() const { return Factor == 0; }
};

// The sizes the mapping needs: the image, the fitted picture and the space for the picture.
struct PreviewSizes {
  std::int32_t ImageWidth = 0, ImageHeight = 0;
  std::int32_t FittedWidth = 0, FittedHeight = 0;
  std::int32_t AreaWidth = 0, AreaHeight = 0;
};

// a / b rounded down, for b > 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b);

// The image pixel under device point (x, y), measured from the preview's top-left corner;
// false when no pixel of the image is there.
bool ImagePointAt(const PreviewView& view, const PreviewSizes& sizes, std::int64_t x,
                  std::int64_t y, std::int32_t& imageX, std::int32_t& imageY);

// The device size of the picture as drawn: the fitted size, or the enlarged image cut to
// the space.
void DrawnSize(const PreviewView& view, const PreviewSizes& sizes, std::int32_t& width,
               std::int32_t& height);

// Keeps an enlarged picture in its space: one narrower (lower) than the space lies at its
// left (top) edge, as the fitted one does; a wider one leaves no gap at either side.
void KeepInSpace(PreviewView& view, const PreviewSizes& sizes);

// The view at `factor` (0: fitted) with the image point under device point (x, y) kept
// under it as far as the space allows.
PreviewView ZoomAbout(const PreviewView& view, int factor, std::int64_t x, std::int64_t y,
                      const PreviewSizes& sizes);

// The factor of the next step up (or down) from the view: up from fitted is the smallest
// factor that shows the image larger than fitted; down from 1 (or from any factor at which
// the fitted picture would be as large) is fitted. At either end the factor stays.
int NextFactor(const PreviewView& view, bool up, const PreviewSizes& sizes);
