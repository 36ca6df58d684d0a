// The shell's shared state and the small services every other file of the shell uses:
// warnings, the controls' texts, the colour fields and the locale's decimal separator. It calls
// nothing else of the shell.
#include <algorithm>

#include "Shell.h"

using TarnUtils::TBitmap;

HINSTANCE AppInstance = nullptr;
HWND MainWindow = nullptr;
HFONT PanelFont = nullptr;
int WindowDpi = 96;
int PreviewLeft = 138, PreviewTop = 5;

int Scaled(int size) {
  return WindowDpi == 96 ? size : MulDiv(size, WindowDpi, 96);
}

int DpiOfWindow(HWND window) {
  using DpiForWindow = UINT(WINAPI*)(HWND);
  static const auto dpiForWindow = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  const UINT dpi = dpiForWindow && window ? dpiForWindow(window) : 0;
  // Anything outside what a display can have is taken as the default.
  return dpi >= 48 && dpi <= 960 ? int(dpi) : 96;
}

namespace {

// At 96 DPI the bitmap face as designed; scaled, an outline face of the same kind, as the bitmap
// face has a few sizes only and the text would not grow with the DPI.
HFONT CreatePanelFont(int height, bool outline) {
  return CreateFontA(height, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     outline ? OUT_TT_PRECIS : 0, 0, 0, 0, outline ? "Tahoma" : "MS Sans Serif");
}

}  // namespace

HFONT MakePanelFont(int dpi) {
  // Height 8 at 96 DPI asks for less than the face's smallest size, 8 points; scaled, the
  // font is those 8 points at the window's DPI (a negative height is the character height).
  if (dpi == 96) return CreatePanelFont(8, false);
  return CreatePanelFont(-MulDiv(8, dpi, 72), true);
}

void SetWindowDpi(int dpi) {
  WindowDpi = dpi;
  PreviewLeft = Scaled(138);
  PreviewTop = Scaled(5);
  const HFONT old = PanelFont;
  PanelFont = MakePanelFont(dpi);
  LayOutPanel();
  if (old) DeleteObject(old);
}

HWND OpenButton = nullptr, SaveButton = nullptr, ProcessButton = nullptr;
HWND AngleEdit = nullptr, RedEdit = nullptr, GreenEdit = nullptr, BlueEdit = nullptr;
HWND CentreXEdit = nullptr, CentreYEdit = nullptr, ScaleXEdit = nullptr, ScaleYEdit = nullptr;
HWND ShiftXEdit = nullptr, ShiftYEdit = nullptr;
HWND ClockwiseButton = nullptr, CounterClockwiseButton = nullptr, StatusLabel = nullptr;
HWND TransparentBox = nullptr, PixelLabel = nullptr;

TBitmap SourceImage, WorkImageA, WorkImageB;
TBitmap* ResultImage = nullptr;
TarnUtils::ImageMetadata SourceMetadata;
TarnUtils::MetadataStrip SaveStrip = TarnUtils::MetadataStrip::None;

bool ImageLoaded = false;
bool ShowSource = true;
std::int32_t PreviewWidth = 0, PreviewHeight = 0;
std::atomic<bool> ProcessingRunning{false};

TarnUtils::TransformParams PanelParams;
TarnUtils::BackgroundColour FieldsColour;

std::string ReadWindowText(HWND control) {
  char buffer[255] = {};
  GetWindowTextA(control, buffer, sizeof buffer);
  return buffer;
}

bool IsEditField(HWND window) {
  char className[8] = {};
  return window && GetClassNameA(window, className, sizeof className) &&
         lstrcmpiA(className, "Edit") == 0;
}

void ShowWarning(const std::string& text) {
  MessageBoxA(MainWindow, text.c_str(), "Error", MB_ICONWARNING);
}

std::string DecimalSeparator() {
  // Read wide and converted to the active code page, in which the fields' texts come: the
  // ANSI form of this call would give the bytes of the locale's own code page instead.
  wchar_t wide[8] = {};
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, wide, 8) < 2) return ".";
  char separator[32] = {};
  BOOL lost = FALSE;
  // UTF-8 represents every character, and the call refuses the "lost" flag for it.
  const int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, separator, sizeof separator, nullptr,
                                         GetACP() == CP_UTF8 ? nullptr : &lost);
  // A separator the code page cannot write cannot be typed into a field either.
  if (length < 2 || lost) return ".";
  return separator;
}

std::string WithSeparator(std::string number, const std::string& separator) {
  if (const std::size_t point = number.find('.'); point != std::string::npos)
    number.replace(point, 1, separator);
  return number;
}

bool ParseColourText(const std::string& text, std::int32_t& value) {
  std::size_t at = 0, end = text.size();
  while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
  while (end > at && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  bool negative = false;
  if (at < end && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == end) return false;
  std::int64_t magnitude = 0;
  for (; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    // Many digits are still a number; past the 32-bit range the exact value no longer
    // matters, since anything beyond 255 is treated alike.
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[at] - '0'), INT32_MAX);
  }
  value = std::int32_t(negative ? -magnitude : magnitude);
  return true;
}
