// Changing an image's layout for a file format that holds less (or for a program that shows
// 8-bit RGB): each sample is rounded once, by the same rules on every platform.
#pragma once

#include "Background.h"
#include "Bitmap.h"

namespace TarnUtils {

// Converts `source` into `target`, which takes `layout` and the source's size. With M the
// largest sample value of the source and M' that of the layout:
//  - grey becomes R = G = B where the layout has colour; colour never becomes grey (ImageError);
//  - where the layout has alpha, alpha is kept (M' where the source has none);
//  - where it has none, alpha is laid over `background` (its R, G, B; its A is not used):
//    c' = (a c + (M - a) B) * M' / M^2, B scaled to the source's depth;
//  - otherwise c' = c * M' / M;
// each rounded half up once, in integers (so 16 bits become 8 as v / 257 rounded half up).
// `target` may not be `source`. Throws ImageError (memory, or grey asked of colour).
void ConvertLayout(const TBitmap& source, TBitmap& target, const TLayout& layout,
                   const BackgroundColour& background = {});

// The layout nearest to `layout` that a format holding `channels` (the allowed channel counts,
// as bits: 1 << Channels) and `bits` (8 or 16 at most) can take: alpha dropped where none is
// held, depth reduced to 8 where 16 is not held, grey expanded where only colour is held.
TLayout NearestLayout(const TLayout& layout, unsigned channels, int maxBits);

}  // namespace TarnUtils
