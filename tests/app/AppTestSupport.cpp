// Helpers that drive the real main window from the tests.
#include "AppTestSupport.h"

#include <dlgs.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace AppTest {

using Clock = std::chrono::steady_clock;

void PumpMessages() {
  MSG message{};
  // This returns as soon as the queue is empty; it never waits for new messages.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(int(message.wParam));  // leave it for whoever waits for it
      return;
    }
    HandleLoopMessage(message);
  }
}

std::string WindowText(HWND window) {
  char buffer[4096] = {};
  // The zeroed buffer gives an empty string when nothing is copied; longer texts are cut to 4095
  // characters.
  GetWindowTextA(window, buffer, sizeof buffer);
  return buffer;
}

void SetClientSize(int width, int height) {
  RECT frame{0, 0, width, height};
  // The client rectangle is turned into a frame size from the window's current styles; FALSE means
  // no menu bar is counted.
  AdjustWindowRectEx(&frame, DWORD(GetWindowLongA(MainWindow, GWL_STYLE)), FALSE,
                     DWORD(GetWindowLongA(MainWindow, GWL_EXSTYLE)));
  SetWindowPos(MainWindow, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER);
  // Pending size messages are handled before the client area is measured.
  PumpMessages();
  RECT client{};
  GetClientRect(MainWindow, &client);
  ASSERT_EQ(client.right, width);
  ASSERT_EQ(client.bottom, height);
}

ClientPixels ReadClientPixels() {
  ClientPixels result;
  RECT client{};
  GetClientRect(MainWindow, &client);
  result.width = client.right;
  result.height = client.bottom;
  result.pixels.assign(std::size_t(result.width) * result.height, 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = result.width;
  // A negative height makes the section top-down, so row 0 is the top row. 32-bit rows need no
  // padding, so index y * width + x maps straight onto the bits.
  info.bmiHeader.biHeight = -result.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC windowDc = GetDC(MainWindow);
  HDC memoryDc = CreateCompatibleDC(windowDc);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memoryDc, dib);
  BitBlt(memoryDc, 0, 0, result.width, result.height, windowDc, 0, 0, SRCCOPY);
  // GDI is flushed before the bits are read, so that the copy is complete.
  GdiFlush();
  const auto* source = static_cast<const std::uint32_t*>(bits);
  // A 32-bit BI_RGB pixel is stored as blue, green, red, unused, which read as a little-endian
  // word is 0xXXRRGGBB; the mask clears the unused byte.
  for (std::size_t i = 0; i < result.pixels.size(); ++i) result.pixels[i] = source[i] & 0xFFFFFF;
  // The old object is selected back first, so that the section is no longer selected when it is
  // deleted.
  SelectObject(memoryDc, old);
  DeleteObject(dib);
  DeleteDC(memoryDc);
  ReleaseDC(MainWindow, windowDc);
  return result;
}

std::uint32_t BackgroundRgb() {
  const COLORREF colour = GetSysColor(COLOR_MENU);
  // A COLORREF holds 0x00BBGGRR; its channels are reordered to 0x00RRGGBB, the order
  // ReadClientPixels gives.
  return (std::uint32_t(GetRValue(colour)) << 16) | (std::uint32_t(GetGValue(colour)) << 8) |
         GetBValue(colour);
}

std::uint32_t Rgb(TestSupport::Rgb colour) {
  return (std::uint32_t(colour.R) << 16) | (std::uint32_t(colour.G) << 8) | colour.B;
}

HDROP MakeDrop(const std::vector<std::string>& utf8Paths) {
  std::vector<std::wstring> names;
  std::size_t chars = 1;  // the list's final zero
  for (const std::string& path : utf8Paths) {
    // With length -1 the count includes the terminating zero, so each name is copied with its own
    // zero: "a" and "bc" take 2 + 3 + 1 = 6 wide characters.
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(std::size_t(length), L'\0');  // includes the name's zero
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    chars += wide.size();
    names.push_back(std::move(wide));
  }
  // GHND memory is zeroed, so the DROPFILES fields not set here stay zero. The handle returned is
  // this memory itself.
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  auto* list = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
  for (const std::wstring& name : names) {
    std::copy(name.begin(), name.end(), list);
    list += name.size();
  }
  *list = L'\0';
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

bool BmpHeaderSize(const std::string& path, std::int32_t& width, std::int32_t& height) {
  std::ifstream in(TestSupport::PathOf(path), std::ios::binary);
  // 26 bytes cover the width and height fields of both header kinds; a shorter file returns false
  // and leaves width and height unchanged.
  unsigned char header[26] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  auto u16 = [&](int at) { return std::int32_t(header[at] | (header[at + 1] << 8)); };
  auto i32 = [&](int at) {
    return std::int32_t(std::uint32_t(header[at]) | (std::uint32_t(header[at + 1]) << 8) |
                        (std::uint32_t(header[at + 2]) << 16) |
                        (std::uint32_t(header[at + 3]) << 24));
  };
  // A header size of 12 means 16-bit sizes at 18 and 20; otherwise they are 32-bit, and a negative
  // height (a top-down image) is made positive.
  if (i32(14) == 12) {
    width = u16(18);
    height = u16(20);
  } else {
    width = i32(18);
    height = std::abs(i32(22));
  }
  return true;
}

std::string SamplePath(const std::string& name) {
  std::string path = TestSupport::SourcePath("samples/" + name);
  // "Z:/src/samples/a.bmp" becomes "Z:\src\samples\a.bmp".
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// --- Dialogs -------------------------------------------------------------------------

namespace {

struct Search {
  HWND found = nullptr;
};

BOOL CALLBACK FindOwnedDialog(HWND window, LPARAM data) {
  char className[32] = {};
  GetClassNameA(window, className, sizeof className);
  // "#32770" is the window class of standard dialog boxes; only a visible one owned by MainWindow
  // counts.
  if (std::string(className) == "#32770" && IsWindowVisible(window) &&
      GetWindow(window, GW_OWNER) == MainWindow) {
    reinterpret_cast<Search*>(data)->found = window;
    // Returning FALSE stops the enumeration at the first match.
    return FALSE;
  }
  return TRUE;
}

HWND OwnedDialog() {
  Search search;
  EnumWindows(FindOwnedDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FileNameField(HWND dialog) {
  // The presence of either file-name control is also what makes Run treat a dialog as a file
  // dialog.
  if (HWND field = GetDlgItem(dialog, cmb13)) return field;
  return GetDlgItem(dialog, edt1);
}

BOOL CALLBACK CollectStaticText(HWND window, LPARAM data) {
  char className[32] = {};
  GetClassNameA(window, className, sizeof className);
  if (lstrcmpiA(className, "Static") == 0) {
    const std::string text = WindowText(window);
    auto* longest = reinterpret_cast<std::string*>(data);
    if (text.size() > longest->size()) *longest = text;
  }
  return TRUE;
}

std::string MessageText(HWND dialog) {
  // The control with ID 0xFFFF is used when present; otherwise the longest static text among the
  // children is taken.
  if (HWND text = GetDlgItem(dialog, 0xFFFF)) return WindowText(text);
  std::string longest;
  EnumChildWindows(dialog, CollectStaticText, reinterpret_cast<LPARAM>(&longest));
  return longest;
}

// The window is polled every 5 ms; the result is true once it is destroyed or hidden, and false
// when the time runs out.
bool WaitGone(HWND dialog, int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (IsWindow(dialog) && IsWindowVisible(dialog)) {
    if (Clock::now() > end) return false;
    Sleep(5);
  }
  return true;
}

void Cancel(HWND dialog) {
  PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  // A dialog still open a second after IDCANCEL is sent IDNO; the result of the last wait is
  // ignored.
  if (!WaitGone(dialog, 1000)) PostMessageA(dialog, WM_COMMAND, IDNO, 0);
  WaitGone(dialog, 1000);
}

}  // namespace

Answer PressButton(int id) {
  // The message is posted, as a click does, with BN_CLICKED and the button's handle, so the helper
  // thread does not block on the dialog's thread.
  return [id](HWND dialog) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  };
}

Answer TypeFileName(const std::string& name) {
  return [name](HWND dialog) {
    SetWindowTextA(FileNameField(dialog), name.c_str());
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  };
}

Answer ChooseFilterAndTypeFileName(int filterIndex, const std::string& name) {
  return [filterIndex, name](HWND dialog) {
    const HWND types = GetDlgItem(dialog, cmb1);
    // CB_SETCURSEL does not notify the parent, so CBN_SELENDOK is sent by hand. It is sent rather
    // than posted, so the dialog has applied the filter before the name is typed.
    SendMessageA(types, CB_SETCURSEL, WPARAM(filterIndex - 1), 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELENDOK),
                 reinterpret_cast<LPARAM>(types));
    TypeFileName(name)(dialog);
  };
}

DialogAnswerer::DialogAnswerer(std::vector<Answer> answers, int timeoutMs)
    : answers_(std::move(answers)), timeoutMs_(timeoutMs), thread_([this] { Run(); }) {}

DialogAnswerer::~DialogAnswerer() {
  // Joining here matters: destroying a std::thread that is still joinable calls std::terminate.
  if (!finished_) Finish();
}

void DialogAnswerer::Run() {
  // After the deadline, any further dialog is cancelled instead of answered.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
  std::size_t next = 0;
  while (!stop_) {
    HWND dialog = OwnedDialog();
    if (!dialog) {
      Sleep(5);
      continue;
    }
    SeenDialog seen;
    seen.caption = WindowText(dialog);
    seen.isFileDialog = FileNameField(dialog) != nullptr;
    if (!seen.isFileDialog) seen.text = MessageText(dialog);
    if (const HWND types = seen.isFileDialog ? GetDlgItem(dialog, cmb1) : nullptr) {
      const LRESULT count = SendMessageA(types, CB_GETCOUNT, 0, 0);
      for (LRESULT i = 0; i < count; ++i) {
        std::string text(std::size_t(SendMessageA(types, CB_GETLBTEXTLEN, WPARAM(i), 0)) + 1, '\0');
        SendMessageA(types, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text.data()));
        seen.filters.push_back(text.c_str());
      }
      seen.selectedFilter = int(SendMessageA(types, CB_GETCURSEL, 0, 0));
    }
    // A dialog is recorded before it is answered or cancelled, so cancelled dialogs also appear;
    // seen_ is read only after the thread is joined.
    seen_.push_back(seen);
    if (next >= answers_.size() || Clock::now() > deadline) {
      ++unexpected_;
      Cancel(dialog);
      continue;
    }
    answers_[next++](dialog);
    // Without this wait, the next pass could find the same dialog still open and answer it again
    // with the next answer.
    if (!WaitGone(dialog, 5000)) {
      ++unexpected_;
      Cancel(dialog);
    }
  }
}

std::vector<SeenDialog> DialogAnswerer::Finish() {
  // stop_ is checked only between dialogs, so the join may wait out a pending answer or cancel.
  stop_ = true;
  thread_.join();
  finished_ = true;
  std::string captions;
  for (const SeenDialog& dialog : seen_) captions += " \"" + dialog.caption + "\"";
  // EXPECT, unlike ASSERT, lets Finish still return what was seen.
  EXPECT_EQ(unexpected_, 0) << "dialogs cancelled because no answer was planned for them or "
                               "they stayed open; seen:"
                            << captions;
  return seen_;
}

std::vector<SeenDialog> WithAnswers(std::vector<Answer> answers,
                                    const std::function<void()>& action) {
  DialogAnswerer answerer(std::move(answers));
  action();
  // If action returns early, this call is skipped and the destructor runs Finish instead.
  return answerer.Finish();
}

// --- Fixture -------------------------------------------------------------------------

void AppWindowTest::SetUp() {
  tempDir = TestSupport::MakeTempDir();
  // Every test starts from the defaults, whatever an earlier window remembered.
  ForgetSettings();
  // A failed start-up ends SetUp here; the pump then handles the messages from creating the
  // window.
  ASSERT_TRUE(InitApplication(GetModuleHandleA(nullptr)));
  PumpMessages();
}

int AppWindowTest::DestroyAndQuit() {
  DestroyWindow(MainWindow);
  // Empty polls sleep 1 ms, for at most five seconds in all.
  const auto end = Clock::now() + std::chrono::seconds(5);
  MSG message{};
  while (Clock::now() < end) {
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return int(message.wParam);
      HandleLoopMessage(message);
    }
    Sleep(1);
  }
  return -1;
}

void AppWindowTest::TearDown() {
  if (MainWindow && IsWindow(MainWindow)) DestroyAndQuit();
  // The flag is reset, so that a later test's RunProcess does not wait on it.
  ProcessingRunning = false;
  // WM_DESTROY cannot unregister the class while its window still exists.
  UnregisterClassA(MainClassName, AppInstance);
  // Closing remembered the test's fields and place; nothing of them is left for others.
  ForgetSettings();
  std::error_code ignored;
  std::filesystem::remove_all(TestSupport::PathOf(tempDir), ignored);
}

void RunProcess() {
  const auto seen = WithAnswers({}, [] {
    // wParam 0 carries control ID 0 and notification code BN_CLICKED (0); lParam carries the
    // button's handle, as a click sends.
    SendMessageA(MainWindow, WM_COMMAND, 0, reinterpret_cast<LPARAM>(ProcessButton));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop waits while the flag is set or the worker thread is still running, pumping messages
    // meanwhile so that whatever the worker posts gets handled.
    while (
        (ProcessingRunning || (ProcessingThreadHandle &&
                               WaitForSingleObject(ProcessingThreadHandle, 0) == WAIT_TIMEOUT)) &&
        std::chrono::steady_clock::now() < end) {
      PumpMessages();
      Sleep(1);
    }
    // A last pump handles messages posted as the worker ended.
    PumpMessages();
  });
  // The streamed message is evaluated only on failure, when seen is not empty, so seen[0] exists
  // whenever it is read.
  EXPECT_TRUE(seen.empty()) << seen[0].text;
  EXPECT_FALSE(ProcessingRunning);
}

}  // namespace AppTest
