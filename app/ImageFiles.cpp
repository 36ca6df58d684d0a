// Bringing images in (Open dialog, dropped files) and results out (Save dialog).
#include <windows.h>
// The dialogs need windows.h included before them.
#include <commdlg.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <new>
#include <vector>

#include "Shell.h"

using TarnUtils::ImageError;
using TarnUtils::ImageFormat;

namespace {

// Shared by the Open and Save dialogs and filled anew before each.
OPENFILENAMEA FileDialogRecord{};

constexpr DWORD FileBufferLength = 26000;
// BMP stays the first filter and so the default of both dialogs. Each literal adds the final
// zero that ends the list.
constexpr char OpenFilters[] =
    "Bitmap image (*.bmp)\0*.bmp\0"
    "All images (*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif)\0"
    "*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff;*.webp;*.avif;*.heic;*.heif\0"
    "PNG image (*.png)\0*.png\0"
    "JPEG image (*.jpg;*.jpeg)\0*.jpg;*.jpeg\0"
    "TIFF image (*.tif;*.tiff)\0*.tif;*.tiff\0"
    "WebP image (*.webp)\0*.webp\0"
    "AVIF and HEIC image (*.avif;*.heic;*.heif)\0*.avif;*.heic;*.heif\0";
// The Save dialog's filters, in the order of SaveFilterFormats. WebP and AVIF are not among
// them: the Windows Imaging Component has no encoders for them.
constexpr char SaveFilters[] =
    "Bitmap image (*.bmp)\0*.bmp\0"
    "PNG image (*.png)\0*.png\0"
    "TIFF image (*.tif;*.tiff)\0*.tif;*.tiff\0"
    "JPEG image (*.jpg;*.jpeg)\0*.jpg;*.jpeg\0";
constexpr ImageFormat SaveFilterFormats[] = {ImageFormat::Bmp, ImageFormat::Png, ImageFormat::Tiff,
                                             ImageFormat::Jpeg};

// Writes `image` as `format` holds it: PNG and TIFF keep its layout and depth; BMP and JPEG
// lay alpha over `background` and hold 8 bits, as the image layer converts them. Returns the
// layer's sentence on what the format changed ("" when nothing).
std::string SaveWholeImage(const TarnUtils::TBitmap& image, const std::string& path,
                           ImageFormat format, const TarnUtils::BackgroundColour& background) {
  TarnUtils::ImageSaveOptions options;
  options.Background = background;
  // The loaded file's metadata, less what the system menu drops; the layer writes what the
  // format holds, with the EXIF record made to describe the saved image.
  options.Metadata = &SourceMetadata;
  options.Strip = SaveStrip;
  TarnUtils::SaveImageFile(image, path, format, options);
  return TarnUtils::LayoutChangeText(
      image.Layout(), TarnUtils::SavedLayout(image.Layout(), format, options), format);
}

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

void FillFileDialogRecord(char* buffer, const char* title, const char* filters,
                          const std::string& folder) {
  // Sized as the version-4 layout of this build (136 bytes in 64 bits); the dialog refuses
  // a record whose size it does not know.
  FileDialogRecord.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  FileDialogRecord.hwndOwner = MainWindow;
  FileDialogRecord.lpstrFilter = filters;
  FileDialogRecord.nFilterIndex = 1;
  FileDialogRecord.lpstrFile = buffer;
  FileDialogRecord.nMaxFile = FileBufferLength;
  FileDialogRecord.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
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

std::string ForceExtension(const std::string& path, ImageFormat format) {
  const std::string extension = FileExtension(path);
  const std::string stem = path.substr(0, path.size() - extension.size());
  if (TarnUtils::FormatFromPath(path) == format) return stem + LowerCase(extension);
  return stem + TarnUtils::FormatExtension(format);
}

ImageFormat SaveFilterFormat(DWORD filterIndex) {
  if (filterIndex < 1 || filterIndex > std::size(SaveFilterFormats)) return ImageFormat::Bmp;
  return SaveFilterFormats[filterIndex - 1];
}

std::string FileNamePart(const std::string& path) {
  return path.substr(NameStart(path));
}

namespace {

constexpr struct {
  UINT command;
  TarnUtils::MetadataStrip strip;
  const char* text;
} MetadataChoices[] = {
    {KeepMetadataCommand, TarnUtils::MetadataStrip::None, "Save &with metadata"},
    {KeepProfileOnlyCommand, TarnUtils::MetadataStrip::AllButProfile,
     "Save without metadata, &keeping the colour profile"},
    {RemoveMetadataCommand, TarnUtils::MetadataStrip::All, "Save without any &metadata"},
};

}  // namespace

void AddMetadataToSystemMenu(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  SaveStrip = TarnUtils::MetadataStrip::None;
  if (!menu) return;
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  for (const auto& choice : MetadataChoices)
    AppendMenuA(menu, MF_STRING, choice.command, choice.text);
  // The window being created is not MainWindow yet.
  CheckMenuRadioItem(menu, KeepMetadataCommand, RemoveMetadataCommand, KeepMetadataCommand,
                     MF_BYCOMMAND);
}

bool ChooseMetadataCommand(UINT command) {
  for (const auto& choice : MetadataChoices) {
    if (choice.command != command) continue;
    SaveStrip = choice.strip;
    if (HMENU menu = GetSystemMenu(MainWindow, FALSE))
      CheckMenuRadioItem(menu, KeepMetadataCommand, RemoveMetadataCommand, command, MF_BYCOMMAND);
    return true;
  }
  return false;
}

void LoadImageFile(const std::string& path) {
  if (!TarnUtils::FormatFromPath(path)) {
    ShowWarning("This is not a BMP, PNG, JPEG, TIFF, WebP, AVIF or HEIC file");
    return;
  }
  // A file that cannot be read leaves the previous image, title, buttons, Transparent box
  // and preview as they were: the image layer changes SourceImage (and SourceMetadata) only
  // when it succeeds. A piece of metadata that cannot be read is simply not there: the image
  // loads without it, and no box tells of it.
  try {
    TarnUtils::LoadImageFile(Utf8FromAnsi(path), SourceImage, nullptr, &SourceMetadata);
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
  SendMessageA(TransparentBox, BM_SETCHECK,
               SourceImage.Layout().HasAlpha() ? BST_CHECKED : BST_UNCHECKED, 0);
  // The next Open starts where this file came from, however it came.
  OpenFolder = FolderOf(path);
  SetWindowTextA(StatusLabel, (std::string(StatusPrefix) + "0").c_str());
  EnableWindow(ProcessButton, TRUE);
  EnableWindow(SaveButton, FALSE);
  ShowSource = true;
  ImageLoaded = true;
  RefitAndRepaintPreview();
}

void ShowOpenDialog() {
  std::vector<char> buffer(FileBufferLength, '\0');
  FillFileDialogRecord(buffer.data(), "Open image for processing", OpenFilters, OpenFolder);
  const BOOL chosen = GetOpenFileNameA(&FileDialogRecord);
  // The buffer ends with this call, and the folder may change after it.
  FileDialogRecord.lpstrFile = nullptr;
  FileDialogRecord.lpstrInitialDir = nullptr;
  if (!chosen) return;
  LoadImageFile(std::string(buffer.data()));
}

void ShowSaveDialog() {
  std::vector<char> buffer(FileBufferLength, '\0');
  FillFileDialogRecord(buffer.data(), "Save the processed image", SaveFilters, SaveFolder);
  const BOOL chosen = GetSaveFileNameA(&FileDialogRecord);
  FileDialogRecord.lpstrFile = nullptr;
  FileDialogRecord.lpstrInitialDir = nullptr;
  if (!chosen || !ResultImage) return;

  // The chosen filter gives the format, and the name gets its extension.
  const ImageFormat format = SaveFilterFormat(FileDialogRecord.nFilterIndex);
  const std::string path = ForceExtension(std::string(buffer.data()), format);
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
  // Every format is written through a temporary file, so a failed save leaves an existing
  // file of that name intact; its message names the file and the reason. JPEG takes the
  // default quality.
  try {
    const std::string change =
        SaveWholeImage(*ResultImage, Utf8FromAnsi(path), format, FieldsColour);
    SaveFolder = FolderOf(path);
    // What the format could not hold (alpha, 16 bits), said where the pixel values are.
    ShowNote(change);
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
