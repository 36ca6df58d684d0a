// What the fast routes of scaling, shifting and rotation share: the vector kernels, chosen by
// the processor, and the switch and counters around the recomputation of flagged values.
//
// A fast route computes a channel value F in double precision (or exactly in integers) and
// knows a bound E with |F - R| <= E, where R is the value the 80-bit reference route
// computes. Rounding to a byte only changes at k + 1/2, so every value farther than E from
// every k + 1/2 rounds as R does. The others are *flagged*: the fast route cannot settle
// them, and their pixels are *recomputed* on the reference route. docs/numerics.md gives the
// bound of each operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace TarnUtils {

// Pixels the fast routes of all calls produced since the last reset, and how many of them
// were recomputed on the reference route because a channel was flagged. The counts add up
// over every call on every thread (concurrent jobs included), so a test or benchmark that
// reads them resets them first and runs one operation at a time.
struct RecomputedCount {
  std::int64_t Pixels = 0;
  std::int64_t Recomputed = 0;
};
RecomputedCount ReadRecomputedCount();
void ResetRecomputedCount();
// Adds one row block's figures; called by the operations from any thread.
void CountRecomputed(std::int64_t pixels, std::int64_t recomputed);

// For tests and benchmarks only: with false the flagged values keep their fast values
// instead of being recomputed, which shows that the recomputation is what keeps the output
// exact.
void SetRecomputeEnabled(bool enabled);
bool RecomputeEnabled();

// The one way tests and benchmarks choose a route: sets the vector level (the SSE2 baseline
// or the best the processor has), the recomputation switch and the number of worker threads
// (0: one per core) for a scope, and puts all three back to their defaults at its end.
class RouteSettingsGuard {
 public:
  explicit RouteSettingsGuard(bool baseline = false, bool recompute = true, int threads = 0);
  ~RouteSettingsGuard();
  RouteSettingsGuard(const RouteSettingsGuard&) = delete;
  RouteSettingsGuard& operator=(const RouteSettingsGuard&) = delete;
  // Changes the settings within the scope.
  static void Apply(bool baseline, bool recompute, int threads);
};

// One output row of the fast scaling route, horizontally: output column x sums Count[x]
// consecutive source columns from First[x], with the weights from Weights + Offset[x].
struct ColumnPlan {
  const std::int32_t* First;
  const std::int32_t* Count;
  const std::int32_t* Offset;
  std::size_t Columns;
};

// The near-half decision of 2 x 2 sums of scaling (NearHalf.h) for the flagged values of one
// output row: value i is value K[i] of the row (channel K[i] % 3 of output column
// x = K[i] / 3, Pair[i] = 4 x), its four bytes packed in Bytes[i] (byte 2 a + b: row cell a,
// column cell b) and its half J[i] - 1/2. Column x's weights cut on the grid are
// Top_b + Rest_b with Parts[4 x ...] = Top_0, Top_1, Rest_0, Rest_1; the two row weights are
// given as Top, Rest, Whole (RowSplit), the area as AreaTop + AreaRest, the bound at the half
// h as HalfScale h + FixedError.
struct NearHalfPairBatch {
  const std::uint32_t* K;
  const std::uint32_t* Pair;
  const std::uint32_t* Bytes;
  const std::int32_t* J;
  const double* Parts;
  double Row[2][3];
  double AreaTop, AreaRest, HalfScale, FixedError;
};

// The kernels, compiled once for the SSE2 baseline and once for AVX2. In every kernel the
// byte results are the low bytes of the rounded values; `flags` receives 1 for each value
// that lies within `bound` of a rounding boundary (flagged; 0 elsewhere), and the return
// value is how many were flagged.
struct FastKernels {
  // out[k] = sum over i < count of weights[i] * rows[i][k], for k < length.
  void (*WeightedRows)(const std::uint8_t* const* rows, const double* weights, int count,
                       std::size_t length, double* out);
  void (*WeightedRowsExact)(const std::uint8_t* const* rows, const std::uint32_t* weights,
                            int count, std::size_t length, std::uint32_t* out);
  // Exact lists that are all alike: column x sums n cells from first + n x with the same whole
  // weights; writes the rounded bytes of `columns` pixels (scratch: 3 n columns values).
  void (*RegularColumnsExact)(const std::uint32_t* line, const std::uint32_t* weights, int n,
                              std::size_t first, std::size_t columns, int shift,
                              std::uint32_t* scratch, std::uint8_t* out);
  // The same two in 16 bits, for plans whose largest sum (rounding half included) fits.
  void (*WeightedRowsExact16)(const std::uint8_t* const* rows, const std::uint32_t* weights,
                              int count, std::size_t length, std::uint16_t* out);
  void (*RegularColumnsExact16)(const std::uint16_t* line, const std::uint32_t* weights, int n,
                                std::size_t first, std::size_t columns, int shift,
                                std::uint16_t* scratch, std::uint8_t* out);
  // Three channels per column: out[3x + c] = sum over j of Weights[j] * line[3 (First + j) + c].
  void (*ColumnSums)(const double* line, const ColumnPlan& plan, const double* weights,
                     double* out);
  // Lists of at most two cells (enlarging): out[3x + c] = weights[2x] line[3 first[x] + c] +
  // weights[2x + 1] line[3 first[x] + 3 + c], the second weight 0 for one cell. `line` must
  // hold 3 (first[x] + 2) + 1 values for every x and `out` 3 columns + 1.
  void (*PairColumnSums)(const double* line, const std::int32_t* first, const double* weights,
                         std::size_t columns, double* out);
  // The same in single precision, straight from a row of bytes: out[3x + c] = weights[2x]
  // row[3 first[x] + c] + weights[2x + 1] row[3 second[x] + c]. `row` must hold one byte more
  // than the cells read.
  void (*PairColumnSumsFloat)(const std::uint8_t* row, const std::int32_t* first,
                              const std::int32_t* second, const float* weights, std::size_t columns,
                              float* out);
  void (*ColumnSumsExact)(const std::uint32_t* line, const ColumnPlan& plan,
                          const std::uint32_t* weights, std::uint32_t* out);
  // out[k] = byte of values[k] * scale rounded half up, with the boundary test.
  std::size_t (*RoundScaled)(const double* values, std::size_t length, double scale, double bound,
                             std::uint8_t* out, std::uint8_t* flags);
  // out[k] = byte of w[0] a[k] + w[1] b[k] rounded half up (without the b term when count is
  // 1), with the boundary test: bit k % 64 of flagBits[k / 64] is the flag of value k
  // ((length + 63) / 64 words are written).
  std::size_t (*BlendRound)(const double* a, const double* b, const double* w, int count,
                            std::size_t length, double bound, std::uint8_t* out,
                            std::uint64_t* flagBits);
  // The same in single precision (1 - bound must be exact).
  std::size_t (*BlendRoundFloat)(const float* a, const float* b, const float* w, int count,
                                 std::size_t length, float bound, std::uint8_t* out,
                                 std::uint64_t* flagBits);
  // The rows of images of any layout (LayoutFastRoute.cpp): the sums f[k] = w0 a[k] + w1 b[k]
  // (b = a and w1 = 0 for one row, which adds an exact 0) and the quotients
  // q[k] = f[k] * scale rounded half up into the result's samples (8 or 16 bits each, from
  // `out` on), with the boundary test in flags[k]; `length` values.
  std::size_t (*LayoutRoundScaled)(const double* a, const double* b, double w0, double w1,
                                   double scale, std::size_t length, double bound, int bits,
                                   std::uint8_t* out, std::uint8_t* flags);
  // The same for RGBA keeping alpha, four sums (P0, P1, P2, A) per pixel: the colours
  // q = P / A (P / 1 where A = 0), alpha q = A * alphaScale; `pixels` pixels, 4 flags each.
  std::size_t (*LayoutRoundRatio)(const double* a, const double* b, double w0, double w1,
                                  double alphaScale, std::size_t pixels, double bound, int bits,
                                  std::uint8_t* out, std::uint8_t* flags);
  // out[k] = low byte of (values[k] + 2^(shift-1)) >> shift: exact rounding half up.
  void (*RoundExact)(const std::uint32_t* values, std::size_t length, int shift, std::uint8_t* out);
  // out[k] = byte of (w[0] p0[k] + w[1] p1[k] (+ w[2] p2[k] + w[3] p3[k])) rounded half up.
  std::size_t (*Mix2)(const std::uint8_t* p0, const std::uint8_t* p1, const double* w,
                      std::size_t length, double bound, std::uint8_t* out, std::uint8_t* flags);
  std::size_t (*Mix4)(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint8_t* p2,
                      const std::uint8_t* p3, const double* w, std::size_t length, double bound,
                      std::uint8_t* out, std::uint8_t* flags);
  // The same with whole weights w[i] = weight * 2^shift, rounded exactly.
  void (*Mix2Exact)(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint32_t* w,
                    int shift, std::size_t length, std::uint8_t* out);
  void (*Mix4Exact)(const std::uint8_t* p0, const std::uint8_t* p1, const std::uint8_t* p2,
                    const std::uint8_t* p3, const std::uint32_t* w, int shift, std::size_t length,
                    std::uint8_t* out);
  // Decides the `count` values of `batch`: where the difference lies above the bound at its
  // half the byte is J (written to out[K]), below minus the bound J - 1; the others (open) are
  // listed by their index i in `open`, and their number returned. Every lane computes the same
  // operations.
  std::size_t (*NearHalfPairs)(const NearHalfPairBatch& batch, std::size_t count, std::uint8_t* out,
                               std::uint32_t* open);
};

// Calls recompute(pixel, channels) once for every pixel of a row with a flagged value, in
// order, with bit c of `channels` set when channel c is flagged; returns how many pixels.
// flags[k] (k = 3 pixel + channel) is 0 or 1 and mostly 0, so the flags are read eight at a
// time.
template <typename Recompute>
std::int64_t ForEachFlaggedPixel(const std::uint8_t* flags, std::size_t length,
                                 Recompute recompute) {
  std::int64_t pixels = 0;
  std::size_t current = 0;
  unsigned channels = 0;
  for (std::size_t start = 0; start < length; start += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, flags + start, length - start < 8 ? length - start : 8);
    while (word != 0) {
      // Little-endian: the lowest set bit is the first flagged byte of the eight.
      const std::size_t k = start + std::size_t(__builtin_ctzll(word)) / 8;
      word &= word - 1;
      const std::size_t pixel = k / 3;
      if (channels != 0 && pixel != current) {
        recompute(current, channels);
        ++pixels;
        channels = 0;
      }
      current = pixel;
      channels |= 1u << (k - 3 * pixel);
    }
  }
  if (channels != 0) {
    recompute(current, channels);
    ++pixels;
  }
  return pixels;
}

// The kernels for ActiveSimdLevel().
const FastKernels& ActiveKernels();

namespace Sse2 {
const FastKernels& Kernels();
}
namespace Avx2 {
const FastKernels& Kernels();
}

// The smallest s <= maxShift with value * 2^s a whole number, or -1: how many binary
// places a weight has, which decides whether a plan can be computed exactly in integers.
int BinaryPlaces(long double value, int maxShift);

}  // namespace TarnUtils
