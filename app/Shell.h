// The Windows shell of TarnUtil: its state and the handlers the window procedure calls.
//
// The shell keeps its state in globals, created at start-up and alive for the whole
// process; every message has a small handler function. Only the main (window) thread
// touches windows; the images are shared with the worker thread, and the disabled
// buttons keep the two apart.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Bitmap.h"

// Window class, title and fixed geometry of the main window.
inline constexpr char MainClassName[] = "QuelmarClass";
inline constexpr char MainTitle[] = " TarnUtil";
inline constexpr int MainWidth = 950;
inline constexpr int MainHeight = 625;
inline constexpr int MainTop = 40;
inline constexpr DWORD MainStyle =
    WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr int MinTrackWidth = 600;
inline constexpr int MinTrackHeight = 420;

// The picture's top-left corner in the client area, right of the control panel.
inline constexpr int PreviewLeft = 138;
inline constexpr int PreviewTop = 5;

extern HINSTANCE AppInstance;
extern HWND MainWindow;
extern HFONT PanelFont;

// The control panel.
extern HWND OpenButton, SaveButton, ProcessButton;
extern HWND AngleEdit, RedEdit, GreenEdit, BlueEdit;
extern HWND CentreXEdit, CentreYEdit, ScaleXEdit, ScaleYEdit, ShiftXEdit, ShiftYEdit;
extern HWND ClockwiseButton, CounterClockwiseButton, StatusLabel;

// The loaded image and the two work buffers; ResultImage points at the one that holds the
// latest result (null until the first computation has ended).
extern TarnUtils::TBitmap SourceImage, WorkImageA, WorkImageB;
extern TarnUtils::TBitmap* ResultImage;

extern bool ImageLoaded;
extern bool ShowSource;
extern std::int32_t PreviewWidth, PreviewHeight;
// Set while a computation runs on the worker thread. Closing the window then ends the
// process instead of freeing images under the worker; drops and Enter are ignored.
extern std::atomic<bool> ProcessingRunning;

// Start-up: font, window class, main window with its controls, file drops, images.
// Returns false when the window could not be created.
bool InitApplication(HINSTANCE instance);
// Runs the message loop until WM_QUIT; returns the quit code.
int RunMessageLoop();
// One message of the loop: translation, the Enter rule and dispatch.
void HandleLoopMessage(MSG& message);
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Window-level handlers.
void OnDestroy();
void OnGetMinMaxInfo(MINMAXINFO* info);
LRESULT OnNcHitTest(HWND window, WPARAM wParam, LPARAM lParam);

// Control panel.
void OnCreate(HWND window);
LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM lParam);
void OnProcessCommand();
void StartProcessing();

// Image files.
void LoadImageFile(const std::string& path);
void ShowOpenDialog();
void ShowSaveDialog();
void OnDropFiles(HDROP drop);
// The extension of path with its dot ("" when there is none), from the last dot after the
// last path or drive delimiter.
std::string FileExtension(const std::string& path);
// path with its extension replaced by ".bmp" (a.b.c becomes a.b.bmp).
std::string ForceBmpExtension(const std::string& path);
// The file-name part of path, without its folder.
std::string FileNamePart(const std::string& path);
// A path as the ANSI functions return it (active code page) turned into UTF-8, which the
// image layer takes. With UTF-8 as the active code page this changes nothing.
std::string Utf8FromAnsi(const std::string& text);

// Preview.
void OnSize();
void OnPaint(HWND window);
// The size at which a width x height image is shown in a client area of clientWidth x
// clientHeight: natural size when it fits, else reduced with its aspect ratio kept.
void FitPreview(std::int32_t width, std::int32_t height, std::int32_t clientWidth,
                std::int32_t clientHeight, std::int32_t& previewWidth, std::int32_t& previewHeight);
// The image the preview shows now, or null when there is none.
const TarnUtils::TBitmap* PreviewImage();
