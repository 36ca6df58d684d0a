// The Windows shell of TarnUtil: the state its files share and the calls one file makes
// into another.
//
// Each file calls only into the files below it:
//   MainWindow.cpp    start-up, the message loop and the window procedure
//   ControlPanel.cpp  the controls, the routing of their commands, Process's fields
//   ImageFiles.cpp    Open, Save and drops      Processing.cpp  the worker and its messages
//   Preview.cpp       fitting and painting the picture
//   Settings.cpp      what is remembered across runs (registry)
//   ShellState.cpp    the state below, warnings, the controls' texts, the decimal separator
//
// The state lives in globals, created at start-up and alive for the whole process. Only the
// main (window) thread touches windows. The worker thread reads SourceImage, which nothing
// changes while it runs (Open is disabled, drops are ignored), and its new work images are
// moved into WorkImageA/WorkImageB on the main thread, so the preview never sees one
// half-written.
#pragma once

#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Background.h"
#include "Bitmap.h"
#include "Extended.h"
#include "ImageFile.h"
#include "Pipeline.h"
#include "PreviewView.h"

// --- ShellState.cpp ------------------------------------------------------------------

// Window class and title of the main window.
inline constexpr char MainClassName[] = "QuelmarClass";
inline constexpr char MainTitle[] = " TarnUtil";

// The smallest size the window can be given, at 96 DPI.
inline constexpr int MinTrackWidth = 600;
inline constexpr int MinTrackHeight = 420;

// Every size of the window below is given for 96 DPI and scaled to the window's DPI.
// The DPI the window is laid out for (96 until it exists).
extern int WindowDpi;
// A size at 96 DPI scaled to WindowDpi (exact at 96).
int Scaled(int size);
// The DPI of the window: from GetDpiForWindow where the system has it (looked up at run
// time, so the program starts on systems without it), else 96.
int DpiOfWindow(HWND window);
// The panel's font for `dpi`: MS Sans Serif of height 8 at 96 DPI (which gives its smallest
// size, 8 points); at another DPI the outline Tahoma of 8 points at that DPI.
HFONT MakePanelFont(int dpi);
// Lays the window out for `dpi`: WindowDpi, the preview's corner and a panel font of the
// size for that DPI (the previous font is deleted once the controls have the new one).
void SetWindowDpi(int dpi);

// The picture's top-left corner in the client area, right of the control panel: 138, 5
// at 96 DPI, scaled, and further right when the panel's texts made it wider.
extern int PreviewLeft, PreviewTop;

extern HINSTANCE AppInstance;
extern HWND MainWindow;
extern HFONT PanelFont;

// The control panel.
extern HWND OpenButton, SaveButton, ProcessButton;
extern HWND AngleEdit, RedEdit, GreenEdit, BlueEdit;
extern HWND CentreXEdit, CentreYEdit, ScaleXEdit, ScaleYEdit, ShiftXEdit, ShiftYEdit;
extern HWND ClockwiseButton, CounterClockwiseButton, StatusLabel;
// Beside the R, G, B fields: ticked, what no source pixel covers stays transparent.
extern HWND TransparentBox;
// Below the status: the image coordinates and values of the pixel under the cursor, or
// what the last save's format could not hold.
extern HWND PixelLabel;

// The loaded image (with its file's layout: grey or colour, with or without alpha, 8 or 16
// bits) and the two work buffers; ResultImage points at the one that holds the latest result
// (null until the first computation has ended).
extern TarnUtils::TBitmap SourceImage, WorkImageA, WorkImageB;
extern TarnUtils::TBitmap* ResultImage;
// What the loaded file says about itself (colour profile, EXIF, XMP, resolution), which Save
// writes with the result (the result always comes from the loaded image: a load disables Save
// until the next computation). Replaced by each load that succeeds.
extern TarnUtils::ImageMetadata SourceMetadata;
// How much of it Save drops, as chosen in the system menu (ImageFiles.cpp).
extern TarnUtils::MetadataStrip SaveStrip;

extern bool ImageLoaded;
extern bool ShowSource;
extern std::int32_t PreviewWidth, PreviewHeight;
// Set from the start of a computation until the main thread has handled its end. Drops and
// Enter are ignored meanwhile, and Process acts as Cancel; closing the window stops the
// worker and waits for it before the images are released.
extern std::atomic<bool> ProcessingRunning;

// The parameters of the next (or running) computation, read from the panel by Process.
extern TarnUtils::TransformParams PanelParams;
// The colour of the R, G, B fields as the last Process read it, also when the run left the
// uncovered areas transparent: what Save lays alpha over for a format that holds none.
extern TarnUtils::BackgroundColour FieldsColour;

// The text of a control, read through a buffer of 255 characters (so at most 254).
std::string ReadWindowText(HWND control);
// True when the window is an edit field (which takes + and - as text).
bool IsEditField(HWND window);
// A warning box captioned "Error" over the main window.
void ShowWarning(const std::string& text);
// What the status label shows before the time of the last computation.
inline constexpr char StatusPrefix[] = "Calculation time (sec): \n\r";
// The user locale's decimal separator in the active code page ("." when it cannot be read
// or written there); under the UTF-8 code page a character beyond ASCII takes several bytes.
std::string DecimalSeparator();
// number, written with a point, with that point replaced by separator.
std::string WithSeparator(std::string number, const std::string& separator);
// Reads a colour component: an optional sign and decimal digits with blanks around them.
// False for anything else; values beyond the 32-bit range come back clamped.
bool ParseColourText(const std::string& text, std::int32_t& value);

// --- Settings.cpp --------------------------------------------------------------------

// The user's registry key (below HKEY_CURRENT_USER) that holds what the window remembers.
inline constexpr char SettingsKey[] = "Software\\TarnUtil";
// The folders the Open and Save dialogs start in ("" for the system's choice): those of the
// last loaded and the last saved file.
extern std::string OpenFolder, SaveFolder;
// Puts the remembered fields, direction, folders and window place onto the new window. Each
// value is taken on its own: a missing, damaged or foreign one keeps its default. The place is
// taken only when the window's top edge then lies on a visible monitor and the size reaches
// the smallest one at the window's DPI.
void LoadSettings();
// Writes the fields, the direction, the folders and the window's place and size (its
// normal place, and whether it is maximised).
void SaveSettings();
// Removes everything remembered.
void ForgetSettings();
// The folder part of a path ("" when it has none); a drive's root keeps its backslash.
std::string FolderOf(const std::string& path);

// --- Preview.cpp ---------------------------------------------------------------------

// Fits the picture to the client area again and repaints the preview at once: after a
// load and at the end of a computation. The picture is converted for drawing anew (an image
// that is not 8-bit RGB is shown through a 24-bit copy, transparent parts over a
// checkerboard).
void RefitAndRepaintPreview();
// The same on a size change: the picture is converted again only where it depends on the
// size (the checkerboard's squares are device pixels).
void ResizePreview();
// The zoom (PreviewView.h): fitted for every new picture. Points are device pixels from the
// preview's top-left corner (client PreviewLeft, PreviewTop).
const PreviewView& CurrentView();
// Zooms to `factor` (0 fitted) or one step up or down, the image point under (x, y) staying
// there as far as the space allows.
void ZoomPreview(int factor, int x, int y);
void StepZoom(bool up, int x, int y);
// The same about the middle of the picture (the keys).
void ZoomAboutCentre(int factor);
void StepZoomAboutCentre(bool up);
// Before/after: while held, the loaded image is shown instead of the result, at the same
// zoom and place; released, the result again. Holding does nothing while no result is shown.
void HoldSource(bool hold);
bool ShowingSourceHeld();
// True when (x, y) lies on an enlarged picture, which is dragged rather than the window.
bool OnEnlargedPicture(int x, int y);
// Puts the enlarged picture's top-left corner at (offsetX, offsetY), kept in its space.
void MovePicture(std::int64_t offsetX, std::int64_t offsetY);
// Shows the coordinates and values of the pixel under (x, y) in PixelLabel (nothing when
// no pixel of the image is there).
void ShowPixelUnder(int x, int y);
// Shows a sentence in PixelLabel ("" clears it); it stays until a pixel is named there.
void ShowNote(const std::string& text);
void OnPaint(HWND window);
// The size at which a width x height image is shown in a client area of clientWidth x
// clientHeight: natural size when it fits, else reduced with its aspect ratio kept.
void FitPreview(std::int32_t width, std::int32_t height, std::int32_t clientWidth,
                std::int32_t clientHeight, std::int32_t& previewWidth, std::int32_t& previewHeight);

// --- Processing.cpp ------------------------------------------------------------------

// The running or last worker. The handle is kept so that closing can wait for the worker.
extern HANDLE ProcessingThreadHandle;

// Private messages the worker sends to MainWindow, so that every window call and every
// change of the images it shares with the window happens on the main thread.
// Answers 1 when the CCW radio button is checked, else 0.
inline constexpr UINT AskDirectionMessage = WM_APP + 1;
// Runs the step the long parameter points at (a const std::function<void()>*): it moves the
// finished work images into place.
inline constexpr UINT CommitImagesMessage = WM_APP + 2;
// The computation ended; the long parameter points at its outcome (TarnUtils::PipelineOutcome).
inline constexpr UINT ProcessingDoneMessage = WM_APP + 3;
// Posted by the end of a failed computation: shows the reason in a warning box.
inline constexpr UINT ShowProcessingErrorMessage = WM_APP + 4;
// Posted while the pipeline works: the stage and its percent for the status label.
inline constexpr UINT ProgressMessage = WM_APP + 5;

// The Process button's text, and its text while a computation runs.
inline constexpr char ProcessText[] = "Process";
inline constexpr char CancelText[] = "Cancel";
// The status while a cancelled computation winds down, and after it.
inline constexpr char CancellingText[] = "Cancelling...";
inline constexpr char CancelledText[] = "Cancelled";

// Starts the worker on PanelParams. Open and Save are disabled until it ends; Process
// becomes Cancel.
void StartProcessing();
// Cancel (the button or Esc): asks the running worker to stop at its next progress check.
// Its end then leaves the images, the last result and Save as they were before Process,
// and the status says "Cancelled". Nothing happens when no computation runs.
void CancelProcessing();
// The handlers of the worker's private messages.
LRESULT OnWorkerMessage(UINT message, WPARAM wParam, LPARAM lParam);
// Closing: asks a running worker to stop and waits for it, handling the messages it sends
// meanwhile, so that the images can be released afterwards.
void StopProcessing();

// --- ImageFiles.cpp ------------------------------------------------------------------

// Loads a BMP, PNG, JPEG or TIFF file (by its extension; the codec is chosen by content),
// whole: its layout and depth are kept, and Process lays its alpha over the background. The
// Transparent box is ticked when the file has alpha and cleared when it has none.
void LoadImageFile(const std::string& path);
void ShowOpenDialog();
void ShowSaveDialog();
void OnDropFiles(HDROP drop);
// The extension of path with its dot ("" when there is none), from the last dot after the
// last path or drive delimiter.
std::string FileExtension(const std::string& path);
// path with the extension of `format`: an extension of that format is kept, in lower case
// (.tiff stays .tiff); any other is replaced by the format's usual one (a.b.c becomes a.b.bmp).
std::string ForceExtension(const std::string& path, TarnUtils::ImageFormat format);
// The format of a Save dialog filter, by its 1-based index (BMP for any other index).
TarnUtils::ImageFormat SaveFilterFormat(DWORD filterIndex);
// The file-name part of path, without its folder.
std::string FileNamePart(const std::string& path);
// The system menu's choice of what Save keeps of the loaded file's metadata, one of three
// (radio) items: everything the format holds (the default), all but the colour profile, or
// nothing. System commands of a program lie below 0xF000 with the low four bits clear.
inline constexpr UINT KeepMetadataCommand = 0x0120;
inline constexpr UINT KeepProfileOnlyCommand = 0x0130;
inline constexpr UINT RemoveMetadataCommand = 0x0140;
// Adds the three items to the window's system menu, the first chosen (SaveStrip None).
void AddMetadataToSystemMenu(HWND window);
// Chooses the item of `command` (one of the three above): SaveStrip and the menu's mark.
// False for any other command.
bool ChooseMetadataCommand(UINT command);

// --- ControlPanel.cpp ----------------------------------------------------------------

// Builds the panel in the window being created.
void OnCreate(HWND window);
// Puts every control of the panel at its place and size for WindowDpi, with PanelFont: the
// place at 96 DPI scaled, grown where its text needs more room in that font (the controls
// beside and below it moving along), and PreviewLeft right of the panel.
void LayOutPanel();
LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM lParam);
// Tab and Shift+Tab: the focus moves to the next (previous) enabled control of the panel,
// top to bottom (the Transparent box after the colour fields), round from the last to the
// first; a field's text is selected whole.
void MoveFocus(bool backwards);

// --- MainWindow.cpp ------------------------------------------------------------------

// Start-up: font, window class, main window with its controls, file drops, images, and what
// was remembered from the last run (unless withDefaults). Returns false when the window
// could not be created.
bool InitApplication(HINSTANCE instance, bool withDefaults = false);
// True when the command line asks to start with the defaults (--defaults).
bool WantsDefaults(const char* commandLine);
// Runs the message loop until WM_QUIT; returns the quit code.
int RunMessageLoop();
// One message of the loop: translation, the keys of the whole window (Enter Process, Esc
// Cancel, Ctrl+O Open, Ctrl+S Save, Tab and Shift+Tab between the controls) and dispatch.
void HandleLoopMessage(MSG& message);

// --- About.cpp -----------------------------------------------------------------------

// The caption of the About box and the system menu command that opens it (system commands
// of a program lie below 0xF000 with the low four bits clear).
inline constexpr char AboutCaption[] = "About TarnUtil";
inline constexpr UINT AboutCommand = 0x0110;
// The version, the image libraries, the vector level in use, the copyright and the licence.
std::string AboutText();
// Adds "About TarnUtil..." to the window's system menu.
void AddAboutToSystemMenu(HWND window);
// The About box over the main window (modal).
void ShowAboutBox();
