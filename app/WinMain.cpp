// Program entry of TarnUtil.exe: start the shell and run its message loop.
#include "Shell.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  if (!InitApplication(instance)) {
    MessageBoxA(nullptr, "The main window cannot be created.", "Error", MB_ICONERROR);
    return 1;
  }
  return RunMessageLoop();
}
