// Program entry of TarnUtil.exe: start the shell and run its message loop.
#include "Shell.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  // --defaults starts with the default fields, direction, folders and place.
  if (!InitApplication(instance, WantsDefaults(commandLine))) {
    MessageBoxA(nullptr, "The main window cannot be created.", "Error", MB_ICONERROR);
    return 1;
  }
  return RunMessageLoop();
}
