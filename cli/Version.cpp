// tarnutil-cli --version: what a bug report needs to tell one build from another.
#include "Version.h"

#include <cstdio>
#include <sstream>
#include <string>

#include "CpuFeatures.h"
#include "TarnUtilVersion.h"

#ifndef _WIN32
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#endif

namespace TarnCli {

namespace {

#ifndef _WIN32
// The first word of text after `from` (its start when `from` is empty), "unknown" when there
// is none: the libraries give their versions inside longer texts.
std::string WordAfter(const char* text, const std::string& from) {
  if (!text) return "unknown";
  std::string all(text);
  std::size_t start = 0;
  if (!from.empty()) {
    start = all.find(from);
    if (start == std::string::npos) return "unknown";
    start += from.size();
  }
  const std::size_t end = all.find_first_of(" \t\r\n", start);
  std::string word = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return word.empty() ? "unknown" : word;
}

// libpng and libtiff give the versions of the libraries loaded at run time; libjpeg-turbo
// keeps only its interface's version (6b) at run time, so its own is the one compiled
// against, from jconfig.h (2001005 for 2.1.5).
std::string CodecLine() {
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
  constexpr long jpegNumber = LIBJPEG_TURBO_VERSION_NUMBER;
  const std::string jpegVersion = std::to_string(jpegNumber / 1000000) + "." +
                                  std::to_string(jpegNumber / 1000 % 1000) + "." +
                                  std::to_string(jpegNumber % 1000);
#else
  const std::string jpegVersion = "unknown";
#endif
  return "libpng " + WordAfter(png_get_libpng_ver(nullptr), "") + ", libjpeg-turbo " + jpegVersion +
         ", libtiff " + WordAfter(TIFFGetVersion(), "Version ");
}
#else
std::string CodecLine() {
  return "the Windows Imaging Component";
}
#endif

}  // namespace

std::string VersionText() {
  std::ostringstream text;
  text << "tarnutil-cli " TARNUTIL_VERSION "\n"
       << "Image files: BMP by TarnUtil's own codec; PNG, JPEG and TIFF by " << CodecLine() << "\n"
       << "Vector code: " << TarnUtils::SimdLevelName(TarnUtils::ActiveSimdLevel())
       << " (the best of SSE2 and AVX2 this processor offers)\n"
       << "\n"
       << TARNUTIL_COPYRIGHT "\n"
       << "MIT licence: free to use, change and share; there is no warranty.\n";
  return text.str();
}

}  // namespace TarnCli
