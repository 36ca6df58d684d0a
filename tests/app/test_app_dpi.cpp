// The control panel at other DPIs than 96: every text fits its control in the panel's font,
// no two controls overlap, and the panel stays left of the preview. Checked on a move to a
// monitor of each DPI (WM_DPICHANGED) and, when the process starts at another DPI (the
// DPI test sets it through Wine's LogPixels), for the window as created.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ShownImage.h"

namespace {

using AppTest::AppWindowTest;
using AppTest::WindowText;

// A control's text as it is drawn: lines broken at line feeds, carriage returns taking no
// room. Blanks that end a line are kept: a label narrower than its line with them breaks it
// before its last word.
std::vector<std::string> DrawnLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    lines.push_back(line);
    if (end == text.size()) return lines;
    start = end + 1;
  }
}

std::string ClassOf(HWND control) {
  char name[16] = {};
  GetClassNameA(control, name, sizeof name);
  return name;
}

// The longest pixel read-out: 16-bit RGBA values of five digits and coordinates as large.
std::string LongestPixelReadOut() {
  TarnUtils::TBitmap pixel;
  pixel.SetLayout(TarnUtils::LayoutRGBA16);
  pixel.SetSize(1, 1);
  std::fill_n(pixel.ScanLine(0), 8, std::uint8_t(0xFF));
  std::string text = PixelText(pixel, 0, 0);
  const std::string origin = "X = 0, Y = 0";
  EXPECT_EQ(text.compare(0, origin.size(), origin), 0) << text;
  return text.replace(0, origin.size(), "X = 99999, Y = 99999");
}

struct Placed {
  HWND control;
  RECT place;  // in the main window's client area
};

// Each control of the panel, checked in the font it has: its text on one line within its
// client width (less the box of a check box or radio button, 12 pixels and one at 96 DPI
// and the half digit after it, as the button draws them), and as many lines as a label breaks
// it into within its client height. The pixel line is checked with the longest read-out.
void ExpectTextsFit(int dpi) {
  SCOPED_TRACE(dpi);
  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  std::vector<Placed> placed;
  for (HWND control = GetWindow(MainWindow, GW_CHILD); control;
       control = GetWindow(control, GW_HWNDNEXT)) {
    RECT place{};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, MainWindow, reinterpret_cast<POINT*>(&place), 2);
    placed.push_back({control, place});
    const std::string className = ClassOf(control);
    if (lstrcmpiA(className.c_str(), "Edit") == 0) continue;
    const std::string text = control == PixelLabel ? LongestPixelReadOut() : WindowText(control);
    if (text.empty()) continue;
    SCOPED_TRACE(text);
    const HFONT font = HFONT(SendMessageA(control, WM_GETFONT, 0, 0));
    ASSERT_EQ(font, PanelFont);
    const HGDIOBJ old = SelectObject(dc, font);
    RECT client{};
    GetClientRect(control, &client);
    int room = client.right;
    const DWORD type = DWORD(GetWindowLongA(control, GWL_STYLE)) & BS_TYPEMASK;
    const bool button = lstrcmpiA(className.c_str(), "Button") == 0;
    if (button && (type == BS_RADIOBUTTON || type == BS_AUTOCHECKBOX)) {
      SIZE digit{};
      GetTextExtentPoint32A(dc, "0", 1, &digit);
      room -= MulDiv(12, dpi, 96) + 1 + digit.cx / 2;
    }
    if (control != PixelLabel)
      for (const std::string& line : DrawnLines(text)) {
        SIZE size{};
        GetTextExtentPoint32A(dc, line.c_str(), int(line.size()), &size);
        EXPECT_LE(size.cx, room) << "'" << line << "' is clipped";
      }
    if (!button) {
      RECT needed{0, 0, client.right, 0};
      DrawTextA(dc, text.c_str(), -1, &needed,
                DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS);
      EXPECT_LE(needed.bottom, client.bottom) << "the lines are cut off at the bottom";
    }
    SelectObject(dc, old);
  }
  ReleaseDC(nullptr, dc);

  ASSERT_EQ(placed.size(), 29u);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const RECT& a = placed[i].place;
    EXPECT_LE(a.right, PreviewLeft) << "control " << i + 1 << " reaches into the preview";
    EXPECT_GE(a.left, 0);
    EXPECT_GE(a.top, 0);
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      RECT common{};
      EXPECT_FALSE(IntersectRect(&common, &a, &placed[j].place))
          << "controls " << i + 1 << " and " << j + 1 << " overlap";
    }
  }
}

using PanelDpiTest = AppWindowTest;

// A move to a monitor of each DPI lays the panel out for it; back at 96 DPI it is as designed.
TEST_F(PanelDpiTest, EveryTextFitsItsControlAtEachDpi) {
  for (const int dpi : {120, 144, 168, 192, 240, 288, 96}) {
    RECT suggested{0, 0, MulDiv(950, dpi, 96), MulDiv(625, dpi, 96)};
    SendMessageA(MainWindow, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    AppTest::PumpMessages();
    ASSERT_EQ(WindowDpi, dpi);
    ExpectTextsFit(dpi);
  }
  EXPECT_EQ(PreviewLeft, 138);
}

// The window as the process creates it at the system's DPI. Under TARNUTIL_EXPECTED_DPI
// (the DPI test sets LogPixels and runs this test) the window must be laid out for that DPI.
TEST_F(PanelDpiTest, EveryTextFitsItsControlAtTheStartingDpi) {
  if (const char* expected = std::getenv("TARNUTIL_EXPECTED_DPI")) {
    ASSERT_EQ(WindowDpi, std::atoi(expected));
  }
  ExpectTextsFit(WindowDpi);
}

// A remembered size is the window's at the DPI it had; one below the smallest size at the
// window's DPI is not taken, one above it is.
TEST_F(PanelDpiTest, ARememberedSizeMustReachTheSmallestSizeAtTheWindowsDpi) {
  RECT suggested{0, 0, 1240, 900};
  SendMessageA(MainWindow, WM_DPICHANGED, MAKEWPARAM(192, 192),
               reinterpret_cast<LPARAM>(&suggested));
  AppTest::PumpMessages();
  ASSERT_EQ(WindowDpi, 192);
  struct SizeCase {
    int width, height;
    bool taken;
  };
  // 600 x 420 at 96 DPI is 1200 x 840 at 192.
  const SizeCase cases[] = {{700, 500, false},
                            {1199, 900, false},
                            {1240, 839, false},
                            {1200, 840, true},
                            {1250, 880, true}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    SetWindowPos(MainWindow, nullptr, 0, 0, 1240, 900, SWP_NOZORDER | SWP_NOACTIVATE);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD values[] = {10, 20, DWORD(c.width), DWORD(c.height)};
    const char* const names[] = {"WindowLeft", "WindowTop", "WindowWidth", "WindowHeight"};
    for (int i = 0; i < 4; ++i)
      RegSetValueExA(key, names[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&values[i]),
                     sizeof values[i]);
    RegCloseKey(key);
    RECT before{};
    GetWindowRect(MainWindow, &before);
    LoadSettings();
    AppTest::PumpMessages();
    // Not taken, the window stays where it was (rather than going to the remembered place
    // with the size raised to the smallest).
    RECT frame{};
    GetWindowRect(MainWindow, &frame);
    const RECT expected = c.taken ? RECT{10, 20, 10 + c.width, 20 + c.height} : before;
    EXPECT_TRUE(EqualRect(&frame, &expected))
        << frame.left << "," << frame.top << " " << frame.right << "," << frame.bottom;
  }
}

}  // namespace
