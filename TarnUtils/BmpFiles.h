// BMP files on disk: a source that reads a file straight into an image's rows and a sink that
// writes a temporary file from them, flushes it to the disk and puts it in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "BmpCodec.h"

#ifndef _WIN32
#include <sys/uio.h>
#endif

namespace TarnUtils {

// An open file to decode. Throws ImageError("Cannot open \"name\"") when it cannot be opened
// and ImageError("Cannot read \"name\"") when its bytes cannot be read.
class FileBmp : public BmpSource {
 public:
  // `name` is the path as the user gave it, for messages.
  FileBmp(const std::filesystem::path& file, const std::string& name);
  ~FileBmp() override;
  FileBmp(const FileBmp&) = delete;
  FileBmp& operator=(const FileBmp&) = delete;

  std::uint64_t Size() const override { return size_; }
  void Read(std::uint64_t offset, const Part* parts, std::size_t count) override;

 private:
  [[noreturn]] void Fail() const;
  std::string name_;
  std::uint64_t size_ = 0;
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE
#else
  int fd_ = -1;
#endif
};

// A new temporary file beside `target` ("target.tmp<stamp>-<n>") that the encoder writes;
// Replace flushes it to the disk and renames it to the target (and on Linux then flushes the
// folder, so that the new name survives a power cut too). Destroyed without Replace, or when
// Replace fails, it removes the temporary file. Failures throw ImageError("Cannot save
// \"name\": reason"); once RequestStop (Parallel.h) was called, Flush and Replace fail with
// "the save was stopped" before they write more.
//
// While the file is written it is held against removal by RemoveStaleTemporaries: on Linux by
// an exclusive lock (flock), which ends with the process; on Windows by opening it without
// delete sharing.
class TemporaryBmp : public BmpSink {
 public:
  TemporaryBmp(const std::filesystem::path& target, const std::string& name);
  ~TemporaryBmp() override;
  TemporaryBmp(const TemporaryBmp&) = delete;
  TemporaryBmp& operator=(const TemporaryBmp&) = delete;

  void Write(const std::uint8_t* data, std::size_t count) override;
  void Flush() override;
  void Replace();

 private:
  [[noreturn]] void Fail(const std::string& reason);
  void Close() noexcept;
  std::filesystem::path target_, temporary_;
  std::string name_;
  bool replaced_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;            // a HANDLE
  std::vector<std::uint8_t> buffer_;  // pieces are gathered into large writes here
#else
  int fd_ = -1;
  std::vector<iovec> pending_;  // pieces not yet written, given to writev together
#endif
};

// The name part a temporary file of `target` has after the target's own name: ".tmp", digits,
// "-", digits.
bool IsTemporaryNameOf(const std::string& fileName, const std::string& targetName);

// Removes the temporary files that earlier saves to `target` left behind (a save killed while
// it wrote) and that no running save holds. Failures are ignored: what cannot be removed
// stays.
void RemoveStaleTemporaries(const std::filesystem::path& target);

}  // namespace TarnUtils
