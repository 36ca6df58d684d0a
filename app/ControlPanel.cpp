// The control panel: a column of plain system controls left of the preview, and the
// routing of their commands.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "NumberText.h"
#include "Shell.h"

using TarnUtils::Extended;
using TarnUtils::TransformParams;

namespace {

// One control of the panel and its place and size at 96 DPI.
struct PanelRow {
  HWND* handle;
  const char* className;
  const char* text;
  DWORD style;  // beyond WS_CHILD | WS_VISIBLE
  int x, y, width, height;
};

// The labels, which nothing else needs.
HWND Labels[11] = {};

// The panel in creation order, which is also the order of the children. The Transparent
// box and the pixel line come last, so that the controls before them keep their places in
// that order. Radio buttons that are not automatic: their checks change only through
// OnCommand.
const PanelRow PanelRows[] = {
    {&OpenButton, "BUTTON", "Open...", BS_PUSHLIKE, 9, 7, 55, 25},
    {&SaveButton, "BUTTON", "Save...", BS_PUSHLIKE | WS_DISABLED, 72, 7, 55, 25},
    {&ProcessButton, "BUTTON", ProcessText, BS_DEFPUSHBUTTON | BS_PUSHLIKE | WS_DISABLED, 9, 313,
     118, 25},
    {&AngleEdit, "EDIT", "0", 0, 55, 44, 71, 15},
    {&RedEdit, "EDIT", "0", ES_NUMBER, 35, 118, 21, 15},
    {&GreenEdit, "EDIT", "0", ES_NUMBER, 35, 136, 21, 15},
    {&BlueEdit, "EDIT", "0", ES_NUMBER, 35, 154, 21, 15},
    {&CentreXEdit, "EDIT", "0", 0, 66, 180, 60, 15},
    {&CentreYEdit, "EDIT", "0", 0, 66, 198, 60, 15},
    {&ScaleXEdit, "EDIT", "1", 0, 66, 225, 60, 15},
    {&ScaleYEdit, "EDIT", "1", 0, 66, 243, 60, 15},
    {&ShiftXEdit, "EDIT", "0", 0, 66, 270, 60, 15},
    {&ShiftYEdit, "EDIT", "0", 0, 66, 288, 60, 15},
    {&ClockwiseButton, "BUTTON", "CW", BS_RADIOBUTTON, 11, 69, 40, 20},
    {&CounterClockwiseButton, "BUTTON", "CCW", BS_RADIOBUTTON, 57, 69, 45, 20},
    {&StatusLabel, "STATIC", "Calculation time (sec):\n\r0", 0, 9, 343, 125, 26},
    {&Labels[0], "STATIC", "Background color:", 0, 12, 98, 100, 15},
    {&Labels[1], "STATIC", "Angle =", 0, 12, 44, 40, 15},
    {&Labels[2], "STATIC", "R = ", 0, 12, 118, 20, 15},
    {&Labels[3], "STATIC", "G = ", 0, 12, 136, 20, 15},
    {&Labels[4], "STATIC", "B = ", 0, 13, 154, 20, 15},
    {&Labels[5], "STATIC", "Centre X = ", 0, 12, 180, 50, 15},
    {&Labels[6], "STATIC", "Centre Y = ", 0, 12, 198, 50, 15},
    {&Labels[7], "STATIC", "Scale X = ", 0, 16, 225, 49, 15},
    {&Labels[8], "STATIC", "Scale Y = ", 0, 16, 243, 49, 15},
    {&Labels[9], "STATIC", "Shift X = ", 0, 22, 270, 40, 15},
    {&Labels[10], "STATIC", "Shift Y = ", 0, 22, 288, 40, 15},
    // The box follows the opened file, so it is not remembered across runs.
    {&TransparentBox, "BUTTON", "Transparent", BS_AUTOCHECKBOX, 60, 136, 74, 15},
    {&PixelLabel, "STATIC", "", 0, 9, 375, 125, 40},
};

void SetRadioChecks(bool clockwise) {
  SendMessageA(ClockwiseButton, BM_SETCHECK, clockwise ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageA(CounterClockwiseButton, BM_SETCHECK, clockwise ? BST_UNCHECKED : BST_CHECKED, 0);
}

}  // namespace

// Builds the panel. MainWindow is not set yet while WM_CREATE runs, so the controls get
// the handle that came with the message as their parent. Each control has no border and no
// identifier, and is visible from the start.
void OnCreate(HWND window) {
  // The handles of an earlier window of this process are gone with it.
  for (const PanelRow& row : PanelRows) *row.handle = nullptr;
  SetWindowDpi(DpiOfWindow(window));
  for (const PanelRow& row : PanelRows)
    *row.handle = CreateWindowExA(0, row.className, row.text, WS_CHILD | WS_VISIBLE | row.style,
                                  Scaled(row.x), Scaled(row.y), Scaled(row.width),
                                  Scaled(row.height), window, nullptr, AppInstance, nullptr);
  LayOutPanel();
  SendMessageA(ClockwiseButton, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageA(CounterClockwiseButton, BM_SETCHECK, BST_UNCHECKED, 0);
  SetFocus(OpenButton);
}

void LayOutPanel() {
  for (const PanelRow& row : PanelRows) {
    if (!*row.handle) continue;
    SetWindowPos(*row.handle, nullptr, Scaled(row.x), Scaled(row.y), Scaled(row.width),
                 Scaled(row.height), SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageA(*row.handle, WM_SETFONT, reinterpret_cast<WPARAM>(PanelFont), TRUE);
  }
}

namespace {

// The text as a number written with the locale's separator. A point is only a separator
// when the locale says so; anything ParseReal refuses, and every non-finite value, fails.
bool ConvertNumber(const std::string& text, const std::string& separator, Extended& value) {
  std::string dotted;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, separator.size(), separator) == 0) {
      dotted += '.';
      at += separator.size();
    } else if (text[at] == '.') {
      return false;
    } else {
      dotted += text[at++];
    }
  }
  return TarnUtils::ParseReal(dotted, value);
}

// The character taken for a slip of the locale's separator: a point and a comma stand in
// for each other. A separator of more than one byte (a character beyond ASCII under the
// UTF-8 code page) cannot be typed on every keyboard, so a point stands in for it.
char SlipSeparator(const std::string& separator) {
  if (separator.size() != 1) return '.';
  return separator[0] == ',' ? '.' : ',';
}

// Reads a real number from field: repairs the first wrong decimal separator in the field
// (a comma under a point, a point under a comma or under a separator of more than one byte),
// converts, and on failure shows message in a warning box and returns false with value
// unchanged. Without keepSign the absolute value is stored and written back to the field.
bool ParseNumberField(Extended& value, HWND field, const std::string& message, bool keepSign) {
  const std::string separator = DecimalSeparator();
  std::string text = ReadWindowText(field);
  // Only the first wrong separator is taken for a typing slip; the field shows the repair.
  if (const std::size_t wrong = text.find(SlipSeparator(separator)); wrong != std::string::npos) {
    text.replace(wrong, 1, separator);
    SetWindowTextA(field, text.c_str());
  }
  Extended number = 0;
  if (!ConvertNumber(text, separator, number)) {
    ShowWarning(message);
    return false;
  }
  value = number;
  if (!keepSign) {
    value = std::fabs(value);
    SetWindowTextA(field, WithSeparator(TarnUtils::FormatGeneral(value), separator).c_str());
  }
  return true;
}

// How a number field's text is turned into its parameter.
enum FieldRules : unsigned {
  AbsoluteValue = 0,   // the sign is dropped and the field shows the value written anew
  KeepSign = 1,        // taken as typed
  ZeroBecomesOne = 2,  // 0 is no factor: it is taken, and shown, as 1
};

// The number fields in the order Process reads them.
struct NumberField {
  HWND* control;
  Extended TransformParams::*destination;
  const char* message;
  unsigned rules;
};
constexpr NumberField NumberFields[] = {
    {&AngleEdit, &TransformParams::Angle, "Enter a valid angle value", AbsoluteValue},
    {&CentreXEdit, &TransformParams::CentreX, "Enter a valid centre X value", KeepSign},
    {&CentreYEdit, &TransformParams::CentreY, "Enter a valid centre Y value", KeepSign},
    {&ScaleXEdit, &TransformParams::ScaleX, "Enter a valid scale X value",
     AbsoluteValue | ZeroBecomesOne},
    {&ScaleYEdit, &TransformParams::ScaleY, "Enter a valid scale Y value",
     AbsoluteValue | ZeroBecomesOne},
    {&ShiftXEdit, &TransformParams::ShiftX, "Enter a valid shift X value", KeepSign},
    {&ShiftYEdit, &TransformParams::ShiftY, "Enter a valid shift Y value", KeepSign},
};

// Process, from the button or the Enter key: reads and checks the fields in order, stopping
// at the first invalid one (what was read before it stays), then starts the worker. Nothing
// happens without an image, or while a computation runs (it must not start a second one on
// the same images).
void OnProcessCommand() {
  if (!ImageLoaded || ProcessingRunning) return;
  for (const NumberField& field : NumberFields) {
    Extended& value = PanelParams.*field.destination;
    if (!ParseNumberField(value, *field.control, field.message, (field.rules & KeepSign) != 0))
      return;
    if ((field.rules & ZeroBecomesOne) && value == 0) {
      value = 1;
      SetWindowTextA(*field.control, "1");
    }
  }

  // All three components are read before any is corrected.
  struct Component {
    HWND field;
    const char* message;
    std::int32_t value;
  };
  Component colour[3] = {{RedEdit, "Enter a valid red value", 0},
                         {GreenEdit, "Enter a valid green value", 0},
                         {BlueEdit, "Enter a valid blue value", 0}};
  for (Component& component : colour)
    if (!ParseColourText(ReadWindowText(component.field), component.value)) {
      ShowWarning(component.message);
      return;
    }
  for (Component& component : colour)
    if (component.value < 0 || component.value > 255) {
      component.value = 255;
      SetWindowTextA(component.field, "255");
    }
  FieldsColour = {std::uint8_t(colour[0].value), std::uint8_t(colour[1].value),
                  std::uint8_t(colour[2].value)};
  // Ticked, the uncovered areas stay transparent and the result keeps (or gains) alpha;
  // otherwise they take the colour, and the file's own alpha is laid over it too.
  PanelParams.BackgroundColour = SendMessageA(TransparentBox, BM_GETCHECK, 0, 0) == BST_CHECKED
                                     ? TarnUtils::TransparentBackground
                                     : FieldsColour;
  StartProcessing();
}

}  // namespace

namespace {

// The controls Tab visits, top to bottom, the Transparent box after the colour fields.
HWND* const TabOrder[] = {
    &OpenButton,   &SaveButton, &AngleEdit,  &ClockwiseButton, &CounterClockwiseButton,
    &RedEdit,      &GreenEdit,  &BlueEdit,   &TransparentBox,  &CentreXEdit,
    &CentreYEdit,  &ScaleXEdit, &ScaleYEdit, &ShiftXEdit,      &ShiftYEdit,
    &ProcessButton};

}  // namespace

void MoveFocus(bool backwards) {
  constexpr int count = int(std::size(TabOrder));
  const HWND focus = GetFocus();
  int at = backwards ? count : -1;  // from outside the panel: the first (last) control
  for (int i = 0; i < count; ++i)
    if (*TabOrder[i] == focus) at = i;
  for (int step = 1; step <= count; ++step) {
    const int next = ((at + (backwards ? -step : step)) % count + count) % count;
    const HWND control = *TabOrder[next];
    if (!control || !IsWindowEnabled(control) || !IsWindowVisible(control)) continue;
    SetFocus(control);
    if (IsEditField(control)) SendMessageA(control, EM_SETSEL, 0, -1);
    return;
  }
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
  else if (control == ProcessButton && ProcessingRunning)
    CancelProcessing();
  else if (control == ProcessButton)
    OnProcessCommand();
  else if (control == ClockwiseButton)
    SetRadioChecks(true);
  else if (control == CounterClockwiseButton)
    SetRadioChecks(false);
  return 0;
}
