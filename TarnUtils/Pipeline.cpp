// Stage order, skip rules, angle handling and image routing of one run.
#include "Pipeline.h"

#include <chrono>
#include <cmath>
#include <new>

#include "NumericRules.h"
#include "Parallel.h"
#include "PixelValues.h"
#include "RotateImage.h"
#include "ScaleImage.h"
#include "ShiftImage.h"

namespace TarnUtils {

namespace {

bool AllFinite(const TransformParams& p) {
  for (Extended v : {p.Angle, p.CentreX, p.CentreY, p.ScaleX, p.ScaleY, p.ShiftX, p.ShiftY})
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

PipelineOutcome RunPipeline(TransformParams& params, const PipelineHooks& hooks,
                            const TBitmap& source, TBitmap& workA, TBitmap& workB) {
  UseExtendedPrecision();
  PipelineOutcome outcome;
  if (!AllFinite(params)) {
    outcome.Error = "The parameters must be finite numbers";
    return outcome;
  }
  const auto start = std::chrono::steady_clock::now();
  const bool scale = params.ScaleX != 1 || params.ScaleY != 1;
  const bool shift = params.ShiftX != 0 || params.ShiftY != 0;
  const BackgroundColour& background = params.BackgroundColour;

  // New contents of A and B; they replace the real ones only at the end. Every stage writes
  // every pixel of its target, so targets start with their pixels unset instead of cleared,
  // and an image written a second time (shift into A after scale into A) reuses its memory.
  // A work image emptied by DiscardPixels lends the store it kept, so that a caller running
  // one file after another takes no fresh memory for each.
  TBitmap newA, newB;
  newA.DiscardPixels();
  newB.DiscardPixels();
  const bool lentA = newA.TakeStoreOf(workA);
  const bool lentB = newB.TakeStoreOf(workB);
  bool wroteA = false, wroteB = false;
  auto image = [&](ImageSlot slot) -> const TBitmap& {
    return slot == ImageSlot::Source ? source : slot == ImageSlot::WorkA ? newA : newB;
  };
  auto target = [&](ImageSlot slot) -> TBitmap& {
    bool& wrote = slot == ImageSlot::WorkA ? wroteA : wroteB;
    TBitmap& written = slot == ImageSlot::WorkA ? newA : newB;
    if (wrote) written.DiscardPixels();
    wrote = true;
    return written;
  };

  int stage = 0;
  const Extended reducedAngle = ReduceAngle(params.Angle);
  const int stages = int(scale) + int(reducedAngle != 0) + int(shift);
  auto reportStage = [&](PipelineStage kind) {
    const int index = stage++;
    if (!hooks.Progress) return;
    SetRowProgress(
        [&, kind, index](double fraction) { hooks.Progress(kind, index, stages, fraction); });
  };

  try {
    ImageSlot input = ImageSlot::Source, output = ImageSlot::WorkA;
    if (scale) {
      reportStage(PipelineStage::Scaling);
      ScaleImage(source, target(ImageSlot::WorkA), params.ScaleX, params.ScaleY, background);
      outcome.Scaled = true;
      input = ImageSlot::WorkA;
      output = ImageSlot::WorkB;
    }

    params.Angle = reducedAngle;
    if (params.Angle != 0) {
      if (hooks.CounterClockwise && hooks.CounterClockwise()) params.Angle = 360 - params.Angle;
      reportStage(PipelineStage::Rotating);
      RotateImage(image(input), target(output), params.Angle, params.CentreX, params.CentreY,
                  background);
      outcome.Rotated = true;
      input = output;
      output = scale ? ImageSlot::WorkA : ImageSlot::WorkB;
    }

    if (shift) {
      reportStage(PipelineStage::Shifting);
      ShiftImage(image(input), target(output), params.ShiftX, params.ShiftY, background);
      outcome.Shifted = true;
      input = output;
    }
    if (input == ImageSlot::Source &&
        !(ResultLayout(source.Layout(), background) == source.Layout())) {
      // No stage ran, yet the result's layout differs (alpha laid over an opaque background,
      // or alpha added for a transparent one): each pixel is converted as a stage would.
      ConvertPixels(source, target(ImageSlot::WorkA), MakeValueMap(source.Layout(), background));
      input = ImageSlot::WorkA;
    }
    outcome.Result = input;
  } catch (const ImageError& e) {
    outcome.Error = e.what();
  } catch (const std::bad_alloc&) {
    outcome.Error = "Not enough memory for the result";
  } catch (const std::length_error&) {
    outcome.Error = "Not enough memory for the result";
  }
  SetRowProgress(nullptr);
  if (!outcome.Error.empty()) {
    // Work images that lent their stores get them back.
    if (lentA) {
      newA.DiscardPixels();
      workA.TakeStoreOf(newA);
    }
    if (lentB) {
      newB.DiscardPixels();
      workB.TakeStoreOf(newB);
    }
    return outcome;
  }

  auto commit = [&] {
    if (wroteA) workA.Swap(newA);
    if (wroteB) workB.Swap(newB);
  };
  if (hooks.Commit)
    hooks.Commit(commit);
  else
    commit();
  outcome.Seconds =
      std::chrono::duration<Extended>(std::chrono::steady_clock::now() - start).count();
  outcome.Ok = true;
  return outcome;
}

PlanePoint DefaultCentre(const TransformParams& params, std::int32_t width, std::int32_t height) {
  // A factor of 1 gives its side back unchanged, so an image the run does not scale keeps both.
  return {Extended(ScaledLength(width, params.ScaleX)) / 2,
          Extended(ScaledLength(height, params.ScaleY)) / 2};
}

}  // namespace TarnUtils
