// Image files on disk, of every format: a source that reads an open file into memory or
// straight into an image's rows, and a sink that writes a temporary file, flushes it to the
// disk and puts it in place of the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BmpCodec.h"

#ifndef _WIN32
#include <sys/uio.h>
#endif

namespace TarnUtils {

// A file opened once to be read, whatever its format: its first bytes to tell the format, then
// the whole file, or a BMP file's parts straight into an image's rows. Throws
// ImageError("Cannot open \"path\": it is a folder") for a folder, ImageError("Cannot open
// \"path\"") when it cannot be opened, and ImageError("Cannot read \"path\"") when its bytes
// cannot be read.
class InputFile : public BmpSource {
 public:
  // `path` is UTF-8 (PathFromUtf8), as the user gave it; messages name it so.
  explicit InputFile(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::string& Name() const { return name_; }
  std::uint64_t Size() const override { return size_; }
  void Read(std::uint64_t offset, const Part* parts, std::size_t count) override;
  // The first min(count, Size()) bytes of the file.
  std::vector<std::uint8_t> Start(std::size_t count);
  // The whole file; throws std::bad_alloc when it does not fit into memory.
  std::vector<std::uint8_t> ReadAll();

 private:
  void Open(const std::filesystem::path& file);
  [[noreturn]] void Fail() const;
  std::string name_;
  std::uint64_t size_ = 0;
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE
#else
  int fd_ = -1;
#endif
};

// A new temporary file beside `target` ("target.tmp<stamp>-<n>") that an encoder writes, of
// any format (the BMP encoder writes it piece by piece, the others their whole file at once);
// Replace flushes it to the disk and renames it to the target (and on Linux then flushes the
// folder, so that the new name survives a power cut too). Destroyed without Replace, or when
// Replace fails, it removes the temporary file. Failures throw ImageError("Cannot save
// \"name\": reason"); once RequestStop (Parallel.h) was called, Flush and Replace fail with
// "the save was stopped" before they write more.
//
// While the file is written it is held against removal by RemoveStaleTemporaries: on Linux by
// an exclusive lock (flock), which ends with the process; on Windows by opening it without
// delete sharing.
class TemporaryFile : public BmpSink {
 public:
  TemporaryFile(const std::filesystem::path& target, const std::string& name);
  ~TemporaryFile() override;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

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

// Saves the file `path` (UTF-8): refuses a folder of that name (ImageError("Cannot save
// \"path\": it is a folder")), removes the stale temporary files of earlier saves to it, and
// lets `write` fill a new TemporaryFile, which then replaces the target. On failure throws
// ImageError (or what `write` throws); an existing file of that name stays intact.
void WriteFileReplacing(const std::string& path, const std::function<void(TemporaryFile&)>& write);

}  // namespace TarnUtils
