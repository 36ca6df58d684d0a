// The global row tables and their filling.
#include "RowTables.h"

namespace TarnUtils {

thread_local RowTable SourceRows;
thread_local RowTable TargetRows;

void FillRowTable(RowTable& table, TBitmap& image) {
  table.clear();
  table.resize(std::size_t(image.Height()));
  for (std::int32_t r = 0; r < image.Height(); ++r) table[std::size_t(r)] = image.ScanLine(r);
}

void FillRowTable(RowTable& table, const TBitmap& image) {
  // Sources are never written through the table; the shared element type is plain bytes.
  FillRowTable(table, const_cast<TBitmap&>(image));
}

void BindRowTables(const TBitmap& source, TBitmap& target) {
  FillRowTable(SourceRows, source);
  FillRowTable(TargetRows, target);
}

}  // namespace TarnUtils
