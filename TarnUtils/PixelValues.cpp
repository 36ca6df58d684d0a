// The value map of an operation, and the whole-pixel conversion through it.
#include "PixelValues.h"

#include "Parallel.h"

namespace TarnUtils {

// Channels are 1 for grey or 3 for colour, plus one for alpha when the background is not opaque;
// the source's depth is kept. For example, a 16-bit grey source under a grey-compatible
// transparent background gives 2 channels of 16 bits.
TLayout ResultLayout(const TLayout& source, const BackgroundColour& background) {
  const bool grey = source.IsGrey() && background.GreyCompatible();
  return TLayout{std::uint8_t((grey ? 1 : 3) + (background.Opaque() ? 0 : 1)), source.Bits};
}

ValueMap MakeValueMap(const TLayout& source, const BackgroundColour& background) {
  ValueMap map;
  map.Source = source;
  map.Result = ResultLayout(source, background);
  map.Colours = map.Result.ColourChannels();
  map.Max = source.MaxSample();
  // A background that is not opaque takes precedence over source alpha: alpha is then summed into
  // the result rather than composited away.
  if (!background.Opaque())
    map.Mode = AlphaMode::Transparent;
  else if (source.HasAlpha())
    map.Mode = AlphaMode::Composite;
  else
    map.Mode = AlphaMode::Opaque;
  map.Sums = map.Colours + (map.Mode == AlphaMode::Transparent ? 1 : 0);

  // This gives 255 × 257 = 65535, so 8-bit background bytes reach the full 16-bit range.
  const std::uint32_t scale = map.Max / 255;  // 1 or 257
  // Colour samples in the result's order: blue, green, red; grey takes red (they are equal
  // whenever a grey result has a visible background).
  const std::uint32_t colour[3] = {background.B * scale, background.G * scale,
                                   background.R * scale};
  const std::uint32_t alpha = background.A * scale;
  for (int k = 0; k < map.Colours; ++k) {
    // A one-channel result reads red, because index 0 would be blue.
    const std::uint32_t c = map.Colours == 1 ? colour[2] : colour[k];
    switch (map.Mode) {
      case AlphaMode::Opaque:
        map.Background[k] = c;
        map.BackgroundSamples[k] = std::uint16_t(c);
        break;
      case AlphaMode::Composite:
        // This is M·B, the value a pixel with a = M and c = B sums to.
        map.Background[k] = Extended(map.Max) * Extended(c);
        map.BackgroundSamples[k] = std::uint16_t(c);
        break;
      case AlphaMode::Transparent:
        map.Background[k] = Extended(alpha) * Extended(c);
        // A zero alpha stores colour 0, as WriteSample does when A is 0.
        map.BackgroundSamples[k] = std::uint16_t(alpha > 0 ? c : 0);
        break;
    }
  }
  if (map.Mode == AlphaMode::Transparent) {
    // The alpha sum goes after the colours, at the index the extra entry in Sums counts.
    map.Background[map.Colours] = alpha;
    map.BackgroundSamples[map.Colours] = std::uint16_t(alpha);
  }
  for (int k = 0; k < map.Result.Channels; ++k)
    StoreSample(map.BackgroundPixel, k, map.Result.Bits, map.BackgroundSamples[k]);
  return map;
}

void ConvertPixels(const TBitmap& source, TBitmap& target, const ValueMap& map) {
  // The result is built in its own bitmap and swapped in at the end, so target keeps its pixels
  // until every row is done.
  TBitmap result;
  result.DiscardPixels();
  result.SetLayout(map.Result);
  result.SetSize(source.Width(), source.Height());
  const std::int32_t width = source.Width();
  ParallelRows(source.Height(), [&](std::int32_t first, std::int32_t last) {
    for (std::int32_t y = first; y < last; ++y) {
      const std::uint8_t* in = source.ScanLine(y);
      std::uint8_t* out = result.ScanLine(y);
      for (std::int32_t x = 0; x < width;
           ++x, in += map.Source.PixelBytes(), out += map.Result.PixelBytes()) {
        ValueSums sums;
        sums.AddWhole(map, in);
        // The divisor is 1 because each pixel carries weight 1.
        WriteSums(map, sums.S, 1, out);
      }
    }
  });
  result.SetFilePixelFormat(source.FilePixelFormat());
  result.Canvas().Brush = source.Canvas().Brush;
  target.Swap(result);
}

}  // namespace TarnUtils
