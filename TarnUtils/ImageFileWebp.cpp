// WebP files on Linux and other POSIX systems, through libwebp (and its demuxer for animated
// files, whose first frame is read as the animation shows it, and for the metadata chunks, which
// its muxer writes).
#ifndef _WIN32

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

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

struct DemuxFree {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// Decodes one frame's data into `rows` (8-bit, `alpha` ? BGRA : BGR, `stride` bytes a row,
// `bytes` in all), straight alpha.
void DecodeInto(const std::uint8_t* data, std::size_t size, bool alpha, std::uint8_t* rows,
                int stride, std::size_t bytes) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw ImageError("Invalid WebP: wrong libwebp");
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rows;
  config.output.u.RGBA.stride = stride;
  config.output.u.RGBA.size = bytes;
  const VP8StatusCode decoded = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  if (decoded != VP8_STATUS_OK) WebpFailed(decoded);
}

// The first frame of an animated file as the animation shows it: on a transparent canvas of
// the animation's size, at its offset, as 8-bit RGBA. The canvas's size and the frame's
// header are checked before the canvas is allocated; the frame is decoded straight into the
// image's rows.
void DecodeFirstFrame(const std::uint8_t* data, std::size_t size, std::int32_t width,
                      std::int32_t height, TBitmap& image) {
  CheckDecodedSize(width, height, 4);
  const WebPData whole{data, size};
  WebPDemuxState state = WEBP_DEMUX_PARSING_HEADER;
  // The demuxer only parses the chunks (each checked against the data), allocating nothing
  // for pixels.
  std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemuxPartial(&whole, &state));
  if (!demux || state == WEBP_DEMUX_PARSE_ERROR)
    throw ImageError("Invalid WebP: the animation cannot be read");
  // A file cut short is refused, even where its first frame is whole.
  if (state != WEBP_DEMUX_DONE) throw ImageError("The file is truncated");
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) throw ImageError("The file is truncated");
  const bool complete = frame.complete != 0;
  const int x = frame.x_offset, y = frame.y_offset, w = frame.width, h = frame.height;
  const WebPData fragment = frame.fragment;
  WebPDemuxReleaseIterator(&frame);
  if (!complete) throw ImageError("The file is truncated");
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x > width - w || y > height - h)
    throw ImageError("Invalid WebP: the first frame lies outside the canvas");
  // The frame's own header must agree before the canvas is allocated, so that a broken frame
  // on a large canvas costs nothing.
  WebPBitstreamFeatures features;
  const VP8StatusCode read = WebPGetFeatures(fragment.bytes, fragment.size, &features);
  if (read != VP8_STATUS_OK) WebpFailed(read);
  if (features.width != w || features.height != h)
    throw ImageError("Invalid WebP: the first frame is not of the size its header gives");
  auto decodeInto = [&](TBitmap& rows, std::uint8_t* at) {
    const std::size_t stride = rows.RowStride();
    DecodeInto(fragment.bytes, fragment.size, true, at, int(stride),
               stride * std::size_t(h - 1) + std::size_t(w) * 4);
  };
  if (x == 0 && y == 0 && w == width && h == height) {
    // The usual case: the frame fills the canvas and is decoded straight into the image.
    image.DiscardPixels();
    image.SetLayout(LayoutRGBA8);
    image.SetSize(width, height);
    decodeInto(image, image.ScanLine(0));
    return;
  }
  // A smaller frame is decoded first, so that the canvas is allocated only for a frame that
  // decodes; the canvas is transparent black where the frame does not reach.
  TBitmap decoded;
  decoded.DiscardPixels();
  decoded.SetLayout(LayoutRGBA8);
  decoded.SetSize(w, h);
  decodeInto(decoded, decoded.ScanLine(0));
  image.DiscardPixels();
  image.SetLayout(LayoutRGBA8);
  image.SetSize(width, height);
  for (std::int32_t row = 0; row < height; ++row) {
    std::uint8_t* line = image.ScanLine(row);
    std::memset(line, 0, std::size_t(width) * 4);
    if (row >= y && row < y + h)
      std::memcpy(line + std::size_t(x) * 4, decoded.ScanLine(row - y), std::size_t(w) * 4);
  }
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

struct MuxFree {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// `encoded` (a WebP file of the image alone) with the profile, EXIF record and XMP packet of
// `metadata` as chunks; the muxer writes the extended header that announces them.
std::vector<std::uint8_t> WithWebpMetadata(const std::vector<std::uint8_t>& encoded,
                                           const ImageMetadata& metadata) {
  if (metadata.IccProfile.empty() && metadata.Exif.empty() && metadata.Xmp.empty()) return encoded;
  const WebPData image{encoded.data(), encoded.size()};
  std::unique_ptr<WebPMux, MuxFree> mux(WebPMuxCreate(&image, 0));
  if (!mux) throw ImageError("WebP encoding failed: the metadata cannot be added");
  auto set = [&](const char* fourcc, const std::vector<std::uint8_t>& piece) {
    if (piece.empty()) return;
    const WebPData chunk{piece.data(), piece.size()};
    const WebPMuxError error = WebPMuxSetChunk(mux.get(), fourcc, &chunk, 0);
    if (error == WEBP_MUX_MEMORY_ERROR) throw std::bad_alloc();
    if (error != WEBP_MUX_OK)
      throw ImageError(std::string("WebP encoding failed: the ") + fourcc +
                       " chunk cannot be added");
  };
  set("ICCP", metadata.IccProfile);
  set("EXIF", metadata.Exif);
  set("XMP ", metadata.Xmp);
  WebPData assembled{nullptr, 0};
  const WebPMuxError error = WebPMuxAssemble(mux.get(), &assembled);
  if (error == WEBP_MUX_MEMORY_ERROR) throw std::bad_alloc();
  if (error != WEBP_MUX_OK) throw ImageError("WebP encoding failed: the file cannot be assembled");
  std::unique_ptr<const std::uint8_t, void (*)(const std::uint8_t*)> owner(
      assembled.bytes, [](const std::uint8_t* p) { WebPFree(const_cast<std::uint8_t*>(p)); });
  return std::vector<std::uint8_t>(assembled.bytes, assembled.bytes + assembled.size);
}

// A still image's pixels, decoded straight into the image's rows (straight alpha); its size is
// checked before any pixel is allocated.
void DecodeStill(const std::uint8_t* data, std::size_t size, const WebPBitstreamFeatures& features,
                 TBitmap& image) {
  const bool alpha = features.has_alpha != 0;
  const TLayout layout = alpha ? LayoutRGBA8 : LayoutRGB8;
  CheckDecodedSize(features.width, features.height, layout.PixelBytes());
  image.DiscardPixels();
  image.SetLayout(layout);
  image.SetSize(features.width, features.height);
  DecodeInto(data, size, alpha, image.ScanLine(0), int(image.RowStride()),
             image.RowStride() * std::size_t(image.Height()));
}

// The image alone as a WebP file: lossy at `quality`, or lossless.
std::vector<std::uint8_t> EncodeWebpImage(const TBitmap& image, int quality, bool lossless) {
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

}  // namespace

void DecodeWebp(const std::uint8_t* data, std::size_t size, TBitmap& image,
                ImageMetadata* metadata) {
  // The header alone (an animation's canvas size): the size is checked before any pixel is
  // allocated.
  WebPBitstreamFeatures features;
  const VP8StatusCode read = WebPGetFeatures(data, size, &features);
  if (read != VP8_STATUS_OK) WebpFailed(read);
  if (features.has_animation) {
    DecodeFirstFrame(data, size, features.width, features.height, image);
  } else {
    DecodeStill(data, size, features, image);
  }
  if (metadata) ReadWebpChunkMetadata(data, size, *metadata);
}

std::vector<std::uint8_t> EncodeWebp(const TBitmap& image, int quality, bool lossless,
                                     const ImageMetadata* metadata) {
  std::vector<std::uint8_t> encoded = EncodeWebpImage(image, quality, lossless);
  return metadata ? WithWebpMetadata(encoded, *metadata) : encoded;
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // !_WIN32