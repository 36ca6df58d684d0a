// The image-file layer on Windows: PNG, JPEG and TIFF through the Windows Imaging Component,
// which every Windows since Vista has; the file is decoded from memory and encoded to memory.
// WebP, AVIF and HEIC are read through the decoders Windows 10 and 11 install as system
// extensions where they are present (a Windows without them, Wine's too, says so by name);
// the component has no encoders for them.
//
// A file is read into the layout its header tells (FileLayout, as the POSIX readers give it).
// Frames whose pixel format carries its samples as they are (grey, RGB and RGBA of 8 and 16
// bits, premultiplied or not) are copied out and converted by the layer's own rules, so that
// lossless files give the same samples as on Linux; other formats (palettes, low-depth grey,
// CMYK) are first converted by the component, which expands them exactly, to grey or to BGRA
// of the depth the layout has. The component has no grey + alpha format: such images are
// written as RGBA (SavedLayout says so).
//
// Metadata: the colour profile is read through the frame's colour contexts and written through
// them where the encoder takes one; a TIFF file's XMP packet and resolution are read through the
// metadata query reader. What the component does not read or write everywhere (Wine's writes
// no profile, EXIF or XMP and shows no PNG text or EXIF chunk) goes by the files' own bytes
// (MetadataBytes.h), as the other platform's libraries write it; a JPEG file's metadata is
// read from its bytes by the layer itself.
#ifdef _WIN32

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "ImageFileCodecs.h"
#include "MetadataBytes.h"

namespace TarnUtils::ImageFileDetail {

namespace {

// Holds one interface pointer and releases it.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  T** operator&() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread while it lives; a thread that already chose another apartment
// keeps it and may still use the component.
class ComScope {
 public:
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

 private:
  HRESULT result_;
};

std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::string Upper(ImageFormat format) {
  if (format == ImageFormat::Webp) return "WebP";
  std::string name = FormatName(format);
  for (char& c : name) c = char(c - 'a' + 'A');
  return name;
}

// The formats whose codecs are extensions a Windows may lack.
bool ExtensionFormat(ImageFormat format) {
  return format == ImageFormat::Webp || format == ImageFormat::Avif || format == ImageFormat::Heic;
}

// Throws the layer's message for a failed call; out of memory is named as such.
void Check(HRESULT result, ImageFormat format, const char* what) {
  if (SUCCEEDED(result)) return;
  if (result == E_OUTOFMEMORY) throw std::bad_alloc();
  throw ImageError("Invalid " + Upper(format) + ": " + what + " (error " + Hex(result) + ")");
}

void CreateFactory(ComPtr<IWICImagingFactory>& factory) {
  const HRESULT result =
      CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(result))
    throw ImageError("The Windows Imaging Component is not available (error " + Hex(result) + ")");
}

// How the component lays out one row of samples.
struct SampleLayout {
  int Channels = 3;            // 1 grey, 3 colour, 4 colour + alpha
  int Bits = 8;                // 8 or 16 bits per sample, 16 in the host's order
  bool Bgr = false;            // colour channels stored blue, green, red
  bool Premultiplied = false;  // colour already multiplied by alpha
};

struct DirectFormat {
  const GUID* format;
  SampleLayout layout;
};

// The formats read as they are: {channels, bits, BGR order, premultiplied}.
const DirectFormat kDirectFormats[] = {
    {&GUID_WICPixelFormat8bppGray, {1, 8, false, false}},
    {&GUID_WICPixelFormat16bppGray, {1, 16, false, false}},
    {&GUID_WICPixelFormat24bppBGR, {3, 8, true, false}},
    {&GUID_WICPixelFormat24bppRGB, {3, 8, false, false}},
    {&GUID_WICPixelFormat32bppBGRA, {4, 8, true, false}},
    {&GUID_WICPixelFormat32bppRGBA, {4, 8, false, false}},
    {&GUID_WICPixelFormat32bppPBGRA, {4, 8, true, true}},
    {&GUID_WICPixelFormat32bppPRGBA, {4, 8, false, true}},
    {&GUID_WICPixelFormat48bppRGB, {3, 16, false, false}},
    {&GUID_WICPixelFormat48bppBGR, {3, 16, true, false}},
    {&GUID_WICPixelFormat64bppRGBA, {4, 16, false, false}},
    {&GUID_WICPixelFormat64bppBGRA, {4, 16, true, false}},
    {&GUID_WICPixelFormat64bppPRGBA, {4, 16, false, true}},
    {&GUID_WICPixelFormat64bppPBGRA, {4, 16, true, true}},
};

// The layout a frame of the component's `layout` is read into when the file's header does not
// tell: what it holds, alpha kept.
TLayout LayoutOf(const SampleLayout& layout) {
  return TLayout{std::uint8_t(layout.Channels), std::uint8_t(layout.Bits)};
}

// Converts one row of the component's samples into a row of `to`: colour picked or spread,
// premultiplied colour made straight (c * M / a rounded half up once), 16-bit samples
// reduced as v / 257 rounded half up only if the component gave more than the file holds.
void ConvertWicRow(const std::uint8_t* in, const SampleLayout& from, std::int32_t width,
                   const TLayout& to, std::uint8_t* out) {
  const std::size_t inBytes = std::size_t(from.Channels) * std::size_t(from.Bits / 8);
  const std::uint32_t m = from.Bits == 16 ? 65535u : 255u;
  auto sample = [&](const std::uint8_t* p, int i) -> std::uint32_t {
    if (from.Bits == 8) return p[i];
    std::uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);
    return v;
  };
  auto scaled = [&](std::uint32_t v) -> std::uint32_t {
    if (to.Bits == from.Bits) return v;
    return to.Bits == 8 ? (2 * v + 257) / 514 : v * 257;
  };
  for (std::int32_t x = 0; x < width; ++x, in += inBytes, out += to.PixelBytes()) {
    std::uint32_t c[3];  // red, green, blue
    if (from.Channels == 1) {
      c[0] = c[1] = c[2] = sample(in, 0);
    } else {
      c[0] = sample(in, from.Bgr ? 2 : 0);
      c[1] = sample(in, 1);
      c[2] = sample(in, from.Bgr ? 0 : 2);
    }
    const std::uint32_t a = from.Channels == 4 ? sample(in, 3) : m;
    if (from.Premultiplied)
      for (std::uint32_t& v : c) v = Unpremultiplied(v, a, m);
    std::uint32_t v[4];
    int n = 0;
    if (to.IsGrey()) {
      v[n++] = c[0];
    } else {
      v[n++] = c[2], v[n++] = c[1], v[n++] = c[0];
    }
    if (to.HasAlpha()) v[n++] = a;
    for (int i = 0; i < n; ++i) {
      const std::uint32_t w = scaled(v[i]);
      if (to.Bits == 8) {
        out[i] = std::uint8_t(w);
      } else {
        const std::uint16_t h = std::uint16_t(w);
        std::memcpy(out + 2 * i, &h, 2);
      }
    }
  }
}

// The component's format that a frame of another format is converted to for `layout`: BGRA of
// its depth, which every decoder's formats convert to (grey then read from one channel).
const GUID& ConvertedFormat(const TLayout& layout) {
  return layout.Bits == 16 ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppBGRA;
}

// Rows handed to or taken from the component at once stay far below its 32-bit sizes.
constexpr std::uint64_t kBandBytes = std::uint64_t(64) << 20;

// Colour contexts made by the factory, released together.
class ColourContexts {
 public:
  ColourContexts(const ColourContexts&) = delete;
  ColourContexts& operator=(const ColourContexts&) = delete;
  ColourContexts(IWICImagingFactory* factory, UINT count) {
    for (UINT i = 0; i < count; ++i) {
      IWICColorContext* context = nullptr;
      if (FAILED(factory->CreateColorContext(&context))) break;
      contexts_.push_back(context);
    }
  }
  ~ColourContexts() {
    for (IWICColorContext* context : contexts_) context->Release();
  }
  std::vector<IWICColorContext*>& Get() { return contexts_; }

 private:
  std::vector<IWICColorContext*> contexts_;
};

// The frame's ICC profile, from the first of its colour contexts that holds one, checked as a
// file's must be. False when the component gives none.
bool ReadWicProfile(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                    ImageMetadata& metadata) {
  UINT count = 0;
  if (FAILED(frame->GetColorContexts(0, nullptr, &count)) || count == 0) return false;
  ColourContexts contexts(factory, std::min<UINT>(count, 16));
  UINT got = 0;
  if (contexts.Get().empty() ||
      FAILED(frame->GetColorContexts(UINT(contexts.Get().size()), contexts.Get().data(), &got)))
    return false;
  for (UINT i = 0; i < got && i < contexts.Get().size(); ++i) {
    IWICColorContext* context = contexts.Get()[i];
    WICColorContextType type{};
    UINT bytes = 0;
    if (FAILED(context->GetType(&type)) || type != WICColorContextProfile ||
        FAILED(context->GetProfileBytes(0, nullptr, &bytes)))
      continue;
    if (bytes > kMaxMetadataPieceBytes) {
      metadata.Warnings.push_back("The colour profile was dropped: it is larger than 16 MB");
      return true;
    }
    std::vector<std::uint8_t> profile(bytes);
    if (bytes == 0 || FAILED(context->GetProfileBytes(bytes, profile.data(), &bytes)) ||
        bytes != profile.size())
      return false;
    KeepPiece(metadata.IccProfile, profile.data(), profile.size(),
              IccProfileProblem(profile.data(), profile.size()), "colour profile", metadata);
    return true;
  }
  return false;
}

// One value of the query reader, cleared when it goes.
struct QueryValue {
  PROPVARIANT value;
  QueryValue() { PropVariantInit(&value); }
  ~QueryValue() { PropVariantClear(&value); }
  QueryValue(const QueryValue&) = delete;
  QueryValue& operator=(const QueryValue&) = delete;
  bool Read(IWICMetadataQueryReader* reader, const wchar_t* name) {
    return SUCCEEDED(reader->GetMetadataByName(name, &value));
  }
  // A number the component gives as an integer, a float or a RATIONAL (numerator in the low
  // 32 bits, denominator in the high); NaN for anything else.
  double Number() const {
    switch (value.vt) {
      case VT_UI1:
        return value.bVal;
      case VT_UI2:
        return value.uiVal;
      case VT_UI4:
        return value.ulVal;
      case VT_R4:
        return value.fltVal;
      case VT_R8:
        return value.dblVal;
      case VT_UI8:
      case VT_I8: {
        const std::uint64_t v = value.uhVal.QuadPart;
        const std::uint32_t denominator = std::uint32_t(v >> 32);
        return denominator ? double(std::uint32_t(v)) / denominator : std::nan("");
      }
      default:
        return std::nan("");
    }
  }
};

// A TIFF frame's XMP packet (tag 700) and resolution (282, 283 and 296, inches when no unit
// is given) through the query reader.
void ReadTiffQueryMetadata(IWICBitmapFrameDecode* frame, ImageMetadata& metadata) {
  ComPtr<IWICMetadataQueryReader> reader;
  if (FAILED(frame->GetMetadataQueryReader(&reader)) || !reader.get()) return;
  QueryValue xmp;
  if (xmp.Read(reader.get(), L"/ifd/{ushort=700}")) {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    if (xmp.value.vt == (VT_VECTOR | VT_UI1)) {
      bytes = xmp.value.caub.pElems;
      size = xmp.value.caub.cElems;
    } else if (xmp.value.vt == VT_BLOB) {
      bytes = xmp.value.blob.pBlobData;
      size = xmp.value.blob.cbSize;
    }
    if (size > kMaxMetadataPieceBytes)
      metadata.Warnings.push_back("The XMP packet was dropped: it is larger than 16 MB");
    else if (bytes && size > 0)
      metadata.Xmp.assign(bytes, bytes + size);
  }
  QueryValue x, y, unit;
  if (x.Read(reader.get(), L"/ifd/{ushort=282}") && y.Read(reader.get(), L"/ifd/{ushort=283}")) {
    const double rx = x.Number(), ry = y.Number();
    const double u = unit.Read(reader.get(), L"/ifd/{ushort=296}") ? unit.Number() : 2;
    if (rx > 0 && ry > 0 && std::isfinite(rx) && std::isfinite(ry))
      metadata.Resolution = ImageResolution{rx, ry,
                                            u == 3   ? ResolutionUnit::Centimetre
                                            : u == 1 ? ResolutionUnit::None
                                                     : ResolutionUnit::Inch};
  }
}

// What a frame says about itself (a JPEG file's metadata is read from its bytes by the layer):
// the profile through the colour contexts, the rest from the PNG file's chunks or, for TIFF,
// the EXIF record from the file's bytes and the rest through the frame's query reader (AVIF
// and HEIC: the profile alone, where the system's decoder gives one). A WebP file's chunks are
// read from its bytes, as on every platform.
void ReadWicMetadata(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, ImageFormat format,
                     const std::uint8_t* data, std::size_t size, ImageMetadata& metadata) {
  if (format == ImageFormat::Jpeg) return;
  if (format == ImageFormat::Webp) {
    ReadWebpChunkMetadata(data, size, metadata);
    return;
  }
  bool profileStored = false;
  if (format == ImageFormat::Png) {
    profileStored = ReadPngMetadataChunks(data, size, metadata);
  } else if (format == ImageFormat::Tiff) {
    ReadTiffExif(data, size, metadata);
    ReadTiffQueryMetadata(frame, metadata);
  }
  // A profile chunk the component cannot read (its compressed data broken, say).
  if (!ReadWicProfile(factory, frame, metadata) && profileStored)
    metadata.Warnings.push_back("The colour profile was dropped: it cannot be read");
}

}  // namespace

void DecodeWithLibrary(ImageFormat format, const std::uint8_t* data, std::size_t size,
                       TBitmap& image, ImageMetadata* metadata) {
  if (size > 0xFFFFFFFFu) throw ImageError("The file is too large to be a supported image");
  ComScope com;
  ComPtr<IWICImagingFactory> factory;
  CreateFactory(factory);
  ComPtr<IWICStream> stream;
  Check(factory->CreateStream(&stream), format, "cannot read the data");
  Check(stream->InitializeFromMemory(const_cast<BYTE*>(data), DWORD(size)), format,
        "cannot read the data");
  ComPtr<IWICBitmapDecoder> decoder;
  const HRESULT created = factory->CreateDecoderFromStream(
      stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
  // Not every Windows Imaging Component has a decoder for BigTIFF (Wine's has none); the
  // file is then named for what it is rather than called invalid.
  const bool bigTiff = format == ImageFormat::Tiff && size >= 4 && (data[2] == 43 || data[3] == 43);
  if (created == WINCODEC_ERR_COMPONENTNOTFOUND && bigTiff)
    throw ImageError(
        "BigTIFF files cannot be read here: this system's Windows Imaging Component "
        "has no decoder for them");
  if (created == WINCODEC_ERR_COMPONENTNOTFOUND && ExtensionFormat(format))
    throw ImageError("This Windows has no decoder for " + Upper(format) + " images");
  Check(created, format, "the file cannot be decoded");
  ComPtr<IWICBitmapFrameDecode> frame;
  Check(decoder->GetFrame(0, &frame), format, "the first image cannot be read");
  // The frame's size is known before any pixel is decoded.
  UINT width = 0, height = 0;
  Check(frame->GetSize(&width, &height), format, "the image size cannot be read");
  CheckDecodedSize(width, height, 1);

  WICPixelFormatGUID pixelFormat{};
  Check(frame->GetPixelFormat(&pixelFormat), format, "the pixel format cannot be read");
  SampleLayout layout;
  bool direct = false;
  for (const DirectFormat& d : kDirectFormats)
    if (IsEqualGUID(pixelFormat, *d.format)) {
      layout = d.layout;
      direct = true;
    }
  // The layout the file's header tells (as the POSIX readers give it); else what the
  // component's own format holds.
  const std::optional<TLayout> told = FileLayout(format, data, size);
  const TLayout target = told ? *told : direct ? LayoutOf(layout) : LayoutRGBA8;
  CheckDecodedSize(width, height, target.PixelBytes());
  ComPtr<IWICBitmapSource> converted;
  IWICBitmapSource* source = frame.get();
  if (!direct) {
    // Palettes, low-depth grey, CMYK, ...: the component expands them exactly.
    const GUID& wanted = ConvertedFormat(target);
    Check(WICConvertBitmapSource(wanted, frame.get(), &converted), format,
          "the pixel format cannot be converted");
    source = converted.get();
    for (const DirectFormat& d : kDirectFormats)
      if (IsEqualGUID(wanted, *d.format)) layout = d.layout;
  }

  const std::uint64_t rowBytes =
      std::uint64_t(width) * std::uint64_t(layout.Channels) * std::uint64_t(layout.Bits / 8);
  const std::uint64_t stride = (rowBytes + 3) & ~std::uint64_t(3);
  const std::uint32_t bandRows = std::uint32_t(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(height, kBandBytes / stride)));
  if (stride * bandRows > 0xFFFFFFFFu)
    throw ImageError("The image is too large: " + SizeText(width, height));
  image.DiscardPixels();
  image.SetLayout(target);
  image.SetSize(std::int32_t(width), std::int32_t(height));
  std::vector<std::uint8_t> band(std::size_t(stride * bandRows));
  for (std::uint32_t y = 0; y < height; y += bandRows) {
    const std::uint32_t rows = std::min(bandRows, height - y);
    const WICRect rect{0, INT(y), INT(width), INT(rows)};
    Check(source->CopyPixels(&rect, UINT(stride), UINT(stride * rows), band.data()), format,
          "the pixels cannot be decoded");
    for (std::uint32_t r = 0; r < rows; ++r)
      ConvertWicRow(band.data() + std::size_t(r * stride), layout, std::int32_t(width), target,
                    image.ScanLine(std::int32_t(y + r)));
  }
  if (metadata) ReadWicMetadata(factory.get(), frame.get(), format, data, size, *metadata);
}

namespace {

// Writes one property of a frame's options; the component ignores names it does not know by
// failing, which leaves its default.
bool WriteOption(IPropertyBag2* options, const wchar_t* name, VARIANT value) {
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(name);
  return SUCCEEDED(options->Write(1, &option, &value));
}

}  // namespace

namespace {

// Encodes `image`; with `swapBytes` each 16-bit sample is handed over with its bytes
// exchanged (for an encoder that stores the component's 16-bit samples in the wrong order).
std::vector<std::uint8_t> EncodeWic(const TBitmap& image, ImageFormat format,
                                    const ImageSaveOptions& options, bool swapBytes) {
  const GUID* container = format == ImageFormat::Png    ? &GUID_ContainerFormatPng
                          : format == ImageFormat::Tiff ? &GUID_ContainerFormatTiff
                          : format == ImageFormat::Jpeg ? &GUID_ContainerFormatJpeg
                                                        : nullptr;
  if (ExtensionFormat(format))
    throw ImageError("This Windows has no encoder for " + Upper(format) + " images");
  if (!container) throw ImageError("BMP is written by the bitmap's own codec");
  if (format == ImageFormat::Jpeg && (image.Width() > 65500 || image.Height() > 65500))
    throw ImageError("The image is too large for a JPEG file: " +
                     SizeText(image.Width(), image.Height()) + " (at most 65500 a side)");
  const std::string failed = Upper(format) + " encoding failed";
  auto check = [&](HRESULT result, const char* what) {
    if (SUCCEEDED(result)) return;
    if (result == E_OUTOFMEMORY) throw std::bad_alloc();
    throw ImageError(failed + ": " + what + " (error " + Hex(result) + ")");
  };

  ComScope com;
  ComPtr<IWICImagingFactory> factory;
  CreateFactory(factory);
  ComPtr<IStream> stream;
  check(CreateStreamOnHGlobal(nullptr, TRUE, &stream), "no memory stream");
  ComPtr<IWICBitmapEncoder> encoder;
  check(factory->CreateEncoder(*container, nullptr, &encoder), "no encoder");
  check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), "the encoder cannot start");
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> properties;
  check(encoder->CreateNewFrame(&frame, &properties), "no frame");
  if (format == ImageFormat::Jpeg) {
    VARIANT quality;
    VariantInit(&quality);
    quality.vt = VT_R4;
    quality.fltVal = float(options.JpegQuality) / 100.0f;
    WriteOption(properties.get(), L"ImageQuality", quality);
    VARIANT subsampling;
    VariantInit(&subsampling);
    subsampling.vt = VT_UI1;
    subsampling.bVal = WICJpegYCrCbSubsampling444;
    WriteOption(properties.get(), L"JpegYCrCbSubsampling", subsampling);
  }
  if (format == ImageFormat::Tiff) {
    VARIANT compression;
    VariantInit(&compression);
    compression.vt = VT_UI1;
    compression.bVal = WICTiffCompressionZIP;
    WriteOption(properties.get(), L"TiffCompressionMethod", compression);
  }
  check(frame->Initialize(properties.get()), "the frame cannot start");
  const UINT width = UINT(image.Width()), height = UINT(image.Height());
  check(frame->SetSize(width, height), "the size is refused");
  // The component's format of the image's layout; 16-bit colour is held red, green, blue.
  // 16-bit grey goes as 16-bit RGB to an encoder that takes no 16-bit grey (Wine's TIFF).
  const TLayout layout = image.Layout();
  auto formatOf = [](const TLayout& l) -> const GUID& {
    return l == LayoutG8       ? GUID_WICPixelFormat8bppGray
           : l == LayoutG16    ? GUID_WICPixelFormat16bppGray
           : l == LayoutRGB8   ? GUID_WICPixelFormat24bppBGR
           : l == LayoutRGBA8  ? GUID_WICPixelFormat32bppBGRA
           : l == LayoutRGB16  ? GUID_WICPixelFormat48bppRGB
           : l == LayoutRGBA16 ? GUID_WICPixelFormat64bppRGBA
                               : GUID_NULL;
  };
  TLayout written = layout;
  if (IsEqualGUID(formatOf(layout), GUID_NULL))
    throw ImageError(failed + ": " + LayoutText(layout) + " cannot be written here");
  WICPixelFormatGUID pixelFormat = formatOf(written);
  check(frame->SetPixelFormat(&pixelFormat), "the pixel format is refused");
  if (layout == LayoutG16 && !IsEqualGUID(pixelFormat, formatOf(written))) {
    written = LayoutRGB16;
    pixelFormat = formatOf(written);
    check(frame->SetPixelFormat(&pixelFormat), "the pixel format is refused");
  }
  // The profile through a colour context where the encoder takes one (Wine's takes none: it
  // is then added to the file's bytes below, with the rest of the metadata).
  const ImageMetadata* metadata = options.Metadata;
  bool profileWritten = false;
  if (metadata && !metadata->IccProfile.empty()) {
    ComPtr<IWICColorContext> context;
    profileWritten = SUCCEEDED(factory->CreateColorContext(&context)) &&
                     SUCCEEDED(context->InitializeFromMemory(metadata->IccProfile.data(),
                                                             UINT(metadata->IccProfile.size()))) &&
                     SUCCEEDED(frame->SetColorContexts(1, &context));
  }
  const GUID& own = formatOf(written);
  const std::size_t inBytes = layout.PixelBytes(), outBytes = written.PixelBytes();
  const std::uint64_t stride = (std::uint64_t(width) * outBytes + 3) & ~std::uint64_t(3);
  const bool copied = written.Bits == 16 && (!written.IsGrey() || swapBytes || written != layout);
  // Rows y to y + rows in the component's order: the image's own rows, or a copy with red and
  // blue exchanged (16-bit colour), grey spread, bytes exchanged as asked.
  std::vector<std::uint8_t> copy;
  auto rowsAt = [&](std::uint32_t y, std::uint32_t rows) -> BYTE* {
    if (!copied) return const_cast<BYTE*>(image.ScanLine(std::int32_t(y)));
    copy.assign(std::size_t(stride * rows), 0);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint8_t* in = image.ScanLine(std::int32_t(y + r));
      std::uint8_t* out = copy.data() + r * stride;
      for (std::size_t x = 0; x < width; ++x, in += inBytes, out += outBytes) {
        std::uint16_t v[4];
        std::memcpy(v, in, inBytes);
        if (layout.IsGrey() && !written.IsGrey()) v[1] = v[2] = v[0];
        if (!written.IsGrey()) std::swap(v[0], v[2]);
        if (swapBytes)
          for (std::uint16_t& w : v) w = std::uint16_t(w << 8 | w >> 8);
        std::memcpy(out, v, outBytes);
      }
    }
    return copy.data();
  };
  if (!copied && stride != image.RowStride()) throw ImageError(failed + ": unexpected row size");
  if (IsEqualGUID(pixelFormat, own)) {
    // In bands.
    const std::uint32_t bandRows = std::uint32_t(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(height, kBandBytes / stride)));
    for (std::uint32_t y = 0; y < height; y += bandRows) {
      const std::uint32_t rows = std::min(bandRows, height - y);
      check(frame->WritePixels(rows, UINT(stride), UINT(stride * rows), rowsAt(y, rows)),
            "the pixels cannot be written");
    }
  } else {
    // The encoder wants another format: the component converts a copy.
    if (stride * height > 0xFFFFFFFFu)
      throw ImageError(failed + ": the image is too large for this encoder");
    ComPtr<IWICBitmap> bitmap;
    check(factory->CreateBitmapFromMemory(width, height, own, UINT(stride), UINT(stride * height),
                                          rowsAt(0, height), &bitmap),
          "the pixels cannot be copied");
    check(frame->WriteSource(bitmap.get(), nullptr), "the pixels cannot be written");
  }
  check(frame->Commit(), "the frame cannot be finished");
  check(encoder->Commit(), "the file cannot be finished");

  STATSTG status{};
  check(stream->Stat(&status, STATFLAG_NONAME), "the size is unknown");
  HGLOBAL memory = nullptr;
  check(GetHGlobalFromStream(stream.get(), &memory), "the data cannot be read");
  const std::size_t bytes = std::size_t(status.cbSize.QuadPart);
  const void* locked = GlobalLock(memory);
  if (!locked && bytes > 0) throw ImageError(failed + ": the data cannot be read");
  std::vector<std::uint8_t> out;
  try {
    out.assign(static_cast<const std::uint8_t*>(locked),
               static_cast<const std::uint8_t*>(locked) + bytes);
  } catch (...) {
    GlobalUnlock(memory);
    throw;
  }
  GlobalUnlock(memory);
  if (!metadata) return out;
  ImageMetadata rest = *metadata;
  if (profileWritten) rest.IccProfile.clear();
  if (rest.Empty()) return out;
  return format == ImageFormat::Png    ? PngWithMetadata(out, rest)
         : format == ImageFormat::Jpeg ? JpegWithMetadata(out, rest)
                                       : TiffWithMetadata(out, rest);
}

// True when the component's encoder of `format` stores 16-bit samples with their bytes
// exchanged (Wine's PNG encoder does): found once by writing one 16-bit pixel of 0x0102 and
// reading it back.
bool ProbeSixteenBits(ImageFormat format) {
  TBitmap pixel;
  pixel.SetLayout(LayoutRGB16);
  pixel.SetSize(1, 1);
  const std::uint16_t v[3] = {0x0102, 0x0102, 0x0102};
  std::memcpy(pixel.ScanLine(0), v, sizeof v);
  try {
    const std::vector<std::uint8_t> bytes = EncodeWic(pixel, format, {}, false);
    TBitmap back;
    DecodeWithLibrary(format, bytes.data(), bytes.size(), back);
    std::uint16_t w = 0;
    if (back.Layout() == LayoutRGB16) std::memcpy(&w, back.ScanLine(0), 2);
    return w == 0x0201;
  } catch (const ImageError&) {
    return false;
  }
}

bool SwapsSixteenBits(ImageFormat format) {
  static const bool png = ProbeSixteenBits(ImageFormat::Png);
  static const bool tiff = ProbeSixteenBits(ImageFormat::Tiff);
  return format == ImageFormat::Png ? png : format == ImageFormat::Tiff ? tiff : false;
}

}  // namespace

std::vector<std::uint8_t> EncodeWithLibrary(const TBitmap& image, ImageFormat format,
                                            const ImageSaveOptions& options) {
  const bool sixteen = image.Layout().Bits == 16;
  return EncodeWic(image, format, options, sixteen && SwapsSixteenBits(format));
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // _WIN32
