// Prints where TarnUtil's main window has its client area on the screen, for the
// screenshot test that drives the program from outside: "x y width height".
#include <windows.h>

#include <cstdio>

int main() {
  HWND window = nullptr;
  for (int attempt = 0; attempt < 400 && !window; ++attempt) {
    window = FindWindowA("QuelmarClass", nullptr);
    if (!window) Sleep(50);
  }
  if (!window) {
    std::fprintf(stderr, "no TarnUtil window found\n");
    return 1;
  }
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  return 0;
}
