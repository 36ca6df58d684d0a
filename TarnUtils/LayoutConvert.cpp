// Layout conversion: one integer rounding per sample, the same on every platform.
#include "LayoutConvert.h"

#include <cstring>

#include "Parallel.h"
#include "PixelValues.h"

namespace TarnUtils {

// The result is built in a local bitmap and swapped into `target` only after every row is written,
// so a throw before the swap leaves `target` as it was.
void ConvertLayout(const TBitmap& source, TBitmap& target, const TLayout& layout,
                   const BackgroundColour& background) {
  const TLayout from = source.Layout();
  if (!layout.Valid()) throw ImageError("Unsupported pixel layout");
  if (layout.IsGrey() && !from.IsGrey())
    throw ImageError("A colour image cannot be converted to grey");
  TBitmap result;
  result.DiscardPixels();
  result.SetLayout(layout);
  result.SetSize(source.Width(), source.Height());
  const std::uint64_t m = from.MaxSample(), m2 = layout.MaxSample();
  const std::uint64_t scale = m / 255;  // 1 or 257: the background at the source's depth
  const std::uint64_t back[3] = {background.B * scale, background.G * scale, background.R * scale};
  // Compositing happens only when alpha would otherwise be lost: the source has alpha and the
  // layout has none.
  const bool composite = from.HasAlpha() && !layout.HasAlpha();
  const int colours = layout.ColourChannels();
  const std::int32_t width = source.Width();
  ParallelRows(source.Height(), [&](std::int32_t first, std::int32_t last) {
    for (std::int32_t y = first; y < last; ++y) {
      const std::uint8_t* in = source.ScanLine(y);
      std::uint8_t* out = result.ScanLine(y);
      for (std::int32_t x = 0; x < width;
           ++x, in += from.PixelBytes(), out += layout.PixelBytes()) {
        std::uint64_t c[3];
        if (from.IsGrey())
          c[0] = c[1] = c[2] = SampleAt(in, 0, from.Bits);
        else
          for (int k = 0; k < 3; ++k) c[k] = SampleAt(in, k, from.Bits);
        // A source without alpha counts as fully opaque (a = m), so the composite reduces to c.
        const std::uint64_t a = from.HasAlpha() ? SampleAt(in, from.Channels - 1, from.Bits) : m;
        for (int k = 0; k < colours; ++k) {
          // n / d rounded half up as (2n + d) / 2d; n < 2^33 and d < 2^33 keep it in 64 bits.
          std::uint64_t n, d;
          if (composite) {
            // A grey result is laid over the background's red sample, since `back` is ordered B,
            // G, R.
            const std::uint64_t b = colours == 1 ? back[2] : back[k];
            n = (a * c[k] + (m - a) * b) * m2;
            d = m * m;
          } else {
            // For example, at 16 bits to 8 with c = 300: n = 76500 and d = 65535, so (153000 +
            // 65535) / 131070 = 1, which is 1.167 rounded.
            n = c[k] * m2;
            d = m;
          }
          StoreSample(out, k, layout.Bits, std::uint32_t((2 * n + d) / (2 * d)));
        }
        if (layout.HasAlpha())
          StoreSample(out, colours, layout.Bits, std::uint32_t((2 * a * m2 + m) / (2 * m)));
      }
    }
  });
  // The freshly made bitmap carries none of the source's other state, so the file pixel format and
  // brush are copied before the swap.
  result.SetFilePixelFormat(source.FilePixelFormat());
  result.Canvas().Brush = source.Canvas().Brush;
  target.Swap(result);
}

// Bit n of `channels` allows n channels, and `maxBits` only lowers the depth. For example, grey +
// alpha with only 3 allowed: 4 isn't held, alpha drops to 1, then grey widens to 3.
TLayout NearestLayout(const TLayout& layout, unsigned channels, int maxBits) {
  TLayout result = layout;
  if (result.Bits > maxBits) result.Bits = std::uint8_t(maxBits);
  auto held = [&](int n) { return (channels & (1u << n)) != 0; };
  // Grey + alpha where the format holds RGBA but not grey + alpha (WebP, AVIF) keeps its alpha.
  if (!held(result.Channels) && result.IsGrey() && held(result.Channels + 2))
    result.Channels = std::uint8_t(result.Channels + 2);
  if (!held(result.Channels) && result.HasAlpha()) result = result.WithAlpha(false);
  if (!held(result.Channels) && result.IsGrey())
    result.Channels = std::uint8_t(result.Channels + 2);
  if (!held(result.Channels) && result.HasAlpha()) result = result.WithAlpha(false);
  return result;
}

}  // namespace TarnUtils
