// Images through standard input and output.
#include "StandardStreams.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "BmpCodec.h"
#include "ImageError.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#else
#include <csignal>
#endif

namespace TarnCli {

namespace {

// The reason a write to standard output failed, as the system gave it when it did.
std::string WriteFailure(int error) {
  // Streams may fail without setting errno, so a zero error gets a general reason instead of
  // strerror(0).
  return "Cannot write to " + kStandardOutputName + ": " +
         (error != 0 ? std::string(std::strerror(error)) : "the stream refused the data");
}

// The BMP encoder's sink: its pieces go straight to the stream.
class StreamSink : public TarnUtils::BmpSink {
 public:
  explicit StreamSink(std::ostream& out) : out_(out) {}
  void Write(const std::uint8_t* data, std::size_t count) override {
    // errno is cleared first so that a value left by an earlier call is not reported as the cause
    // of this failure.
    errno = 0;
    out_.write(reinterpret_cast<const char*>(data), std::streamsize(count));
    if (!out_) throw TarnUtils::ImageError(WriteFailure(errno));
    // The count grows only after a write the stream accepted, so Written() is the number of bytes
    // that went out.
    written_ += count;
  }
  void Flush() override {
    errno = 0;
    out_.flush();
    if (!out_) throw TarnUtils::ImageError(WriteFailure(errno));
  }
  std::uint64_t Written() const { return written_; }

 private:
  std::ostream& out_;
  std::uint64_t written_ = 0;
};

}  // namespace

void UseBinaryStandardStreams(const std::istream* in, const std::ostream* out) {
#ifdef _WIN32
  // The mode is switched only for the process's own streams; cout is flushed first so that text
  // already buffered goes out in the mode it was written for.
  if (in == &std::cin) _setmode(_fileno(stdin), _O_BINARY);
  if (out == &std::cout) {
    std::cout.flush();
    _setmode(_fileno(stdout), _O_BINARY);
  }
#else
  (void)in;
  (void)out;
#endif
}

std::vector<std::uint8_t> ReadImageFromStream(std::istream& in) {
  return TarnUtils::ReadImageStream([&in](std::uint8_t* to, std::size_t count) {
    in.read(reinterpret_cast<char*>(to), std::streamsize(count));
    // A short read at the end of the stream sets failbit, not badbit, so it returns the smaller
    // gcount instead of throwing.
    if (in.bad()) throw TarnUtils::ImageError("Cannot read " + kStandardInputName);
    return std::size_t(in.gcount());
  });
}

std::uint64_t WriteImageToStream(const TarnUtils::TBitmap& image, TarnUtils::ImageFormat format,
                                 const TarnUtils::ImageSaveOptions& options, std::ostream& out) {
  StreamSink sink(out);
  try {
    if (format == TarnUtils::ImageFormat::Bmp) {
      // Written piece by piece from the image's rows, as files are.
      TarnUtils::WriteBmp(image, sink);
    } else {
      // Formats other than BMP are encoded whole in memory first, then written and flushed in one
      // piece.
      const std::vector<std::uint8_t> bytes = TarnUtils::EncodeImage(image, format, options);
      sink.Write(bytes.data(), bytes.size());
      sink.Flush();
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory while encoding is reported as an ImageError that names the image's
    // size.
    throw TarnUtils::ImageError("Cannot write to " + kStandardOutputName +
                                ": not enough memory for " +
                                TarnUtils::SizeText(image.Width(), image.Height()));
  }
  return sink.Written();
}

BrokenPipeAsError::BrokenPipeAsError() {
#ifndef _WIN32
  // The old action lives on the heap and is kept as void*, which lets the header hold it without
  // sigaction's type.
  auto previous = std::make_unique<struct sigaction>();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ownership is released only when the handler was installed; otherwise the unique_ptr frees it
  // and the destructor restores nothing.
  if (::sigaction(SIGPIPE, &ignore, previous.get()) == 0) {
    installed_ = true;
    previous_ = previous.release();
  }
#endif
}

BrokenPipeAsError::~BrokenPipeAsError() {
#ifndef _WIN32
  if (!installed_) return;
  // Ownership is taken back, so the saved action is freed once it has been restored.
  std::unique_ptr<struct sigaction> previous(static_cast<struct sigaction*>(previous_));
  ::sigaction(SIGPIPE, previous.get(), nullptr);
#endif
}

}  // namespace TarnCli
