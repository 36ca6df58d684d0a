// AVIF and HEIC files on Linux and other POSIX systems, through libheif (which decodes AV1 with
// dav1d or aom and HEVC with libde265, and encodes AV1 with aom).
//
// libheif decodes into images of its own; their rows are copied into the image's once, in the
// image's sample order (blue, green, red, alpha).
#ifndef _WIN32

#include <libheif/heif.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "ImageFilePosix.h"

namespace TarnUtils::ImageFileDetail {

namespace {

struct HeifFree {
  void operator()(heif_context* p) const { heif_context_free(p); }
  void operator()(heif_image_handle* p) const { heif_image_handle_release(p); }
  void operator()(heif_image* p) const { heif_image_release(p); }
  void operator()(heif_encoder* p) const { heif_encoder_release(p); }
  void operator()(heif_decoding_options* p) const { heif_decoding_options_free(p); }
  void operator()(heif_encoding_options* p) const { heif_encoding_options_free(p); }
};
template <typename T>
using HeifPtr = std::unique_ptr<T, HeifFree>;

const char* Name(ImageFormat format) {
  return format == ImageFormat::Avif ? "AVIF" : "HEIC";
}

// libheif's error as the layer's message.
void Check(const heif_error& error, ImageFormat format) {
  if (error.code == heif_error_Ok) return;
  // libheif's limits (set below to the layer's) report a lack of memory with this subcode.
  if (error.subcode == heif_suberror_Security_limit_exceeded)
    throw ImageError("The image is too large: " + std::string(error.message));
  if (error.code == heif_error_Memory_allocation_error) throw std::bad_alloc();
  if (error.subcode == heif_suberror_End_of_data) throw ImageError("The file is truncated");
  throw ImageError(std::string("Invalid ") + Name(format) + ": " + error.message);
}

// The largest side libheif is let to decode (it checks each side of every image it reads on
// its own): the longest row the layer holds, of 8-bit RGB. The area is checked by
// CheckDecodedSize before anything is decoded, with the layer's message.
int MaximumSide() {
  return int(std::min<std::uint64_t>(MaxImageBytes / 3, 0x7FFFFFFF));
}

// A sample of `bits` bits (9 to 16) as a 16-bit one: v * 65535 / (2^bits - 1) rounded half up.
inline std::uint16_t Widened(std::uint32_t v, std::uint32_t max) {
  return std::uint16_t((2 * v * 65535u + max) / (2 * max));
}

// Copies libheif's interleaved rows (R, G, B[, A], 8 bits or 16-bit little-endian words of
// `bits` bits) into the image's rows, colours in blue, green, red order.
void CopyRows(const heif_image* decoded, int bits, bool premultiplied, TBitmap& image) {
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  if (!plane) throw ImageError("Invalid image data: no decoded pixels");
  const TLayout layout = image.Layout();
  const int channels = layout.Channels;
  const std::uint32_t max = (1u << bits) - 1;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* from = plane + std::size_t(stride) * std::size_t(y);
    std::uint8_t* to = image.ScanLine(y);
    for (std::int32_t x = 0; x < image.Width(); ++x) {
      std::uint32_t s[4] = {0, 0, 0, 0};
      for (int c = 0; c < channels; ++c)
        s[c] =
            bits == 8 ? from[c] : std::uint32_t(from[2 * c]) | std::uint32_t(from[2 * c + 1]) << 8;
      from += std::size_t(channels) * (bits == 8 ? 1 : 2);
      if (premultiplied && channels == 4)
        for (int c = 0; c < 3; ++c)
          s[c] = Unpremultiplied(std::min(s[c], max), std::min(s[3], max), max);
      const std::uint32_t order[4] = {s[2], s[1], s[0], s[3]};
      if (layout.Bits == 8) {
        for (int c = 0; c < channels; ++c) to[c] = std::uint8_t(order[c]);
        to += channels;
      } else {
        for (int c = 0; c < channels; ++c) {
          const std::uint16_t w = Widened(std::min(order[c], max), max);
          std::memcpy(to + 2 * c, &w, 2);
        }
        to += 2 * channels;
      }
    }
  }
}

heif_error KeepWritten(heif_context*, const void* data, std::size_t size, void* userdata) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
  }
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The first metadata block of `type` (and, given, `contentType`) of the image, or none: its
// size is checked against the largest piece before it is copied out.
std::optional<std::vector<std::uint8_t>> MetadataBlock(const heif_image_handle* handle,
                                                       const char* type, const char* contentType,
                                                       const char* what, ImageMetadata& metadata) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
  if (count <= 0) return std::nullopt;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  const int listed =
      heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
  for (int i = 0; i < listed && i < count; ++i) {
    if (contentType) {
      const char* content = heif_image_handle_get_metadata_content_type(handle, ids[i]);
      if (!content || std::strcmp(content, contentType) != 0) continue;
    }
    const std::size_t bytes = heif_image_handle_get_metadata_size(handle, ids[i]);
    // Beside the EXIF block's offset, the largest piece.
    if (bytes > kMaxMetadataPieceBytes + 4) {
      metadata.Warnings.push_back(std::string("The ") + what +
                                  " was dropped: it is larger than 16 MB");
      return std::nullopt;
    }
    std::vector<std::uint8_t> block(bytes);
    const heif_error read = heif_image_handle_get_metadata(handle, ids[i], block.data());
    if (read.code == heif_error_Memory_allocation_error) throw std::bad_alloc();
    if (read.code != heif_error_Ok) {
      metadata.Warnings.push_back(std::string("The ") + what + " was dropped: " + read.message);
      return std::nullopt;
    }
    return block;
  }
  return std::nullopt;
}

// The primary image's ICC profile, EXIF record and XMP packet, each checked as the other
// formats' pieces are. libheif's Exif block starts with the offset of the TIFF header from the
// end of those four bytes (big-endian).
void ReadHeifMetadata(const heif_image_handle* handle, ImageMetadata& metadata) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    const std::size_t bytes = heif_image_handle_get_raw_color_profile_size(handle);
    if (bytes > kMaxMetadataPieceBytes) {
      metadata.Warnings.push_back("The colour profile was dropped: it is larger than 16 MB");
    } else {
      std::vector<std::uint8_t> profile(bytes);
      const heif_error read = heif_image_handle_get_raw_color_profile(handle, profile.data());
      if (read.code == heif_error_Memory_allocation_error) throw std::bad_alloc();
      KeepPiece(metadata.IccProfile, profile.data(), profile.size(),
                read.code != heif_error_Ok ? std::string(read.message)
                                           : IccProfileProblem(profile.data(), profile.size()),
                "colour profile", metadata);
    }
  }
  if (const auto exif = MetadataBlock(handle, "Exif", nullptr, "EXIF record", metadata)) {
    const std::size_t size = exif->size();
    const std::uint64_t offset = size < 4 ? 0
                                          : std::uint64_t((*exif)[0]) << 24 |
                                                std::uint64_t((*exif)[1]) << 16 |
                                                std::uint64_t((*exif)[2]) << 8 | (*exif)[3];
    if (size < 4 || offset > size - 4)
      metadata.Warnings.push_back(
          "The EXIF record was dropped: its header's offset lies outside it");
    else
      KeepPiece(metadata.Exif, exif->data() + 4 + offset, size - 4 - offset,
                ExifProblem(exif->data() + 4 + offset, size - 4 - offset), "EXIF record", metadata);
  }
  if (const auto xmp = MetadataBlock(handle, "mime", "application/rdf+xml", "XMP packet", metadata))
    KeepPiece(metadata.Xmp, xmp->data(), xmp->size(),
              xmp->size() > kMaxMetadataPieceBytes ? "it is larger than 16 MB" : "", "XMP packet",
              metadata);
}

}  // namespace

void DecodeHeif(ImageFormat format, const std::uint8_t* data, std::size_t size, TBitmap& image,
                ImageMetadata* metadata) {
  HeifPtr<heif_context> context(heif_context_alloc());
  if (!context) throw std::bad_alloc();
  heif_context_set_maximum_image_size_limit(context.get(), MaximumSide());
  // The boxes are read; no image is decoded yet.
  Check(heif_context_read_from_memory_without_copy(context.get(), data, size, nullptr), format);
  heif_image_handle* primary = nullptr;
  Check(heif_context_get_primary_image_handle(context.get(), &primary), format);
  HeifPtr<heif_image_handle> handle(primary);
  const int width = heif_image_handle_get_width(primary);
  const int height = heif_image_handle_get_height(primary);
  const int lumaBits = heif_image_handle_get_luma_bits_per_pixel(primary);
  const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
  const bool deep = lumaBits > 8;
  const TLayout layout{std::uint8_t(alpha ? 4 : 3), std::uint8_t(deep ? 16 : 8)};
  // The size the file claims, before the decoder allocates its planes.
  CheckDecodedSize(width, height, layout.PixelBytes());
  // A grid's own record of its size can claim far more than the image it makes (a 643-byte
  // file asked for 535 million pixels), and libheif allocates what the grid claims. Its limit
  // on every side is now the image's longest side as stored (before turning and cropping),
  // rounded up to whole 128-pixel blocks: a coded picture is padded to its codec's blocks (64
  // for HEVC, 128 for AV1). libheif refuses a side at or above the limit, hence the 1.
  const int stored = std::max({width, height, heif_image_handle_get_ispe_width(primary),
                               heif_image_handle_get_ispe_height(primary)});
  heif_context_set_maximum_image_size_limit(context.get(), (stored + 127) / 128 * 128 + 1);
  const heif_chroma chroma =
      deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  HeifPtr<heif_decoding_options> options(heif_decoding_options_alloc());
  if (!options) throw std::bad_alloc();
  heif_image* decodedImage = nullptr;
  const heif_error decodedError =
      heif_decode_image(primary, &decodedImage, heif_colorspace_RGB, chroma, options.get());
  if (decodedError.subcode == heif_suberror_Security_limit_exceeded)
    throw ImageError(std::string("Invalid ") + Name(format) + ": a part of the image claims a " +
                     "larger size than the image (" + std::to_string(width) + " x " +
                     std::to_string(height) + ")");
  Check(decodedError, format);
  HeifPtr<heif_image> decoded(decodedImage);
  // The decoded image, turned as the file says, has the handle's size (a grid's tiles are
  // checked against it by libheif).
  if (heif_image_get_width(decodedImage, heif_channel_interleaved) != width ||
      heif_image_get_height(decodedImage, heif_channel_interleaved) != height)
    throw ImageError(std::string("Invalid ") + Name(format) +
                     ": the decoded image is not of the size the file gives");
  const int bits = heif_image_get_bits_per_pixel_range(decodedImage, heif_channel_interleaved);
  if (deep ? bits <= 8 || bits > 16 : bits != 8)
    throw ImageError(std::string("Invalid ") + Name(format) + ": " + std::to_string(bits) +
                     "-bit samples");
  image.DiscardPixels();  // every pixel is written below
  image.SetLayout(layout);
  image.SetSize(width, height);
  CopyRows(decodedImage, bits, alpha && heif_image_is_premultiplied_alpha(decodedImage), image);
  if (metadata) ReadHeifMetadata(primary, *metadata);
}

std::vector<std::uint8_t> EncodeAvif(const TBitmap& image, int quality, bool lossless,
                                     const ImageMetadata* metadata) {
  const TLayout layout = image.Layout();
  if (layout != LayoutRGB8 && layout != LayoutRGBA8)
    throw ImageError("AVIF encoding failed: unsupported pixel layout");
  HeifPtr<heif_context> context(heif_context_alloc());
  if (!context) throw std::bad_alloc();
  auto check = [](const heif_error& error) {
    if (error.code == heif_error_Ok) return;
    if (error.code == heif_error_Memory_allocation_error) throw std::bad_alloc();
    throw ImageError(std::string("AVIF encoding failed: ") + error.message);
  };
  heif_encoder* encoderPointer = nullptr;
  const heif_error found =
      heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &encoderPointer);
  if (found.code != heif_error_Ok) throw ImageError("This system has no AVIF encoder");
  HeifPtr<heif_encoder> encoder(encoderPointer);
  lossless = lossless || quality >= 100;
  if (lossless) {
    check(heif_encoder_set_lossless(encoder.get(), 1));
  } else {
    check(heif_encoder_set_lossy_quality(encoder.get(), quality));
  }
  // Chroma is never subsampled; a lossless image keeps its samples as RGB (the identity
  // matrix), so that every byte comes back.
  check(heif_encoder_set_parameter_string(encoder.get(), "chroma", "444"));

  const bool alpha = layout.HasAlpha();
  heif_image* pixelsPointer = nullptr;
  check(heif_image_create(image.Width(), image.Height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &pixelsPointer));
  HeifPtr<heif_image> pixels(pixelsPointer);
  check(heif_image_add_plane(pixelsPointer, heif_channel_interleaved, image.Width(), image.Height(),
                             8));
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(pixelsPointer, heif_channel_interleaved, &stride);
  if (!plane) throw std::bad_alloc();
  const int channels = layout.Channels;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* from = image.ScanLine(y);
    std::uint8_t* to = plane + std::size_t(stride) * std::size_t(y);
    for (std::int32_t x = 0; x < image.Width(); ++x, from += channels, to += channels) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      if (alpha) to[3] = from[3];
    }
  }

  HeifPtr<heif_encoding_options> options(heif_encoding_options_alloc());
  if (!options) throw std::bad_alloc();
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  if (!nclx) throw std::bad_alloc();
  std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclxOwner(
      nclx, heif_nclx_color_profile_free);
  // sRGB; full range; lossless as RGB itself, lossy as BT.601 YCbCr.
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx->matrix_coefficients =
      lossless ? heif_matrix_coefficients_RGB_GBR : heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx->full_range_flag = 1;
  options->output_nclx_profile = nclx;
  // The image's own profile chooses libheif's conversion from RGB into the encoder's planes.
  check(heif_image_set_nclx_color_profile(pixelsPointer, nclx));
  // The profile goes beside the nclx description, which still chooses the conversion.
  if (metadata && !metadata->IccProfile.empty())
    check(heif_image_set_raw_color_profile(pixelsPointer, "prof", metadata->IccProfile.data(),
                                           metadata->IccProfile.size()));
  heif_image_handle* writtenPointer = nullptr;
  check(heif_context_encode_image(context.get(), pixelsPointer, encoder.get(), options.get(),
                                  &writtenPointer));
  HeifPtr<heif_image_handle> written(writtenPointer);
  // libheif puts the offset of the TIFF header (0) before the EXIF record.
  if (metadata && !metadata->Exif.empty())
    check(heif_context_add_exif_metadata(context.get(), writtenPointer, metadata->Exif.data(),
                                         int(metadata->Exif.size())));
  if (metadata && !metadata->Xmp.empty())
    check(heif_context_add_XMP_metadata(context.get(), writtenPointer, metadata->Xmp.data(),
                                        int(metadata->Xmp.size())));
  std::vector<std::uint8_t> out;
  heif_writer writer{1, KeepWritten};
  check(heif_context_write(context.get(), &writer, &out));
  return out;
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // !_WIN32
