// Size and time of PNG image data written with several compression settings, to choose the
// default of the PNG files TarnUtil writes:
//   tarnutil_png_settings [--repeats N] [--threads N] IMAGE... [-- SETTING...]
// IMAGE is any file TarnUtil reads. A SETTING is one of
//   libpng:LEVEL:STRATEGY:FILTER     libpng writing the rows itself (as before the band encoder)
//   bands:LEVEL:STRATEGY:FILTER      the band encoder (TarnUtils/PngEncodeParallel) on --threads,
//                                    flat bands deflated again at level 6 as by default
//   libdeflate:LEVEL:FILTER          the rows filtered, then libdeflate on the whole (one thread)
// with STRATEGY default, filtered or rle and FILTER none, sub, up, average, paeth or adaptive
// (libpng's "adaptive" is its own choice among all five). Without settings a fixed list runs.
// Prints, per image and setting, the median wall-clock time of the encoding in memory and the
// size of the image data (the zlib stream), and both as ratios to the first setting.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "ImageFile.h"
#include "Parallel.h"
#include "PngEncodeParallel.h"

namespace {

using TarnUtils::TBitmap;
using TarnUtils::ImageFileDetail::PngFilter;

struct Setting {
  std::string text, engine;
  int level = 6, strategy = Z_DEFAULT_STRATEGY;
  PngFilter filter = PngFilter::Adaptive;
};

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = text.find(':', at);
    parts.push_back(text.substr(at, colon - at));
    if (colon == std::string::npos) return parts;
    at = colon + 1;
  }
}

bool Parse(const std::string& text, Setting& s) {
  static const std::map<std::string, int> strategies{
      {"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"rle", Z_RLE}};
  static const std::map<std::string, PngFilter> filters{
      {"none", PngFilter::None},   {"sub", PngFilter::Sub},
      {"up", PngFilter::Up},       {"average", PngFilter::Average},
      {"paeth", PngFilter::Paeth}, {"adaptive", PngFilter::Adaptive}};
  const std::vector<std::string> p = Split(text);
  s.text = text;
  s.engine = p[0];
  const bool deflate = s.engine == "libdeflate";
  if (p.size() != (deflate ? 3u : 4u) || (!deflate && s.engine != "libpng" && s.engine != "bands"))
    return false;
  s.level = std::atoi(p[1].c_str());
  if (!deflate) {
    if (!strategies.count(p[2])) return false;
    s.strategy = strategies.at(p[2]);
  }
  if (!filters.count(p.back())) return false;
  s.filter = filters.at(p.back());
  return true;
}

// libpng writing the rows, as the encoder did before the bands: the image data's size.
std::size_t LibpngImageData(const TBitmap& image, const Setting& s) {
  struct Out {
    std::vector<std::uint8_t> bytes;
  } out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    std::fprintf(stderr, "libpng failed\n");
    std::exit(1);
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t n) {
        auto* o = static_cast<Out*>(png_get_io_ptr(p));
        o->bytes.insert(o->bytes.end(), data, data + n);
      },
      nullptr);
  static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, png_uint_32(image.Width()), png_uint_32(image.Height()),
               image.Layout().Bits, types[image.Layout().Channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, s.level);
  png_set_compression_strategy(png, s.strategy);
  static const int filterFlags[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                                    PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  png_set_filter(png, 0, filterFlags[int(s.filter)]);
  png_write_info(png, info);
  const std::size_t headerBytes = out.bytes.size();
  png_set_bgr(png);
  if (image.Layout().Bits == 16) png_set_swap(png);
  for (std::int32_t y = 0; y < image.Height(); ++y)
    png_write_row(png, const_cast<png_bytep>(image.ScanLine(y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.bytes.size() - headerBytes - 12;  // less IEND
}

std::size_t LibdeflateImageData(const TBitmap& image, const Setting& s) {
  const std::size_t rowBytes = TarnUtils::ImageFileDetail::PngFilteredRowBytes(image);
  std::vector<std::uint8_t> filtered(rowBytes * std::size_t(image.Height()));
  TarnUtils::ImageFileDetail::FilterPngRows(image, s.filter, 0, image.Height(), filtered.data());
  libdeflate_compressor* c = libdeflate_alloc_compressor(s.level);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, filtered.size()));
  const std::size_t n =
      libdeflate_zlib_compress(c, filtered.data(), filtered.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return n;
}

std::size_t BandsImageData(const TBitmap& image, const Setting& s) {
  TarnUtils::ImageFileDetail::PngCompression settings;
  settings.Level = s.level;
  settings.Strategy = s.strategy;
  settings.Filter = s.filter;
  std::vector<std::uint8_t> out;
  TarnUtils::ImageFileDetail::AppendPngImageData(image, settings, out);
  return out.size() - 12;
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 3;
  std::vector<std::string> images, texts;
  bool settingsFollow = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (settingsFollow)
      texts.push_back(arg);
    else if (arg == "--")
      settingsFollow = true;
    else if (arg == "--repeats" && i + 1 < argc)
      repeats = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--threads" && i + 1 < argc)
      TarnUtils::SetWorkerThreads(std::atoi(argv[++i]));
    else
      images.push_back(arg);
  }
  if (images.empty()) {
    std::fprintf(stderr, "usage: %s [--repeats N] [--threads N] IMAGE... [-- SETTING...]\n",
                 argv[0]);
    return 2;
  }
  if (texts.empty()) {
    texts = {"libpng:6:filtered:adaptive"};
    for (const char* f : {"none", "sub", "up", "paeth", "adaptive"})
      for (const char* level : {"1", "2", "3", "6"}) {
        texts.push_back(std::string("bands:") + level + ":default:" + f);
        texts.push_back(std::string("libdeflate:") + level + ":" + f);
      }
    for (const char* strategy : {"filtered", "rle"})
      for (const char* level : {"1", "2", "3", "6"})
        texts.push_back(std::string("bands:") + level + ":" + strategy + ":up");
  }
  std::vector<Setting> settings(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (!Parse(texts[i], settings[i])) {
      std::fprintf(stderr, "not a setting: %s\n", texts[i].c_str());
      return 2;
    }
  for (const std::string& path : images) {
    TBitmap image;
    TarnUtils::LoadImageFile(path, image);
    std::printf("%s: %d x %d, %s, %d thread(s) for the bands, median of %d\n", path.c_str(),
                image.Width(), image.Height(), TarnUtils::LayoutText(image.Layout()).c_str(),
                TarnUtils::WorkerThreads(), repeats);
    std::printf("%-28s %10s %12s %8s %8s\n", "setting", "ms", "bytes", "x time", "x size");
    double firstMs = 0, firstBytes = 0;
    for (const Setting& s : settings) {
      std::vector<double> ms;
      std::size_t bytes = 0;
      for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        bytes = s.engine == "libpng"       ? LibpngImageData(image, s)
                : s.engine == "libdeflate" ? LibdeflateImageData(image, s)
                                           : BandsImageData(image, s);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
      }
      std::sort(ms.begin(), ms.end());
      const double median = ms[ms.size() / 2];
      if (firstMs == 0) firstMs = median, firstBytes = double(bytes);
      std::printf("%-28s %10.1f %12zu %8.2f %8.3f\n", s.text.c_str(), median, bytes,
                  median / firstMs, double(bytes) / firstBytes);
      std::fflush(stdout);
    }
  }
  return 0;
}
