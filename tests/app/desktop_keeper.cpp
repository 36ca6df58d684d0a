// Holds Wine's default desktop open while the Windows tests run. Wine closes the desktop,
// and ends the explorer process that owns it, about a second after its last user leaves;
// the next program then starts a new one, and that explorer inherits the test runner's
// output pipe, so the runner waits for it to go. One idle user for the whole run keeps a
// single desktop. It shows no window and waits until the wine server is stopped.
#include <windows.h>

int main() {
  GetDesktopWindow();  // joins the desktop (and starts it when it is not there yet)
  for (;;) Sleep(INFINITE);
}
