// A PNG file's image data (its IDAT chunks) compressed on several cores: the rows are cut into
// bands of a fixed number of rows, each band is filtered and deflated on its own, and the
// bands' deflate streams are joined into the one zlib stream the file holds, each but the last
// ended at a byte boundary, with the Adler-32 checksums of the bands combined. The bands depend
// only on the image's size, never on the number of threads, so the bytes written are the same
// on any number of cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Bitmap.h"

namespace TarnUtils::ImageFileDetail {

// The row filters of PNG (each row's first byte says which one it uses); Adaptive picks for
// each row the filter whose bytes, taken as signed, have the least sum of magnitudes.
enum class PngFilter : std::uint8_t { None, Sub, Up, Average, Paeth, Adaptive };

struct PngCompression {
  int Level = 1;     // zlib's level, 1 to 9 (Z_RLE takes the same time and size at any)
  int Strategy = 3;  // zlib's strategy: Z_DEFAULT_STRATEGY (0), Z_FILTERED (1), Z_RLE (3)
  PngFilter Filter = PngFilter::Adaptive;
  // A band that the above shrinks below an eighth of its filtered size (a flat graphic, say)
  // is deflated again at this level with zlib's default strategy, whose matches reach further
  // than runs, and the smaller kept; 0 for never.
  int FlatLevel = 6;
  // Rows of filtered data per band: at least the given number of bytes (the last band may be
  // shorter). Zero takes the default.
  std::size_t BandBytes = 0;
};

// The default settings of the PNG files written (chosen by bench/png_settings).
PngCompression DefaultPngCompression();

// Bytes of one filtered row of `image`: the filter's byte, then the row in the file's order
// (red, green, blue, alpha; 16-bit samples most significant byte first).
std::size_t PngFilteredRowBytes(const TBitmap& image);

// Writes rows [first, last) of `image` filtered into `out` (PngFilteredRowBytes each).
void FilterPngRows(const TBitmap& image, PngFilter filter, std::int32_t first, std::int32_t last,
                   std::uint8_t* out);

// Appends the IDAT chunks of `image` (any valid layout) and the IEND chunk to `out`, which
// holds the file up to and including the chunks before the image data. Spreads the bands over
// WorkerThreads() threads. Throws std::bad_alloc for a lack of memory, ImageError when the
// compression fails or a stop was requested.
void AppendPngImageData(const TBitmap& image, const PngCompression& settings,
                        std::vector<std::uint8_t>& out);

}  // namespace TarnUtils::ImageFileDetail
