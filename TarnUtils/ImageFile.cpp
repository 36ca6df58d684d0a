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
#include "LayoutConvert.h"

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

// The whole image of data whose format is known: PNG, JPEG or TIFF through the libraries, the
// BMP reader (alpha kept) for anything else. `image` (and `metadata`, when given) change only
// when the data decode.
void DecodeImage(ImageFormat format, const std::uint8_t* data, std::size_t size, TBitmap& image,
                 ImageMetadata* metadata = nullptr) {
  ImageMetadata read;
  ImageMetadata* into = metadata ? &read : nullptr;
  if (format == ImageFormat::Bmp) {
    BmpMemorySource source(data, size);
    LoadBmp(source, image, true, into);
    if (metadata) std::swap(*metadata, read);
    return;
  }
  TBitmap decoded;
  try {
    ImageFileDetail::CheckClaimedSize(format, data, size);
    ImageFileDetail::DecodeWithLibrary(format, data, size, decoded, into);
    // A photo stands as its camera meant: the EXIF orientation of a JPEG, PNG or WebP file
    // and a TIFF file's orientation tag are applied to the pixels as stored (a saved EXIF
    // record then says 1). An AVIF or HEIC file turns its picture by its own boxes, which its
    // decoder applies.
    const int orientation =
        format == ImageFormat::Jpeg   ? JpegExifOrientation(data, size)
        : format == ImageFormat::Png  ? ImageFileDetail::PngExifOrientation(data, size)
        : format == ImageFormat::Webp ? ImageFileDetail::WebpExifOrientation(data, size)
        : format == ImageFormat::Tiff ? ImageFileDetail::TiffOrientation(data, size)
                                      : 1;
    ApplyExifOrientation(orientation, decoded);
    if (into && format == ImageFormat::Jpeg) ReadJpegMetadata(data, size, read);
    // Turned a quarter, the pixels' width is what the file calls their height.
    if (orientation >= 5 && orientation <= 8 && read.Resolution)
      std::swap(read.Resolution->X, read.Resolution->Y);
  } catch (const std::bad_alloc&) {
    throw ImageError("Not enough memory to decode the " + FormatName(format) + " image");
  }
  image.Swap(decoded);
  if (metadata) std::swap(*metadata, read);
}

// True when some pixel of an image with alpha is not fully opaque.
bool AnyTranslucent(const TBitmap& image) {
  const TLayout layout = image.Layout();
  if (!layout.HasAlpha()) return false;
  const std::uint32_t opaque = layout.MaxSample();
  const int at = layout.Channels - 1;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* p = image.ScanLine(y);
    for (std::int32_t x = 0; x < image.Width(); ++x, p += layout.PixelBytes()) {
      std::uint32_t a = p[at * int(layout.SampleBytes())];
      if (layout.Bits == 16) {
        std::uint16_t w;
        std::memcpy(&w, p + 2 * at, 2);
        a = w;
      }
      if (a != opaque) return true;
    }
  }
  return false;
}

// The older reads' image: `whole` made 8-bit RGB, alpha laid over `background`. Sets
// `usesBackground` to whether some pixel let the background show.
void MakeRgb8(TBitmap& whole, const BackgroundColour& background, TBitmap& image,
              bool* usesBackground) {
  const bool translucent = AnyTranslucent(whole);
  if (whole.Layout() == LayoutRGB8) {
    image.Swap(whole);
  } else {
    try {
      TBitmap rgb;
      ConvertLayout(whole, rgb, LayoutRGB8, background);
      image.Swap(rgb);
    } catch (const std::bad_alloc&) {
      throw ImageError("Not enough memory for an image of " +
                       SizeText(whole.Width(), whole.Height()));
    }
  }
  if (usesBackground) *usesBackground = translucent;
}

const char* UpperName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Webp:
      return "WebP";
    case ImageFormat::Avif:
      return "AVIF";
    case ImageFormat::Heic:
      return "HEIC";
    default:
      return "BMP";
  }
}

// The channel counts (as bits: 1 << Channels) and the most bits per sample a format holds.
unsigned HeldChannels(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
    case ImageFormat::Tiff:
      return 0x1E;  // 1 to 4
    case ImageFormat::Jpeg:
      return 0x0A;  // grey, RGB
    case ImageFormat::Webp:
    case ImageFormat::Avif:
      return 0x18;  // RGB, RGBA
    default:
      return 0x08;  // RGB
  }
}
int HeldBits(ImageFormat format) {
  return format == ImageFormat::Png || format == ImageFormat::Tiff ? 16 : 8;
}

// The ISO base media file's brands that name AVIF and HEIC images.
bool AvifBrand(const std::uint8_t* b) {
  return std::memcmp(b, "avif", 4) == 0 || std::memcmp(b, "avis", 4) == 0;
}
bool HeicBrand(const std::uint8_t* b) {
  for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx"})
    if (std::memcmp(b, brand, 4) == 0) return true;
  return false;
}

// The format the first box of an ISO base media file shows ("ftyp": its size, the major
// brand, a minor version, then compatible brands to the box's end), or none.
std::optional<ImageFormat> BrandFormat(const std::uint8_t* data, std::size_t size) {
  if (size < 16 || std::memcmp(data + 4, "ftyp", 4) != 0) return std::nullopt;
  const std::uint8_t* major = data + 8;
  if (AvifBrand(major)) return ImageFormat::Avif;
  if (HeicBrand(major)) return ImageFormat::Heic;
  if (std::memcmp(major, "mif1", 4) != 0 && std::memcmp(major, "msf1", 4) != 0) return std::nullopt;
  // A general HEIF brand: the compatible brands tell which codec the images use.
  const std::size_t boxEnd =
      std::min<std::size_t>(size, std::size_t(data[0]) << 24 | std::size_t(data[1]) << 16 |
                                      std::size_t(data[2]) << 8 | data[3]);
  for (std::size_t at = 16; at + 4 <= boxEnd; at += 4)
    if (AvifBrand(data + at)) return ImageFormat::Avif;
  return ImageFormat::Heic;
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
    case ImageFormat::Webp:
      return "webp";
    case ImageFormat::Avif:
      return "avif";
    case ImageFormat::Heic:
      return "heic";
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
    case ImageFormat::Webp:
      return ".webp";
    case ImageFormat::Avif:
      return ".avif";
    case ImageFormat::Heic:
      return ".heic";
    default:
      return ".bmp";
  }
}

bool FormatWritable(ImageFormat format) {
  return format != ImageFormat::Heic;
}

std::optional<ImageFormat> FormatFromName(const std::string& name) {
  const std::string n = Lower(name);
  if (n == "bmp") return ImageFormat::Bmp;
  if (n == "png") return ImageFormat::Png;
  if (n == "tif" || n == "tiff") return ImageFormat::Tiff;
  if (n == "jpg" || n == "jpeg") return ImageFormat::Jpeg;
  if (n == "webp") return ImageFormat::Webp;
  if (n == "avif") return ImageFormat::Avif;
  if (n == "heic" || n == "heif") return ImageFormat::Heic;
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
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
    return ImageFormat::Webp;
  if (const auto branded = BrandFormat(data, size)) return *branded;
  return ImageFormat::Bmp;
}

std::string UnreadPartsText(const std::uint8_t* data, std::size_t size) {
  // An extended WebP header (VP8X right after the RIFF header) with its animation flag set.
  if (size >= 21 && SniffFormat(data, size) == ImageFormat::Webp &&
      std::memcmp(data + 12, "VP8X", 4) == 0 && (data[20] & 0x02) != 0)
    return "the WebP file is animated: only its first frame was read";
  return "";
}

void ApplyExifOrientation(int orientation, TBitmap& image) {
  if (orientation < 2 || orientation > 8 || image.Empty()) return;
  const std::int32_t w = image.Width(), h = image.Height();
  const bool swap = orientation >= 5;
  const std::size_t pixelBytes = image.PixelBytes();
  TBitmap turned;
  turned.DiscardPixels();  // every pixel is written below
  turned.SetLayout(image.Layout());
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
      std::memcpy(row + std::size_t(x) * pixelBytes,
                  image.ScanLine(sy) + std::size_t(sx) * pixelBytes, pixelBytes);
    }
  }
  turned.SetFilePixelFormat(image.FilePixelFormat());
  image.Swap(turned);
}

void LoadImageFromMemory(const std::uint8_t* data, std::size_t size, TBitmap& image,
                         ImageMetadata* metadata) {
  DecodeImage(SniffFormat(data, size), data, size, image, metadata);
}

void LoadImageFromMemory(const std::uint8_t* data, std::size_t size,
                         const BackgroundColour& background, TBitmap& image, bool* usesBackground) {
  const ImageFormat format = SniffFormat(data, size);
  if (format == ImageFormat::Bmp) {
    image.LoadFromMemory(data, size);
    if (usesBackground) *usesBackground = false;
    return;
  }
  TBitmap whole;
  DecodeImage(format, data, size, whole);
  MakeRgb8(whole, background, image, usesBackground);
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

namespace {

// Opens the file once and tells its format from its first bytes: a BMP file is read straight
// into `image`'s rows (alpha kept as `keepAlpha` says, its metadata into `metadata` when
// given), any other whole into `bytes` for the caller to decode.
ImageFormat ReadImageFile(const std::string& path, bool keepAlpha, TBitmap& image,
                          std::vector<std::uint8_t>& bytes, ImageMetadata* metadata = nullptr) {
  InputFile file(path);
  // Enough for every signature, a HEIF file's brands among them.
  const std::vector<std::uint8_t> start = file.Start(64);
  const ImageFormat format = SniffFormat(start.data(), start.size());
  CheckFileSize(file, format);
  if (format == ImageFormat::Bmp)
    Reading(file, [&] { LoadBmp(file, image, keepAlpha, metadata); });
  else
    bytes = Reading(file, [&] { return file.ReadAll(); });
  return format;
}

}  // namespace

void LoadImageFile(const std::string& path, TBitmap& image, ImageFormat* formatRead,
                   ImageMetadata* metadata) {
  std::vector<std::uint8_t> bytes;
  const ImageFormat format = ReadImageFile(path, true, image, bytes, metadata);
  if (format != ImageFormat::Bmp) DecodeImage(format, bytes.data(), bytes.size(), image, metadata);
  if (formatRead) *formatRead = format;
}

void LoadImageFile(const std::string& path, const BackgroundColour& background, TBitmap& image,
                   std::vector<std::uint8_t>* keptBytes, ImageFormat* formatRead) {
  std::vector<std::uint8_t> bytes;
  const ImageFormat format = ReadImageFile(path, false, image, bytes);
  bool usesBackground = false;
  if (format != ImageFormat::Bmp) {
    TBitmap whole;
    DecodeImage(format, bytes.data(), bytes.size(), whole);
    MakeRgb8(whole, background, image, &usesBackground);
  }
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

TLayout SavedLayout(const TLayout& layout, ImageFormat format, const ImageSaveOptions& options) {
  const int bits = std::min(HeldBits(format), options.MaxBits < 16 ? 8 : 16);
  TLayout saved = NearestLayout(layout, HeldChannels(format), bits);
#ifdef _WIN32
  // The Windows Imaging Component writes no grey + alpha: RGBA holds it without loss.
  if (saved.Channels == 2 && (format == ImageFormat::Png || format == ImageFormat::Tiff))
    saved = TLayout{4, saved.Bits};
#endif
  // Grey laid over a colour takes that colour's hue: the result is RGB.
  const BackgroundColour& b = options.Background;
  const bool greyBackground = b.R == b.G && b.G == b.B;
  if (layout.HasAlpha() && !saved.HasAlpha() && saved.IsGrey() && !greyBackground)
    saved = NearestLayout(TLayout{3, saved.Bits}, HeldChannels(format), bits);
  return saved;
}

std::string LayoutChangeText(const TLayout& from, const TLayout& to, ImageFormat format) {
  const std::string name = UpperName(format);
  std::vector<std::string> changes;
  if (from.HasAlpha() && !to.HasAlpha())
    changes.push_back(name +
                      " holds no alpha: transparent parts were laid over the background "
                      "colour");
  if (from.Bits > to.Bits)
    changes.push_back(HeldBits(format) < from.Bits
                          ? name + " holds 8 bits per sample: 16-bit samples were rounded to 8"
                          : "16-bit samples were rounded to 8 bits, as asked");
  if (from.IsGrey() && !to.IsGrey() && to.HasAlpha())
    changes.push_back(name + " is written here without grey + alpha: grey was written as RGBA");
  else if (from.IsGrey() && !to.IsGrey())
    changes.push_back((HeldChannels(format) & 2) == 0
                          ? name + " holds no grey: grey was written as RGB"
                          : "grey laid over a background colour that is not grey became RGB");
  std::string text;
  for (const std::string& change : changes) text += (text.empty() ? "" : "; ") + change;
  return text;
}

namespace {

// Calls `write` with `image` in the layout the file holds: the image itself when it has it,
// else a converted copy.
template <typename Write>
auto WithSavedLayout(const TBitmap& image, ImageFormat format, const ImageSaveOptions& options,
                     Write write) {
  const TLayout saved = SavedLayout(image.Layout(), format, options);
  if (saved == image.Layout()) return write(image);
  TBitmap converted;
  ConvertLayout(image, converted, saved, options.Background);
  return write(static_cast<const TBitmap&>(converted));
}

}  // namespace

namespace {

// The metadata a save of `image` in `format` writes (see ImageSaveOptions::Metadata), or none.
std::optional<ImageMetadata> SavedMetadata(const TBitmap& image, ImageFormat format,
                                           const ImageSaveOptions& options) {
  if (!options.Metadata) return std::nullopt;
  return MetadataForSave(*options.Metadata, options.Strip, format, std::uint32_t(image.Width()),
                         std::uint32_t(image.Height()));
}

}  // namespace

std::vector<std::uint8_t> EncodeImage(const TBitmap& image, ImageFormat format,
                                      const ImageSaveOptions& options) {
  if (image.Empty())
    throw ImageError("The image is empty: " + SizeText(image.Width(), image.Height()) +
                     " cannot be saved" + (format == ImageFormat::Bmp ? " as BMP" : ""));
  const std::optional<ImageMetadata> metadata = SavedMetadata(image, format, options);
  ImageSaveOptions prepared = options;
  prepared.Metadata = metadata ? &*metadata : nullptr;
  prepared.Strip = MetadataStrip::None;
  if (format == ImageFormat::Bmp)
    return WithSavedLayout(image, format, options,
                           [&](const TBitmap& i) { return EncodeBmp(i, prepared.Metadata); });
  if (!FormatWritable(format))
    throw ImageError(std::string(UpperName(format)) +
                     " files are read, not written: choose another format");
  if (options.JpegQuality < 1 || options.JpegQuality > 100)
    throw ImageError("The JPEG quality must be from 1 to 100, not " +
                     std::to_string(options.JpegQuality));
  return WithSavedLayout(image, format, options, [&](const TBitmap& i) {
    return ImageFileDetail::EncodeWithLibrary(i, format, prepared);
  });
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
    try {
      const std::optional<ImageMetadata> metadata = SavedMetadata(image, format, options);
      WithSavedLayout(image, format, options, [&](const TBitmap& i) {
        if (!metadata) return i.SaveToFile(path);
        // Refuses an image that cannot be encoded before any file is touched.
        BmpFileSize(i, &*metadata);
        WriteFileReplacing(path, [&](TemporaryFile& file) { WriteBmp(i, file, &*metadata); });
      });
    } catch (const std::bad_alloc&) {
      throw ImageError("Cannot save \"" + path + "\": not enough memory for " +
                       SizeText(image.Width(), image.Height()));
    }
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
