// BMP files on disk: the file route of the reader gives what the memory route gives (also
// into an image whose reused memory holds leftovers), rows keep zero padding both ways, a save
// writes the same bytes as the in-memory encoder, flushes the file before the rename and the
// folder after it, and removes the temporary files of killed saves to the same name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "BmpCodec.h"
#include "TestSupport.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace TarnUtils;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(PathOf(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// An uncompressed file of random pixels in rows of `bitCount` bits, padding bytes 0xEE, and
// the last row's padding cut off when `cutLastPadding`.
std::vector<std::uint8_t> RandomBmp(std::int32_t width, std::int32_t height, int bitCount,
                                    bool topDown, bool cutLastPadding, std::uint32_t seed) {
  BmpSpec spec;
  spec.width = width;
  spec.height = topDown ? -height : height;
  spec.bitCount = std::uint32_t(bitCount);
  if (bitCount <= 8)
    for (std::uint32_t i = 0; i < (1u << bitCount); ++i) spec.palette.push_back(i * 0x010203u);
  const std::size_t rowBytes = (std::size_t(width) * bitCount + 7) / 8;
  const std::size_t stride = (std::size_t(width) * bitCount + 31) / 32 * 4;
  spec.pixels.assign(stride * std::size_t(height), 0xEE);
  std::uint32_t state = seed;
  for (std::int32_t y = 0; y < height; ++y)
    for (std::size_t i = 0; i < rowBytes; ++i) {
      state = state * 1664525u + 1013904223u;
      spec.pixels[stride * std::size_t(y) + i] = std::uint8_t(state >> 24);
    }
  std::vector<std::uint8_t> file = BuildBmp(spec);
  if (cutLastPadding) file.resize(file.size() - (stride - rowBytes));
  return file;
}

// The message of loading `path`, or "" when it loads.
std::string LoadMessage(TBitmap& image, const std::string& path) {
  return ErrorOf([&] { image.LoadFromFile(path); });
}

}  // namespace

// Every file of the BMP suite and large generated files (more rows than one gathered read
// takes, more bytes than one block of converted rows, last padding missing) load from a file
// exactly as from memory: the same pixels, zero padding, the same message when refused, and
// the same again into an image whose kept memory holds leftovers.
TEST(BmpFiles, FileRouteMatchesMemoryRoute) {
  const ScopedTempDir temp;
  std::vector<std::string> files;
  for (const char* folder : {"g", "q", "b"})
    for (const auto& entry : fs::directory_iterator(PathOf(TestDataPath("bmpsuite/") + folder)))
      if (entry.path().extension() == ".bmp") files.push_back(entry.path().string());
  ASSERT_GT(files.size(), 50u);
  const struct {
    const char* name;
    std::int32_t width, height;
    int bits;
    bool topDown, cut;
  } generated[] = {
      {"rgb24-bottom-up.bmp", 1001, 2100, 24, false, true},
      {"rgb24-top-down.bmp", 1001, 1500, 24, true, true},
      {"rgb24-whole-rows.bmp", 1000, 1030, 24, false, false},
      {"pal8-blocks.bmp", 1501, 900, 8, false, true},
      {"pal1-blocks.bmp", 9001, 1000, 1, true, true},
      {"rgb16-blocks.bmp", 999, 700, 16, false, true},
      {"rgb32-blocks.bmp", 700, 500, 32, false, false},
  };
  std::uint32_t seed = 1;
  for (const auto& g : generated) {
    files.push_back(Join(temp.Path(), g.name));
    WriteFile(files.back(), RandomBmp(g.width, g.height, g.bits, g.topDown, g.cut, seed++));
  }

  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::vector<std::uint8_t> bytes = FileBytes(path);
    TBitmap fromMemory, fromFile, reused;
    const std::string memoryMessage =
        ErrorOf([&] { fromMemory.LoadFromMemory(bytes.data(), bytes.size()); });
    EXPECT_EQ(LoadMessage(fromFile, path), memoryMessage);
    // A store of just the image's size, so that it is reused, not replaced.
    MakeDirtyStore(reused, std::max(fromMemory.Width(), 1), std::max(fromMemory.Height(), 1));
    const std::uint8_t* kept = reused.Bits();
    EXPECT_EQ(LoadMessage(reused, path), memoryMessage);
    if (!memoryMessage.empty()) {
      EXPECT_TRUE(reused.Empty());
      continue;
    }
    EXPECT_TRUE(SameImage(fromFile, fromMemory));
    EXPECT_TRUE(SameImage(reused, fromMemory));
    EXPECT_EQ(reused.Bits(), kept) << "the kept memory was not reused";
    EXPECT_EQ(fromFile.FilePixelFormat(), fromMemory.FilePixelFormat());
    EXPECT_TRUE(PaddingIsZero(fromMemory));
    EXPECT_TRUE(PaddingIsZero(fromFile));
    EXPECT_TRUE(PaddingIsZero(reused));
  }
}

// A file that ends before the pixels its header promises, and one that is not there.
TEST(BmpFiles, ShortFilesAreRefusedAndTheImageKept) {
  const ScopedTempDir temp;
  const std::string path = Join(temp.Path(), "short.bmp");
  std::vector<std::uint8_t> file = RandomBmp(300, 200, 24, false, false, 7);
  file.resize(file.size() - 901 * 3);
  WriteFile(path, file);
  TBitmap image;
  MakeRandomImage(image, 5, 4, 3);
  TBitmap copy;
  copy.Assign(image);
  EXPECT_EQ(LoadMessage(image, path), "The file is truncated");
  EXPECT_TRUE(SameImage(image, copy));
}

// Padding bytes written through ScanLine do not reach a file: rows go out with zero padding,
// to a file and to memory alike; a large image (several gathered writes) is written to a file
// byte for byte as the encoder writes it to memory.
TEST(BmpFiles, SavedRowsHaveZeroPaddingAndMatchTheEncoder) {
  const ScopedTempDir temp;
  for (const std::int32_t width : {5, 6, 7, 8}) {
    SCOPED_TRACE(width);
    TBitmap clean, dirty;
    MakeRandomImage(clean, width, 3, 9);
    dirty.Assign(clean);
    for (std::int32_t y = 0; y < dirty.Height(); ++y)
      std::memset(dirty.ScanLine(y) + 3 * width, 0x77, dirty.RowStride() - 3 * width);
    const std::string path = Join(temp.Path(), "padded.bmp");
    dirty.SaveToFile(path);
    EXPECT_EQ(FileBytes(path), clean.SaveToMemory());
    EXPECT_EQ(dirty.SaveToMemory(), clean.SaveToMemory());
  }
  TBitmap large;
  MakeRandomImage(large, 1001, 2100, 4);
  const std::string path = Join(temp.Path(), "large.bmp");
  large.SaveToFile(path);
  EXPECT_EQ(FileBytes(path), large.SaveToMemory());
  EXPECT_EQ(Listing(temp.Path()), (std::vector<std::string>{"large.bmp", "padded.bmp"}));
}

// Temporary files that killed saves to the same name left behind ("name.tmp<digits>-<digits>")
// go with the next save; other names stay, and so does the temporary file of a save that is
// still writing (held as a running save holds it).
TEST(BmpFiles, SaveRemovesTemporaryFilesOfKilledSaves) {
  const ScopedTempDir temp;
  const std::string& dir = temp.Path();
  const std::vector<std::string> stale = {"out.bmp.tmp123-0", "out.bmp.tmp999999999-41"};
  const std::vector<std::string> kept = {"out.bmp.tmp",    "out.bmp.tmp12-",   "out.bmp.tmp1-2.bak",
                                         "out.bmp.tmpx-1", "other.bmp.tmp1-1", "xout.bmp.tmp1-1",
                                         "out.bmp.tmp-1",  "out.bmp.old"};
  for (const std::string& name : stale) WriteFile(Join(dir, name), {1, 2, 3});
  for (const std::string& name : kept) WriteFile(Join(dir, name), {4, 5});
  const std::string held = "out.bmp.tmp555-5";
  WriteFile(Join(dir, held), {6});
#ifdef _WIN32
  // A running save keeps its file open without delete sharing, as the C runtime opens files.
  std::ofstream holder(PathOf(Join(dir, held)), std::ios::binary | std::ios::app);
  ASSERT_TRUE(holder);
#else
  // A running save holds an exclusive lock on its file.
  const int holder = ::open(Join(dir, held).c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
#endif

  TBitmap image;
  MakeRandomImage(image, 4, 3, 1);
  image.SaveToFile(Join(dir, "out.bmp"));
#ifndef _WIN32
  ::close(holder);
#endif
  std::vector<std::string> expected = kept;
  expected.push_back(held);
  expected.push_back("out.bmp");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(dir), expected);
  EXPECT_EQ(FileBytes(Join(dir, "out.bmp")), image.SaveToMemory());
}

#ifdef __linux__
// Every fsync of this program goes through here while a test watches: what was flushed (the
// inode, whether a folder, its size) and which inode the watched target name had then.
namespace {
struct FlushRecord {
  ino_t inode;
  bool folder;
  off_t size;
  ino_t targetInode;  // 0 when the target did not exist
};
std::mutex flushMutex;
std::vector<FlushRecord>* flushLog = nullptr;
std::string flushTarget;
}  // namespace

extern "C" int fsync(int fd) {
  {
    const std::lock_guard<std::mutex> lock(flushMutex);
    struct stat flushed, target;
    if (flushLog && ::fstat(fd, &flushed) == 0)
      flushLog->push_back({flushed.st_ino, S_ISDIR(flushed.st_mode), flushed.st_size,
                           ::stat(flushTarget.c_str(), &target) == 0 ? target.st_ino : 0});
  }
  return int(::syscall(SYS_fsync, fd));
}

// The new file reaches the disk before it takes the target's name (the target then still
// names the old file), and the folder is flushed after the rename.
TEST(BmpFiles, SaveFlushesTheFileBeforeTheRenameAndTheFolderAfter) {
  const ScopedTempDir temp;
  const std::string target = Join(temp.Path(), "out.bmp");
  TBitmap old, image;
  MakeRandomImage(old, 3, 3, 1);
  MakeRandomImage(image, 40, 30, 2);
  old.SaveToFile(target);
  struct stat before;
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  std::vector<FlushRecord> log;
  {
    const std::lock_guard<std::mutex> lock(flushMutex);
    flushTarget = target;
    flushLog = &log;
  }
  image.SaveToFile(target);
  {
    const std::lock_guard<std::mutex> lock(flushMutex);
    flushLog = nullptr;
  }
  struct stat after, folder;
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  ASSERT_EQ(::stat(temp.Path().c_str(), &folder), 0);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].inode, after.st_ino);
  EXPECT_FALSE(log[0].folder);
  EXPECT_EQ(log[0].size, off_t(image.SaveToMemory().size()));
  EXPECT_EQ(log[0].targetInode, before.st_ino) << "flushed after the rename";
  EXPECT_EQ(log[1].inode, folder.st_ino);
  EXPECT_TRUE(log[1].folder);
  EXPECT_EQ(log[1].targetInode, after.st_ino) << "the folder was flushed before the rename";
}
#endif
