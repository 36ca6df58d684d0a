// Stand-ins for the operations on any layout until the core defines them (to be deleted, with
// the one call of CheckCoreTakes in tarnutil.cpp, when they are in TarnUtils/).
#pragma once

#include "Background.h"
#include "Bitmap.h"

namespace TarnUtilPython {

// Throws ImageError unless the core's operations as they stand compute `layout` over
// `background` correctly: 8-bit RGB over an opaque background. Their 8-bit RGB routes would
// read any other layout as 8-bit RGB, past the end of its rows.
void CheckCoreTakes(const TarnUtils::TLayout& layout,
                    const TarnUtils::BackgroundColour& background);

}  // namespace TarnUtilPython
