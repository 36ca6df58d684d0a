// The two row tables through which the operations reach pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "Bitmap.h"

namespace TarnUtils {

// Row addresses of one image: entry r is the first byte of row r.
using RowTable = std::vector<std::uint8_t*>;

// Input and output rows of the running operation. Each thread has its own pair, so that
// several operations can run at once on different threads (the batch command's jobs);
// ParallelRows hands the calling thread's tables to the threads it starts, which only read
// them.
extern thread_local RowTable SourceRows;
extern thread_local RowTable TargetRows;

// Makes `table` hold one entry per row of `image`. The image's size and pixel format
// must be set first; the table is valid until the image is resized.
void FillRowTable(RowTable& table, TBitmap& image);
// The source of an operation is only read; its rows are reached through the same table type.
void FillRowTable(RowTable& table, const TBitmap& image);

// The one binding call an operation makes before its pixel loops, once source and target
// have their final size and format: afterwards SourceRows[i] is the first byte of row i of
// `source` and TargetRows[r] the first byte of row r of `target`, until either is resized.
void BindRowTables(const TBitmap& source, TBitmap& target);

}  // namespace TarnUtils
