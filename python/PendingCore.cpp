// Weak definitions of the operations' overloads that take a BackgroundColour, so that the
// module links before the core defines them: the core's own definitions, once its objects
// hold them, take precedence. They compute 8-bit RGB over an opaque background, the one case
// the 8-bit RGB routes cover, and refuse everything else.
#include "PendingCore.h"

#include "ImageError.h"
#include "RotateImage.h"
#include "ScaleImage.h"
#include "ShiftImage.h"

namespace TarnUtilPython {

void CheckCoreTakes(const TarnUtils::TLayout& layout,
                    const TarnUtils::BackgroundColour& background) {
  if (layout == TarnUtils::LayoutRGB8 && background.Opaque()) return;
  throw TarnUtils::ImageError("This build's operations take only 8-bit RGB over an opaque " +
                              std::string("background, not ") + TarnUtils::LayoutText(layout) +
                              (background.Opaque() ? "" : " over a transparent background"));
}

}  // namespace TarnUtilPython

namespace TarnUtils {

__attribute__((weak)) void ScaleImage(const TBitmap& source, TBitmap& target, Extended scaleX,
                                      Extended scaleY, const BackgroundColour& background) {
  TarnUtilPython::CheckCoreTakes(source.Layout(), background);
  ScaleImage(source, target, scaleX, scaleY, background.R, background.G, background.B);
}

__attribute__((weak)) void RotateImage(const TBitmap& source, TBitmap& target, Extended angle,
                                       Extended centreX, Extended centreY,
                                       const BackgroundColour& background) {
  TarnUtilPython::CheckCoreTakes(source.Layout(), background);
  RotateImage(source, target, angle, centreX, centreY, background.R, background.G, background.B);
}

__attribute__((weak)) void ShiftImage(const TBitmap& source, TBitmap& target, Extended shiftX,
                                      Extended shiftY, const BackgroundColour& background) {
  TarnUtilPython::CheckCoreTakes(source.Layout(), background);
  ShiftImage(source, target, shiftX, shiftY, background.R, background.G, background.B);
}

}  // namespace TarnUtils
