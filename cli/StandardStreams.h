// Images through standard input and output: "-" as the input or the output of a one-file run.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "ImageFile.h"

namespace TarnCli {

// The name that stands for standard input as an input and standard output as an output.
inline const std::string kStandardStream = "-";

// How "-" is named in messages.
inline const std::string kStandardInputName = "standard input";
inline const std::string kStandardOutputName = "standard output";

// On Windows, switches the process's standard input or output to binary mode (no line-end
// translation, no end at Ctrl+Z) when `in` or `out` is the program's own std::cin or
// std::cout; elsewhere nothing needs switching.
void UseBinaryStandardStreams(const std::istream* in, const std::ostream* out);

// The bytes of an image file read from `in` in blocks, checked as ReadImageStream checks
// them. Throws ImageError, "Cannot read standard input" when the stream fails.
std::vector<std::uint8_t> ReadImageFromStream(std::istream& in);

// Writes `image` in `format` to `out` and flushes it; returns the number of bytes written.
// Throws ImageError("Cannot write to standard output: reason") when not all of it could be
// written (a closed pipe among others).
std::uint64_t WriteImageToStream(const TarnUtils::TBitmap& image, TarnUtils::ImageFormat format,
                                 const TarnUtils::ImageSaveOptions& options, std::ostream& out);

// While it lives, a write to a pipe whose reader has gone fails with an error (EPIPE) instead
// of ending the process with SIGPIPE. Nothing on Windows, which has no such signal.
class BrokenPipeAsError {
 public:
  BrokenPipeAsError();
  ~BrokenPipeAsError();
  BrokenPipeAsError(const BrokenPipeAsError&) = delete;
  BrokenPipeAsError& operator=(const BrokenPipeAsError&) = delete;

 private:
  bool installed_ = false;
  void* previous_ = nullptr;  // the previous handler's sigaction, on POSIX systems
};

}  // namespace TarnCli
