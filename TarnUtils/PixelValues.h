// What the operations sum for an image of any layout, and how the sums become samples.
//
// Every operation forms, for each output pixel, area weights w over the source pixels it
// covers (and over the background where it covers none). Each source pixel is first turned
// into up to four whole-number values, which the operation sums with those weights exactly
// as it sums 8-bit RGB bytes; the sums then become the result's samples. With M the largest
// sample value (255 or 65535), colour samples c, alpha a (M where the source has none) and
// the background's samples B (8-bit values times 257 at 16 bits):
//
//   Opaque      (no alpha in play)     values c                   sample = round(S / D)
//   Composite   (alpha over opaque B)  values a c + (M - a) B     sample = round(S / D / M)
//   Transparent (result keeps alpha)   values a c, and a          alpha  = round(A / D),
//                                                                 colour = round(P / A), 0 if A = 0
//
// D is the operation's divisor (the pixel area when scaling, 1 otherwise); round is
// RoundHalfUp. The transparent form averages premultiplied colour, so a transparent pixel's
// colour never shows, and an edge pixel's alpha is the fraction of it the picture covers. The
// values are whole numbers below 2^33, so each is exact in extended precision: the sums
// round exactly where 8-bit RGB's do.
#pragma once

#include <cstdint>
#include <cstring>

#include "Background.h"
#include "Bitmap.h"
#include "Extended.h"
#include "NumericRules.h"

namespace TarnUtils {

enum class AlphaMode { Opaque, Composite, Transparent };

// The layout a result has: the source's depth; grey stays grey unless an opaque (or partly
// opaque) background has colour; alpha when the background is not opaque.
TLayout ResultLayout(const TLayout& source, const BackgroundColour& background);

// How one operation maps its source to its result.
struct ValueMap {
  TLayout Source, Result;
  AlphaMode Mode = AlphaMode::Opaque;
  int Colours = 3;          // colour channels of the result: 1 or 3
  int Sums = 3;             // values summed per pixel: Colours, plus one for alpha
  std::uint32_t Max = 255;  // M
  // The background's values, in sum order.
  Extended Background[4] = {0, 0, 0, 0};
  // The result's samples where only background lies: what whole-pixel moves fill in.
  std::uint16_t BackgroundSamples[4] = {0, 0, 0, 0};
  // The background as the result's bytes (PixelBytes of Result).
  std::uint8_t BackgroundPixel[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  // True when the operations' 8-bit RGB routes apply: 8-bit RGB in and out, nothing but
  // colour summed.
  bool PlainRgb8() const { return Source == LayoutRGB8 && Result == LayoutRGB8; }
};

ValueMap MakeValueMap(const TLayout& source, const BackgroundColour& background);

// Sample `i` of a pixel of the given depth.
inline std::uint32_t SampleAt(const std::uint8_t* pixel, int i, int bits) {
  if (bits == 8) return pixel[i];
  std::uint16_t v;
  std::memcpy(&v, pixel + 2 * i, 2);
  return v;
}

inline void StoreSample(std::uint8_t* pixel, int i, int bits, std::uint32_t v) {
  if (bits == 8) {
    pixel[i] = std::uint8_t(v);
  } else {
    const std::uint16_t w = std::uint16_t(v);
    std::memcpy(pixel + 2 * i, &w, 2);
  }
}

// The values of one source pixel, in sum order, as whole numbers.
inline void PixelValues(const ValueMap& map, const std::uint8_t* pixel, std::uint64_t v[4]) {
  const int bits = map.Source.Bits;
  const bool greySource = map.Source.IsGrey();
  std::uint64_t c[3];
  if (greySource) {
    c[0] = c[1] = c[2] = SampleAt(pixel, 0, bits);
  } else {
    c[0] = SampleAt(pixel, 0, bits);
    c[1] = SampleAt(pixel, 1, bits);
    c[2] = SampleAt(pixel, 2, bits);
  }
  if (map.Mode == AlphaMode::Opaque) {
    for (int k = 0; k < map.Colours; ++k) v[k] = c[k];
    return;
  }
  const std::uint64_t a =
      map.Source.HasAlpha() ? SampleAt(pixel, map.Source.Channels - 1, bits) : map.Max;
  if (map.Mode == AlphaMode::Composite) {
    for (int k = 0; k < map.Colours; ++k)
      v[k] = a * c[k] + (map.Max - a) * std::uint64_t(map.BackgroundSamples[k]);
    return;
  }
  for (int k = 0; k < map.Colours; ++k) v[k] = a * c[k];
  v[map.Colours] = a;
}

// The reference route's sums for one output pixel: sum = sum + value * w, value by value,
// in the order the operation adds its cells.
struct ValueSums {
  Extended S[4] = {0, 0, 0, 0};

  void Add(const ValueMap& map, const std::uint8_t* pixel, Extended w) {
    std::uint64_t v[4] = {0, 0, 0, 0};
    PixelValues(map, pixel, v);
    for (int k = 0; k < map.Sums; ++k) S[k] = S[k] + Extended(v[k]) * w;
  }
  // The same for w = 1 exactly.
  void AddWhole(const ValueMap& map, const std::uint8_t* pixel) {
    std::uint64_t v[4] = {0, 0, 0, 0};
    PixelValues(map, pixel, v);
    for (int k = 0; k < map.Sums; ++k) S[k] = S[k] + Extended(v[k]);
  }
  void AddBackground(const ValueMap& map, Extended w) {
    for (int k = 0; k < map.Sums; ++k) S[k] = S[k] + map.Background[k] * w;
  }
  // A term formed beforehand (the background's share of a shift, for instance).
  void AddTerms(const ValueMap& map, const Extended terms[4]) {
    for (int k = 0; k < map.Sums; ++k) S[k] = S[k] + terms[k];
  }
};

// The result's sample k (k < map.Sums) from the sums; `divisor` is D above (1 where weights
// are fractions of one pixel). Sample k reads sum k alone, and alpha's sum for a colour of a
// result keeping alpha.
inline void WriteSample(const ValueMap& map, const Extended sums[4], Extended divisor, int k,
                        std::uint8_t* out) {
  const int bits = map.Result.Bits;
  switch (map.Mode) {
    case AlphaMode::Opaque:
      StoreSample(out, k, bits, std::uint32_t(RoundHalfUp(sums[k] / divisor)));
      break;
    case AlphaMode::Composite:
      StoreSample(out, k, bits, std::uint32_t(RoundHalfUp(sums[k] / divisor / Extended(map.Max))));
      break;
    case AlphaMode::Transparent: {
      const Extended a = sums[map.Colours];
      if (k == map.Colours)
        StoreSample(out, k, bits, std::uint32_t(RoundHalfUp(a / divisor)));
      else
        StoreSample(out, k, bits, a > 0 ? std::uint32_t(RoundHalfUp(sums[k] / a)) : 0u);
      break;
    }
  }
}

// The result's samples from the sums.
inline void WriteSums(const ValueMap& map, const Extended sums[4], Extended divisor,
                      std::uint8_t* out) {
  for (int k = 0; k < map.Sums; ++k) WriteSample(map, sums, divisor, k, out);
}

// Converts every pixel of `source` into `target` as an operation that moves each pixel whole
// would: the values of one pixel with weight 1 (so alpha laid over an opaque background is
// rounded once, and grey becomes colour). Target takes the result layout of `map` and the
// source's size.
void ConvertPixels(const TBitmap& source, TBitmap& target, const ValueMap& map);

}  // namespace TarnUtils
