// The image-file layer's portable part: format names, the choice of codec, EXIF orientation,
// and reading and writing files of every format, TBitmap's BMP files among them.
#include "ImageFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "BmpCodec.h"
#include "FileAccess.h"
#include "ImageFileCodecs.h"

namespace TarnUtils {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The largest file read: the largest image the layer holds, stored uncompressed, plus
// headers and a full palette.
constexpr std::uint64_t kMaxFileBytes = MaxImageBytes * 2;

// Refuses a file of `size` bytes when it is larger than any image of its format the layer
// reads.
void CheckFileSize(std::uint64_t size, ImageFormat format) {
  if (size > kMaxFileBytes)
    throw ImageError(format == ImageFormat::Bmp
                         ? "The file is too large to be a supported BMP image"
                         : "The file is too large to be a supported image");
}
void CheckFileSize(const InputFile& file, ImageFormat format) {
  CheckFileSize(file.Size(), format);
}

// Runs `read` on an open file; a lack of memory becomes the layer's message.
template <typename Read>
auto Reading(const InputFile& file, Read read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    throw ImageError("Not enough memory to read \"" + file.Name() + "\"");
  }
}

// PNG, JPEG or TIFF data whose format is known; the BMP reader for anything else.
void DecodeImage(ImageFormat format, const std::uint8_t* data, std::size_t size,
                 const BackgroundColour& background, TBitmap& image, bool* usesBackground) {
  if (format == ImageFormat::Bmp) {
    image.LoadFromMemory(data, size);
    if (usesBackground) *usesBackground = false;
    return;
  }
  TBitmap decoded;
  ImageFileDetail::Backdrop backdrop{background};
  try {
    ImageFileDetail::CheckClaimedSize(format, data, size);
    ImageFileDetail::DecodeWithLibrary(format, data, size, backdrop, decoded);
    if (format == ImageFormat::Jpeg) ApplyExifOrientation(JpegExifOrientation(data, size), decoded);
  } catch (const std::bad_alloc&) {
    throw ImageError("Not enough memory to decode the " + FormatName(format) + " image");
  }
  image.Swap(decoded);
  if (usesBackground) *usesBackground = backdrop.Shown;
}

}  // namespace

std::string FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Tiff:
      return "tiff";
    case ImageFormat::Jpeg:
      return "jpeg";
    default:
      return "bmp";
  }
}

std::string FormatExtension(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return ".png";
    case ImageFormat::Tiff:
      return ".tif";
    case ImageFormat::Jpeg:
      return ".jpg";
    default:
      return ".bmp";
  }
}

std::optional<ImageFormat> FormatFromName(const std::string& name) {
  const std::string n = Lower(name);
  if (n == "bmp") return ImageFormat::Bmp;
  if (n == "png") return ImageFormat::Png;
  if (n == "tif" || n == "tiff") return ImageFormat::Tiff;
  if (n == "jpg" || n == "jpeg") return ImageFormat::Jpeg;
  return std::nullopt;
}

std::string PathExtension(const std::string& path) {
  const std::size_t nameStart = path.find_last_of("/\\:");
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (nameStart != std::string::npos && dot < nameStart)) return "";
  return path.substr(dot);
}

std::optional<ImageFormat> FormatFromPath(const std::string& path) {
  const std::string extension = PathExtension(path);
  if (extension.size() < 2) return std::nullopt;
  return FormatFromName(extension.substr(1));
}

ImageFormat SniffFormat(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(data, png, 8) == 0) return ImageFormat::Png;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::Jpeg;
  // Classic TIFF (version 42) and BigTIFF (version 43), in either byte order.
  if (size >= 4 &&
      ((data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
       (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43))))
    return ImageFormat::Tiff;
  return ImageFormat::Bmp;
}

void ApplyExifOrientation(int orientation, TBitmap& image) {
  if (orientation < 2 || orientation > 8 || image.Empty()) return;
  const std::int32_t w = image.Width(), h = image.Height();
  const bool swap = orientation >= 5;
  TBitmap turned;
  turned.SetSize(swap ? h : w, swap ? w : h);
  // For each target pixel (x, y), the source pixel it shows.
  for (std::int32_t y = 0; y < turned.Height(); ++y) {
    std::uint8_t* row = turned.ScanLine(y);
    for (std::int32_t x = 0; x < turned.Width(); ++x) {
      std::int32_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y, sy = x;
          break;
      }
      std::memcpy(row + std::size_t(x) * 3, image.ScanLine(sy) + std::size_t(sx) * 3, 3);
    }
  }
  turned.SetFilePixelFormat(image.FilePixelFormat());
  image.Swap(turned);
}

void LoadImageFromMemory(const std::uint8_t* data, std::size_t size,
                         const BackgroundColour& background, TBitmap& image, bool* usesBackground) {
  DecodeImage(SniffFormat(data, size), data, size, background, image, usesBackground);
}

std::vector<std::uint8_t> ReadImageStream(const StreamRead& read) {
  // The header is looked for in the first megabyte: far more than any format's header takes
  // unless the file puts it at its end (TIFF may), which the decoder then checks.
  constexpr std::size_t kHeaderBytes = std::size_t(1) << 20;
  constexpr std::size_t kBlock = std::size_t(1) << 20;
  std::vector<std::uint8_t> bytes;
  bool headerChecked = false;
  try {
    for (;;) {
      // Each block is read straight into the vector, which grows geometrically; only the
      // block in work is touched beyond what is read.
      const std::size_t at = bytes.size();
      bytes.resize(at + kBlock);
      const std::size_t count = read(bytes.data() + at, kBlock);
      bytes.resize(at + std::min(count, kBlock));
      const bool ended = count == 0;
      const ImageFormat format = SniffFormat(bytes.data(), bytes.size());
      CheckFileSize(bytes.size(), format);
      if (!headerChecked && (ended || bytes.size() >= kHeaderBytes)) {
        ImageFileDetail::CheckClaimedSize(format, bytes.data(), bytes.size(), false);
        headerChecked = true;
      }
      if (ended) return bytes;
    }
  } catch (const std::bad_alloc&) {
    throw ImageError("Not enough memory to read the image");
  }
}

void LoadImageFile(const std::string& path, const BackgroundColour& background, TBitmap& image,
                   std::vector<std::uint8_t>* keptBytes, ImageFormat* formatRead) {
  // The file is opened once and its format told from its first bytes: a BMP file is read
  // straight into the image's rows, any other whole into memory and decoded from there.
  std::vector<std::uint8_t> bytes;
  ImageFormat format;
  {
    InputFile file(path);
    const std::vector<std::uint8_t> start = file.Start(8);
    format = SniffFormat(start.data(), start.size());
    CheckFileSize(file, format);
    if (format == ImageFormat::Bmp) {
      Reading(file, [&] { LoadBmp(file, image); });
      if (keptBytes) keptBytes->clear();
      if (formatRead) *formatRead = format;
      return;
    }
    bytes = Reading(file, [&] { return file.ReadAll(); });
  }
  bool usesBackground = false;
  DecodeImage(format, bytes.data(), bytes.size(), background, image, &usesBackground);
  if (formatRead) *formatRead = format;
  if (!keptBytes) return;
  if (usesBackground)
    keptBytes->swap(bytes);
  else
    keptBytes->clear();
}

void TBitmap::LoadFromFile(const std::string& path) {
  InputFile file(path);
  CheckFileSize(file, ImageFormat::Bmp);
  Reading(file, [&] { LoadBmp(file, *this); });
}

std::vector<std::uint8_t> EncodeImage(const TBitmap& image, ImageFormat format,
                                      const ImageSaveOptions& options) {
  if (format == ImageFormat::Bmp) return EncodeBmp(image);
  if (image.Empty())
    throw ImageError("The image is empty: " + SizeText(image.Width(), image.Height()) +
                     " cannot be saved");
  if (options.JpegQuality < 1 || options.JpegQuality > 100)
    throw ImageError("The JPEG quality must be from 1 to 100, not " +
                     std::to_string(options.JpegQuality));
  return ImageFileDetail::EncodeWithLibrary(image, format, options);
}

void TBitmap::SaveToFile(const std::string& path) const {
  // Refuses an image that cannot be encoded before any file is touched.
  BmpFileSize(*this);
  try {
    WriteFileReplacing(path, [this](TemporaryFile& file) { WriteBmp(*this, file); });
  } catch (const std::bad_alloc&) {
    throw ImageError("Cannot save \"" + path + "\": not enough memory for " +
                     SizeText(width_, height_));
  }
}

void SaveImageFile(const TBitmap& image, const std::string& path, ImageFormat format,
                   const ImageSaveOptions& options) {
  if (format == ImageFormat::Bmp) {
    image.SaveToFile(path);
    return;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = EncodeImage(image, format, options);
  } catch (const std::bad_alloc&) {
    throw ImageError("Cannot save \"" + path + "\": not enough memory for " +
                     SizeText(image.Width(), image.Height()));
  } catch (const ImageError& error) {
    throw ImageError("Cannot save \"" + path + "\": " + error.what());
  }
  WriteFileReplacing(path, [&](TemporaryFile& file) { file.Write(bytes.data(), bytes.size()); });
}

}  // namespace TarnUtils
