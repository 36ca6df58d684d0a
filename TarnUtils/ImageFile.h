// Image files of every format the program reads and writes: BMP through this layer's own
// codec, PNG, JPEG, TIFF, WebP, AVIF and HEIC through the platform's codec libraries (libpng,
// libjpeg-turbo, libtiff, libwebp and libheif on Linux, the Windows Imaging Component on
// Windows, whose WebP, HEIF and AV1 decoders are system extensions a Windows may lack).
//
// A file is read as the image it holds, by the same rules on both platforms (see TLayout for
// how samples lie in memory):
//  - PNG and TIFF grey, grey + alpha, RGB and RGBA keep their channels and their depth, 8 or
//    16 bits; grey below 8 bits becomes 8-bit grey, each value v of n bits v * 255 / (2^n - 1);
//  - PNG palettes become 8-bit RGB, or 8-bit RGBA when the file gives transparent entries
//    (tRNS); a transparent colour of a grey or RGB PNG becomes an alpha channel;
//  - TIFF palettes become 8-bit RGB, each 16-bit map entry giving its high byte (so maps written
//    as v * 256 and as v * 257 both give v); TIFF associated (premultiplied) alpha becomes
//    straight alpha, c * M / a rounded half up once (M the largest sample value);
//  - JPEG grey stays 8-bit grey, colour becomes 8-bit RGB; CMYK (JPEG or TIFF) becomes 8-bit
//    RGB, each ink's remaining light times the black's; a JPEG, PNG or WebP file's EXIF
//    orientation is applied, so a photo stands as its camera meant;
//  - BMP becomes 8-bit RGB, but a 32-bit file with bit fields that declares an alpha mask
//    gives 8-bit RGBA (unless its alpha is 0 everywhere: such a file is read opaque);
//  - other TIFF kinds (separate planes, Lab, floating point, ...) are read through the codec's
//    own 8-bit conversion: 8-bit RGBA when the file has alpha, 8-bit RGB if not;
//  - WebP becomes 8-bit RGB, or 8-bit RGBA when the file has alpha (an animated file: its first
//    frame as the animation shows it, on its canvas, 8-bit RGBA; see UnreadPartsText);
//  - AVIF and HEIC (through libheif) give their primary image, turned and mirrored as the file
//    says: 8-bit samples stay 8-bit, 10- and 12-bit samples become 16-bit, each value v of n bits
//    v * 65535 / (2^n - 1) rounded half up; the image becomes RGB, RGBA when it has alpha
//    (monochrome ones too; premultiplied alpha is made straight as for TIFF);
//  - what the file says about itself beyond its pixels (colour profile, EXIF, XMP, resolution)
//    is read on request into an ImageMetadata (ImageMetadata.h) and written back by a save
//    that is given it; pixels are never converted between colour spaces. (WebP, AVIF and HEIC
//    files' profile, EXIF and XMP are read and written on Linux, not yet on Windows.)
//
// A file is written in the layout its format holds nearest to the image's (SavedLayout):
//   BMP   8-bit RGB (grey is expanded)
//   JPEG  8-bit grey, 8-bit RGB
//   PNG   grey, grey + alpha, RGB, RGBA at 8 and 16 bits
//   TIFF  the same as PNG (alpha unassociated)
//   WebP  8-bit RGB, 8-bit RGBA (grey is expanded; libwebp stores no alpha for an image
//         whose alpha is opaque everywhere, so it reads back as 8-bit RGB); at most 16383
//         pixels a side
//   AVIF  8-bit RGB, 8-bit RGBA (grey is expanded), through libheif's AV1 encoder
// HEIC is not written: the HEVC encoders raise patent and licence questions.
// On Windows the imaging component writes no grey + alpha, so PNG and TIFF hold it as RGBA
// there (R = G = B, nothing lost); an encoder without 16-bit grey (Wine's TIFF) is given 16-bit
// RGB the same way.
// What a format cannot hold is converted by ConvertLayout (LayoutConvert.h), one integer
// rounding per sample: alpha laid over ImageSaveOptions::Background, 16-bit samples to 8 as
// v / 257 rounded half up, and grey + alpha laid over a colour that is not grey becomes RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Background.h"
#include "Bitmap.h"
#include "ImageMetadata.h"

namespace TarnUtils {

enum class ImageFormat { Bmp, Png, Tiff, Jpeg, Webp, Avif, Heic };

// What a save may choose beyond the format.
struct ImageSaveOptions {
  int JpegQuality = 92;  // 1..100; chroma is never subsampled; WebP's and AVIF's quality too
  // WebP and AVIF: lossless whatever the quality (a quality of 100 is lossless as well).
  bool Lossless = false;
  // What alpha is laid over where the format holds none (its A is not used).
  BackgroundColour Background;
  // The most bits per sample written: 16, or 8 to reduce 16-bit images on purpose.
  int MaxBits = 16;
  // The metadata written with the image, as read from its file (not owned; it must outlive the
  // save), or none. A save writes MetadataForSave(*Metadata, Strip, format, width, height): the
  // pieces the format holds, the EXIF record with orientation 1, the saved size and no thumbnail.
  const ImageMetadata* Metadata = nullptr;
  // How much of Metadata is dropped on purpose.
  MetadataStrip Strip = MetadataStrip::None;
};

// "bmp", "png", "tiff", "jpeg", "webp", "avif", "heic".
std::string FormatName(ImageFormat format);
// The format of one of those names (any case; "tif", "jpg" and "heif" too), or none.
std::optional<ImageFormat> FormatFromName(const std::string& name);
// The format a file of that name is written in, from its extension (.bmp, .png, .tif,
// .tiff, .jpg, .jpeg, .webp, .avif, .heic, .heif, any case), or none for any other extension.
// HEIC is read, never written (FormatWritable).
std::optional<ImageFormat> FormatFromPath(const std::string& path);
// The extension (with its dot) of a path's file name, or "" when it has none.
std::string PathExtension(const std::string& path);
// The usual extension of a format, with its dot: ".bmp", ".png", ".tif", ".jpg", ".webp",
// ".avif", ".heic".
std::string FormatExtension(ImageFormat format);
// Whether the layer writes files of `format`: every format but HEIC.
bool FormatWritable(ImageFormat format);

// The format the data's first bytes show: PNG, JPEG and TIFF by their signatures, WebP by its
// RIFF header ("RIFF", a size, "WEBP"), AVIF and HEIC by the brands of their first box
// ("ftyp": avif, avis for AVIF; heic, heix, heim, heis, hevc, hevx for HEIC; mif1 and msf1 by
// the brands listed after them, AVIF when avif is among them, else HEIC); anything else is
// taken for BMP, whose reader then names what is wrong with it.
ImageFormat SniffFormat(const std::uint8_t* data, std::size_t size);

// Reads an image file of any supported format, chosen by its content, into `image`, in the
// layout the file holds (see above). On failure throws ImageError naming the problem and
// leaves `image` unchanged (and `metadata` too). With `format`, the format the file's content
// showed is stored there once it is read. With `metadata`, what the file says about itself is
// stored there (replacing what it held), pieces that cannot be read safely dropped and named in
// its Warnings; a broken piece never fails the read.
void LoadImageFile(const std::string& path, TBitmap& image, ImageFormat* format = nullptr,
                   ImageMetadata* metadata = nullptr);
// The same from data in memory.
void LoadImageFromMemory(const std::uint8_t* data, std::size_t size, TBitmap& image,
                         ImageMetadata* metadata = nullptr);

// A sentence for a warning when a file's first bytes (32 are enough) show that it holds more
// than the image the layer reads from it: "the WebP file is animated: only its first frame was
// read"; "" otherwise.
std::string UnreadPartsText(const std::uint8_t* data, std::size_t size);

// The older reads, for a program that shows 8-bit RGB: the whole image made 8-bit RGB by
// ConvertLayout, transparent parts laid over `background` (a BMP file's alpha is dropped, as
// TBitmap's own loads drop it). On failure throws ImageError naming the problem and leaves
// `image` unchanged (and `keptBytes` too).
//
// With `keptBytes`, a program that learns its background colour only later keeps what it
// needs to composite again: when some pixel of the file is not fully opaque, the file's
// bytes are moved there, to be read again over another colour by LoadImageFromMemory (which
// gives the bytes this function would); otherwise the image does not depend on the colour
// and `keptBytes` is emptied.
//
// With `format`, the format the file's content showed is stored there once it is read.
void LoadImageFile(const std::string& path, const BackgroundColour& background, TBitmap& image,
                   std::vector<std::uint8_t>* keptBytes = nullptr, ImageFormat* format = nullptr);
// The same from data in memory; `usesBackground`, when given, is set to whether some pixel is
// not fully opaque, so that the image depends on `background`.
void LoadImageFromMemory(const std::uint8_t* data, std::size_t size,
                         const BackgroundColour& background, TBitmap& image,
                         bool* usesBackground = nullptr);

// Fills up to `count` bytes at `to` from a stream and returns how many it gave: 0 only at the
// stream's end. Throws ImageError when the stream cannot be read.
using StreamRead = std::function<std::size_t(std::uint8_t* to, std::size_t count)>;

// Reads a whole image file from a stream that cannot tell its length in advance (a pipe) in
// blocks, for LoadImageFromMemory. Once its first megabyte is in (or all of it, when shorter),
// the size its header claims is checked against the layer's limit, so an image too large is
// refused before more is read; the stream is refused as soon as it grows past the largest file
// LoadImageFile reads. Throws ImageError ("The file is too large to be a supported image",
// "The image is too large: W x H pixels", what `read` throws, or a lack of memory).
std::vector<std::uint8_t> ReadImageStream(const StreamRead& read);

// The layout a file of `format` holds of an image of `layout`, saved with `options`: the
// nearest the format holds, at most options.MaxBits bits per sample; grey + alpha laid over a
// background that is not grey becomes RGB.
TLayout SavedLayout(const TLayout& layout, ImageFormat format, const ImageSaveOptions& options);

// A short sentence that says what changed when an image of layout `from` was saved as `to` in
// `format` (for a warning), such as "JPEG holds no alpha: transparent parts were laid over the
// background colour"; "" when nothing changed.
std::string LayoutChangeText(const TLayout& from, const TLayout& to, ImageFormat format);

// The file of `image` (of any layout) in `format`, in SavedLayout: 24-bit BMP, lossless PNG
// or TIFF, or baseline JPEG of the given quality without chroma subsampling. Throws
// ImageError.
std::vector<std::uint8_t> EncodeImage(const TBitmap& image, ImageFormat format,
                                      const ImageSaveOptions& options = {});

// Writes `image` to `path` in `format` as EncodeImage does, through a temporary file that
// replaces the target only when complete. On failure throws ImageError; an existing file
// stays intact.
void SaveImageFile(const TBitmap& image, const std::string& path, ImageFormat format,
                   const ImageSaveOptions& options = {});

// The EXIF orientation (1..8) a JPEG file records in its APP1 segment, or 1 when it records
// none or the record cannot be read.
int JpegExifOrientation(const std::uint8_t* data, std::size_t size);

// Turns or mirrors `image` (of any layout) as EXIF orientation 1..8 asks, so that it stands
// upright:
// 2 mirrors left-right, 3 turns 180 degrees, 4 mirrors top-bottom, 5 transposes, 6 turns 90
// degrees clockwise, 7 transverses, 8 turns 90 degrees counter-clockwise. Others do nothing.
void ApplyExifOrientation(int orientation, TBitmap& image);

}  // namespace TarnUtils
