// The fuzzer's hand-made seeds and every input it ever found a fault with: loading each ends
// in a refusal with a message or in a sane image that saves and reads back unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Bitmap.h"
#include "TestSupport.h"

using namespace TarnUtils;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> BmpFilesIn(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    if (entry.path().extension() == ".bmp") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(FuzzInputs, EachIsRefusedOrLoadsSanely) {
  const std::vector<std::string> seeds = BmpFilesIn(TestSupport::SourcePath("fuzz/corpus"));
  const std::vector<std::string> regressions =
      BmpFilesIn(TestSupport::SourcePath("tests/data/fuzz-regressions"));
  ASSERT_GE(seeds.size(), 10u) << "the seed files are missing";
  int loaded = 0;
  for (const std::vector<std::string>* list : {&seeds, &regressions}) {
    for (const std::string& file : *list) {
      SCOPED_TRACE(file);
      TBitmap image;
      try {
        image.LoadFromFile(file);
      } catch (const ImageError& error) {
        EXPECT_STRNE(error.what(), "");
        EXPECT_TRUE(image.Empty());
        continue;
      }
      ++loaded;
      ASSERT_GT(image.Width(), 0);
      ASSERT_GT(image.Height(), 0);
      const std::vector<std::uint8_t> saved = image.SaveToMemory();
      TBitmap back;
      back.LoadFromMemory(saved.data(), saved.size());
      EXPECT_TRUE(TestSupport::SameImage(image, back));
    }
  }
  // The seeds are valid files of every kind the reader knows: all of them load.
  EXPECT_GE(loaded, int(seeds.size()));
}
