// Start-up, the message loop, the window procedure and the window-level handlers.
#include <algorithm>
#include <string_view>

#include "Shell.h"
// After windows.h: the coordinates packed in a mouse message's long parameter.
#include <windowsx.h>

using TarnUtils::TBitmap;

namespace {

// Fixed geometry of the main window.
constexpr int MainWidth = 950;
constexpr int MainHeight = 625;
constexpr int MainTop = 40;
constexpr DWORD MainStyle =
    WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Gives the memory of an image back, leaving it empty.
void FreeImage(TBitmap& image) {
  TBitmap empty;
  image.Swap(empty);
}

bool RegisterMainClass() {
  WNDCLASSA windowClass{};
  windowClass.style = 0;  // no CS_HREDRAW/CS_VREDRAW: the preview clears only what it must
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = AppInstance;
  windowClass.hIcon = LoadIconA(AppInstance, "MAINICON");
  windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_MENU + 1);
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = MainClassName;
  // A class left registered by an earlier window of this process (its WM_DESTROY cannot
  // unregister it while the window still exists) serves as well.
  return RegisterClassA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

bool InitApplication(HINSTANCE instance, bool withDefaults) {
  AppInstance = instance;
  ImageLoaded = false;
  ShowSource = true;
  PreviewWidth = PreviewHeight = 0;
  ResultImage = nullptr;

  // The panel's font is made for the window's DPI when its panel is built (WM_CREATE).
  if (!RegisterMainClass()) return false;

  // Centred on the work area's width, measured from the screen's left edge.
  RECT workArea{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
  const int x = (workArea.right - workArea.left - MainWidth) / 2;

  // WM_CREATE builds the control panel inside this call; WM_SIZE arrives too, while no
  // image is loaded and MainWindow is still null, so the preview leaves it alone.
  MainWindow = CreateWindowExA(0, MainClassName, MainTitle, MainStyle, x, MainTop, MainWidth,
                               MainHeight, nullptr, nullptr, AppInstance, nullptr);
  if (!MainWindow) return false;
  // The sizes above are for 96 DPI; on another the window is scaled about the same middle.
  // It is kept within the work area, which a high DPI on a small screen would exceed.
  if (WindowDpi != 96) {
    const int width = std::min<int>(Scaled(MainWidth), workArea.right - workArea.left);
    const int height =
        std::min<int>(Scaled(MainHeight), workArea.bottom - workArea.top - Scaled(MainTop));
    SetWindowPos(MainWindow, nullptr, (workArea.right - workArea.left - width) / 2, Scaled(MainTop),
                 width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  DragAcceptFiles(MainWindow, TRUE);
  OpenFolder.clear();
  SaveFolder.clear();
  if (!withDefaults) LoadSettings();

  FreeImage(SourceImage);
  FreeImage(WorkImageA);
  FreeImage(WorkImageB);
  SourceMetadata = {};
  return true;
}

namespace {

// Presses button as a click does, when it is enabled.
void PressIfEnabled(HWND button) {
  if (IsWindowEnabled(button))
    SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(button));
}

// Space shows the loaded image in place of the result while the focus is on the window
// itself, or while the cursor is over the preview and the focus is not where Space types or
// ticks (a field, the Transparent box).
bool SpaceShowsSource(HWND focus) {
  if (IsEditField(focus) || focus == TransparentBox) return false;
  if (focus == MainWindow) return true;
  POINT cursor{};
  if (!GetCursorPos(&cursor) || WindowFromPoint(cursor) != MainWindow) return false;
  ScreenToClient(MainWindow, &cursor);
  RECT client{};
  GetClientRect(MainWindow, &client);
  return cursor.x >= PreviewLeft && cursor.x < client.right && cursor.y >= 0 &&
         cursor.y < client.bottom;
}

// Before/after on Space: true when the message was its and is not passed on.
bool HandleSpace(const MSG& message) {
  if (message.hwnd != MainWindow && GetParent(message.hwnd) != MainWindow) return false;
  switch (message.message) {
    case WM_KEYDOWN:
      if (message.wParam != VK_SPACE) return false;
      if (ShowingSourceHeld()) return true;  // the key repeats
      if (!SpaceShowsSource(GetFocus())) return false;
      HoldSource(true);
      return ShowingSourceHeld();
    case WM_CHAR:
      return message.wParam == ' ' && ShowingSourceHeld();
    case WM_KEYUP:
      if (message.wParam != VK_SPACE || !ShowingSourceHeld()) return false;
      HoldSource(false);
      return true;
    default:
      return false;
  }
}

}  // namespace

void HandleLoopMessage(MSG& message) {
  TranslateMessage(&message);
  if (HandleSpace(message)) return;
  // Tab moves between the controls, as in a dialog; its character (9) reaches no field.
  // With Ctrl or Alt it is the system's (task switching).
  if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0 &&
      GetKeyState(VK_MENU) >= 0 &&
      (message.hwnd == MainWindow || GetParent(message.hwnd) == MainWindow)) {
    MoveFocus(GetKeyState(VK_SHIFT) < 0);
    return;
  }
  if (message.message == WM_CHAR && message.wParam == 9 &&
      (message.hwnd == MainWindow || GetParent(message.hwnd) == MainWindow))
    return;
  // Ctrl+0 shows the picture fitted, Ctrl+1 at 100 %; + and - step the zoom, except in a
  // field, where they are text.
  if (message.message == WM_KEYDOWN && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0 &&
      (message.wParam == '0' || message.wParam == '1')) {
    ZoomAboutCentre(message.wParam == '0' ? 0 : 1);
    return;
  }
  if (message.message == WM_CHAR && (message.wParam == '+' || message.wParam == '-') &&
      !IsEditField(message.hwnd)) {
    StepZoomAboutCentre(message.wParam == '+');
    return;
  }
  // The keys act anywhere in the window. Their characters (Ctrl+O and Ctrl+S type 15 and 19)
  // are not passed on, so no field takes them as text.
  if (message.message == WM_CHAR) {
    switch (message.wParam) {
      case 13:
        // Enter works like the Process button once an image is loaded; while a computation
        // runs it must not start a second one on the same images, nor cancel it.
        if (ImageLoaded && !ProcessingRunning)
          SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(ProcessButton));
        break;
      case 27:  // Esc cancels a running computation
        CancelProcessing();
        return;
      case 15:  // Ctrl+O
        PressIfEnabled(OpenButton);
        return;
      case 19:  // Ctrl+S
        PressIfEnabled(SaveButton);
        return;
      default:
        break;
    }
  }
  DispatchMessageA(&message);
}

bool WantsDefaults(const char* commandLine) {
  std::string_view rest = commandLine ? commandLine : "";
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    if (rest.substr(0, end) == "--defaults") return true;
    rest.remove_prefix(end);
  }
  return false;
}

int RunMessageLoop() {
  MSG message{};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) HandleLoopMessage(message);
  return int(message.wParam);
}

namespace {

void OnDestroy() {
  // A running worker still uses the images: it is stopped and waited for first.
  StopProcessing();
  // The controls still exist: the window hears of its end before its children.
  SaveSettings();
  DeleteObject(PanelFont);
  PanelFont = nullptr;
  UnregisterClassA(MainClassName, AppInstance);
  FreeImage(SourceImage);
  FreeImage(WorkImageA);
  FreeImage(WorkImageB);
  PostQuitMessage(0);
}

void OnGetMinMaxInfo(MINMAXINFO* info) {
  info->ptMinTrackSize.x = Scaled(MinTrackWidth);
  info->ptMinTrackSize.y = Scaled(MinTrackHeight);
}

// Moved to a monitor of another DPI (or the DPI changed): the panel, its font and the
// preview are laid out anew, and the window takes the place and size the system suggests.
void OnDpiChanged(HWND window, WPARAM wParam, const RECT* suggested) {
  const int dpi = LOWORD(wParam);
  if (dpi < 48 || dpi > 960 || !suggested) return;
  SetWindowDpi(dpi);
  SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
               suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  ResizePreview();
  InvalidateRect(window, nullptr, TRUE);
}

// A point of the client area, from the preview's top-left corner.
POINT PreviewPoint(LPARAM lParam) {
  return POINT{GET_X_LPARAM(lParam) - PreviewLeft, GET_Y_LPARAM(lParam) - PreviewTop};
}

// The same of a point on the screen.
POINT PreviewPointOfScreen(LPARAM lParam) {
  POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(MainWindow, &point);
  return POINT{point.x - PreviewLeft, point.y - PreviewTop};
}

// The empty client area (and the fitted picture) acts as the title bar: drag to move,
// double-click to maximise or restore. An enlarged picture is dragged itself.
LRESULT OnNcHitTest(HWND window, WPARAM wParam, LPARAM lParam) {
  const LRESULT hit = DefWindowProcA(window, WM_NCHITTEST, wParam, lParam);
  if (hit != HTCLIENT) return hit;
  const POINT point = PreviewPointOfScreen(lParam);
  return OnEnlargedPicture(point.x, point.y) ? HTCLIENT : HTCAPTION;
}

// Dragging the enlarged picture: where the drag began, and the picture's corner then.
bool Dragging = false;
POINT DragStart{};
std::int64_t DragOffsetX = 0, DragOffsetY = 0;

void OnButtonDown(LPARAM lParam) {
  const POINT point = PreviewPoint(lParam);
  if (!OnEnlargedPicture(point.x, point.y)) return;
  SetFocus(MainWindow);
  Dragging = true;
  DragStart = point;
  DragOffsetX = CurrentView().OffsetX;
  DragOffsetY = CurrentView().OffsetY;
  SetCapture(MainWindow);
}

void OnMouseMove(LPARAM lParam) {
  const POINT point = PreviewPoint(lParam);
  if (Dragging)
    MovePicture(DragOffsetX + (point.x - DragStart.x), DragOffsetY + (point.y - DragStart.y));
  ShowPixelUnder(point.x, point.y);
}

// Ctrl+wheel zooms about the cursor, a step per notch. The wheel reaches this window from
// the control that has the focus, as that passes it on.
void OnMouseWheel(WPARAM wParam, LPARAM lParam) {
  if (!(GET_KEYSTATE_WPARAM(wParam) & MK_CONTROL)) return;
  const POINT point = PreviewPointOfScreen(lParam);
  if (point.x < 0 || point.y < 0) return;
  StepZoom(GET_WHEEL_DELTA_WPARAM(wParam) > 0, point.x, point.y);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnCreate(window);
      AddMetadataToSystemMenu(window);
      AddAboutToSystemMenu(window);
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_SIZE:
      ResizePreview();
      return 0;
    case WM_PAINT:
      OnPaint(window);
      return 0;
    case WM_DPICHANGED:
      OnDpiChanged(window, wParam, reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_GETMINMAXINFO:
      OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_NCHITTEST:
      return OnNcHitTest(window, wParam, lParam);
    case WM_LBUTTONDOWN:
      OnButtonDown(lParam);
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(lParam);
      return 0;
    case WM_LBUTTONUP:
      if (Dragging) ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED:
      Dragging = false;
      return 0;
    case WM_ACTIVATE:
      // A Space released in another window never reaches this one.
      if (LOWORD(wParam) == WA_INACTIVE) HoldSource(false);
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_NCLBUTTONDOWN: {
      // A click on the fitted picture or the empty area right of the panel, which act as
      // the title bar, gives the window the keyboard focus (for Space, + and -).
      POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ScreenToClient(window, &point);
      if (wParam == HTCAPTION && point.x >= PreviewLeft && point.y >= 0) SetFocus(window);
      return DefWindowProcA(window, message, wParam, lParam);
    }
    case WM_NCMOUSEMOVE: {
      // Over the fitted picture, which acts as the title bar, the cursor moves here.
      const POINT point = PreviewPointOfScreen(lParam);
      ShowPixelUnder(point.x, point.y);
      return DefWindowProcA(window, message, wParam, lParam);
    }
    case WM_MOUSEWHEEL:
      OnMouseWheel(wParam, lParam);
      return 0;
    case WM_COMMAND:
      return OnCommand(window, wParam, lParam);
    case WM_HELP:  // F1
      ShowAboutBox();
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == AboutCommand) {
        ShowAboutBox();
        return 0;
      }
      if (ChooseMetadataCommand(UINT(wParam & 0xFFF0))) return 0;
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    case AskDirectionMessage:
    case CommitImagesMessage:
    case ProcessingDoneMessage:
    case ShowProcessingErrorMessage:
    case ProgressMessage:
      return OnWorkerMessage(message, wParam, lParam);
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace
