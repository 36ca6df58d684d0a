// Reads TarnUtil's main window from another process, for the tests that drive the program
// from outside through the X display.
//   window_probe             "x y width height": where the client area lies on the screen
//   window_probe text N      the text of the N-th control (1-based, in creation order), with
//                            line feeds and carriage returns written as \n and \r
//   window_probe enabled N   1 when the N-th control is enabled, else 0
//   window_probe checked N   1 when the N-th control (a check box or radio button) is
//                            checked, else 0
//   window_probe error       the text of an open message box captioned "Error" (status 1
//                            when there is none)
//   window_probe box CAPTION the same for a message box of another caption
//   window_probe font NAME   1 when a font family of that name is installed, else 0
//   window_probe layout      a line per control in creation order: "left top right bottom"
//                            in client coordinates
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HWND FindMainWindow() {
  HWND window = nullptr;
  for (int attempt = 0; attempt < 400 && !window; ++attempt) {
    window = FindWindowA("QuelmarClass", nullptr);
    if (!window) Sleep(50);
  }
  return window;
}

// Asked with a message, since another process's control keeps its text to itself.
std::string ControlText(HWND control) {
  char buffer[1024] = {};
  DWORD_PTR result = 0;
  SendMessageTimeoutA(control, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 5000, &result);
  std::string text;
  for (const char* c = buffer; *c; ++c) {
    if (*c == '\n')
      text += "\\n";
    else if (*c == '\r')
      text += "\\r";
    else
      text += *c;
  }
  return text;
}

HWND Control(HWND window, int number) {
  HWND control = GetWindow(window, GW_CHILD);
  for (int i = 1; control && i < number; ++i) control = GetWindow(control, GW_HWNDNEXT);
  return control;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "error" || (command == "box" && argc > 2)) {
    HWND box = FindWindowA("#32770", command == "error" ? "Error" : argv[2]);
    if (!box || !IsWindowVisible(box)) return 1;
    std::printf("%s\n", ControlText(GetDlgItem(box, 0xFFFF)).c_str());
    return 0;
  }

  if (command == "font" && argc > 2) {
    LOGFONTA wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynA(wanted.lfFaceName, argv[2], LF_FACESIZE);
    HDC screen = GetDC(nullptr);
    bool found = false;
    EnumFontFamiliesExA(
        screen, &wanted,
        [](const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM data) -> int {
          *reinterpret_cast<bool*>(data) = true;
          return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    std::printf("%d\n", found ? 1 : 0);
    return 0;
  }

  HWND window = FindMainWindow();
  if (!window) {
    std::fprintf(stderr, "no TarnUtil window found\n");
    return 1;
  }
  if (command.empty()) {
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
    return 0;
  }
  if (command == "layout") {
    for (HWND control = GetWindow(window, GW_CHILD); control;
         control = GetWindow(control, GW_HWNDNEXT)) {
      RECT place{};
      GetWindowRect(control, &place);
      MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&place), 2);
      std::printf("%ld %ld %ld %ld\n", place.left, place.top, place.right, place.bottom);
    }
    return 0;
  }
  if ((command == "text" || command == "enabled" || command == "checked") && argc > 2) {
    HWND control = Control(window, std::atoi(argv[2]));
    if (!control) {
      std::fprintf(stderr, "no control number %s\n", argv[2]);
      return 1;
    }
    if (command == "text")
      std::printf("%s\n", ControlText(control).c_str());
    else if (command == "enabled")
      std::printf("%d\n", IsWindowEnabled(control) ? 1 : 0);
    else
      std::printf("%d\n", SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: window_probe [text N | enabled N | checked N | error | box CAPTION | font NAME | "
      "layout]\n");
  return 2;
}
