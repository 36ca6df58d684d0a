// The control panel: a column of plain system controls left of the preview, and the
// routing of their commands.
#include "Shell.h"

HWND OpenButton = nullptr, SaveButton = nullptr, ProcessButton = nullptr;
HWND AngleEdit = nullptr, RedEdit = nullptr, GreenEdit = nullptr, BlueEdit = nullptr;
HWND CentreXEdit = nullptr, CentreYEdit = nullptr, ScaleXEdit = nullptr, ScaleYEdit = nullptr;
HWND ShiftXEdit = nullptr, ShiftYEdit = nullptr;
HWND ClockwiseButton = nullptr, CounterClockwiseButton = nullptr, StatusLabel = nullptr;

namespace {

// One child control with the panel font: no border, no identifier, visible from the start.
HWND CreateControl(HWND parent, const char* className, const char* text, DWORD style, int x, int y,
                   int width, int height) {
  HWND control = CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width,
                                 height, parent, nullptr, AppInstance, nullptr);
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(PanelFont), 0);
  return control;
}

void SetRadioChecks(bool clockwise) {
  SendMessageA(ClockwiseButton, BM_SETCHECK, clockwise ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageA(CounterClockwiseButton, BM_SETCHECK, clockwise ? BST_UNCHECKED : BST_CHECKED, 0);
}

}  // namespace

// Builds the panel. MainWindow is not set yet while WM_CREATE runs, so the controls get
// the handle that came with the message as their parent.
void OnCreate(HWND window) {
  OpenButton = CreateControl(window, "BUTTON", "Open...", BS_PUSHLIKE, 9, 7, 55, 25);
  SaveButton = CreateControl(window, "BUTTON", "Save...", BS_PUSHLIKE | WS_DISABLED, 72, 7, 55, 25);
  ProcessButton = CreateControl(window, "BUTTON", "Process",
                                BS_DEFPUSHBUTTON | BS_PUSHLIKE | WS_DISABLED, 9, 313, 118, 25);
  AngleEdit = CreateControl(window, "EDIT", "0", 0, 55, 44, 71, 15);
  RedEdit = CreateControl(window, "EDIT", "0", ES_NUMBER, 35, 118, 21, 15);
  GreenEdit = CreateControl(window, "EDIT", "0", ES_NUMBER, 35, 136, 21, 15);
  BlueEdit = CreateControl(window, "EDIT", "0", ES_NUMBER, 35, 154, 21, 15);
  CentreXEdit = CreateControl(window, "EDIT", "0", 0, 66, 180, 60, 15);
  CentreYEdit = CreateControl(window, "EDIT", "0", 0, 66, 198, 60, 15);
  ScaleXEdit = CreateControl(window, "EDIT", "1", 0, 66, 225, 60, 15);
  ScaleYEdit = CreateControl(window, "EDIT", "1", 0, 66, 243, 60, 15);
  ShiftXEdit = CreateControl(window, "EDIT", "0", 0, 66, 270, 60, 15);
  ShiftYEdit = CreateControl(window, "EDIT", "0", 0, 66, 288, 60, 15);
  // Radio buttons that are not automatic: their checks change only through OnCommand.
  ClockwiseButton = CreateControl(window, "BUTTON", "CW", BS_RADIOBUTTON, 11, 69, 40, 20);
  SendMessageA(ClockwiseButton, BM_SETCHECK, BST_CHECKED, 0);
  CounterClockwiseButton = CreateControl(window, "BUTTON", "CCW", BS_RADIOBUTTON, 57, 69, 45, 20);
  SendMessageA(CounterClockwiseButton, BM_SETCHECK, BST_UNCHECKED, 0);
  StatusLabel = CreateControl(window, "STATIC", "Calculation time (sec):\n\r0", 0, 9, 343, 125, 26);
  CreateControl(window, "STATIC", "Background color:", 0, 12, 98, 100, 15);
  CreateControl(window, "STATIC", "Angle =", 0, 12, 44, 40, 15);
  CreateControl(window, "STATIC", "R = ", 0, 12, 118, 20, 15);
  CreateControl(window, "STATIC", "G = ", 0, 12, 136, 20, 15);
  CreateControl(window, "STATIC", "B = ", 0, 13, 154, 20, 15);
  CreateControl(window, "STATIC", "Centre X = ", 0, 12, 180, 50, 15);
  CreateControl(window, "STATIC", "Centre Y = ", 0, 12, 198, 50, 15);
  CreateControl(window, "STATIC", "Scale X = ", 0, 16, 225, 49, 15);
  CreateControl(window, "STATIC", "Scale Y = ", 0, 16, 243, 49, 15);
  CreateControl(window, "STATIC", "Shift X = ", 0, 22, 270, 40, 15);
  CreateControl(window, "STATIC", "Shift Y = ", 0, 22, 288, 40, 15);
  SetFocus(OpenButton);
}

// Button clicks arrive with notification code 0; everything else (edit changes, focus
// notifications) goes to the default handling.
LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) != 0) return DefWindowProcA(window, WM_COMMAND, wParam, lParam);
  const HWND control = reinterpret_cast<HWND>(lParam);
  if (control == OpenButton)
    ShowOpenDialog();
  else if (control == SaveButton)
    ShowSaveDialog();
  else if (control == ProcessButton)
    OnProcessCommand();
  else if (control == ClockwiseButton)
    SetRadioChecks(true);
  else if (control == CounterClockwiseButton)
    SetRadioChecks(false);
  return 0;
}

// Process, from the button or the Enter key.
void OnProcessCommand() {
  StartProcessing();
}

// Placeholder routing hook: reading the fields and starting the worker thread are added
// next. Until then Process does nothing.
void StartProcessing() {}
