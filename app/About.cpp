// The About box, opened by F1 (WM_HELP) or by the system menu's "About TarnUtil..." item.
#include "CpuFeatures.h"
#include "Shell.h"
#include "TarnUtilVersion.h"

std::string AboutText() {
  return std::string("TarnUtil " TARNUTIL_VERSION
                     "\n\n"
                     "Scales, rotates and shifts images with area-exact resampling.\n\n"
                     "Image files: BMP by TarnUtil's own codec; PNG, JPEG and TIFF by the "
                     "Windows Imaging Component.\n"
                     "Vector code: ") +
         TarnUtils::SimdLevelName(TarnUtils::ActiveSimdLevel()) +
         " (the best of SSE2 and AVX2 this processor offers).\n\n" TARNUTIL_COPYRIGHT
         "\nMIT licence: see LICENSE.txt and THIRD-PARTY.txt beside the program.";
}

void AddAboutToSystemMenu(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  // Without a system menu, no item is added.
  if (!menu) return;
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  // The item sends AboutCommand; the tab before F1 shows the key right-aligned in the menu.
  AppendMenuA(menu, MF_STRING, AboutCommand, "&About TarnUtil...\tF1");
}

void ShowAboutBox() {
  const std::string text = AboutText();
  // Owned by MainWindow, the box blocks that window until it closes.
  MessageBoxA(MainWindow, text.c_str(), AboutCaption, MB_OK | MB_ICONINFORMATION);
}
