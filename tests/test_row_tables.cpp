// The row tables: one entry per row of an image, at the row's address.
#include <gtest/gtest.h>

#include "Bitmap.h"
#include "RowTables.h"

using namespace TarnUtils;

TEST(RowTables, OneEntryPerRowAtTheRowAddress) {
  TBitmap image;
  image.SetSize(5, 4);
  RowTable table;
  FillRowTable(table, image);
  ASSERT_EQ(table.size(), 4u);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(table[r], image.ScanLine(r));
  TBitmap empty;
  empty.SetSize(7, 0);
  FillRowTable(table, empty);
  EXPECT_TRUE(table.empty());
}
