// Reading image files and writing them safely, with the system's own file calls: gathered
// reads and writes (preadv, writev) and fsync on Linux, ReadFile, WriteFile and
// FlushFileBuffers on Windows.
#include "FileAccess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif

#include "Parallel.h"

namespace TarnUtils {

namespace {

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A name no other writer uses at the same time: process clock plus a counter.
std::filesystem::path TemporaryNameFor(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path temporary = target;
  temporary +=
      PathFromUtf8(".tmp" + std::to_string(stamp % 1000000007) + "-" + std::to_string(counter++));
  return temporary;
}

#ifndef _WIN32
constexpr std::size_t MaxParts = IOV_MAX;
#endif

}  // namespace

bool IsTemporaryNameOf(const std::string& fileName, const std::string& targetName) {
  const std::string prefix = targetName + ".tmp";
  if (fileName.size() <= prefix.size() || fileName.compare(0, prefix.size(), prefix) != 0)
    return false;
  const std::string rest = fileName.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  auto digits = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  return dash != std::string::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

namespace {

// The temporary files of `target` in its folder, whether a save still writes them or not.
std::vector<std::filesystem::path> TemporariesOf(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string targetName = Utf8Of(target.filename());
  std::error_code error;
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator
           it(folder, std::filesystem::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error))
    if (IsTemporaryNameOf(Utf8Of(it->path().filename()), targetName)) stale.push_back(it->path());
  return stale;
}

// Throws ImageError("Cannot <verb> \"name\": it is a folder") when `file` names a folder, which
// neither opens as an image nor may be replaced by one.
void RefuseFolder(const std::filesystem::path& file, const std::string& name, const char* verb) {
  std::error_code error;
  if (std::filesystem::is_directory(file, error))
    throw ImageError(std::string("Cannot ") + verb + " \"" + name + "\": it is a folder");
}

}  // namespace

InputFile::InputFile(const std::string& path) : name_(path) {
  const std::filesystem::path file = PathFromUtf8(path);
  RefuseFolder(file, path, "open");
  Open(file);
}

std::vector<std::uint8_t> InputFile::Start(std::size_t count) {
  std::vector<std::uint8_t> bytes(std::size_t(std::min<std::uint64_t>(count, size_)));
  const Part part{bytes.data(), bytes.size()};
  if (!bytes.empty()) Read(0, &part, 1);
  return bytes;
}

std::vector<std::uint8_t> InputFile::ReadAll() {
  if (size_ > SIZE_MAX) throw std::bad_alloc();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size_));
  const Part part{bytes.data(), bytes.size()};
  if (!bytes.empty()) Read(0, &part, 1);
  return bytes;
}

void WriteFileReplacing(const std::string& path, const std::function<void(TemporaryFile&)>& write) {
  const std::filesystem::path target = PathFromUtf8(path);
  RefuseFolder(target, path, "save");
  RemoveStaleTemporaries(target);
  TemporaryFile file(target, path);
  write(file);
  file.Replace();
}

#ifdef _WIN32

// ---- Windows ----------------------------------------------------------------------------

namespace {

HANDLE AsHandle(void* handle) {
  return static_cast<HANDLE>(handle);
}

// Large pieces go to WriteFile as they are; small ones (the headers) are gathered first.
constexpr std::size_t GatherBytes = std::size_t(1) << 20;
// What one ReadFile or WriteFile call moves at most (its count is 32 bits).
constexpr std::size_t CallBytes = std::size_t(1) << 30;

}  // namespace

void InputFile::Open(const std::filesystem::path& file) {
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw ImageError("Cannot open \"" + name_ + "\"");
  handle_ = handle;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
    CloseHandle(handle);
    Fail();
  }
  size_ = std::uint64_t(size.QuadPart);
}

InputFile::~InputFile() {
  CloseHandle(AsHandle(handle_));
}

void InputFile::Fail() const {
  throw ImageError("Cannot read \"" + name_ + "\"");
}

void InputFile::Read(std::uint64_t offset, const Part* parts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* to = parts[i].to;
    std::size_t left = parts[i].count;
    while (left > 0) {
      OVERLAPPED at{};
      at.Offset = DWORD(offset);
      at.OffsetHigh = DWORD(offset >> 32);
      DWORD done = 0;
      if (!ReadFile(AsHandle(handle_), to, DWORD(std::min(left, CallBytes)), &done, &at) ||
          done == 0)
        Fail();
      to += done;
      left -= done;
      offset += done;
    }
  }
}

TemporaryFile::TemporaryFile(const std::filesystem::path& target, const std::string& name)
    : target_(target), name_(name) {
  // Not shared for deletion: no other save's clean-up can remove it while it is written.
  for (int attempt = 0;; ++attempt) {
    temporary_ = TemporaryNameFor(target);
    const HANDLE handle = CreateFileW(temporary_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      break;
    }
    if (GetLastError() != ERROR_FILE_EXISTS || attempt == 100)
      throw ImageError("Cannot save \"" + name_ + "\": the file cannot be created");
  }
  buffer_.reserve(GatherBytes);
}

TemporaryFile::~TemporaryFile() {
  Close();
  if (!replaced_) DeleteFileW(temporary_.c_str());
}

void TemporaryFile::Close() noexcept {
  if (handle_) CloseHandle(AsHandle(handle_));
  handle_ = nullptr;
}

void TemporaryFile::Fail(const std::string& reason) {
  throw ImageError("Cannot save \"" + name_ + "\": " + reason);
}

void TemporaryFile::Write(const std::uint8_t* data, std::size_t count) {
  if (buffer_.size() + count <= GatherBytes) {
    buffer_.insert(buffer_.end(), data, data + count);
    return;
  }
  Flush();
  if (count < GatherBytes) {
    buffer_.assign(data, data + count);
    return;
  }
  while (count > 0) {
    DWORD done = 0;
    if (!WriteFile(AsHandle(handle_), data, DWORD(std::min(count, CallBytes)), &done, nullptr) ||
        done == 0)
      Fail("writing failed (is the disk full?)");
    data += done;
    count -= done;
  }
}

void TemporaryFile::Flush() {
  if (StopRequested()) Fail("the save was stopped");
  std::size_t written = 0;
  while (written < buffer_.size()) {
    DWORD done = 0;
    if (!WriteFile(AsHandle(handle_), buffer_.data() + written,
                   DWORD(std::min(buffer_.size() - written, CallBytes)), &done, nullptr) ||
        done == 0)
      Fail("writing failed (is the disk full?)");
    written += done;
  }
  buffer_.clear();
}

void TemporaryFile::Replace() {
  Flush();
  if (!FlushFileBuffers(AsHandle(handle_))) Fail("writing failed (is the disk full?)");
  // A file open without delete sharing cannot be renamed: close it first.
  const BOOL closed = CloseHandle(AsHandle(handle_));
  handle_ = nullptr;
  if (!closed) Fail("writing failed (is the disk full?)");
  std::error_code error;
  std::filesystem::rename(temporary_, target_, error);
  if (error) Fail(error.message());
  replaced_ = true;
}

void RemoveStaleTemporaries(const std::filesystem::path& target) {
  // A save still writing holds its file open without delete sharing: that removal fails.
  for (const std::filesystem::path& path : TemporariesOf(target)) DeleteFileW(path.c_str());
}

#else

// ---- Linux and other POSIX systems ------------------------------------------------------

void InputFile::Open(const std::filesystem::path& file) {
  do fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw ImageError("Cannot open \"" + name_ + "\"");
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  if (size < 0) {
    ::close(fd_);
    Fail();
  }
  size_ = std::uint64_t(size);
}

InputFile::~InputFile() {
  ::close(fd_);
}

void InputFile::Fail() const {
  throw ImageError("Cannot read \"" + name_ + "\"");
}

void InputFile::Read(std::uint64_t offset, const Part* parts, std::size_t count) {
  // Many parts (rows) per call; a short read goes on where it stopped.
  iovec pieces[64];
  std::size_t next = 0, skip = 0;  // the first part not yet read, and bytes of it done
  while (next < count) {
    std::size_t n = 0;
    for (std::size_t i = next; i < count && n < std::size(pieces); ++i, ++n)
      pieces[n] = {parts[i].to + (i == next ? skip : 0), parts[i].count - (i == next ? skip : 0)};
    const ssize_t done = ::preadv(fd_, pieces, int(n), off_t(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) Fail();  // a file that became shorter ends too early
    offset += std::uint64_t(done);
    std::size_t left = std::size_t(done);
    while (next < count && left >= parts[next].count - skip) {
      left -= parts[next].count - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
}

TemporaryFile::TemporaryFile(const std::filesystem::path& target, const std::string& name)
    : target_(target), name_(name) {
  for (int attempt = 0;; ++attempt) {
    temporary_ = TemporaryNameFor(target);
    do fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      throw ImageError("Cannot save \"" + name_ + "\": the file cannot be created");
    }
    // The lock marks the file as in use. Another save's clean-up may have taken the lock
    // between the open and here, and then removed the file: start again with a new one.
    struct stat status;
    if (::flock(fd_, LOCK_EX) == 0 && ::fstat(fd_, &status) == 0 && status.st_nlink > 0) break;
    ::close(fd_);
    fd_ = -1;
    if (attempt == 100)
      throw ImageError("Cannot save \"" + name_ + "\": the file cannot be created");
  }
  pending_.reserve(MaxParts);
}

TemporaryFile::~TemporaryFile() {
  if (!replaced_) ::unlink(temporary_.c_str());
  Close();
}

void TemporaryFile::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TemporaryFile::Fail(const std::string& reason) {
  throw ImageError("Cannot save \"" + name_ + "\": " + reason);
}

void TemporaryFile::Write(const std::uint8_t* data, std::size_t count) {
  if (count == 0) return;
  pending_.push_back({const_cast<std::uint8_t*>(data), count});
  if (pending_.size() == MaxParts) Flush();
}

void TemporaryFile::Flush() {
  if (StopRequested()) Fail("the save was stopped");
  iovec* piece = pending_.data();
  iovec* const end = piece + pending_.size();
  while (piece < end) {
    const ssize_t done = ::writev(fd_, piece, int(end - piece));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) Fail("writing failed (is the disk full?)");
    // Step over what was written; a short write goes on inside a piece.
    std::size_t left = std::size_t(done);
    while (piece < end && left >= piece->iov_len) left -= (piece++)->iov_len;
    if (left > 0) {
      piece->iov_base = static_cast<std::uint8_t*>(piece->iov_base) + left;
      piece->iov_len -= left;
    }
  }
  pending_.clear();
}

void TemporaryFile::Replace() {
  Flush();
  // On the disk before it takes the target's name: a power cut after the rename must not
  // leave an empty or partial file there.
  if (::fsync(fd_) != 0) Fail("writing failed (is the disk full?)");
  // Renamed while still locked, so that no clean-up can take it in between.
  std::error_code error;
  std::filesystem::rename(temporary_, target_, error);
  if (error) Fail(error.message());
  replaced_ = true;
  Close();
  // The new name is a change of the folder: flush that too. A folder that cannot be opened
  // or flushed (some file systems refuse) leaves the rename as the system keeps it.
  std::filesystem::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void RemoveStaleTemporaries(const std::filesystem::path& target) {
  for (const std::filesystem::path& path : TemporariesOf(target)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // A save that still writes holds the lock. Removed only while the lock is ours and the
    // name still names the locked file.
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }
}

#endif

}  // namespace TarnUtils
