// The main window as start-up leaves it: class, placement, controls, command routing,
// minimum size, caption hit test and what closing releases.
#include <array>
#include <cstdio>
#include <vector>

#include "AppTestSupport.h"

namespace {

using AppTest::AppWindowTest;
using AppTest::WindowText;

using MainWindowTest = AppWindowTest;

TEST_F(MainWindowTest, StartsWithTheDesignedClassPlacementAndState) {
  char className[64] = {};
  GetClassNameA(MainWindow, className, sizeof className);
  EXPECT_STREQ(className, "QuelmarClass");
  EXPECT_EQ(GetClassLongPtrA(MainWindow, GCL_STYLE), 0);
  EXPECT_EQ(GetClassLongPtrA(MainWindow, GCL_CBCLSEXTRA), 0);
  EXPECT_EQ(GetClassLongPtrA(MainWindow, GCL_CBWNDEXTRA), 0);
  EXPECT_EQ(GetClassLongPtrA(MainWindow, GCLP_HBRBACKGROUND), COLOR_MENU + 1);
  EXPECT_EQ(HICON(GetClassLongPtrA(MainWindow, GCLP_HICON)),
            LoadIconA(GetModuleHandleA(nullptr), "MAINICON"));
  EXPECT_NE(GetClassLongPtrA(MainWindow, GCLP_HICON), 0) << "the MAINICON resource is missing";
  EXPECT_EQ(HCURSOR(GetClassLongPtrA(MainWindow, GCLP_HCURSOR)),
            LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));

  EXPECT_EQ(WindowText(MainWindow), " TarnUtil");
  const DWORD style = DWORD(GetWindowLongA(MainWindow, GWL_STYLE));
  EXPECT_EQ(style & 0x100F0000u, 0x100F0000u);
  EXPECT_FALSE(style & WS_CHILD);
  EXPECT_TRUE(GetWindowLongA(MainWindow, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

  RECT workArea{}, frame{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
  GetWindowRect(MainWindow, &frame);
  EXPECT_EQ(frame.left, (workArea.right - workArea.left - 950) / 2);
  EXPECT_EQ(frame.top, 40);
  EXPECT_EQ(frame.right - frame.left, 950);
  EXPECT_EQ(frame.bottom - frame.top, 625);

  EXPECT_FALSE(ImageLoaded);
  EXPECT_TRUE(ShowSource);
  EXPECT_EQ(PreviewWidth, 0);
  EXPECT_EQ(PreviewHeight, 0);
  EXPECT_TRUE(SourceImage.Empty());
  EXPECT_TRUE(IsWindowEnabled(OpenButton));
  EXPECT_FALSE(IsWindowEnabled(SaveButton));
  EXPECT_EQ(SendMessageA(TransparentBox, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_FALSE(IsWindowEnabled(ProcessButton));
  EXPECT_EQ(GetFocus(), OpenButton);
  EXPECT_EQ(SendMessageA(ClockwiseButton, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageA(CounterClockwiseButton, BM_GETCHECK, 0, 0), BST_UNCHECKED);

  LOGFONTA font{};
  ASSERT_NE(GetObjectA(PanelFont, sizeof font, &font), 0);
  EXPECT_EQ(font.lfHeight, 8);
  EXPECT_EQ(font.lfWidth, 0);
  EXPECT_EQ(font.lfWeight, 0);
  EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
  EXPECT_FALSE(font.lfItalic || font.lfUnderline || font.lfStrikeOut);
  EXPECT_STREQ(font.lfFaceName, "MS Sans Serif");
}

struct ControlRow {
  HWND* handle;  // null for the labels
  const char* className;
  const char* text;
  DWORD style;  // beyond WS_CHILD | WS_VISIBLE
  int x, y, width, height;
};

TEST_F(MainWindowTest, CreatesTheControlPanelInOrderWithPlaceStyleAndFont) {
  const std::array<ControlRow, 29> table{{
      {&OpenButton, "Button", "Open...", BS_PUSHLIKE, 9, 7, 55, 25},
      {&SaveButton, "Button", "Save...", BS_PUSHLIKE | WS_DISABLED, 72, 7, 55, 25},
      {&ProcessButton, "Button", "Process", BS_DEFPUSHBUTTON | BS_PUSHLIKE | WS_DISABLED, 9, 313,
       118, 25},
      {&AngleEdit, "Edit", "0", 0, 55, 44, 71, 15},
      {&RedEdit, "Edit", "0", ES_NUMBER, 35, 118, 21, 15},
      {&GreenEdit, "Edit", "0", ES_NUMBER, 35, 136, 21, 15},
      {&BlueEdit, "Edit", "0", ES_NUMBER, 35, 154, 21, 15},
      {&CentreXEdit, "Edit", "0", 0, 66, 180, 60, 15},
      {&CentreYEdit, "Edit", "0", 0, 66, 198, 60, 15},
      {&ScaleXEdit, "Edit", "1", 0, 66, 225, 60, 15},
      {&ScaleYEdit, "Edit", "1", 0, 66, 243, 60, 15},
      {&ShiftXEdit, "Edit", "0", 0, 66, 270, 60, 15},
      {&ShiftYEdit, "Edit", "0", 0, 66, 288, 60, 15},
      {&ClockwiseButton, "Button", "CW", BS_RADIOBUTTON, 11, 69, 40, 20},
      {&CounterClockwiseButton, "Button", "CCW", BS_RADIOBUTTON, 57, 69, 45, 20},
      {&StatusLabel, "Static", "Calculation time (sec):\n\r0", 0, 9, 343, 125, 26},
      {nullptr, "Static", "Background color:", 0, 12, 98, 100, 15},
      {nullptr, "Static", "Angle =", 0, 12, 44, 40, 15},
      {nullptr, "Static", "R = ", 0, 12, 118, 20, 15},
      {nullptr, "Static", "G = ", 0, 12, 136, 20, 15},
      {nullptr, "Static", "B = ", 0, 13, 154, 20, 15},
      // As wide as their text in the panel's font, blank included, which the 50 and 40
      // of the first layout cut off before the "=".
      {nullptr, "Static", "Centre X = ", 0, 12, 180, 53, 15},
      {nullptr, "Static", "Centre Y = ", 0, 12, 198, 53, 15},
      {nullptr, "Static", "Scale X = ", 0, 16, 225, 49, 15},
      {nullptr, "Static", "Scale Y = ", 0, 16, 243, 49, 15},
      {nullptr, "Static", "Shift X = ", 0, 22, 270, 43, 15},
      {nullptr, "Static", "Shift Y = ", 0, 22, 288, 43, 15},
      {&TransparentBox, "Button", "Transparent", BS_AUTOCHECKBOX, 60, 136, 74, 15},
      // High enough for the four lines of the longest pixel read-out (16-bit RGBA).
      {&PixelLabel, "Static", "", 0, 9, 375, 125, 52},
  }};
  // Children are kept in creation order.
  HWND control = GetWindow(MainWindow, GW_CHILD);
  for (const ControlRow& row : table) {
    SCOPED_TRACE(row.text);
    ASSERT_NE(control, nullptr) << "fewer controls than expected";
    if (row.handle) {
      EXPECT_EQ(control, *row.handle);
    }
    char className[64] = {};
    GetClassNameA(control, className, sizeof className);
    EXPECT_EQ(lstrcmpiA(className, row.className), 0) << className;
    EXPECT_EQ(WindowText(control), row.text);
    const DWORD style = DWORD(GetWindowLongA(control, GWL_STYLE));
    const DWORD expected = WS_CHILD | WS_VISIBLE | row.style;
    EXPECT_EQ(style & expected, expected) << std::hex << style;
    EXPECT_EQ(style & (WS_BORDER | ES_AUTOHSCROLL * (row.className[0] == 'E')), 0u);
    // The button type lives in the low four bits: exact, so "not automatic" is checked.
    if (row.className[0] == 'B') {
      EXPECT_EQ(style & BS_TYPEMASK, row.style & BS_TYPEMASK);
    }
    EXPECT_EQ(GetDlgCtrlID(control), 0);
    RECT place{};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, MainWindow, reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, row.x);
    EXPECT_EQ(place.top, row.y);
    EXPECT_EQ(place.right - place.left, row.width);
    EXPECT_EQ(place.bottom - place.top, row.height);
    EXPECT_EQ(HFONT(SendMessageA(control, WM_GETFONT, 0, 0)), PanelFont);
    control = GetWindow(control, GW_HWNDNEXT);
  }
  EXPECT_EQ(control, nullptr) << "more controls than expected";
}

TEST_F(MainWindowTest, RadioButtonsSwitchOnlyThroughTheirClicks) {
  auto checks = [] {
    return std::pair(SendMessageA(ClockwiseButton, BM_GETCHECK, 0, 0),
                     SendMessageA(CounterClockwiseButton, BM_GETCHECK, 0, 0));
  };
  const auto cw = std::pair<LRESULT, LRESULT>(BST_CHECKED, BST_UNCHECKED);
  const auto ccw = std::pair<LRESULT, LRESULT>(BST_UNCHECKED, BST_CHECKED);

  // A real click: the button notifies its parent with BN_CLICKED (code 0).
  SendMessageA(CounterClockwiseButton, BM_CLICK, 0, 0);
  EXPECT_EQ(checks(), ccw);
  SendMessageA(CounterClockwiseButton, BM_CLICK, 0, 0);
  EXPECT_EQ(checks(), ccw) << "pressing CCW again changes nothing";
  SendMessageA(ClockwiseButton, BM_CLICK, 0, 0);
  EXPECT_EQ(checks(), cw);

  // Other notification codes are left to the default handling.
  SendMessageA(MainWindow, WM_COMMAND, MAKEWPARAM(0, BN_SETFOCUS),
               reinterpret_cast<LPARAM>(CounterClockwiseButton));
  EXPECT_EQ(checks(), cw);
  SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(CounterClockwiseButton));
  EXPECT_EQ(checks(), ccw);
  // Without an image Process starts nothing; it must not disturb the panel.
  SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(ProcessButton));
  EXPECT_EQ(checks(), ccw);
}

TEST_F(MainWindowTest, MinimumTrackingSizeIsSetAndTheRestKept) {
  MINMAXINFO info{};
  info.ptMaxSize = {1111, 2222};
  info.ptMaxPosition = {3, 4};
  info.ptMinTrackSize = {1, 1};
  info.ptMaxTrackSize = {5555, 6666};
  EXPECT_EQ(SendMessageA(MainWindow, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
  EXPECT_EQ(info.ptMinTrackSize.x, 600);
  EXPECT_EQ(info.ptMinTrackSize.y, 420);
  EXPECT_EQ(info.ptMaxSize.x, 1111);
  EXPECT_EQ(info.ptMaxSize.y, 2222);
  EXPECT_EQ(info.ptMaxPosition.x, 3);
  EXPECT_EQ(info.ptMaxTrackSize.y, 6666);
}

// A move to a monitor of another DPI: the panel, its font, the preview's corner and the
// smallest size scale with it, and the window takes the suggested rectangle; back at 96 DPI
// everything is as designed again.
TEST_F(MainWindowTest, DpiChangeLaysTheWindowOutAnewInTheSuggestedRectangle) {
  struct Case {
    int dpi, fontHeight;
    int previewLeft, previewTop, minWidth;
    RECT process;  // the Process button in the client area
  };
  const std::array<Case, 3> cases{{
      {192, -21, 276, 10, 1200, {18, 626, 254, 676}},  // 8 points: 8 * 192 / 72 = 21.3
      // 7.5 and 37.5 round half up; the Transparent box, wider for its text, ends at 205.
      {144, -16, 208, 8, 900, {14, 470, 191, 508}},
      {96, 8, 138, 5, 600, {9, 313, 127, 338}},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    // Within the screen, and not below the smallest size at 192 DPI (1200 x 840).
    RECT suggested{30, 40 + c.dpi / 48, 1240, 900};
    SendMessageA(MainWindow, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    AppTest::PumpMessages();
    RECT window{};
    GetWindowRect(MainWindow, &window);
    EXPECT_EQ(window.left, suggested.left);
    EXPECT_EQ(window.top, suggested.top);
    EXPECT_EQ(window.right, suggested.right);
    EXPECT_EQ(window.bottom, suggested.bottom);
    LOGFONTA font{};
    ASSERT_NE(GetObjectA(PanelFont, sizeof font, &font), 0);
    EXPECT_EQ(font.lfHeight, c.fontHeight);
    EXPECT_STREQ(font.lfFaceName, c.dpi == 96 ? "MS Sans Serif" : "Tahoma");
    EXPECT_EQ(PreviewLeft, c.previewLeft);
    EXPECT_EQ(PreviewTop, c.previewTop);
    RECT place{};
    GetWindowRect(ProcessButton, &place);
    MapWindowPoints(nullptr, MainWindow, reinterpret_cast<POINT*>(&place), 2);
    EXPECT_EQ(place.left, c.process.left);
    EXPECT_EQ(place.top, c.process.top);
    EXPECT_EQ(place.right, c.process.right);
    EXPECT_EQ(place.bottom, c.process.bottom);
    for (HWND control = GetWindow(MainWindow, GW_CHILD); control;
         control = GetWindow(control, GW_HWNDNEXT))
      EXPECT_EQ(HFONT(SendMessageA(control, WM_GETFONT, 0, 0)), PanelFont);
    MINMAXINFO info{};
    SendMessageA(MainWindow, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, c.minWidth);
  }
  // A DPI no display has is ignored.
  RECT before{};
  GetWindowRect(MainWindow, &before);
  RECT odd{0, 0, 10, 10};
  SendMessageA(MainWindow, WM_DPICHANGED, MAKEWPARAM(0, 0), reinterpret_cast<LPARAM>(&odd));
  RECT after{};
  GetWindowRect(MainWindow, &after);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(PreviewLeft, 138);
}

TEST_F(MainWindowTest, EmptyClientAreaActsAsTheTitleBarButControlsStayClickable) {
  auto screenPoint = [](HWND window, int x, int y) {
    POINT point{x, y};
    ClientToScreen(window, &point);
    return point;
  };
  auto hitTest = [](HWND window, POINT point) {
    return SendMessageA(window, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
  };
  EXPECT_EQ(hitTest(MainWindow, screenPoint(MainWindow, 500, 400)), HTCAPTION);
  EXPECT_EQ(hitTest(MainWindow, screenPoint(MainWindow, 3, 500)), HTCAPTION);
  // The frame keeps its own answers, so the window can still be sized.
  RECT frame{};
  GetWindowRect(MainWindow, &frame);
  EXPECT_EQ(hitTest(MainWindow, POINT{frame.left + 1, (frame.top + frame.bottom) / 2}), HTLEFT);
  // A point on the Open button belongs to the button, which answers for itself.
  const POINT onOpen = screenPoint(OpenButton, 20, 10);
  EXPECT_EQ(WindowFromPoint(onOpen), OpenButton);
  EXPECT_EQ(hitTest(OpenButton, onOpen), HTCLIENT);
}

TEST_F(MainWindowTest, ClosingReleasesFontAndImagesAndQuitsWithZero) {
  TestSupport::MakeRandomImage(SourceImage, 20, 10, 1);
  TestSupport::MakeRandomImage(WorkImageA, 5, 5, 2);
  WorkImageB.SetSize(3, 3);
  const HFONT font = PanelFont;
  EXPECT_EQ(DestroyAndQuit(), 0);
  EXPECT_EQ(GetObjectType(font), 0u) << "the font was not deleted";
  EXPECT_TRUE(SourceImage.Empty());
  EXPECT_TRUE(WorkImageA.Empty());
  EXPECT_TRUE(WorkImageB.Empty());
}

// Messages seen by a window whose procedure the test wrapped, in order.
struct Recorded {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<Recorded> recorded;
WNDPROC originalMainProc = nullptr, originalEditProc = nullptr;

LRESULT CALLBACK RecordMain(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) recorded.push_back({window, message, wParam, lParam});
  return CallWindowProcA(originalMainProc, window, message, wParam, lParam);
}
LRESULT CALLBACK RecordEdit(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR) recorded.push_back({window, message, wParam, lParam});
  return CallWindowProcA(originalEditProc, window, message, wParam, lParam);
}

TEST_F(MainWindowTest, EnterWorksLikeProcessOnceAnImageIsLoaded) {
  originalMainProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(MainWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordMain)));
  originalEditProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(AngleEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordEdit)));
  // A key as the loop receives it, addressed to the angle field.
  auto press = [](WPARAM code) {
    recorded.clear();
    MSG message{AngleEdit, WM_CHAR, code, 1, 0, {0, 0}};
    HandleLoopMessage(message);
    return recorded;
  };
  // Process commands (code 0 from the Process button) and characters the field received;
  // the field's own change notifications do not count.
  auto count = [](const std::vector<Recorded>& seen) {
    int commands = 0, characters = 0;
    for (const Recorded& r : seen) {
      if (r.message == WM_COMMAND && r.window == MainWindow && r.wParam == 0 &&
          r.lParam == reinterpret_cast<LPARAM>(ProcessButton))
        ++commands;
      if (r.message == WM_CHAR && r.window == AngleEdit) ++characters;
    }
    return std::pair(commands, characters);
  };

  // Before any image: the field gets its character, nothing else happens.
  EXPECT_EQ(count(press(13)), std::pair(0, 1));

  ImageLoaded = true;
  const auto seen = press(13);
  EXPECT_EQ(count(seen), std::pair(1, 1));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].message, UINT(WM_COMMAND)) << "the command comes before the character";

  EXPECT_EQ(count(press('7')), std::pair(0, 1)) << "other characters are not commands";

  ProcessingRunning = true;  // no second computation on the same images
  EXPECT_EQ(count(press(13)), std::pair(0, 1));
  ProcessingRunning = false;

  SetWindowLongPtrA(AngleEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(originalEditProc));
  SetWindowLongPtrA(MainWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(originalMainProc));
}

// Tab visits the enabled controls top to bottom (the Transparent box after the colour
// fields) and round again, Shift+Tab goes back; a field's text is selected whole, no field
// takes the tab character, and Space ticks and clears the box that has the focus.
TEST_F(MainWindowTest, TabVisitsTheControlsInOrderAndSpaceTicksTheTransparentBox) {
  auto key = [](UINT message, WPARAM code) {
    MSG m{GetFocus(), message, code, 1, 0, {0, 0}};
    HandleLoopMessage(m);
    AppTest::PumpMessages();
  };
  auto tab = [&] {
    key(WM_KEYDOWN, VK_TAB);
    key(WM_CHAR, 9);  // what translating the key adds
    key(WM_KEYUP, VK_TAB);
  };
  SetFocus(OpenButton);
  // Save and Process are disabled before an image is loaded.
  const std::vector<HWND> forward = {AngleEdit,      ClockwiseButton, CounterClockwiseButton,
                                     RedEdit,        GreenEdit,       BlueEdit,
                                     TransparentBox, CentreXEdit,     CentreYEdit,
                                     ScaleXEdit,     ScaleYEdit,      ShiftXEdit,
                                     ShiftYEdit,     OpenButton};
  for (HWND expected : forward) {
    tab();
    ASSERT_EQ(GetFocus(), expected) << WindowText(expected);
    if (expected == AngleEdit || expected == ShiftYEdit) {
      DWORD start = 1, end = 0;
      SendMessageA(expected, EM_GETSEL, WPARAM(&start), LPARAM(&end));
      EXPECT_EQ(start, 0u);
      EXPECT_EQ(end, DWORD(WindowText(expected).size()));
    }
  }
  EXPECT_EQ(WindowText(AngleEdit), "0") << "a field took the tab character";

  EnableWindow(ProcessButton, TRUE);
  EnableWindow(SaveButton, TRUE);
  MoveFocus(true);
  EXPECT_EQ(GetFocus(), ProcessButton) << "backwards from the first control to the last";
  MoveFocus(true);
  EXPECT_EQ(GetFocus(), ShiftYEdit);
  SetFocus(MainWindow);
  MoveFocus(false);
  EXPECT_EQ(GetFocus(), OpenButton) << "from outside the panel to its first control";
  MoveFocus(false);
  EXPECT_EQ(GetFocus(), SaveButton);

  SetFocus(TransparentBox);
  ASSERT_EQ(SendMessageA(TransparentBox, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  for (const LRESULT expected : {BST_CHECKED, BST_UNCHECKED}) {
    key(WM_KEYDOWN, VK_SPACE);
    key(WM_KEYUP, VK_SPACE);
    EXPECT_EQ(SendMessageA(TransparentBox, BM_GETCHECK, 0, 0), expected);
  }
}

// Ctrl+O and Ctrl+S, as their characters reach the loop anywhere in the window, press Open
// and Save when these are enabled (their dialogs open) and nothing else; no field takes
// the character.
TEST_F(MainWindowTest, CtrlOAndCtrlSPressOpenAndSaveWhenEnabled) {
  struct ShortcutCase {
    WPARAM code;
    HWND* button;
    const char* dialog;
  };
  const ShortcutCase cases[] = {{15, &OpenButton, "Open image for processing"},
                                {19, &SaveButton, "Save the processed image"}};
  for (const ShortcutCase& c : cases) {
    SCOPED_TRACE(c.dialog);
    SetWindowTextA(AngleEdit, "12");
    auto press = [&] {
      MSG key{AngleEdit, WM_CHAR, c.code, 1, 0, {0, 0}};
      HandleLoopMessage(key);
      AppTest::PumpMessages();
    };
    EnableWindow(*c.button, FALSE);
    EXPECT_TRUE(AppTest::WithAnswers({}, press).empty()) << "a disabled button acted";
    EnableWindow(*c.button, TRUE);
    const auto seen = AppTest::WithAnswers({AppTest::PressButton(IDCANCEL)}, press);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, c.dialog);
    EXPECT_EQ(WindowText(AngleEdit), "12");
  }
}

}  // namespace
