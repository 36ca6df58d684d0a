// Bringing images in (Open dialog, dropped files) and results out (Save dialog).
#include <windows.h>
// The dialogs need windows.h included before them.
#include <commdlg.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "Shell.h"

using TarnUtils::ImageError;

namespace {

// Shared by the Open and Save dialogs and filled anew before each.
OPENFILENAMEA FileDialogRecord{};

constexpr DWORD FileBufferLength = 26000;
constexpr char BmpFilter[] = "Bitmap image (*.bmp)\0*.bmp\0";  // the literal adds the final zero

std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Position just after the last path or drive delimiter (0 when there is none).
std::size_t NameStart(const std::string& path) {
  const std::size_t delimiter = path.find_last_of("\\/:");
  return delimiter == std::string::npos ? 0 : delimiter + 1;
}

void FillFileDialogRecord(char* buffer, const char* title) {
  // Sized as the version-4 layout of this build (136 bytes in 64 bits); the dialog refuses
  // a record whose size it does not know.
  FileDialogRecord.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  FileDialogRecord.hwndOwner = MainWindow;
  FileDialogRecord.lpstrFilter = BmpFilter;
  FileDialogRecord.nFilterIndex = 0;
  FileDialogRecord.lpstrFile = buffer;
  FileDialogRecord.nMaxFile = FileBufferLength;
  FileDialogRecord.lpstrInitialDir = nullptr;
  FileDialogRecord.lpstrTitle = title;
  FileDialogRecord.Flags = OFN_EXPLORER | OFN_NONETWORKBUTTON | OFN_HIDEREADONLY;
}

// A path as the ANSI functions return it (active code page) turned into UTF-8, which the
// image layer takes. With UTF-8 as the active code page this changes nothing.
std::string Utf8FromAnsi(const std::string& text) {
  if (text.empty() || GetACP() == CP_UTF8) return text;
  const int wideLength = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(std::size_t(wideLength), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), wideLength);
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
  std::string utf8(std::size_t(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

}  // namespace

std::string FileExtension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < NameStart(path)) return "";
  return path.substr(dot);
}

std::string ForceBmpExtension(const std::string& path) {
  return path.substr(0, path.size() - FileExtension(path).size()) + ".bmp";
}

std::string FileNamePart(const std::string& path) {
  return path.substr(NameStart(path));
}

void LoadImageFile(const std::string& path) {
  if (LowerCase(FileExtension(path)) != ".bmp") {
    ShowWarning("This is not BMP-file");
    return;
  }
  // A file that cannot be read leaves the previous image, title, buttons and preview as
  // they were: LoadFromFile changes SourceImage only when it succeeds.
  try {
    SourceImage.LoadFromFile(Utf8FromAnsi(path));
    SourceImage.SetPixelFormat(TarnUtils::TPixelFormat::pf24bit);
  } catch (const ImageError& error) {
    ShowWarning("The image \"" + path + "\" cannot be loaded:\n" + error.what());
    return;
  } catch (const std::bad_alloc&) {
    ShowWarning("The image \"" + path + "\" cannot be loaded:\nnot enough memory");
    return;
  }
  const std::string title = std::string(MainTitle) + ": " + path + "  [" +
                            std::to_string(SourceImage.Width()) + "x" +
                            std::to_string(SourceImage.Height()) + "]";
  SetWindowTextA(MainWindow, title.c_str());
  SetWindowTextA(StatusLabel, (std::string(StatusPrefix) + "0").c_str());
  EnableWindow(ProcessButton, TRUE);
  EnableWindow(SaveButton, FALSE);
  ShowSource = true;
  ImageLoaded = true;
  RefitAndRepaintPreview();
}

void ShowOpenDialog() {
  std::vector<char> buffer(FileBufferLength, '\0');
  FillFileDialogRecord(buffer.data(), "Open image for processing");
  const BOOL chosen = GetOpenFileNameA(&FileDialogRecord);
  FileDialogRecord.lpstrFile = nullptr;  // the buffer ends with this call
  if (!chosen) return;
  LoadImageFile(std::string(buffer.data()));
}

void ShowSaveDialog() {
  std::vector<char> buffer(FileBufferLength, '\0');
  FillFileDialogRecord(buffer.data(), "Save the processed image");
  const BOOL chosen = GetSaveFileNameA(&FileDialogRecord);
  FileDialogRecord.lpstrFile = nullptr;
  if (!chosen || !ResultImage) return;

  const std::string path = ForceBmpExtension(std::string(buffer.data()));
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // A folder can never be replaced by the image, so asking whether to rewrite it would
  // only lead to a failed save.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const std::string name = FileNamePart(path);
    ShowWarning("\"" + name + "\" is a folder. Choose another name to save the image.");
    return;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const std::string question = "File \"" + FileNamePart(path) + "\" already exists. Rewrite?";
    if (MessageBoxA(MainWindow, question.c_str(), "Question", MB_YESNO | MB_ICONQUESTION) == IDNO)
      return;
  }
  // SaveToFile writes through a temporary file, so a failed save leaves an existing file
  // of that name intact; its message names the file and the reason.
  try {
    ResultImage->SaveToFile(Utf8FromAnsi(path));
  } catch (const ImageError& error) {
    ShowWarning(error.what());
  } catch (const std::bad_alloc&) {
    ShowWarning("Cannot save \"" + path + "\": not enough memory");
  }
}

// The first file of a drop is loaded; further files are ignored. A drop while a
// computation runs is ignored, since the worker still reads the loaded image.
void OnDropFiles(HDROP drop) {
  std::string path;
  if (!ProcessingRunning) {
    // Sized for the name: a UTF-8 name needs up to three bytes per character, so the
    // classic 256-character buffer could cut it.
    const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
    if (length > 0) {
      std::vector<char> buffer(std::max<std::size_t>(256, length + 1), '\0');
      DragQueryFileA(drop, 0, buffer.data(), UINT(buffer.size()));
      path = buffer.data();
    }
  }
  DragFinish(drop);
  if (!path.empty()) LoadImageFile(path);
}
