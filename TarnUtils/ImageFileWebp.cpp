// WebP files on Linux and other POSIX systems, through libwebp (and its demuxer for animated
// files, whose first frame is read as the animation shows it).
#ifndef _WIN32

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ImageFilePosix.h"

namespace TarnUtils::ImageFileDetail {

namespace {

// libwebp's status as the layer's message.
[[noreturn]] void WebpFailed(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
      throw ImageError("The file is truncated");
    case VP8_STATUS_OUT_OF_MEMORY:
      throw std::bad_alloc();
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      throw ImageError("Invalid WebP: a feature this reader does not support");
    default:
      throw ImageError("Invalid WebP: the data cannot be decoded");
  }
}

struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

// The first frame of an animated file, composed on the animation's canvas, as 8-bit RGBA.
void DecodeFirstFrame(const std::uint8_t* data, std::size_t size, TBitmap& image) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) throw ImageError("Invalid WebP: wrong libwebp");
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData whole{data, size};
  // The demuxer checks every chunk's size against the data before it allocates anything.
  std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> decoder(WebPAnimDecoderNew(&whole, &options));
  if (!decoder) throw ImageError("Invalid WebP: the animation cannot be read");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info))
    throw ImageError("Invalid WebP: the animation cannot be read");
  CheckDecodedSize(info.canvas_width, info.canvas_height, 4);
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
    throw ImageError("Invalid WebP: the first frame cannot be decoded");
  image.DiscardPixels();
  image.SetLayout(LayoutRGBA8);
  image.SetSize(std::int32_t(info.canvas_width), std::int32_t(info.canvas_height));
  const std::size_t rowBytes = std::size_t(info.canvas_width) * 4;
  for (std::int32_t y = 0; y < image.Height(); ++y)
    std::memcpy(image.ScanLine(y), canvas + rowBytes * std::size_t(y), rowBytes);
}

int WebpWrite(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
  try {
    out->insert(out->end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

std::string WebpEncodeError(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      throw std::bad_alloc();
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "the image is too large for WebP";
    case VP8_ENC_ERROR_BAD_WRITE:
      return "the encoded data cannot be kept";
    default:
      return "error " + std::to_string(int(error));
  }
}

struct PictureFree {
  void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

}  // namespace

void DecodeWebp(const std::uint8_t* data, std::size_t size, TBitmap& image) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw ImageError("Invalid WebP: wrong libwebp");
  // The header alone: the size is checked before any pixel is allocated.
  const VP8StatusCode features = WebPGetFeatures(data, size, &config.input);
  if (features != VP8_STATUS_OK) WebpFailed(features);
  if (config.input.has_animation) return DecodeFirstFrame(data, size, image);
  const bool alpha = config.input.has_alpha != 0;
  const TLayout layout = alpha ? LayoutRGBA8 : LayoutRGB8;
  CheckDecodedSize(config.input.width, config.input.height, layout.PixelBytes());
  // Every pixel is written by the decoder, straight into the image's rows (straight alpha).
  image.DiscardPixels();
  image.SetLayout(layout);
  image.SetSize(config.input.width, config.input.height);
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.ScanLine(0);
  config.output.u.RGBA.stride = int(image.RowStride());
  config.output.u.RGBA.size = image.RowStride() * std::size_t(image.Height());
  const VP8StatusCode decoded = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  if (decoded != VP8_STATUS_OK) WebpFailed(decoded);
}

std::vector<std::uint8_t> EncodeWebp(const TBitmap& image, int quality, bool lossless) {
  if (image.Width() > WEBP_MAX_DIMENSION || image.Height() > WEBP_MAX_DIMENSION)
    throw ImageError("WebP holds at most " + std::to_string(WEBP_MAX_DIMENSION) +
                     " pixels a side, not " + SizeText(image.Width(), image.Height()));
  const TLayout layout = image.Layout();
  if (layout != LayoutRGB8 && layout != LayoutRGBA8)
    throw ImageError("WebP encoding failed: unsupported pixel layout");
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw ImageError("WebP encoding failed: wrong libwebp");
  config.lossless = lossless ? 1 : 0;
  // Lossy: the quality as given. Lossless: the effort, libwebp's default.
  config.quality = lossless ? 75.0f : float(quality);
  // The colour under fully transparent pixels is kept, so a lossless file gives back every
  // byte it was given.
  config.exact = 1;
  config.thread_level = 0;
  if (!WebPValidateConfig(&config)) throw ImageError("WebP encoding failed: invalid settings");

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw ImageError("WebP encoding failed: wrong libwebp");
  std::unique_ptr<WebPPicture, PictureFree> owner(&picture);
  picture.use_argb = 1;
  picture.width = image.Width();
  picture.height = image.Height();
  const int stride = int(image.RowStride());
  const int imported = layout == LayoutRGBA8
                           ? WebPPictureImportBGRA(&picture, image.ScanLine(0), stride)
                           : WebPPictureImportBGR(&picture, image.ScanLine(0), stride);
  if (!imported) throw std::bad_alloc();
  std::vector<std::uint8_t> out;
  picture.writer = WebpWrite;
  picture.custom_ptr = &out;
  if (!WebPEncode(&config, &picture))
    throw ImageError("WebP encoding failed: " + WebpEncodeError(picture.error_code));
  return out;
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // !_WIN32
