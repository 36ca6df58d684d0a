// Image files through the window: the extension test, loading (by call, drop and the Open
// dialog), the error boxes for bad files, and saving with the forced extension and the
// overwrite question.
#include <array>
#include <filesystem>
#include <fstream>

#include "AppTestSupport.h"

namespace {

namespace fs = std::filesystem;
using AppTest::AppWindowTest;
using AppTest::PressButton;
using AppTest::SamplePath;
using AppTest::SeenDialog;
using AppTest::TypeFileName;
using AppTest::WindowText;
using AppTest::WithAnswers;
using TestSupport::FileBytes;
using TestSupport::PathOf;
using TestSupport::TestDataPath;

// The whole text of the box for a name without an accepted extension. Tests compare against it to
// tell this box from the one for a file that cannot be read.
constexpr char NotAnImageFile[] = "This is not a BMP, PNG, JPEG, TIFF, WebP, AVIF or HEIC file";

// The title expected after a BMP loads: a blank, the path, two blanks and the header's size. For
// example, a 320 by 240 file at C:\a.bmp gives " TarnUtil: C:\a.bmp  [320x240]".
std::string ExpectedTitle(const std::string& path) {
  std::int32_t width = 0, height = 0;
  // EXPECT, since gtest's ASSERT cannot be used in a function that returns a value. On failure the
  // sizes stay 0, so the title comparison fails as well.
  EXPECT_TRUE(AppTest::BmpHeaderSize(path, width, height)) << path;
  return " TarnUtil: " + path + "  [" + std::to_string(width) + "x" + std::to_string(height) + "]";
}

// Binary mode writes the text byte for byte, with no carriage return added before a line feed.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(PathOf(path), std::ios::binary) << text;
}

void Drop(const std::vector<std::string>& paths) {
  // The message is sent, not posted, so the load and any error box are over before Drop returns.
  SendMessageA(MainWindow, WM_DROPFILES, reinterpret_cast<WPARAM>(AppTest::MakeDrop(paths)), 0);
}

// What a load must leave untouched when it fails.
struct ShellState {
  // Title and status are compared whole, so any text a failed load writes into either one is
  // caught.
  std::string title, status;
  bool processEnabled, saveEnabled, imageLoaded, showSource;
  std::int32_t width, height;
  // Takes a snapshot of the window and the program's globals at the moment of the call. Tests take
  // one before an action and compare it with another taken after.
  static ShellState Now() {
    return {WindowText(MainWindow),
            WindowText(StatusLabel),
            bool(IsWindowEnabled(ProcessButton)),
            bool(IsWindowEnabled(SaveButton)),
            ImageLoaded,
            ShowSource,
            SourceImage.Width(),
            SourceImage.Height()};
  }
  // Every field is checked with EXPECT, so all the differences are reported, not only the first.
  void ExpectSame(const ShellState& other) const {
    EXPECT_EQ(title, other.title);
    EXPECT_EQ(status, other.status);
    EXPECT_EQ(processEnabled, other.processEnabled);
    EXPECT_EQ(saveEnabled, other.saveEnabled);
    EXPECT_EQ(imageLoaded, other.imageLoaded);
    EXPECT_EQ(showSource, other.showSource);
    EXPECT_EQ(width, other.width);
    EXPECT_EQ(height, other.height);
  }
};

TEST(FileNames, ExtensionIsTakenAfterTheLastDelimiter) {
  // Only a dot after the last backslash, slash or drive colon starts an extension. A dot in a
  // folder name gives none, while the drive-relative C:name.bmp and D:.x still have one.
  const std::array<std::pair<const char*, const char*>, 9> cases{{
      {"C:\\images\\photo.bmp", ".bmp"},
      {"photo.BMP", ".BMP"},
      {"photo.bmp.txt", ".txt"},
      {"C:\\dir.v2\\noext", ""},
      {"Z:/dir.v2/noext", ""},
      {"C:name.bmp", ".bmp"},
      {"D:.x", ".x"},
      {"a.b.c", ".c"},
      {"", ""},
  }};
  // Each pair is unpacked by structured binding; the path is streamed into the failure message to
  // name the failing case.
  for (const auto& [path, extension] : cases) EXPECT_EQ(FileExtension(path), extension) << path;
}

TEST(FileNames, SaveNamesEndInTheChosenFormatsExtension) {
  using TarnUtils::ImageFormat;
  // An extension that already belongs to the format is kept but lowered, as in scan.TIFF to
  // scan.tiff. Any other extension is replaced by the format's first one, as in scan.jpg to
  // scan.tif. A name without one gets that extension appended.
  const struct {
    const char* path;
    ImageFormat format;
    const char* forced;
  } cases[] = {
      {"C:\\out\\result", ImageFormat::Bmp, "C:\\out\\result.bmp"},
      {"result.BMP", ImageFormat::Bmp, "result.bmp"},
      {"a.b.c", ImageFormat::Bmp, "a.b.bmp"},
      {"C:\\d.x\\pic.png", ImageFormat::Bmp, "C:\\d.x\\pic.bmp"},
      {"C:\\d.x\\name", ImageFormat::Bmp, "C:\\d.x\\name.bmp"},
      {"name.bmp", ImageFormat::Bmp, "name.bmp"},
      {"pic.bmp", ImageFormat::Png, "pic.png"},
      {"C:\\d.png\\name", ImageFormat::Png, "C:\\d.png\\name.png"},
      {"scan.TIFF", ImageFormat::Tiff, "scan.tiff"},
      {"scan.tif", ImageFormat::Tiff, "scan.tif"},
      {"scan.jpg", ImageFormat::Tiff, "scan.tif"},
      {"photo", ImageFormat::Jpeg, "photo.jpg"},
      {"photo.JPEG", ImageFormat::Jpeg, "photo.jpeg"},
      {"photo.png", ImageFormat::Jpeg, "photo.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(ForceExtension(c.path, c.format), c.forced) << c.path;
  // The Save dialog's filters in their order; any other index is the default, BMP.
  const ImageFormat filters[] = {ImageFormat::Bmp,  ImageFormat::Bmp,  ImageFormat::Png,
                                 ImageFormat::Tiff, ImageFormat::Jpeg, ImageFormat::Bmp};
  // OPENFILENAME numbers its filters from 1. Indexes 0 and 5 therefore fall outside the four
  // filters, and both give BMP.
  for (DWORD index = 0; index < std::size(filters); ++index)
    EXPECT_EQ(SaveFilterFormat(index), filters[index]) << index;
  // Only what follows the last backslash is kept, so the dot in y.z plays no part; a bare name
  // comes back whole.
  EXPECT_EQ(FileNamePart("C:\\x\\y.z\\name.bmp"), "name.bmp");
  EXPECT_EQ(FileNamePart("name.bmp"), "name.bmp");
}

using ImageFileTest = AppWindowTest;

TEST_F(ImageFileTest, NamesWithoutAnImageExtensionAreRejectedAndChangeNothing) {
  // Taken once, before the loop, so the five rejections together must leave everything as it was.
  const ShellState before = ShellState::Now();
  // C:\dir.bmp\file must get the not-an-image box rather than a missing-file one, which shows that
  // the folder's dot is never taken as an extension.
  for (const std::string name :
       {"photo.bmp.txt", "noext", "picture.gif", "C:\\dir.bmp\\file", "C:\\d.png\\x"}) {
    SCOPED_TRACE(name);
    const auto seen = WithAnswers({PressButton(IDOK)}, [&] { LoadImageFile(name); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Error");
    EXPECT_EQ(seen[0].text, NotAnImageFile);
    ShellState::Now().ExpectSame(before);
  }
}

// None of these files exist in tempDir. Each must get a box other than NotAnImageFile, which
// proves every extension, in every letter case, passes the name test and fails only when the file
// is read.
TEST_F(ImageFileTest, ImageExtensionsInAnyLetterCaseAreTriedAndAMissingFileIsReportedByName) {
  const ShellState before = ShellState::Now();
  for (const std::string name : {"missing.bmp", "missing.BMP", "missing.Bmp", "missing.png",
                                 "missing.JPG", "missing.tiff"}) {
    SCOPED_TRACE(name);
    const std::string path = tempDir + "\\" + name;
    const auto seen = WithAnswers({PressButton(IDOK)}, [&] { LoadImageFile(path); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Error");
    EXPECT_NE(seen[0].text, NotAnImageFile);
    // The box must contain the full path, not just the file name.
    EXPECT_NE(seen[0].text.find(path), std::string::npos) << seen[0].text;
    ShellState::Now().ExpectSame(before);
  }
}

TEST_F(ImageFileTest, EveryGoodSuiteFileLoadsAndShowsItsSize) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(PathOf(TestDataPath("bmpsuite/g")))) {
    // Only .bmp entries count, so any other file kept in the folder is skipped.
    if (entry.path().extension() != ".bmp") continue;
    const std::string path = TestDataPath("bmpsuite/g/" + entry.path().filename().string());
    SCOPED_TRACE(path);
    ++files;
    const auto seen = WithAnswers({}, [&] { LoadImageFile(path); });
    // The streamed seen[0] is evaluated only when the assertion fails, that is when seen is not
    // empty.
    ASSERT_TRUE(seen.empty()) << seen[0].text;
    EXPECT_EQ(WindowText(MainWindow), ExpectedTitle(path));
    EXPECT_EQ(WindowText(StatusLabel), "Calculation time (sec): \n\r0");
    EXPECT_TRUE(IsWindowEnabled(ProcessButton));
    // Save stays disabled after a load; only a finished computation enables it.
    EXPECT_FALSE(IsWindowEnabled(SaveButton));
    EXPECT_TRUE(ImageLoaded);
    EXPECT_TRUE(ShowSource);
    EXPECT_EQ(SourceImage.PixelFormat(), TarnUtils::TPixelFormat::pf24bit);
    EXPECT_EQ(PreviewWidth, SourceImage.Width());  // all suite images fit the preview
    EXPECT_EQ(PreviewHeight, SourceImage.Height());
  }
  // Requiring more than 20 files keeps an empty or wrong folder from passing with no checks run.
  EXPECT_GT(files, 20);
}

TEST_F(ImageFileTest, BadFilesGiveAnErrorBoxAndKeepThePreviousImage) {
  const std::string good = SamplePath("tiles.bmp");
  int rejected = 0;
  for (const auto& entry : fs::directory_iterator(PathOf(TestDataPath("bmpsuite/b")))) {
    if (entry.path().extension() != ".bmp") continue;
    const std::string path = TestDataPath("bmpsuite/b/" + entry.path().filename().string());
    SCOPED_TRACE(path);
    // The good image is reloaded before each bad file. Every case then starts from the same state,
    // even after a bad file was accepted and replaced it.
    ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(good); }).empty());
    const ShellState before = ShellState::Now();
    ASSERT_EQ(before.title, ExpectedTitle(good));
    const auto seen = WithAnswers({PressButton(IDOK)}, [&] { LoadImageFile(path); });
    if (seen.empty()) {
      // The suite allows a reader to accept some of these, as long as it survives them.
      EXPECT_EQ(WindowText(MainWindow).rfind(" TarnUtil: " + path + "  [", 0), 0u);
      continue;
    }
    ++rejected;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Error");
    EXPECT_NE(seen[0].text.find(path), std::string::npos) << seen[0].text;
    ShellState::Now().ExpectSame(before);
  }
  // At least 5 rejections keeps a reader that accepts everything from passing.
  EXPECT_GE(rejected, 5) << "the clearly broken files (bad bit count, short file, ...) are refused";
}

TEST_F(ImageFileTest, LoadingAgainShowsTheNewSourceAndDisablesSave) {
  ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(SamplePath("sunset.bmp")); }).empty());
  // A finished computation as the worker will leave it.
  ResultImage = &WorkImageA;
  WorkImageA.SetSize(10, 10);
  ShowSource = false;
  EnableWindow(SaveButton, TRUE);
  SetWindowTextA(AngleEdit, "30");
  ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(SamplePath("chart.bmp")); }).empty());
  EXPECT_EQ(WindowText(MainWindow), ExpectedTitle(SamplePath("chart.bmp")));
  EXPECT_TRUE(ShowSource);
  EXPECT_FALSE(IsWindowEnabled(SaveButton));
  EXPECT_TRUE(IsWindowEnabled(ProcessButton));
  EXPECT_EQ(WindowText(AngleEdit), "30");
  // chart.bmp is 320 by 240 and the preview shows it at full size.
  EXPECT_EQ(PreviewWidth, 320);
  EXPECT_EQ(PreviewHeight, 240);
}

TEST_F(ImageFileTest, DropLoadsOnlyTheFirstFile) {
  // Without reading any image: a rejected first name proves which file was taken.
  auto seen = WithAnswers({PressButton(IDOK)}, [&] {
    // notes.txt comes first. Its not-an-image box, together with the title left as the bare "
    // TarnUtil", shows that neither image after it was read.
    Drop({tempDir + "\\notes.txt", SamplePath("sunset.bmp"), SamplePath("chart.bmp")});
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, NotAnImageFile);
  EXPECT_EQ(WindowText(MainWindow), " TarnUtil");

  seen = WithAnswers({PressButton(IDOK)}, [&] {
    // gone.bmp does not exist. The box naming it shows the existing sunset.bmp after it is not
    // used as a fallback.
    Drop({tempDir + "\\gone.bmp", SamplePath("sunset.bmp")});
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].text.find("gone.bmp"), std::string::npos) << seen[0].text;

  // With two good files, the title names chart.bmp, the first.
  seen = WithAnswers({}, [&] { Drop({SamplePath("chart.bmp"), SamplePath("sunset.bmp")}); });
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(WindowText(MainWindow), ExpectedTitle(SamplePath("chart.bmp")));
}

TEST_F(ImageFileTest, DropWhileAComputationRunsIsIgnored) {
  const ShellState before = ShellState::Now();
  // The flag is set directly. Handled normally, a drop of notes.txt would open an error box, so no
  // box and an unchanged state show the drop was ignored.
  ProcessingRunning = true;
  const auto seen = WithAnswers({}, [&] { Drop({tempDir + "\\notes.txt"}); });
  // Cleared right after the drop, before any check, so that no failing check can leave it set.
  ProcessingRunning = false;
  EXPECT_TRUE(seen.empty());
  ShellState::Now().ExpectSame(before);
}

TEST_F(ImageFileTest, OpenDialogCancelledChangesNothing) {
  const ShellState before = ShellState::Now();
  const auto seen = WithAnswers({PressButton(IDCANCEL)}, [&] {
    // A click sends WM_COMMAND with the button's handle in lParam. wParam 0 is BN_CLICKED with no
    // control ID, so the handler has to tell buttons apart by the handle.
    SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(OpenButton));
  });
  ASSERT_EQ(seen.size(), 1u);
  // isFileDialog tells the common Open dialog apart from a message box.
  EXPECT_TRUE(seen[0].isFileDialog);
  EXPECT_EQ(seen[0].caption, "Open image for processing");
  ShellState::Now().ExpectSame(before);
}

TEST_F(ImageFileTest, OpenDialogHandsTheTypedNameToTheLoader) {
  const std::string missing = tempDir + "\\typed.bmp";
  auto seen = WithAnswers({TypeFileName(missing), PressButton(IDOK)}, [&] {
    SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(OpenButton));
  });
  // The file dialog comes first and the error box for the missing file second, hence seen[1].
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].caption, "Error");
  EXPECT_NE(seen[1].text.find(missing), std::string::npos) << seen[1].text;

  seen = WithAnswers({TypeFileName(SamplePath("sunset.bmp"))}, [&] {
    SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(OpenButton));
  });
  // sunset.bmp loads without an error box, so only the file dialog is seen and it needs just the
  // typed name.
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(WindowText(MainWindow), ExpectedTitle(SamplePath("sunset.bmp")));
}

// A loaded image that Save can write. The worker that sets ResultImage and enables Save
// at the end of a computation is not part of these tests, so they do both themselves.
class SaveTest : public AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    // ASSERT in the base SetUp returns only from that function, so this check keeps the load from
    // running after a failed setup.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WithAnswers({}, [&] { LoadImageFile(SamplePath("tiles.bmp")); }).empty());
    // The result points at the loaded source, so a save writes the very pixels ExpectSavedImage
    // compares against.
    ResultImage = &SourceImage;
    EnableWindow(SaveButton, TRUE);
  }
  std::vector<SeenDialog> Save(std::vector<AppTest::Answer> answers) {
    return WithAnswers(std::move(answers), [&] {
      SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(SaveButton));
    });
  }
  // The file holds the saved image: the loaded source, 24 bits per pixel.
  void ExpectSavedImage(const std::string& path) {
    TarnUtils::TBitmap saved;
    // A throwing load fails this check instead of escaping the test.
    ASSERT_NO_THROW(saved.LoadFromFile(path)) << path;
    EXPECT_TRUE(TestSupport::SameImage(saved, SourceImage));
    const std::vector<std::uint8_t> bytes = FileBytes(path);
    ASSERT_GT(bytes.size(), 30u);
    // In a BMP, offset 28 is the bit count: the 14-byte file header plus 14 bytes into the info
    // header.
    EXPECT_EQ(bytes[28], 24) << "bits per pixel";
  }
};

TEST_F(SaveTest, TypedNameAlwaysGetsTheBmpExtension) {
  struct Case {
    const char* typed;
    const char* written;
  };
  // pic.png and a.b.c lose their extensions to .bmp, since the Save dialog's filter stays at its
  // BMP default.
  for (const Case c : {Case{"result", "result.bmp"}, Case{"upper.BMP", "upper.bmp"},
                       Case{"a.b.c", "a.b.bmp"}, Case{"pic.png", "pic.bmp"}}) {
    SCOPED_TRACE(c.typed);
    // Only the name is typed. No file of that name exists yet, so no overwrite question follows.
    const auto seen = Save({TypeFileName(tempDir + "\\" + c.typed)});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].isFileDialog);
    EXPECT_EQ(seen[0].caption, "Save the processed image");
    ExpectSavedImage(tempDir + "\\" + c.written);
  }
  // Only the forced names exist: nothing under the typed other extensions.
  EXPECT_FALSE(fs::exists(PathOf(tempDir + "\\pic.png")));
  EXPECT_FALSE(fs::exists(PathOf(tempDir + "\\a.b.c")));
  // Exactly the four forced names: the saves leave no temporary or other files behind.
  EXPECT_EQ(TestSupport::Listing(tempDir),
            (std::vector<std::string>{"a.b.bmp", "pic.bmp", "result.bmp", "upper.bmp"}));
}

TEST_F(SaveTest, OverwriteQuestionNoKeepsTheFileAndYesReplacesIt) {
  const std::string target = tempDir + "\\result.bmp";
  WriteText(target, "an older file");
  // Typing "result" is forced to result.bmp, which exists, so the question follows the file dialog
  // and No is the answer.
  auto seen = Save({TypeFileName(tempDir + "\\result"), PressButton(IDNO)});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].caption, "Question");
  EXPECT_EQ(seen[1].text, "File \"result.bmp\" already exists. Rewrite?");
  const std::vector<std::uint8_t> old = FileBytes(target);
  EXPECT_EQ(std::string(old.begin(), old.end()), "an older file");

  // Typed upper case, the name is forced to the same lowered result.bmp, and Yes replaces it.
  seen = Save({TypeFileName(tempDir + "\\result.BMP"), PressButton(IDYES)});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].text, "File \"result.bmp\" already exists. Rewrite?");
  ExpectSavedImage(target);
}

TEST_F(SaveTest, AFolderUnderTheChosenNameIsReportedAsSuchAndKept) {
  // A folder under the name the save must write: it cannot be replaced by a file, so no
  // rewrite question comes, only the reason.
  const std::string folder = tempDir + "\\taken.bmp";
  fs::create_directory(PathOf(folder));
  WriteText(folder + "\\inside.txt", "kept");
  // "taken" is forced to taken.bmp, the folder's name. The second box is the error, answered with
  // OK.
  const auto seen = Save({TypeFileName(tempDir + "\\taken"), PressButton(IDOK)});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].caption, "Error");
  EXPECT_EQ(seen[1].text, "\"taken.bmp\" is a folder. Choose another name to save the image.");
  EXPECT_TRUE(fs::is_directory(PathOf(folder)));
  EXPECT_EQ(TestSupport::Listing(folder), std::vector<std::string>{"inside.txt"});
  // tempDir holds only the folder, so nothing was written next to it.
  EXPECT_EQ(TestSupport::Listing(tempDir), std::vector<std::string>{"taken.bmp"})
      << "no temporary file is left beside it";
}

TEST_F(SaveTest, ASaveThatCannotWriteIsReportedAndKeepsTheOldFile) {
  // The target is held open without sharing, so it cannot be replaced.
  const std::string target = tempDir + "\\locked.bmp";
  WriteText(target, "an older file");
  // A share mode of 0 makes any other open of the file fail while this handle is held.
  const HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Three answers in turn: the name in the file dialog, Yes to the overwrite question, and OK to
  // the error box.
  const auto seen =
      Save({TypeFileName(tempDir + "\\locked"), PressButton(IDYES), PressButton(IDOK)});
  // Closed before any assertion, so a failing ASSERT cannot return with the file still held.
  CloseHandle(held);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].caption, "Question");
  EXPECT_EQ(seen[2].caption, "Error");
  EXPECT_NE(seen[2].text.find("locked.bmp"), std::string::npos) << seen[2].text;
  const std::vector<std::uint8_t> old = FileBytes(target);
  EXPECT_EQ(std::string(old.begin(), old.end()), "an older file");
}

TEST_F(SaveTest, CancelledSaveWritesNothing) {
  const auto seen = Save({PressButton(IDCANCEL)});
  EXPECT_EQ(seen.size(), 1u);
  // The cancelled dialog is the only one seen, and tempDir is still empty.
  EXPECT_TRUE(fs::is_empty(PathOf(tempDir)));
}

TEST_F(ImageFileTest, FileNamesInAnyScriptOpenAndSave) {
  // GetACP gives the process's active code page. Narrow strings carry Cyrillic and CJK names whole
  // only under UTF-8.
  if (GetACP() != CP_UTF8)
    GTEST_SKIP() << "the active code page is " << GetACP()
                 << ", not UTF-8: this Windows (or Wine) ignores the manifest's activeCodePage";
  const std::string name = tempDir + "\\Привет 画像.bmp";  // Cyrillic and CJK letters
  fs::copy_file(PathOf(SamplePath("chart.bmp")), PathOf(name));
  auto seen = WithAnswers({}, [&] { LoadImageFile(name); });
  ASSERT_TRUE(seen.empty()) << seen[0].text;
  EXPECT_EQ(WindowText(MainWindow), " TarnUtil: " + name + "  [320x240]");

  seen = WithAnswers({}, [&] { Drop({name}); });
  ASSERT_TRUE(seen.empty()) << seen[0].text;
  EXPECT_EQ(WindowText(MainWindow), " TarnUtil: " + name + "  [320x240]");

  // A dropped name longer than 255 bytes in UTF-8 (yet well within the path limit) must
  // arrive whole.
  std::string longName = tempDir + "\\";
  // Each Д takes two bytes in UTF-8, so 110 of them add 220 bytes but only 110 characters.
  for (int i = 0; i < 110; ++i) longName += "Д";
  longName += ".bmp";
  ASSERT_GT(longName.size(), 256u);
  fs::copy_file(PathOf(name), PathOf(longName));
  seen = WithAnswers({}, [&] { Drop({longName}); });
  ASSERT_TRUE(seen.empty()) << seen[0].text;
  EXPECT_EQ(WindowText(MainWindow), " TarnUtil: " + longName + "  [320x240]");

  ResultImage = &SourceImage;  // as the worker leaves it after a computation
  EnableWindow(SaveButton, TRUE);
  // Typed without an extension, the name is saved with .bmp added.
  seen = WithAnswers({TypeFileName(tempDir + "\\Сохранено 保存")}, [&] {
    SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(SaveButton));
  });
  EXPECT_EQ(seen.size(), 1u);
  TarnUtils::TBitmap saved;
  // The saved file is read back under its UTF-8 name and must hold the source pixels.
  ASSERT_NO_THROW(saved.LoadFromFile(tempDir + "\\Сохранено 保存.bmp"));
  EXPECT_TRUE(TestSupport::SameImage(saved, SourceImage));
}

}  // namespace
