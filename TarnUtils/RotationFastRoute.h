// The fast route of the area-exact rotation: the coverage kernel in double precision with
// footprint centres from the once-per-image sine and cosine, and a proven bound on its
// distance from the reference route (RotatePoint centres, the kernel in extended precision).
// A pixel with a value the bound cannot settle is flagged and recomputed on the reference
// route, so that the output is byte for byte the reference route's. The bound argument is in
// docs/numerics.md, "Rotation".
#pragma once

#include <array>
#include <cstdint>

#include "CpuFeatures.h"
#include "Extended.h"
#include "PixelCoverage.h"
#include "RotationGeometry.h"

namespace TarnUtils {

// The kernel's per-image values rounded to double, under the names the formulas read, and the
// reciprocals of those the formulas divide by (taken in extended precision, then rounded), so
// that the formulas multiply instead of dividing.
struct FastTrig {
  double HalfDiagX = 0, HalfDiagY = 0, CotHalf = 0, TanHalf = 0, CosT = 0, SinT = 0;
  double TwoCos = 0, TwoSin = 0, SinCosHalf = 0, TwoSinCos = 0;
  double InvSinT = 0, InvCosT = 0, InvTwoSin = 0, InvTwoCos = 0, InvTwoSinCos = 0;
};

// What the per-pixel kernel reads, prepared once per image: the trigonometry, the
// footprint's corners R, B, L and T as (x, y) steps from its centre, the source's size, and
// the turn's centre x, cosine and sine, all rounded to double.
struct FastKernelData {
  FastTrig Trig;
  alignas(16) double CornerSteps[8] = {};
  double Width = 0, Height = 0;
  double CentreX = 0, Cos = 0, Sin = 0;
};

// How far the fast route may be from the reference route for one output row, all in the
// units of the value compared.
struct FastRowBounds {
  bool Usable = false;  // false: every pixel of the row goes to the reference route
  double Position = 0;  // footprint centres and corner coordinates
  double Weight = 0;    // each weight (against the 1e-9 threshold)
  double Diagonal = 0;  // the signs of the diagonal terms k
  double Sum = 0;       // each channel sum (against the rounding boundaries)
};

// The fast route for one image. Built once per image; Run runs on any thread.
class FastRotation {
 public:
  // For a tilted footprint (trig.AxisAligned false) of a source of trig's size, the back
  // turn `turn`, every output pixel centre within `radius` of the centre and |cx| + |cy| at
  // most `centreSize`.
  FastRotation(const FootprintTrig& trig, const PointTurn& turn, Extended radius,
               Extended centreSize);

  // The bounds for the output row whose pixel centres have y = py.
  FastRowBounds RowBounds(Extended py) const;

  // Pixels begin to end - 1 of the row that TurnRowStart(turn, py) starts (given as rowX,
  // rowY), whose bounds are `bounds`, over the source rows `rows`, the first one's bytes at
  // `out`: each pixel's bytes (blue, green, red) are written, or left alone where its
  // footprint misses the source (the background stays). Returns how many pixels were flagged;
  // their columns go to `flagged`, which has room for end - begin, for the caller to recompute
  // on the reference route. With Recompute false (RecomputeEnabled() off, a checking aid that
  // shows what the recomputation is for) nothing is flagged: every pixel keeps its fast value.
  template <bool Recompute>
  std::int32_t Run(double rowX, double rowY, std::int32_t begin, std::int32_t end,
                   const FastRowBounds& bounds, const std::uint8_t* const* rows,
                   const std::uint8_t* background, std::uint8_t* out, std::int32_t* flagged) const;

  double CentreX() const { return kernel_.CentreX; }
  double Cos() const { return kernel_.Cos; }
  double Sin() const { return kernel_.Sin; }

 private:
  // Kernel error bounds for one level of corner-coordinate error, a power of two.
  struct Level {
    double Weight = 0, Diagonal = 0, Sum = 0;
  };
  Level LevelFor(double positionError) const;

  FastKernelData kernel_;
  SimdLevel level_;  // the kernel's, chosen when the image starts
  Extended centreY_ = 0;
  // Bound pieces that do not depend on the row.
  Extended radius_ = 0, centreSize_ = 0, fixedError_ = 0;
  // Levels 2^e for e from firstLevel_ on.
  static constexpr int firstLevel_ = -80, lastLevel_ = -4;
  std::array<Level, lastLevel_ - firstLevel_ + 1> levels_{};
};

// The kernel behind FastRotation::Run at each vector level (RotationKernel.inc).
#define TARN_ROTATION_KERNEL_DECLARATIONS                                                          \
  template <bool Recompute>                                                                        \
  std::int32_t Run(const FastKernelData& data, double rowX, double rowY, std::int32_t begin,       \
                   std::int32_t end, const FastRowBounds& bounds, const std::uint8_t* const* rows, \
                   const std::uint8_t* background, std::uint8_t* out, std::int32_t* flagged);
namespace RotationSse2 {
TARN_ROTATION_KERNEL_DECLARATIONS
}
namespace RotationAvx2 {
TARN_ROTATION_KERNEL_DECLARATIONS
}
#undef TARN_ROTATION_KERNEL_DECLARATIONS

}  // namespace TarnUtils
