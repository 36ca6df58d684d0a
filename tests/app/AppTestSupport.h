// Driving the real main window from a test: start-up and shutdown, message pumping,
// answering the message boxes and dialogs it opens, drops, and reading back pixels.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Shell.h"
#include "TestSupport.h"

namespace AppTest {

// Handles every message waiting for this thread, through the program's own loop step.
void PumpMessages();

// The window text of a window, as the ANSI functions give it.
std::string WindowText(HWND window);

// Resizes MainWindow so that its client area is width x height.
void SetClientSize(int width, int height);

// A copy of the client area as drawn on screen: pixels[y * width + x] = 0x00RRGGBB.
struct ClientPixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};
ClientPixels ReadClientPixels();
// The class background brush's colour as 0x00RRGGBB.
std::uint32_t BackgroundRgb();
std::uint32_t Rgb(TestSupport::Rgb colour);

// A drop handle as the shell builds it, listing the given files (wide names).
HDROP MakeDrop(const std::vector<std::string>& utf8Paths);

// Width and height from a BMP file's own header, read independently of the image layer.
bool BmpHeaderSize(const std::string& path, std::int32_t& width, std::int32_t& height);

// A file of the source tree's samples/ folder, written as Windows programs write paths.
std::string SamplePath(const std::string& name);

// One dialog that appeared, as the helper thread saw it before answering it.
struct SeenDialog {
  std::string caption;
  std::string text;  // the message text of a message box
  bool isFileDialog = false;
  // A file dialog's file-type filters as listed, and the 0-based one selected.
  std::vector<std::string> filters;
  int selectedFilter = -1;
};

// What to do with a dialog: gets the dialog window, runs on the helper thread.
using Answer = std::function<void(HWND dialog)>;
Answer PressButton(int id);
// Types a name into a file dialog's file-name field and presses its OK button.
Answer TypeFileName(const std::string& name);
// Selects the file dialog's file-type filter of 1-based `filterIndex` as a user does (the
// dialog hears of the choice), then types `name` and presses OK.
Answer ChooseFilterAndTypeFileName(int filterIndex, const std::string& name);

// Watches for dialogs owned by MainWindow on a helper thread and answers them in order,
// one answer per dialog. A dialog beyond the list, or one still open when the time is up,
// is cancelled so that no test ever hangs; Finish() then reports it as a failure.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(std::vector<Answer> answers, int timeoutMs = 20000);
  ~DialogAnswerer();
  // Stops watching and returns the dialogs seen, in order.
  std::vector<SeenDialog> Finish();

 private:
  void Run();
  std::vector<Answer> answers_;
  int timeoutMs_;
  std::vector<SeenDialog> seen_;
  std::atomic<bool> stop_{false};
  std::atomic<int> unexpected_{0};
  std::thread thread_;
  bool finished_ = false;
};

// Runs action (which may open dialogs) while a DialogAnswerer answers them; returns the
// dialogs seen. An ASSERT in action leaves only action, not the calling test.
std::vector<SeenDialog> WithAnswers(std::vector<Answer> answers,
                                    const std::function<void()>& action);

// Presses Process and waits (at most a minute) for the worker to hand over its result; no box
// may appear.
void RunProcess();

// The main window created as start-up creates it, destroyed after each test.
class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Destroys the window as closing it does and handles messages until WM_QUIT; returns
  // the quit code, or -1 when no WM_QUIT came.
  int DestroyAndQuit();
  std::string tempDir;
};

}  // namespace AppTest
