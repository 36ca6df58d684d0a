// PNG, JPEG and TIFF through the window: the dialogs' filters, loading the formats' files by
// call, drop and the Open dialog, their error boxes, transparency laid over the run's
// background colour, and saving in the format of the chosen filter.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"
#include "ImageFile.h"
#include "Pipeline.h"

namespace {

namespace fs = std::filesystem;
using AppTest::AppWindowTest;
using AppTest::ChooseFilterAndTypeFileName;
using AppTest::PressButton;
using AppTest::SeenDialog;
using AppTest::TypeFileName;
using AppTest::WindowText;
using AppTest::WithAnswers;
using TarnUtils::BackgroundColour;
using TarnUtils::ImageFormat;
using TarnUtils::TBitmap;
using TestSupport::FileBytes;
using TestSupport::PathOf;

std::string FormatsPath(const std::string& name) {
  std::string path = TestSupport::TestDataPath("formats/" + name);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The whole image of a file, as the image layer reads it.
void LoadWhole(const std::string& path, TBitmap& image) {
  TarnUtils::LoadImageFile(path, image);
}

// Whether image holds what the image layer reads from the file.
bool SameAsLayer(const TBitmap& image, const std::string& path) {
  TBitmap expected;
  LoadWhole(path, expected);
  return TestSupport::SameImage(image, expected) && image.Layout() == expected.Layout();
}

std::string TitleFor(const std::string& path) {
  TBitmap image;
  LoadWhole(path, image);
  return " TarnUtil: " + path + "  [" + std::to_string(image.Width()) + "x" +
         std::to_string(image.Height()) + "]";
}

void SetFields(const char* red, const char* green, const char* blue) {
  SetWindowTextA(RedEdit, red);
  SetWindowTextA(GreenEdit, green);
  SetWindowTextA(BlueEdit, blue);
}

void PressCommand(HWND button) {
  SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(button));
}

// The transform fields set to change nothing but a rotation by `angle` degrees.
void SetTransformFields(const char* angle) {
  for (HWND field : {CentreXEdit, CentreYEdit, ShiftXEdit, ShiftYEdit}) SetWindowTextA(field, "0");
  SetWindowTextA(ScaleXEdit, "1");
  SetWindowTextA(ScaleYEdit, "1");
  SetWindowTextA(AngleEdit, angle);
}

using FormatFileTest = AppWindowTest;

TEST_F(FormatFileTest, OpenDialogListsBmpFirstThenAllImagesAndEachFormat) {
  const auto seen = WithAnswers({PressButton(IDCANCEL)}, [] { PressCommand(OpenButton); });
  ASSERT_EQ(seen.size(), 1u);
  const std::vector<std::string> expected = {
      "Bitmap image (*.bmp)",
      "All images (*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif)",
      "PNG image (*.png)",
      "JPEG image (*.jpg;*.jpeg)",
      "TIFF image (*.tif;*.tiff)",
      "WebP image (*.webp)",
      "AVIF and HEIC image (*.avif;*.heic;*.heif)"};
  EXPECT_EQ(seen[0].filters, expected);
  EXPECT_EQ(seen[0].selectedFilter, 0);
}

// Files of every format open by call, drop and the Open dialog, with the title as for BMP
// and the pixels the batch command reads (opaque files, so the colour fields do not matter).
TEST_F(FormatFileTest, EachFormatOpensByCallDropAndDialog) {
  for (const char* name :
       {"rgb8.png", "grey16.png", "palette4-interlaced.png", "baseline.jpg", "orientation6.jpg",
        "tiff-rgb16-lzw.tif", "tiff-palette8-lzw.tif", "tiff-rgb8-tiles-packbits.tif"}) {
    const std::string path = FormatsPath(name);
    SCOPED_TRACE(path);
    auto seen = WithAnswers({}, [&] { LoadImageFile(path); });
    ASSERT_TRUE(seen.empty()) << seen[0].text;
    EXPECT_EQ(WindowText(MainWindow), TitleFor(path));
    EXPECT_TRUE(SameAsLayer(SourceImage, path));
    EXPECT_TRUE(ImageLoaded);
    EXPECT_TRUE(IsWindowEnabled(ProcessButton));
    EXPECT_FALSE(IsWindowEnabled(SaveButton));
    EXPECT_EQ(PreviewWidth, SourceImage.Width());
  }

  const std::string png = FormatsPath("rgba8.png"), tif = FormatsPath("tiff-grey8-deflate.tif");
  auto seen = WithAnswers({}, [&] {
    SendMessageA(MainWindow, WM_DROPFILES,
                 reinterpret_cast<WPARAM>(AppTest::MakeDrop({png, FormatsPath("baseline.jpg")})),
                 0);
  });
  ASSERT_TRUE(seen.empty()) << seen[0].text;
  EXPECT_EQ(WindowText(MainWindow), TitleFor(png));

  // "All images" is not needed to open a typed name; the dialog hands it over as it is.
  seen = WithAnswers({TypeFileName(tif)}, [] { PressCommand(OpenButton); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(WindowText(MainWindow), TitleFor(tif));
  EXPECT_TRUE(SameAsLayer(SourceImage, tif));
}

// Broken files of the new formats are named in an error box with the reason, and the
// loaded image, title and buttons stay as they were.
TEST_F(FormatFileTest, BadFilesOfEachFormatKeepTheLoadedImage) {
  const std::string good = FormatsPath("rgb8.png");
  ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(good); }).empty());
  const std::string title = WindowText(MainWindow);

  const std::vector<std::uint8_t> png = FileBytes(good);
  const std::vector<std::uint8_t> jpeg = FileBytes(FormatsPath("baseline.jpg"));
  const std::vector<std::uint8_t> tiff = FileBytes(FormatsPath("tiff-rgb8-none.tif"));
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"cut.png", {png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)}, "PNG"},
      {"cut.jpg", {jpeg.begin(), jpeg.begin() + 200}, "JPEG"},
      {"cut.tif", {tiff.begin(), tiff.begin() + 16}, "TIFF"},
      {"text.png", {'h', 'e', 'l', 'l', 'o'}, ""},
  };
  for (const auto& c : cases) {
    const std::string path = tempDir + "\\" + c.name;
    SCOPED_TRACE(path);
    std::ofstream(PathOf(path), std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    const auto seen = WithAnswers({PressButton(IDOK)}, [&] { LoadImageFile(path); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Error");
    EXPECT_EQ(seen[0].text.rfind("The image \"" + path + "\" cannot be loaded:\n", 0), 0u)
        << seen[0].text;
    EXPECT_NE(seen[0].text.find(c.reason), std::string::npos) << seen[0].text;
    EXPECT_EQ(WindowText(MainWindow), title);
    EXPECT_TRUE(SameAsLayer(SourceImage, good));
    EXPECT_FALSE(IsWindowEnabled(SaveButton));
  }
}

bool BoxTicked() {
  return SendMessageA(TransparentBox, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The Transparent box follows each opened file: ticked when it has alpha, cleared when it
// has none, whatever it was before; a file that cannot be read leaves it as it was.
TEST_F(FormatFileTest, TheTransparentBoxIsTickedForFilesWithAlpha) {
  const struct {
    const char* name;
    bool alpha;
  } cases[] = {{"rgba8.png", true},
               {"rgb8.png", false},
               {"greyalpha16.png", true},
               {"grey8.png", false},
               {"palette8-trns.png", true},
               {"baseline.jpg", false},
               {"tiff-rgba8-deflate.tif", true},
               {"tiff-rgb16-lzw.tif", false}};
  for (const bool before : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SendMessageA(TransparentBox, BM_SETCHECK, before ? BST_CHECKED : BST_UNCHECKED, 0);
      ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(FormatsPath(c.name)); }).empty());
      EXPECT_EQ(BoxTicked(), c.alpha);
      EXPECT_EQ(SourceImage.Layout().HasAlpha(), c.alpha) << "the whole image is kept";
    }
  }
  const std::string missing = tempDir + "\\missing.png";
  for (const bool before : {false, true}) {
    SendMessageA(TransparentBox, BM_SETCHECK, before ? BST_CHECKED : BST_UNCHECKED, 0);
    EXPECT_EQ(WithAnswers({PressButton(IDOK)}, [&] { LoadImageFile(missing); }).size(), 1u);
    EXPECT_EQ(BoxTicked(), before);
  }
}

// Process reads the box: ticked, the run's background is transparent and the fields' colour
// is kept for saving; cleared, the run lays everything over the fields' colour.
TEST_F(FormatFileTest, ProcessRunsOverTheFieldsColourOrLeavesTheBackgroundTransparent) {
  ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(FormatsPath("rgb8.png")); }).empty());
  SetTransformFields("0");
  SetFields("10", "20", "300");
  for (const bool ticked : {true, false, true}) {
    SCOPED_TRACE(ticked);
    SendMessageA(TransparentBox, BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED, 0);
    AppTest::RunProcess();
    EXPECT_EQ(FieldsColour, (BackgroundColour{10, 20, 255}));
    EXPECT_EQ(PanelParams.BackgroundColour,
              (ticked ? TarnUtils::TransparentBackground : BackgroundColour{10, 20, 255}));
    EXPECT_EQ(BoxTicked(), ticked) << "Process leaves the box as it is";
  }
}

// The window's result is the pipeline's on the whole image the layer reads, of each layout and
// depth: over the fields' colour with the box cleared, with transparent corners (and the
// file's own alpha) ticked.
TEST_F(FormatFileTest, ARotationEqualsThePipelineOnTheWholeImage) {
  for (const auto& [name, ticked] :
       {std::pair{"palette8-trns.png", false}, std::pair{"palette8-trns.png", true},
        std::pair{"grey16.png", false}, std::pair{"grey16.png", true},
        std::pair{"rgba16.png", false}, std::pair{"greyalpha8.png", true}}) {
    const std::string path = FormatsPath(name);
    SCOPED_TRACE(path + (ticked ? " ticked" : " cleared"));
    ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(path); }).empty());
    SendMessageA(TransparentBox, BM_SETCHECK, ticked ? BST_CHECKED : BST_UNCHECKED, 0);
    SetFields("30", "60", "90");
    SetTransformFields("20");
    AppTest::RunProcess();
    ASSERT_NE(ResultImage, nullptr);

    TarnUtils::TransformParams params;
    params.Angle = 20;
    params.BackgroundColour =
        ticked ? TarnUtils::TransparentBackground : BackgroundColour{30, 60, 90};
    TBitmap source, a, b;
    LoadWhole(path, source);
    TarnUtils::PipelineHooks hooks;
    hooks.CounterClockwise = [] { return false; };
    const TarnUtils::PipelineOutcome outcome = TarnUtils::RunPipeline(params, hooks, source, a, b);
    ASSERT_TRUE(outcome.Ok) << outcome.Error;
    const TBitmap& expected = TarnUtils::ImageInSlot(outcome.Result, source, a, b);
    EXPECT_EQ(ResultImage->Layout(), expected.Layout());
    EXPECT_TRUE(TestSupport::SameImage(*ResultImage, expected));
  }
}

// Turned with the box ticked and saved as PNG, an opaque image comes back as RGBA whose
// corners, which the turned picture does not reach, are transparent; nothing is said of the
// save. Saved as JPEG, which holds no alpha, the status line says what became of it.
TEST_F(FormatFileTest, ATransparentRotationKeepsItsAlphaAsPngAndJpegSaysWhatItLost) {
  ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(FormatsPath("rgb8.png")); }).empty());
  EXPECT_FALSE(BoxTicked());
  SendMessageA(TransparentBox, BM_SETCHECK, BST_CHECKED, 0);
  SetTransformFields("30");
  AppTest::RunProcess();
  ASSERT_NE(ResultImage, nullptr);
  ASSERT_EQ(ResultImage->Layout(), TarnUtils::LayoutRGBA8);
  EXPECT_EQ(ResultImage->ScanLine(0)[3], 0) << "the result's corner is transparent";
  const auto seen = WithAnswers({ChooseFilterAndTypeFileName(2, tempDir + "\\turned")},
                                [] { PressCommand(SaveButton); });
  ASSERT_EQ(seen.size(), 1u);
  TBitmap back;
  LoadWhole(tempDir + "\\turned.png", back);
  ASSERT_EQ(back.Layout(), TarnUtils::LayoutRGBA8);
  ASSERT_GT(back.Width(), 2);
  ASSERT_GT(back.Height(), 2);
  const std::int32_t right = back.Width() - 1, bottom = back.Height() - 1;
  for (const auto& [x, y] :
       {std::pair{0, 0}, std::pair{right, 0}, std::pair{0, bottom}, std::pair{right, bottom}})
    EXPECT_EQ(back.ScanLine(y)[4 * std::size_t(x) + 3], 0) << x << "," << y;
  // The middle is covered.
  EXPECT_EQ(back.ScanLine(back.Height() / 2)[4 * std::size_t(back.Width() / 2) + 3], 255);
  EXPECT_TRUE(TestSupport::SameImage(back, *ResultImage));
  EXPECT_EQ(WindowText(PixelLabel), "");

  ASSERT_EQ(WithAnswers({ChooseFilterAndTypeFileName(4, tempDir + "\\turned")},
                        [] { PressCommand(SaveButton); })
                .size(),
            1u);
  const std::string note = WindowText(PixelLabel);
  EXPECT_NE(note.find("JPEG"), std::string::npos) << note;
  EXPECT_NE(note.find("alpha"), std::string::npos) << note;
  // The note stays while the cursor moves off the picture.
  ShowPixelUnder(-10, -10);
  EXPECT_EQ(WindowText(PixelLabel), note);
}

// A loaded image whose result Save writes; the filter chosen decides format and extension.
class FormatSaveTest : public AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(FormatsPath("rgb8.png")); }).empty());
    ResultImage = &SourceImage;
    EnableWindow(SaveButton, TRUE);
  }
};

TEST_F(FormatSaveTest, DefaultFilterIsBmpAndEachFilterWritesItsFormat) {
  const struct {
    int filter;
    const char* typed;
    const char* written;
    ImageFormat format;
  } cases[] = {
      {1, "first.png", "first.bmp", ImageFormat::Bmp},
      {2, "second", "second.png", ImageFormat::Png},
      {3, "third.bmp", "third.tif", ImageFormat::Tiff},
      {3, "fourth.TIFF", "fourth.tiff", ImageFormat::Tiff},
      {4, "fifth.png", "fifth.jpg", ImageFormat::Jpeg},
  };
  std::vector<std::string> written;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto seen = WithAnswers({ChooseFilterAndTypeFileName(c.filter, tempDir + "\\" + c.typed)},
                                  [] { PressCommand(SaveButton); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].filters,
              (std::vector<std::string>{"Bitmap image (*.bmp)", "PNG image (*.png)",
                                        "TIFF image (*.tif;*.tiff)", "JPEG image (*.jpg;*.jpeg)"}));
    EXPECT_EQ(seen[0].selectedFilter, 0) << "BMP is the default every time";
    const std::string path = tempDir + "\\" + c.written;
    const std::vector<std::uint8_t> bytes = FileBytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    EXPECT_EQ(TarnUtils::SniffFormat(bytes.data(), bytes.size()), c.format);
    if (c.format == ImageFormat::Jpeg) {
      // What the image layer writes at its default quality, 92.
      EXPECT_EQ(bytes, TarnUtils::EncodeImage(SourceImage, c.format));
    } else {
      // Lossless: the same pixels (a TIFF writer may stamp its files, so not the same bytes).
      EXPECT_TRUE(SameAsLayer(SourceImage, path));
    }
    written.push_back(c.written);
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(TestSupport::Listing(tempDir), written) << "no other name or temporary file";
}

TEST_F(FormatSaveTest, OverwriteQuestionNamesTheForcedNameOfTheChosenFormat) {
  const std::string target = tempDir + "\\kept.jpg";
  std::ofstream(PathOf(target), std::ios::binary) << "an older file";
  const auto seen =
      WithAnswers({ChooseFilterAndTypeFileName(4, tempDir + "\\kept.bmp"), PressButton(IDNO)},
                  [] { PressCommand(SaveButton); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].text, "File \"kept.jpg\" already exists. Rewrite?");
  const std::vector<std::uint8_t> old = FileBytes(target);
  EXPECT_EQ(std::string(old.begin(), old.end()), "an older file");
  EXPECT_EQ(TestSupport::Listing(tempDir), std::vector<std::string>{"kept.jpg"});
}

}  // namespace
