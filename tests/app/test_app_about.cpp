// The About box (F1 and the system menu) and the version resource the program carries.
#include <string>

#include "AppTestSupport.h"
#include "CpuFeatures.h"
#include "TarnUtilVersion.h"

namespace {

using AppTest::AppWindowTest;
using AppTest::PressButton;
using AppTest::SeenDialog;
using AppTest::WithAnswers;

using AboutBoxTest = AppWindowTest;

// The box a message to the main window opens, answered with OK.
std::vector<SeenDialog> AboutBoxAfter(UINT message, WPARAM wParam, LPARAM lParam) {
  // SendMessageA returns only after the window's handler has returned, so the About box has been
  // shown and answered with OK by the time WithAnswers hands back the dialogs it saw.
  return WithAnswers({PressButton(IDOK)},
                     [&] { SendMessageA(MainWindow, message, wParam, lParam); });
}

void ExpectAboutBox(const std::vector<SeenDialog>& seen) {
  // ASSERT rather than EXPECT: if no box appeared, the test stops here before seen[0] is read.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, "About TarnUtil");
  const std::string& text = seen[0].text;
  // rfind starting at position 0 can only match there, so this checks that the text begins with
  // the name, the version and a line feed.
  EXPECT_EQ(text.rfind("TarnUtil " TARNUTIL_VERSION "\n", 0), 0u) << text;
  EXPECT_NE(text.find("Windows Imaging Component"), std::string::npos) << text;
  // The expected line comes from ActiveSimdLevel at test time, so the check follows whatever level
  // this machine selects.
  EXPECT_NE(text.find(std::string("Vector code: ") +
                      TarnUtils::SimdLevelName(TarnUtils::ActiveSimdLevel())),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(TARNUTIL_COPYRIGHT), std::string::npos) << text;
  EXPECT_NE(text.find("MIT licence"), std::string::npos) << text;
}

TEST_F(AboutBoxTest, HelpOpensTheAboutBox) {
  HELPINFO help{};
  help.cbSize = sizeof help;
  help.iContextType = HELPINFO_WINDOW;
  help.hItemHandle = OpenButton;
  // WM_HELP carries a HELPINFO pointer in lParam. Here it names the Open button as the window
  // under help, as F1 over that control would.
  ExpectAboutBox(AboutBoxAfter(WM_HELP, 0, reinterpret_cast<LPARAM>(&help)));
  // The main window must still exist once the box has closed.
  EXPECT_TRUE(IsWindow(MainWindow));
}

TEST_F(AboutBoxTest, SystemMenuOffersTheAboutBoxAndKeepsItsOwnCommands) {
  HMENU menu = GetSystemMenu(MainWindow, FALSE);
  ASSERT_NE(menu, nullptr);
  char label[64] = {};
  // GetMenuStringA returns 0 when the command is not in the menu, so a positive length proves the
  // About entry was added.
  ASSERT_GT(GetMenuStringA(menu, AboutCommand, label, sizeof label, MF_BYCOMMAND), 0);
  EXPECT_STREQ(label, "&About TarnUtil...\tF1");
  // GetMenuState returns -1 for a command the menu lacks, so Close must still be present beside
  // the added entry.
  EXPECT_NE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), UINT(-1)) << "Close is gone";
  ExpectAboutBox(AboutBoxAfter(WM_SYSCOMMAND, AboutCommand, 0));

  // Other system commands still reach the default handling: minimise and restore.
  SendMessageA(MainWindow, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(MainWindow));
  SendMessageA(MainWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(MainWindow));
}

// The test program links the same resource script as TarnUtil.exe.
TEST(VersionResource, CarriesTheProjectVersion) {
  char path[MAX_PATH] = {};
  // A null module handle gives the path of this test executable itself.
  ASSERT_GT(GetModuleFileNameA(nullptr, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  // GetFileVersionInfoSizeA returns 0 when the file carries no version resource.
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path "\\" yields the fixed VS_FIXEDFILEINFO block. Its length is checked before the
  // pointer is dereferenced.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  // MAKELONG puts its second argument in the high word. Major 2 and minor 5 would give 0x00020005,
  // and the patch number takes the high word of the low half, above a zero.
  EXPECT_EQ(fixed->dwFileVersionMS,
            DWORD(MAKELONG(TARNUTIL_VERSION_MINOR, TARNUTIL_VERSION_MAJOR)));
  EXPECT_EQ(fixed->dwFileVersionLS, DWORD(MAKELONG(0, TARNUTIL_VERSION_PATCH)));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

  auto value = [&](const char* name) {
    char* text = nullptr;
    UINT chars = 0;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    // A failed query or a null pointer yields "(missing)". The EXPECT then shows which key is
    // absent instead of building a string from null.
    if (!VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&text), &chars) || !text)
      return std::string("(missing)");
    return std::string(text);
  };
  EXPECT_EQ(value("FileVersion"), TARNUTIL_VERSION);
  EXPECT_EQ(value("ProductVersion"), TARNUTIL_VERSION);
  EXPECT_EQ(value("ProductName"), "TarnUtil");
  EXPECT_EQ(value("OriginalFilename"), "TarnUtil.exe");
  EXPECT_EQ(value("LegalCopyright"), TARNUTIL_COPYRIGHT);
}

}  // namespace
