// JPEG files on Linux and other POSIX systems, through libjpeg-turbo.
//
// libjpeg reports errors by longjmp. Every function below that calls setjmp holds
// only trivially destructible locals and calls nothing that throws between setjmp and its
// return, so a jump out of the library skips no destructor; C++ objects (buffers, images) live
// in the callers, which turn the recorded message into an ImageError.
#ifndef _WIN32

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "ImageFilePosix.h"

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace TarnUtils::ImageFileDetail {

namespace {

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

// Corrupt-data warnings leave what the decoder could recover, as libjpeg's own tools do.
void JpegOutputMessage(j_common_ptr) {}

struct JpegDecoder {
  jpeg_decompress_struct info;
  JpegErrorManager error;
  bool created = false;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

bool JpegReadHeader(JpegDecoder& d, const std::uint8_t* data, std::size_t size) {
  if (setjmp(d.error.jump)) return false;
  jpeg_create_decompress(&d.info);
  d.created = true;
  // Working memory beyond the layer's largest image is refused, not swapped to disk.
  d.info.mem->max_memory_to_use = long(std::min<std::uint64_t>(MaxImageBytes, LONG_MAX));
  jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d.info, TRUE);
  switch (d.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      d.info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d.info.out_color_space = JCS_CMYK;
      break;
    default:
      // Straight into the image's rows: blue, green, red.
      d.info.out_color_space = JCS_EXT_BGR;
  }
  return true;
}

bool JpegStart(JpegDecoder& d) {
  if (setjmp(d.error.jump)) return false;
  jpeg_start_decompress(&d.info);
  return true;
}

// Grey and colour rows are read straight into the image's rows; CMYK rows through `row`.
bool JpegReadRows(JpegDecoder& d, std::uint8_t* row, TBitmap& image) {
  if (setjmp(d.error.jump)) return false;
  // Adobe's CMYK files store the inks inverted, as most writers do.
  const bool inverted = d.info.saw_Adobe_marker;
  const bool cmyk = d.info.out_color_space == JCS_CMYK;
  while (d.info.output_scanline < d.info.output_height) {
    std::uint8_t* out = image.ScanLine(std::int32_t(d.info.output_scanline));
    JSAMPROW rows[1] = {cmyk ? row : out};
    if (jpeg_read_scanlines(&d.info, rows, 1) != 1) return true;
    if (!cmyk) continue;
    // Each ink's remaining light times the black's, rounded half up.
    for (std::int32_t x = 0; x < image.Width(); ++x, out += 3) {
      const std::uint8_t* p = row + std::size_t(x) * 4;
      const unsigned k = inverted ? p[3] : 255u - p[3];
      for (int i = 0; i < 3; ++i) {
        const unsigned c = inverted ? p[2 - i] : 255u - p[2 - i];
        out[i] = std::uint8_t((2 * c * k + 255) / 510);
      }
    }
  }
  return true;
}

}  // namespace

void DecodeJpeg(const std::uint8_t* data, std::size_t size, TBitmap& image) {
  JpegDecoder d;
  d.info.err = jpeg_std_error(&d.error.base);
  d.error.base.error_exit = JpegErrorExit;
  d.error.base.output_message = JpegOutputMessage;
  d.error.message[0] = 0;
  auto fail = [&]() {
    if (d.created && d.error.base.msg_code == JERR_NO_BACKING_STORE)
      throw ImageError("Not enough memory to decode the JPEG image of " +
                       SizeText(d.info.image_width, d.info.image_height));
    throw ImageError(std::string("Invalid JPEG: ") + d.error.message);
  };
  if (!JpegReadHeader(d, data, size)) fail();
  const TLayout layout = d.info.out_color_space == JCS_GRAYSCALE ? LayoutG8 : LayoutRGB8;
  CheckDecodedSize(d.info.image_width, d.info.image_height, layout.PixelBytes());
  if (!JpegStart(d)) fail();
  CheckDecodedSize(d.info.output_width, d.info.output_height, layout.PixelBytes());
  // Rows the decoder does not give (a cut file) stay black, as before.
  image.SetLayout(layout);
  image.SetSize(std::int32_t(d.info.output_width), std::int32_t(d.info.output_height));
  std::vector<std::uint8_t> row;
  if (d.info.out_color_space == JCS_CMYK)
    row = Buffer(std::uint64_t(d.info.output_width) * std::uint64_t(d.info.output_components));
  if (!JpegReadRows(d, row.data(), image)) fail();
}

namespace {

struct JpegEncoder {
  jpeg_compress_struct info;
  JpegErrorManager error;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool created = false;
  ~JpegEncoder() {
    if (created) jpeg_destroy_compress(&info);
    std::free(buffer);
  }
};

// The largest body of a marker segment.
constexpr std::size_t kMaxSegmentBody = 65533;

// Sets the JFIF density from a resolution: dots per inch or per centimetre as the resolution's
// unit suggests (a resolution per metre in dots per inch), or the aspect ratio; left at 1:1
// when the values do not fit the header's 16 bits.
void SetJfifDensity(jpeg_compress_struct& info, const ImageResolution& r) {
  const ResolutionUnit unit = r.Unit == ResolutionUnit::Metre ? ResolutionUnit::Inch : r.Unit;
  const double x = ResolutionIn(r.X, r.Unit, unit), y = ResolutionIn(r.Y, r.Unit, unit);
  if (!(x >= 0.5 && y >= 0.5 && x < 65535.5 && y < 65535.5)) return;
  info.density_unit = UINT8(unit == ResolutionUnit::Inch         ? 1
                            : unit == ResolutionUnit::Centimetre ? 2
                                                                 : 0);
  info.X_density = UINT16(x + 0.5);
  info.Y_density = UINT16(y + 0.5);
}

// Writes a marker segment of `header` (with its 0 byte) and `data`, when both fit in one.
void WriteMarker(jpeg_compress_struct& info, int marker, const char* header,
                 std::size_t headerBytes, const std::vector<std::uint8_t>& data) {
  if (data.empty() || data.size() > kMaxSegmentBody - headerBytes) return;
  jpeg_write_m_header(&info, marker, unsigned(headerBytes + data.size()));
  for (std::size_t i = 0; i < headerBytes; ++i) jpeg_write_m_byte(&info, header[i]);
  for (const std::uint8_t byte : data) jpeg_write_m_byte(&info, byte);
}

bool JpegWriteAll(JpegEncoder& e, const TBitmap& image, int quality,
                  const ImageMetadata* metadata) {
  if (setjmp(e.error.jump)) return false;
  jpeg_create_compress(&e.info);
  e.created = true;
  jpeg_mem_dest(&e.info, &e.buffer, &e.size);
  e.info.image_width = JDIMENSION(image.Width());
  e.info.image_height = JDIMENSION(image.Height());
  const bool grey = image.Layout().IsGrey();
  e.info.input_components = grey ? 1 : 3;
  e.info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;  // the image's own byte order
  jpeg_set_defaults(&e.info);
  jpeg_set_quality(&e.info, quality, TRUE);
  // Every component at full resolution: no chroma subsampling.
  for (int i = 0; i < e.info.num_components; ++i)
    e.info.comp_info[i].h_samp_factor = e.info.comp_info[i].v_samp_factor = 1;
  // The standard Huffman tables: tables made for the image save 6 to 10 % of the size, but
  // libjpeg then keeps the whole image's coefficients for a second pass, which took longer
  // than the rest of a job (a 23-megapixel result: 0.7 s more and twice the memory).
  e.info.optimize_coding = FALSE;
  if (metadata && metadata->Resolution) SetJfifDensity(e.info, *metadata->Resolution);
  jpeg_start_compress(&e.info, TRUE);
  if (metadata) {
    // After the JFIF header: EXIF, the profile in as many chunks as it takes, XMP.
    static const char exif[6] = {'E', 'x', 'i', 'f', 0, 0};
    static const char xmp[] = "http://ns.adobe.com/xap/1.0/";
    WriteMarker(e.info, JPEG_APP0 + 1, exif, sizeof exif, metadata->Exif);
    // At most 255 chunks of 65519 bytes each.
    if (!metadata->IccProfile.empty() && metadata->IccProfile.size() <= 255 * 65519)
      jpeg_write_icc_profile(&e.info, metadata->IccProfile.data(),
                             unsigned(metadata->IccProfile.size()));
    WriteMarker(e.info, JPEG_APP0 + 1, xmp, sizeof xmp, metadata->Xmp);
  }
  while (e.info.next_scanline < e.info.image_height) {
    JSAMPROW rows[1] = {
        const_cast<std::uint8_t*>(image.ScanLine(std::int32_t(e.info.next_scanline)))};
    jpeg_write_scanlines(&e.info, rows, 1);
  }
  jpeg_finish_compress(&e.info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& image, int quality,
                                     const ImageMetadata* metadata) {
  if (image.Layout() != LayoutG8 && image.Layout() != LayoutRGB8)
    throw ImageError("JPEG encoding failed: only 8-bit grey or RGB can be written");
  if (image.Width() > 65500 || image.Height() > 65500)
    throw ImageError("The image is too large for a JPEG file: " +
                     SizeText(image.Width(), image.Height()) + " (at most 65500 a side)");
  JpegEncoder e;
  e.info.err = jpeg_std_error(&e.error.base);
  e.error.base.error_exit = JpegErrorExit;
  e.error.base.output_message = JpegOutputMessage;
  e.error.message[0] = 0;
  if (!JpegWriteAll(e, image, quality, metadata))
    throw ImageError(std::string("JPEG encoding failed: ") + e.error.message);
  return std::vector<std::uint8_t>(e.buffer, e.buffer + e.size);
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // !_WIN32
