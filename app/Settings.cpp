// What the window remembers from one run to the next, in the user's part of the registry:
// the fields, the direction, the window's place and size, and the Open and Save folders.
// Each value is read on its own; one that is missing, of the wrong type or out of its range
// leaves that value at its default and takes nothing else with it.
#include <cstdint>

#include "Shell.h"

std::string OpenFolder, SaveFolder;

namespace {

// The fields by the names of their values.
struct RememberedField {
  HWND* control;
  const char* name;
};
constexpr RememberedField RememberedFields[] = {
    {&AngleEdit, "Angle"},   {&RedEdit, "Red"},         {&GreenEdit, "Green"},
    {&BlueEdit, "Blue"},     {&CentreXEdit, "CentreX"}, {&CentreYEdit, "CentreY"},
    {&ScaleXEdit, "ScaleX"}, {&ScaleYEdit, "ScaleY"},   {&ShiftXEdit, "ShiftX"},
    {&ShiftYEdit, "ShiftY"},
};

// The longest text a field gives back through ReadWindowText.
constexpr DWORD LongestText = 254;
// A window side beyond this is no size a screen shows.
constexpr std::int32_t LargestSide = 32767;
// How much of the window's top edge must lie on a monitor for it to be reachable.
constexpr int VisibleTitleWidth = 100;
constexpr int VisibleTitleHeight = 20;

// A text value: false when it is missing, not a string, too long or holds control characters.
bool ReadText(HKEY key, const char* name, std::string& text) {
  char buffer[LongestText + 2] = {};
  DWORD type = 0, size = sizeof buffer - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  std::string value(buffer, size);
  // The stored length usually counts the final zero.
  if (!value.empty() && value.back() == '\0') value.pop_back();
  if (value.size() > LongestText) return false;
  for (unsigned char c : value)
    if (c < 32) return false;
  text = value;
  return true;
}

// A 32-bit number: false when it is missing or not a DWORD.
bool ReadNumber(HKEY key, const char* name, std::int32_t& number) {
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return false;
  number = std::int32_t(value);
  return true;
}

void WriteText(HKEY key, const char* name, const std::string& text) {
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 DWORD(text.size() + 1));
}

void WriteNumber(HKEY key, const char* name, std::int32_t number) {
  const DWORD value = DWORD(number);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The offset of workspace coordinates (those of the window placement) from the screen's.
POINT WorkspaceOffset() {
  RECT workArea{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
  return {workArea.left, workArea.top};
}

// True when enough of the top edge of `frame` (screen coordinates) lies on a monitor for
// the window to be seen and dragged.
bool TitleVisible(const RECT& frame) {
  const RECT title{frame.left, frame.top, frame.right, frame.top + VisibleTitleHeight};
  const HMONITOR monitor = MonitorFromRect(&title, MONITOR_DEFAULTTONULL);
  if (!monitor) return false;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoA(monitor, &info)) return false;
  RECT shown{};
  if (!IntersectRect(&shown, &title, &info.rcWork)) return false;
  return shown.right - shown.left >= VisibleTitleWidth &&
         shown.bottom - shown.top >= VisibleTitleHeight;
}

// The remembered place and size, when all four numbers are there, the size is one the
// window can take and its top edge lies on a visible monitor.
void RestorePlacement(HKEY key) {
  std::int32_t left = 0, top = 0, width = 0, height = 0, maximized = 0;
  if (!ReadNumber(key, "WindowLeft", left) || !ReadNumber(key, "WindowTop", top) ||
      !ReadNumber(key, "WindowWidth", width) || !ReadNumber(key, "WindowHeight", height))
    return;
  if (width < Scaled(MinTrackWidth) || height < Scaled(MinTrackHeight) || width > LargestSide ||
      height > LargestSide || left < -LargestSide || left > LargestSide || top < -LargestSide ||
      top > LargestSide)
    return;
  const POINT offset = WorkspaceOffset();
  const RECT frame{left + offset.x, top + offset.y, left + offset.x + width,
                   top + offset.y + height};
  if (!TitleVisible(frame)) return;
  if (!ReadNumber(key, "Maximized", maximized) || (maximized != 0 && maximized != 1)) maximized = 0;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  placement.showCmd = maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  placement.rcNormalPosition = {left, top, left + width, top + height};
  SetWindowPlacement(MainWindow, &placement);
}

}  // namespace

void LoadSettings() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (const RememberedField& field : RememberedFields) {
    std::string text;
    if (ReadText(key, field.name, text)) SetWindowTextA(*field.control, text.c_str());
  }
  std::int32_t counterClockwise = 0;
  if (ReadNumber(key, "CounterClockwise", counterClockwise) &&
      (counterClockwise == 0 || counterClockwise == 1)) {
    SendMessageA(ClockwiseButton, BM_SETCHECK, counterClockwise ? BST_UNCHECKED : BST_CHECKED, 0);
    SendMessageA(CounterClockwiseButton, BM_SETCHECK,
                 counterClockwise ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  std::string folder;
  if (ReadText(key, "OpenFolder", folder) && IsFolder(folder)) OpenFolder = folder;
  if (ReadText(key, "SaveFolder", folder) && IsFolder(folder)) SaveFolder = folder;
  RestorePlacement(key);
  RegCloseKey(key);
}

void SaveSettings() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  for (const RememberedField& field : RememberedFields)
    WriteText(key, field.name, ReadWindowText(*field.control));
  WriteNumber(key, "CounterClockwise",
              SendMessageA(CounterClockwiseButton, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
  WriteText(key, "OpenFolder", OpenFolder);
  WriteText(key, "SaveFolder", SaveFolder);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (GetWindowPlacement(MainWindow, &placement)) {
    const RECT& normal = placement.rcNormalPosition;
    WriteNumber(key, "WindowLeft", normal.left);
    WriteNumber(key, "WindowTop", normal.top);
    WriteNumber(key, "WindowWidth", normal.right - normal.left);
    WriteNumber(key, "WindowHeight", normal.bottom - normal.top);
    const bool maximized =
        placement.showCmd == SW_SHOWMAXIMIZED ||
        (placement.showCmd == SW_SHOWMINIMIZED && (placement.flags & WPF_RESTORETOMAXIMIZED));
    WriteNumber(key, "Maximized", maximized ? 1 : 0);
  }
  RegCloseKey(key);
}

void ForgetSettings() {
  RegDeleteTreeA(HKEY_CURRENT_USER, SettingsKey);
}

std::string FolderOf(const std::string& path) {
  const std::size_t delimiter = path.find_last_of("\\/");
  if (delimiter == std::string::npos) return "";
  // A drive's root keeps its delimiter ("C:\").
  if (delimiter == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, delimiter);
}
