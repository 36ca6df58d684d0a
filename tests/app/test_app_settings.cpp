// What the window remembers across runs in HKEY_CURRENT_USER\Software\TarnUtil: written when
// it closes, put back when the next one is created, each value falling back to its default
// alone when damaged, and none of it taken when starting with the defaults.
#include <chrono>
#include <filesystem>
#include <functional>

#include "AppTestSupport.h"

namespace {

using AppTest::AppWindowTest;
using AppTest::WindowText;

// The window's state that is remembered.
struct Remembered {
  // Text of each edit control, in the order of AllFields, so index i here matches FieldNames[i].
  std::vector<std::string> fields;
  bool counterClockwise = false;
  RECT frame{};
  bool maximized = false;
  std::string openFolder, saveFolder;
};

// Holds pointers to the handle variables rather than the handles, because Reopen creates new
// controls; reading through the pointer always reaches the current window's control. Its order
// must match FieldNames and the texts in ChangeEverything.
HWND* const AllFields[] = {&AngleEdit,   &RedEdit,    &GreenEdit,  &BlueEdit,   &CentreXEdit,
                           &CentreYEdit, &ScaleXEdit, &ScaleYEdit, &ShiftXEdit, &ShiftYEdit};
const char* const FieldNames[] = {"Angle",   "Red",    "Green",  "Blue",   "CentreX",
                                  "CentreY", "ScaleX", "ScaleY", "ShiftX", "ShiftY"};

// Reads the state from the live controls and variables, not from the registry. The frame is in
// screen coordinates and, while maximised, is the maximised frame; that is why the maximised case
// restores the window before comparing places.
Remembered Current() {
  Remembered state;
  for (HWND* field : AllFields) state.fields.push_back(WindowText(*field));
  state.counterClockwise = SendMessageA(CounterClockwiseButton, BM_GETCHECK, 0, 0) == BST_CHECKED;
  GetWindowRect(MainWindow, &state.frame);
  state.maximized = IsZoomed(MainWindow) != FALSE;
  state.openFolder = OpenFolder;
  state.saveFolder = SaveFolder;
  return state;
}

// RECT has no equality operator of its own.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Opens the settings key, creating it if it is absent, and writes one value of any type. A failed
// ASSERT here leaves only this helper, so the calling case goes on and fails on its own checks.
void SetValue(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetText(const char* name, const std::string& text) {
  // The size counts the terminating NUL: "700" is stored as 4 bytes.
  SetValue(name, REG_SZ, text.c_str(), DWORD(text.size() + 1));
}

void SetNumber(const char* name, DWORD number) {
  SetValue(name, REG_DWORD, &number, sizeof number);
}

class SettingsTest : public AppWindowTest {
 protected:
  // Closes the window as the user does (it writes what it remembers) and creates a new one,
  // as the next run of the program does.
  void Reopen(bool withDefaults = false) {
    // Closing must return 0 and is what writes the settings. The class is unregistered because
    // InitApplication registers it again, and registering a class name that is still registered
    // fails.
    ASSERT_EQ(DestroyAndQuit(), 0);
    UnregisterClassA(MainClassName, AppInstance);
    ASSERT_TRUE(InitApplication(GetModuleHandleA(nullptr), withDefaults));
    // Lets the new window handle its pending messages before the caller reads its state.
    AppTest::PumpMessages();
  }
  // Sets every remembered value to something other than its default.
  Remembered ChangeEverything() {
    // One text per entry of AllFields, in the same order; the test asserts that together they
    // differ from the start-up texts.
    const char* const texts[] = {"12.5", "10", "20", "30", "1.25", "-2", "2", "0.5", "3", "-4"};
    for (std::size_t i = 0; i < std::size(AllFields); ++i) SetWindowTextA(*AllFields[i], texts[i]);
    // A click on the counter-clockwise radio button, so the remembered direction becomes true.
    SendMessageA(CounterClockwiseButton, BM_CLICK, 0, 0);
    // Moves and sizes the window to 700 x 500 at 30,60, a frame the test asserts differs from the
    // start-up one.
    SetWindowPos(MainWindow, nullptr, 30, 60, 700, 500, SWP_NOZORDER | SWP_NOACTIVATE);
    const std::string open = tempDir + "\\open", save = tempDir + "\\save";
    // The folders must exist, since a remembered folder that is gone falls back to its default.
    std::filesystem::create_directory(TestSupport::PathOf(open));
    std::filesystem::create_directory(TestSupport::PathOf(save));
    OpenFolder = open;
    SaveFolder = save;
    AppTest::PumpMessages();
    return Current();
  }
};

TEST_F(SettingsTest, FieldsDirectionPlaceAndFoldersComeBackInTheNextWindow) {
  const Remembered defaults = Current();
  const Remembered changed = ChangeEverything();
  ASSERT_NE(changed.fields, defaults.fields);
  ASSERT_TRUE(changed.counterClockwise);
  ASSERT_FALSE(SameRect(changed.frame, defaults.frame));

  Reopen();
  const Remembered back = Current();
  EXPECT_EQ(back.fields, changed.fields);
  EXPECT_TRUE(back.counterClockwise);
  EXPECT_EQ(SendMessageA(ClockwiseButton, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_TRUE(SameRect(back.frame, changed.frame))
      << back.frame.left << "," << back.frame.top << " " << back.frame.right << ","
      << back.frame.bottom;
  EXPECT_FALSE(back.maximized);
  EXPECT_EQ(back.openFolder, changed.openFolder);
  EXPECT_EQ(back.saveFolder, changed.saveFolder);

  // A maximised window comes back maximised, with its normal place kept for restoring.
  ShowWindow(MainWindow, SW_MAXIMIZE);
  AppTest::PumpMessages();
  ASSERT_TRUE(IsZoomed(MainWindow));
  // Closing while maximised; after the next start, restoring must give back the 700 x 500 frame,
  // so the normal place was kept alongside the maximised state.
  Reopen();
  EXPECT_TRUE(IsZoomed(MainWindow));
  ShowWindow(MainWindow, SW_RESTORE);
  AppTest::PumpMessages();
  EXPECT_TRUE(SameRect(Current().frame, changed.frame));

  // Starting with the defaults takes none of it.
  Reopen(true);
  const Remembered fresh = Current();
  EXPECT_EQ(fresh.fields, defaults.fields);
  EXPECT_FALSE(fresh.counterClockwise);
  EXPECT_TRUE(SameRect(fresh.frame, defaults.frame));
  EXPECT_FALSE(fresh.maximized);
  EXPECT_EQ(fresh.openFolder, "");
  EXPECT_EQ(fresh.saveFolder, "");
}

// Each damaged or foreign value keeps its own default; every other value comes back.
TEST_F(SettingsTest, ADamagedValueFallsBackToItsDefaultAlone) {
  const Remembered defaults = Current();
  struct DamageCase {
    const char* what;
    std::function<void()> damage;
    // Which parts must be at their default afterwards (the rest as remembered).
    int field;  // index into AllFields, or -1
    bool direction, place, openFolder;
  };
  // Field indices follow AllFields: 0 is Angle, 6 is ScaleX and 9 is ShiftY. Each case damages one
  // value only, so every other part must still come back as changed.
  const DamageCase cases[] = {
      {"a field stored as a number", [] { SetNumber("ScaleX", 3); }, 6, false, false, false},
      {"a field with a control character", [] { SetText("Angle", "1\n2"); }, 0, false, false,
       false},
      {"a field longer than a field holds", [] { SetText("ShiftY", std::string(300, '7')); }, 9,
       false, false, false},
      {"a direction out of range", [] { SetNumber("CounterClockwise", 7); }, -1, true, false,
       false},
      {"a direction stored as text", [] { SetText("CounterClockwise", "1"); }, -1, true, false,
       false},
      {"a width stored as text", [] { SetText("WindowWidth", "700"); }, -1, false, true, false},
      {"a place on no monitor", [] { SetNumber("WindowLeft", 20000); }, -1, false, true, false},
      {"a size below the smallest", [] { SetNumber("WindowHeight", 100); }, -1, false, true, false},
      {"a folder that is gone", [] { SetText("OpenFolder", "Z:\\no\\such\\folder"); }, -1, false,
       false, true},
  };
  // Each case starts clean: forget the settings, start with defaults, change everything, then
  // reopen so the values are written and then read back unchanged.
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    ForgetSettings();
    Reopen(true);
    const Remembered changed = ChangeEverything();
    Reopen();  // written by closing, and read back as they are
    ASSERT_EQ(Current().fields, changed.fields);
    // Closing writes every value again, so the damage must come after this close and before the
    // next start, or it would be overwritten.
    ASSERT_EQ(DestroyAndQuit(), 0);
    UnregisterClassA(MainClassName, AppInstance);
    c.damage();
    // Without withDefaults this start reads the damaged settings.
    ASSERT_TRUE(InitApplication(GetModuleHandleA(nullptr)));
    AppTest::PumpMessages();

    const Remembered back = Current();
    for (std::size_t i = 0; i < std::size(AllFields); ++i)
      EXPECT_EQ(back.fields[i], int(i) == c.field ? defaults.fields[i] : changed.fields[i])
          << FieldNames[i];
    // ChangeEverything always selects counter-clockwise, so only a damaged direction gives false.
    EXPECT_EQ(back.counterClockwise, c.direction ? false : true);
    EXPECT_TRUE(SameRect(back.frame, c.place ? defaults.frame : changed.frame))
        << back.frame.left << "," << back.frame.top << " " << back.frame.right << ","
        << back.frame.bottom;
    EXPECT_EQ(back.openFolder, c.openFolder ? "" : changed.openFolder);
    // No case touches SaveFolder, so it must always come back.
    EXPECT_EQ(back.saveFolder, changed.saveFolder);
  }
}

// The folder of a loaded file becomes the Open dialog's, that of a saved one the Save
// dialog's.
TEST_F(SettingsTest, LoadingAndSavingSetTheDialogsFolders) {
  LoadImageFile(AppTest::SamplePath("tiles.bmp"));
  ASSERT_TRUE(ImageLoaded);
  // Loading sets only the Open dialog's folder; the Save folder stays empty until a save.
  EXPECT_EQ(OpenFolder, FolderOf(AppTest::SamplePath("tiles.bmp")));
  EXPECT_EQ(SaveFolder, "");
  // The command a click on Process sends: code 0 with the button's handle.
  SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(ProcessButton));
  // Processing runs while messages keep being pumped, so the loop pumps until it ends and Save is
  // enabled, giving up after 60 seconds; Sleep(1) avoids a busy spin.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((ProcessingRunning || IsWindowEnabled(SaveButton) == FALSE) &&
         std::chrono::steady_clock::now() < end) {
    AppTest::PumpMessages();
    Sleep(1);
  }
  ASSERT_TRUE(IsWindowEnabled(SaveButton));
  const std::string path = tempDir + "\\saved.bmp";
  // The one dialog expected, the save dialog, is answered by typing the path; the file lands in
  // tempDir, which must become the Save folder.
  const auto seen = AppTest::WithAnswers({AppTest::TypeFileName(path)}, [] {
    SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(SaveButton));
  });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(SaveFolder, tempDir);

  struct FolderCase {
    const char* path;
    const char* folder;
  };
  // A drive root keeps its trailing backslash, a bare name has no folder and gives an empty
  // string, and a UNC path stops at the share.
  const FolderCase folders[] = {{"C:\\a\\b.png", "C:\\a"},
                                {"C:\\b.png", "C:\\"},
                                {"b.png", ""},
                                {"\\\\server\\share\\b.png", "\\\\server\\share"}};
  for (const FolderCase& c : folders) EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
}

TEST(AppCommandLine, DefaultsIsAskedForByItsOwnWord) {
  struct LineCase {
    const char* line;
    bool defaults;
  };
  // The word must stand alone between blanks or tabs, anywhere on the line; a longer word or a
  // single dash does not count.
  const LineCase cases[] = {{"", false},
                            {"--defaults", true},
                            {"  --defaults  ", true},
                            {"x.bmp --defaults", true},
                            {"--defaultsx", false},
                            {"-defaults", false},
                            {"\t--defaults\tx", true}};
  for (const LineCase& c : cases) EXPECT_EQ(WantsDefaults(c.line), c.defaults) << c.line;
  // A null command line means no defaults.
  EXPECT_FALSE(WantsDefaults(nullptr));
}

}  // namespace
