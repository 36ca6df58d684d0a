// The control panel: a column of plain system controls left of the preview, and the
// routing of their commands.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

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

namespace {

// Where a control lies in the client area.
struct Place {
  int x, y, width, height;
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
};

// The longest text the pixel line shows for a pixel: it breaks it into lines within its
// width and must be high enough for all of them.
constexpr char LongestPixelText[] =
    "X = 99999, Y = 99999\nR = 65535, G = 65535, B = 65535\nA = 65535";

// The gap kept between a control that grew and the one it pushes aside.
constexpr int PushGap = 2;

bool IsButton(const PanelRow& row) {
  return lstrcmpA(row.className, "BUTTON") == 0;
}

// True for a check box or radio button, which draws its box left of its text.
bool HasBox(const PanelRow& row) {
  const DWORD type = row.style & BS_TYPEMASK;
  return IsButton(row) && (type == BS_RADIOBUTTON || type == BS_AUTOCHECKBOX);
}

// The width of the widest line of text in the font selected into dc. A carriage return
// takes no room; blanks at a line's end do (a label narrower than its line with them breaks
// it before its last word).
int WidestLine(HDC dc, const std::string& text) {
  int widest = 0;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    SIZE size{};
    GetTextExtentPoint32A(dc, line.c_str(), int(line.size()), &size);
    widest = std::max<int>(widest, size.cx);
    start = end + 1;
  }
  return widest;
}

// The height text takes in the font selected into dc when a label of `width` breaks it
// into lines.
int WrappedHeight(HDC dc, const std::string& text, int width) {
  RECT rect{0, 0, width, 0};
  DrawTextA(dc, text.c_str(), int(text.size()), &rect,
            DT_CALCRECT | DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS);
  return rect.bottom - rect.top;
}

// The room a control needs beside its text: the box of a check box or radio button (12
// pixels and one at 96 DPI, scaled) and the gap after it (half a digit), the edges of a
// push button.
int Decoration(HDC dc, const PanelRow& row) {
  if (HasBox(row)) {
    SIZE digit{};
    GetTextExtentPoint32A(dc, "0", 1, &digit);
    return Scaled(12) + 1 + digit.cx / 2;
  }
  return IsButton(row) ? Scaled(8) : 0;
}

// Each control at its place for WindowDpi, grown where the panel's font needs more room
// than the scaled place gives. A text on one line (a label, a button) widens its control;
// the controls right of it on its row move along, each with its whole column (those of the
// same x at 96 DPI), so that the fields stay aligned. A text that breaks into lines (the
// status, the pixel line) makes its control higher, and the controls below move down.
void PlanPanel(Place (&places)[std::size(PanelRows)]) {
  constexpr std::size_t count = std::size(PanelRows);
  for (std::size_t i = 0; i < count; ++i) {
    const PanelRow& row = PanelRows[i];
    places[i] = {Scaled(row.x), Scaled(row.y), Scaled(row.width), Scaled(row.height)};
  }
  HDC dc = GetDC(nullptr);
  if (!dc) return;
  const HGDIOBJ oldFont = SelectObject(dc, PanelFont);
  for (std::size_t i = 0; i < count; ++i) {
    const PanelRow& row = PanelRows[i];
    const bool pixelLine = row.handle == &PixelLabel;
    const std::string text = pixelLine ? LongestPixelText : row.text;
    if (text.empty()) continue;
    Place& place = places[i];
    if (!pixelLine) place.width = std::max(place.width, WidestLine(dc, text) + Decoration(dc, row));
    if (!IsButton(row)) place.height = std::max(place.height, WrappedHeight(dc, text, place.width));
  }
  SelectObject(dc, oldFont);
  ReleaseDC(nullptr, dc);

  const int gap = Scaled(PushGap);
  // Each round moves controls right or down only, so the rounds come to an end; the bound
  // is a guard.
  for (std::size_t round = 0; round < count * count; ++round) {
    bool moved = false;
    for (std::size_t a = 0; a < count; ++a)
      for (std::size_t b = 0; b < count; ++b) {
        const Place &first = places[a], &second = places[b];
        const bool sameRow = first.y < second.Bottom() && second.y < first.Bottom();
        const bool sameColumn = first.x < second.Right() && second.x < first.Right();
        if (sameRow && PanelRows[b].x > PanelRows[a].x && first.Right() > second.x) {
          const int push = first.Right() + gap - second.x;
          for (std::size_t c = 0; c < count; ++c)
            if (PanelRows[c].x == PanelRows[b].x) places[c].x += push;
          moved = true;
        } else if (sameColumn && PanelRows[b].y > PanelRows[a].y && first.Bottom() > second.y) {
          const int push = first.Bottom() + gap - second.y;
          for (std::size_t c = 0; c < count; ++c)
            if (PanelRows[c].y >= PanelRows[b].y) places[c].y += push;
          moved = true;
        }
      }
    if (!moved) break;
  }
}

}  // namespace

void LayOutPanel() {
  Place places[std::size(PanelRows)];
  PlanPanel(places);
  int panelRight = 0;
  for (std::size_t i = 0; i < std::size(PanelRows); ++i) {
    const HWND control = *PanelRows[i].handle;
    if (!control) continue;
    const Place& place = places[i];
    SetWindowPos(control, nullptr, place.x, place.y, place.width, place.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(PanelFont), TRUE);
    panelRight = std::max(panelRight, place.Right());
  }
  // The preview keeps its distance from a panel that grew.
  PreviewLeft = std::max(Scaled(138), panelRight + Scaled(3));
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
