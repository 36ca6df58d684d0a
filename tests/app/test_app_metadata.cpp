// The loaded file's metadata through the window: a JPEG with a colour profile, EXIF (turned
// by orientation 6) and a resolution is opened, scaled to half and saved; the saved file keeps
// the profile byte for byte and the EXIF record as a save makes it, in each format that holds
// them; the system menu's choices drop all but the profile, or everything. A file that cannot
// be loaded leaves the loaded file's metadata in place.
#include <algorithm>
#include <fstream>

#include "AppTestSupport.h"
#include "ImageFile.h"
#include "MetadataBytes.h"
#include "MetadataFixtures.h"

namespace {

using AppTest::AppWindowTest;
using AppTest::ChooseFilterAndTypeFileName;
using AppTest::WithAnswers;
using TarnUtils::ImageFormat;
using TarnUtils::ImageMetadata;
using TarnUtils::ImageResolution;
using TarnUtils::MetadataStrip;
using TarnUtils::ResolutionUnit;
using TarnUtils::TBitmap;
using TestSupport::FileBytes;
using TestSupport::PathOf;

// Orientation 6 (turned a quarter clockwise) and the camera's make stored apart from its entry.
std::vector<std::uint8_t> Exif() {
  return {'M',  'M',  0, 42, 0, 0, 0, 8, 0, 2, 1, 0x0F, 0, 2, 0, 0, 0,   6,   0,   0,   0,   38,
          0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, 6, 0, 0,    0, 0, 0, 0, 'T', 'a', 'r', 'n', '!', 0};
}

// A file of the test data, written as Windows programs write paths.
std::string DataPath(const std::string& name) {
  std::string path = TestSupport::TestDataPath(name);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(PathOf(path), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PressCommand(HWND button) {
  SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(button));
}

class MetadataWindowTest : public AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    if (HasFatalFailure()) return;
    source.IccProfile = MetadataFixtures::MakeProfile(536);  // the size of a Display P3 profile
    source.Exif = Exif();
    source.Resolution = ImageResolution{300, 300, ResolutionUnit::Inch};
    const std::vector<std::uint8_t> plain = FileBytes(DataPath("formats/baseline.jpg"));
    photo = tempDir + "\\photo.jpg";
    WriteBytes(photo, TarnUtils::JpegWithMetadata(plain, source));
  }
  // Opens the photo and scales it to half.
  void OpenAndHalve() {
    ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(photo); }).empty());
    ASSERT_EQ(SourceImage.Width(), 19) << "the 29 x 19 picture stands upright";
    const std::string half = "0" + DecimalSeparator() + "5";
    for (HWND field : {CentreXEdit, CentreYEdit, ShiftXEdit, ShiftYEdit, AngleEdit})
      SetWindowTextA(field, "0");
    SetWindowTextA(ScaleXEdit, half.c_str());
    SetWindowTextA(ScaleYEdit, half.c_str());
    AppTest::RunProcess();
    ASSERT_NE(ResultImage, nullptr);
    ASSERT_LT(ResultImage->Width(), SourceImage.Width());
  }
  // Saves the result with the 1-based Save filter under `name`; returns what the saved file
  // says about itself.
  ImageMetadata SaveAndRead(int filter, const std::string& name) {
    const auto seen = WithAnswers({ChooseFilterAndTypeFileName(filter, tempDir + "\\" + name)},
                                  [] { PressCommand(SaveButton); });
    EXPECT_EQ(seen.size(), 1u);
    TBitmap saved;
    ImageMetadata read;
    EXPECT_NO_THROW(TarnUtils::LoadImageFile(tempDir + "\\" + name, saved, nullptr, &read));
    EXPECT_TRUE(TestSupport::SameImage(saved, *ResultImage) || filter == 4);
    EXPECT_EQ(saved.Width(), ResultImage->Width());
    return read;
  }
  // The EXIF record a save of the result writes: orientation 1, the make unchanged.
  std::vector<std::uint8_t> SavedExif() const {
    return TarnUtils::ExifForSave(source.Exif.data(), source.Exif.size(),
                                  std::uint32_t(ResultImage->Width()),
                                  std::uint32_t(ResultImage->Height()));
  }
  ImageMetadata source;
  std::string photo;
};

TEST_F(MetadataWindowTest, SaveKeepsTheProfileBytesAndTheExifRecordInEachFormat) {
  ASSERT_NO_FATAL_FAILURE(OpenAndHalve());
  const struct {
    int filter;
    const char* name;
    ImageFormat format;
  } cases[] = {{4, "half.jpg", ImageFormat::Jpeg},
               {2, "half.png", ImageFormat::Png},
               {3, "half.tif", ImageFormat::Tiff},
               {1, "half.bmp", ImageFormat::Bmp}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageMetadata read = SaveAndRead(c.filter, c.name);
    EXPECT_EQ(read.IccProfile, source.IccProfile);
    const bool exif = TarnUtils::MetadataHeld(c.format).Exif;
    if (c.format == ImageFormat::Tiff) {
      // A TIFF file holds the record's pieces, laid out anew in the file's byte order.
      EXPECT_EQ(MetadataFixtures::ExifPieces(read.Exif), MetadataFixtures::ExifPieces(SavedExif()));
    } else {
      EXPECT_EQ(read.Exif, exif ? SavedExif() : std::vector<std::uint8_t>{});
    }
    if (exif) {
      EXPECT_EQ(TarnUtils::ExifOrientation(read.Exif.data(), read.Exif.size()), 1);
    }
    ASSERT_TRUE(read.Resolution.has_value());
    EXPECT_NEAR(
        TarnUtils::ResolutionIn(read.Resolution->X, read.Resolution->Unit, ResolutionUnit::Inch),
        300, 0.05);
    EXPECT_TRUE(read.Warnings.empty());
  }
}

// The three items of the system menu: one marked at a time; the second keeps the profile
// alone, the third nothing, the first everything again.
TEST_F(MetadataWindowTest, TheSystemMenuChoosesWhatSaveDrops) {
  ASSERT_NO_FATAL_FAILURE(OpenAndHalve());
  HMENU menu = GetSystemMenu(MainWindow, FALSE);
  ASSERT_NE(menu, nullptr);
  const struct {
    UINT command;
    const char* label;
    MetadataStrip strip;
    bool profile, exif;
  } cases[] = {
      {KeepProfileOnlyCommand, "Save without metadata, &keeping the colour profile",
       MetadataStrip::AllButProfile, true, false},
      {RemoveMetadataCommand, "Save without any &metadata", MetadataStrip::All, false, false},
      {KeepMetadataCommand, "Save &with metadata", MetadataStrip::None, true, true},
  };
  // At the start everything is kept.
  EXPECT_EQ(SaveStrip, MetadataStrip::None);
  EXPECT_NE(GetMenuState(menu, KeepMetadataCommand, MF_BYCOMMAND) & MF_CHECKED, 0u);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    char label[80] = {};
    GetMenuStringA(menu, c.command, label, sizeof label, MF_BYCOMMAND);
    EXPECT_STREQ(label, c.label);
    SendMessageA(MainWindow, WM_SYSCOMMAND, c.command, 0);
    EXPECT_EQ(SaveStrip, c.strip);
    for (const UINT item : {KeepMetadataCommand, KeepProfileOnlyCommand, RemoveMetadataCommand})
      EXPECT_EQ((GetMenuState(menu, item, MF_BYCOMMAND) & MF_CHECKED) != 0, item == c.command)
          << item;
    const ImageMetadata read = SaveAndRead(4, "choice" + std::to_string(++n) + ".jpg");
    EXPECT_EQ(read.IccProfile, c.profile ? source.IccProfile : std::vector<std::uint8_t>{});
    EXPECT_EQ(read.Exif, c.exif ? SavedExif() : std::vector<std::uint8_t>{});
  }
}

// A file that cannot be loaded keeps the loaded file's metadata; a file without any replaces it.
TEST_F(MetadataWindowTest, OnlyALoadThatSucceedsReplacesTheMetadata) {
  ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(photo); }).empty());
  EXPECT_EQ(SourceMetadata.IccProfile, source.IccProfile);
  const std::string broken = tempDir + "\\broken.jpg";
  WriteBytes(broken, {0xFF, 0xD8, 0xFF});
  EXPECT_EQ(WithAnswers({AppTest::PressButton(IDOK)}, [&] { LoadImageFile(broken); }).size(), 1u);
  EXPECT_EQ(SourceMetadata.IccProfile, source.IccProfile);
  EXPECT_EQ(SourceMetadata.Exif, source.Exif);
  ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(DataPath("formats/baseline.jpg")); }).empty());
  EXPECT_TRUE(SourceMetadata.IccProfile.empty());
  EXPECT_TRUE(SourceMetadata.Exif.empty());
}

}  // namespace
