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
#include "PixelValues.h"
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
  // Each sum of values up to 1 (multiplied by the largest value summed for images of any
  // layout, whose values reach M^2).
  double Unit = 0;
};

// What the kernel for images of any layout reads of the value map (PixelValues.h), prepared
// once per image. Every pixel gives four lanes of values: the colours in lanes 0 to 2 (a grey
// colour in each of them) and alpha in lane 3. A source without alpha gives
// Alpha (c0, c1, c2, AlphaLane); one with alpha a gives a (c0, c1, c2, AlphaLane) +
// (Max - a) Fill. The products are whole numbers below 2^33, exact in double, and equal to
// PixelValues' values lane by lane; the lanes a result does not sum are never read.
struct FastValueMap {
  alignas(32) double Background[4] = {0, 0, 0, 0};  // the background's values, by lane
  alignas(32) double Fill[4] = {0, 0, 0, 0};        // composite: the background's samples
  double AlphaLane = 0;                             // 1 when the result keeps alpha
  double Alpha = 1;  // sources without alpha: 1, or M when the result keeps alpha
  double Max = 255, InvMax = 1.0 / 255;
  AlphaMode Mode = AlphaMode::Opaque;
  int Colours = 3;      // colour samples of the result: 1 or 3
  int Bits = 8;         // of source and result
  bool Grey = false;    // a grey source: its one colour in lanes 0 to 2
  int AlphaSample = 0;  // the source's alpha sample, when it has alpha
  bool SourceAlpha = false;
  std::size_t SourceBytes = 3, ResultBytes = 3;  // bytes per pixel
};
FastValueMap MakeFastValueMap(const ValueMap& map);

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

  // The same for an image of any layout: each pixel's values (map) summed in four lanes and
  // written as the result's samples (map.ResultBytes bytes per pixel) as WriteSums would.
  template <bool Recompute>
  std::int32_t RunLayout(double rowX, double rowY, std::int32_t begin, std::int32_t end,
                         const FastRowBounds& bounds, const std::uint8_t* const* rows,
                         const FastValueMap& map, std::uint8_t* out, std::int32_t* flagged) const;

  double CentreX() const { return kernel_.CentreX; }
  double Cos() const { return kernel_.Cos; }
  double Sin() const { return kernel_.Sin; }

 private:
  // Kernel error bounds for one level of corner-coordinate error, a power of two.
  struct Level {
    double Weight = 0, Diagonal = 0, Sum = 0, Unit = 0;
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
                   const std::uint8_t* background, std::uint8_t* out, std::int32_t* flagged);      \
  template <bool Recompute>                                                                        \
  std::int32_t RunLayout(const FastKernelData& data, double rowX, double rowY, std::int32_t begin, \
                         std::int32_t end, const FastRowBounds& bounds,                            \
                         const std::uint8_t* const* rows, const FastValueMap& map,                 \
                         std::uint8_t* out, std::int32_t* flagged);
namespace RotationSse2 {
TARN_ROTATION_KERNEL_DECLARATIONS
}
namespace RotationAvx2 {
TARN_ROTATION_KERNEL_DECLARATIONS
}
#undef TARN_ROTATION_KERNEL_DECLARATIONS

}  // namespace TarnUtils
