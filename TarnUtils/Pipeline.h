// The one processing pipeline both front ends run: scaling, rotation, shift.
// The library's files, grouped, with each group's entry file: README.md beside this one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Background.h"
#include "Bitmap.h"
#include "Extended.h"
#include "RotationGeometry.h"  // ReduceAngle, which the run applies to the angle; PlanePoint

namespace TarnUtils {

// The parameters of one run. The rotation direction is not stored: the pipeline asks for
// it when the rotation stage is reached.
struct TransformParams {
  Extended Angle = 0;    // degrees, non-negative; reduced and converted in place
  Extended CentreX = 0;  // pixels of the image that reaches the rotation
  Extended CentreY = 0;
  Extended ScaleX = 1;  // positive
  Extended ScaleY = 1;
  Extended ShiftX = 0;  // pixels, any sign
  Extended ShiftY = 0;
  TarnUtils::BackgroundColour BackgroundColour;
};

// The three images of a run.
enum class ImageSlot { Source, WorkA, WorkB };

// The image of the three that slot names.
template <typename Image>
Image& ImageInSlot(ImageSlot slot, Image& source, Image& workA, Image& workB) {
  switch (slot) {
    case ImageSlot::WorkA:
      return workA;
    case ImageSlot::WorkB:
      return workB;
    default:
      return source;
  }
}

// The stages of a run, in the order they run.
enum class PipelineStage { Scaling, Rotating, Shifting };

struct PipelineOutcome {
  bool Ok = false;
  std::string Error;                     // the reason, when !Ok
  ImageSlot Result = ImageSlot::Source;  // the image that holds the result, when Ok
  Extended Seconds = 0;  // time the stages took, the commit included (monotonic clock)
  bool Scaled = false, Rotated = false, Shifted = false;
};

struct PipelineHooks {
  // Asked once, at the moment the rotation stage is reached: true turns the angle into
  // a counter-clockwise one.
  std::function<bool()> CounterClockwise;
  // Runs the given step, which moves the new work images into place. A window calls it
  // on its own thread so that nothing reads an image while it changes; by default the
  // step runs at once.
  std::function<void(const std::function<void()>&)> Commit;
  // Told, as work goes on, the kind of the stage that runs, its place among the stages that
  // run (0-based, of `stages`) and the fraction of it done. Called on the run's thread.
  std::function<void(PipelineStage kind, int stage, int stages, double fraction)> Progress;
};

// Runs the stages in their fixed order, each skipped when it would change nothing:
// ScaleImage from the source into A when a factor differs from 1; the angle reduced and
// written back, turned into 360 - angle when a counter-clockwise turn is asked for, and
// RotateImage when it is not 0; ShiftImage when a shift is not 0. The stages chain through
// the images as the routing table says (scale S->A; rotate S->A or A->B; shift into the
// image the previous stage did not write), so the result lands in A or B, or is the
// source itself when nothing ran.
//
// The source is only read. A and B are computed on the side and replaced only when every
// stage succeeded, so a failure (memory exhausted, a result too large, a bad parameter)
// leaves all three images as they were and comes back as Error.
PipelineOutcome RunPipeline(TransformParams& params, const PipelineHooks& hooks,
                            const TBitmap& source, TBitmap& workA, TBitmap& workB);

// The middle of the image that reaches the rotation when `params` run on a source of
// width x height pixels: W/2, H/2 of the size scaling gives it (a factor of 1 keeps its side).
// The centre a front end takes when none is given.
PlanePoint DefaultCentre(const TransformParams& params, std::int32_t width, std::int32_t height);

}  // namespace TarnUtils
