// WebP, AVIF and HEIC through the window: where this Windows has the decoder (a system
// extension) the file opens as the image layer reads it; where it has none (Wine) the warning
// names the format, and the image loaded before stays.
#include <algorithm>

#include "AppTestSupport.h"
#include "ImageFile.h"

namespace {

using AppTest::AppWindowTest;
using AppTest::WindowText;
using AppTest::WithAnswers;
using TarnUtils::TBitmap;

std::string FixturePath(const std::string& directory, const std::string& name) {
  std::string path = TestSupport::TestDataPath(directory + "/" + name);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

using WebpHeifWindowTest = AppWindowTest;

}  // namespace

TEST_F(WebpHeifWindowTest, OpensWhereTheDecoderIsElseNamesTheFormat) {
  const std::string before = FixturePath("formats", "rgb8.png");
  const struct {
    const char* name;
    const char* format;
  } cases[] = {{"webp-lossless-rgba.webp", "WebP"},
               {"avif-lossless-rgba8.avif", "AVIF"},
               {"heic-rgb8.heic", "HEIC"}};
  for (const auto& c : cases) {
    const std::string path = FixturePath("webp-heif", c.name);
    SCOPED_TRACE(path);
    ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(before); }).empty());
    const std::string title = WindowText(MainWindow);
    // What the layer itself says of the file decides what the window must do.
    TBitmap expected;
    std::string layerError;
    try {
      TarnUtils::LoadImageFile(path, expected);
    } catch (const TarnUtils::ImageError& error) {
      layerError = error.what();
    }
    const auto seen = WithAnswers({AppTest::PressButton(IDOK)}, [&] { LoadImageFile(path); });
    if (layerError.empty()) {
      EXPECT_TRUE(seen.empty()) << seen[0].text;
      EXPECT_TRUE(TestSupport::SameImage(SourceImage, expected));
      EXPECT_NE(WindowText(MainWindow), title);
    } else {
      EXPECT_EQ(layerError, std::string("This Windows has no decoder for ") + c.format + " images");
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_NE(seen[0].text.find(layerError), std::string::npos) << seen[0].text;
      EXPECT_EQ(WindowText(MainWindow), title);  // the image loaded before stays
    }
  }
}
