// TBitmap's file layer: saving through a temporary file that replaces the target only when
// complete, and what is left behind when a save fails.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "Bitmap.h"
#include "ScaleImage.h"
#include "TestSupport.h"

using namespace TarnUtils;
using namespace TestSupport;
namespace fs = std::filesystem;

TEST(BitmapFiles, SaveWritesAndLoadReadsTheSameImage) {
  const ScopedTempDir temp;
  const std::string& dir = temp.Path();
  const std::string path = Join(dir, "picture.bmp");
  TBitmap image, back;
  TestSupport::MakeRandomImage(image, 7, 5, 3);
  image.SaveToFile(path);
  EXPECT_EQ(FileBytes(path), image.SaveToMemory());
  back.LoadFromFile(path);
  EXPECT_TRUE(TestSupport::SameImage(image, back));
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"picture.bmp"});
}

// Saving over an existing file replaces it completely (also a larger one) and leaves no
// temporary file beside it.
TEST(BitmapFiles, SaveReplacesAnExistingFile) {
  const ScopedTempDir temp;
  const std::string& dir = temp.Path();
  const std::string path = Join(dir, "result.bmp");
  TBitmap big, small, back;
  TestSupport::MakeRandomImage(big, 40, 30, 1);
  TestSupport::MakeRandomImage(small, 3, 2, 2);
  big.SaveToFile(path);
  small.SaveToFile(path);
  EXPECT_EQ(FileBytes(path), small.SaveToMemory());
  back.LoadFromFile(path);
  EXPECT_TRUE(TestSupport::SameImage(small, back));
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"result.bmp"});
}

// A save that cannot complete throws with a message naming the file, leaves an existing
// target as it was and leaves no temporary file behind.
TEST(BitmapFiles, FailedSaveLeavesNothingBehind) {
  const ScopedTempDir temp;
  const std::string& dir = temp.Path();
  TBitmap image, empty;
  TestSupport::MakeRandomImage(image, 4, 4, 5);

  const std::string missing = Join(Join(dir, "no-such-folder"), "out.bmp");
  const std::string message = ErrorOf([&] { image.SaveToFile(missing); });
  EXPECT_NE(message.find("Cannot save \"" + missing + "\""), std::string::npos) << message;
  EXPECT_TRUE(Listing(dir).empty());

  const std::string folder = Join(dir, "folder.bmp");
  fs::create_directory(PathOf(folder));
  EXPECT_EQ(ErrorOf([&] { image.SaveToFile(folder); }),
            "Cannot save \"" + folder + "\": it is a folder");
  EXPECT_TRUE(fs::is_directory(PathOf(folder)));

  // An image that cannot be encoded fails before the existing file is touched.
  const std::string existing = Join(dir, "keep.bmp");
  image.SaveToFile(existing);
  const std::vector<std::uint8_t> before = FileBytes(existing);
  EXPECT_NE(ErrorOf([&] { empty.SaveToFile(existing); }), "");
  EXPECT_EQ(FileBytes(existing), before);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"folder.bmp", "keep.bmp"}));
}

TEST(BitmapFiles, LoadReportsMissingFilesAndFolders) {
  const ScopedTempDir temp;
  const std::string& dir = temp.Path();
  TBitmap image;
  EXPECT_EQ(ErrorOf([&] { image.LoadFromFile(Join(dir, "absent.bmp")); }),
            "Cannot open \"" + Join(dir, "absent.bmp") + "\"");
  EXPECT_EQ(ErrorOf([&] { image.LoadFromFile(dir); }),
            "Cannot open \"" + dir + "\": it is a folder");
  EXPECT_TRUE(image.Empty());
}

// An image that shows someone else's pixels in place: operations read them as they read their
// own, and nothing the image does afterwards writes into that memory.
TEST(BitmapView, ShowsForeignRowsAndNeverWritesThem) {
  // Rows of 5 grey 16-bit pixels, 7 samples apart (a crop of a wider array).
  std::vector<std::uint16_t> memory(7 * 6);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = std::uint16_t(i * 977);
  const std::vector<std::uint16_t> before = memory;
  const auto* data = reinterpret_cast<const std::uint8_t*>(memory.data());
  TBitmap view, copy, fromView, fromCopy;
  view.ViewPixels(data, 5, 6, 14, LayoutG16);
  EXPECT_TRUE(view.ViewsPixels());
  EXPECT_EQ(view.ScanLine(2), data + 28);

  copy.Assign(view);  // rows of its own, padded to 4 bytes
  EXPECT_FALSE(copy.ViewsPixels());
  EXPECT_EQ(copy.RowStride(), 12u);
  ASSERT_EQ(copy.Layout(), LayoutG16);
  EXPECT_EQ(std::memcmp(copy.ScanLine(5), data + 70, 10), 0);

  ScaleImage(view, fromView, 0.5L, 0.7L, BackgroundColour{});
  ScaleImage(copy, fromCopy, 0.5L, 0.7L, BackgroundColour{});
  EXPECT_EQ(TestSupport::FirstDifference(fromView, fromCopy), "");

  // A resize to the same size, a fill and a discarded image's next picture all go elsewhere.
  view.SetSize(5, 6);
  EXPECT_FALSE(view.ViewsPixels());
  view.Canvas().FillClipRect();
  view.ViewPixels(data, 5, 6, 14, LayoutG16);
  view.DiscardPixels();
  view.SetSize(5, 6);
  view.Canvas().FillClipRect();
  EXPECT_EQ(memory, before);

  // Strides and addresses the layout cannot take are refused.
  EXPECT_THROW(view.ViewPixels(data, 5, 6, 9, LayoutG16), ImageError);
  EXPECT_THROW(view.ViewPixels(data + 1, 5, 6, 14, LayoutG16), ImageError);
}
