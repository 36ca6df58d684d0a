// A save that cannot complete loses nothing: an existing file of the target's name stays
// byte for byte as it was, no partial file carries the target's name, and a process that
// lives on reports the failure. Shown for a path through a regular file, a full disk (a
// small tmpfs, and a file-size limit on the batch command) and the command killed while it
// writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "Bitmap.h"
#include "ChildProcess.h"
#include "ImageFile.h"
#include "Parallel.h"
#include "TestSupport.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#endif

using namespace TarnUtils;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// A folder that does not exist or cannot be written: a path through a regular file fails
// with "not a directory" for every user, also root, for whom permissions stop nothing.
TEST(SafeSave, UnwritableFolderLeavesTheExistingFile) {
  const ScopedTempDir temp;
  const std::string& dir = temp.Path();
  TBitmap image;
  TestSupport::MakeRandomImage(image, 9, 7, 11);
  const std::string existing = Join(dir, "file.bmp");
  image.SaveToFile(existing);
  const std::vector<std::uint8_t> before = FileBytes(existing);

  TBitmap other;
  TestSupport::MakeRandomImage(other, 5, 5, 12);
  const std::string through = existing + "/out.bmp";
  EXPECT_EQ(ErrorOf([&] { other.SaveToFile(through); }),
            "Cannot save \"" + through + "\": the file cannot be created");
  EXPECT_EQ(FileBytes(existing), before);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"file.bmp"});

#ifndef _WIN32
  // A read-only folder stops only users other than root.
  if (::geteuid() != 0) {
    const std::string locked = Join(dir, "locked");
    fs::create_directory(PathOf(locked));
    const std::string target = Join(locked, "keep.bmp");
    image.SaveToFile(target);
    ::chmod(locked.c_str(), 0555);
    EXPECT_NE(ErrorOf([&] { other.SaveToFile(target); }), "");
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(FileBytes(target), before);
    EXPECT_EQ(Listing(locked), std::vector<std::string>{"keep.bmp"});
  }
#endif
}

// A full disk: a tmpfs of 64 KiB holding a small file that a larger image should replace.
TEST(SafeSave, FullDiskLeavesTheExistingFile) {
#ifdef _WIN32
  GTEST_SKIP() << "mounts a small tmpfs: Linux only";
#else
  // Declared before the unmount guard below, so that the tmpfs is unmounted before the
  // folder is removed.
  const ScopedTempDir temp;
  const std::string disk = Join(temp.Path(), "disk");
  fs::create_directory(PathOf(disk));
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
    const int error = errno;
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(error)
                 << "); mounting needs root or CAP_SYS_ADMIN";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{disk};

  TBitmap small, large;
  TestSupport::MakeRandomImage(small, 20, 20, 1);
  TestSupport::MakeRandomImage(large, 300, 100, 2);  // 90 KB: more than the disk holds
  const std::string target = Join(disk, "picture.bmp");
  small.SaveToFile(target);
  const std::vector<std::uint8_t> before = FileBytes(target);

  EXPECT_EQ(ErrorOf([&] { large.SaveToFile(target); }),
            "Cannot save \"" + target + "\": writing failed (is the disk full?)");
  EXPECT_EQ(FileBytes(target), before);
  EXPECT_EQ(Listing(disk), std::vector<std::string>{"picture.bmp"});

  // The disk itself works: an image that fits replaces the file.
  TBitmap fits;
  TestSupport::MakeRandomImage(fits, 30, 30, 3);
  EXPECT_EQ(ErrorOf([&] { fits.SaveToFile(target); }), "");
  EXPECT_EQ(FileBytes(target), fits.SaveToMemory());
  EXPECT_EQ(Listing(disk), std::vector<std::string>{"picture.bmp"});
#endif
}

// A save asked to stop (RequestStop, which the batch command's signal handlers call) gives up
// before it puts its file in place, in every format: the file of the target's name stays as
// it was and no temporary file is left. Once the request is cleared, saves work again.
TEST(SafeSave, AStoppedSaveLeavesTheExistingFileAndNoTemporary) {
  const ScopedTempDir temp;
  TBitmap image;
  TestSupport::MakeRandomImage(image, 40, 3000, 5);  // rows enough for several writes
  for (const ImageFormat format : {ImageFormat::Bmp, ImageFormat::Png}) {
    const std::string target = Join(temp.Path(), "picture" + FormatExtension(format));
    TBitmap existing;
    TestSupport::MakeRandomImage(existing, 3, 2, 6);
    SaveImageFile(existing, target, format, {});
    const std::vector<std::uint8_t> before = FileBytes(target);
    struct ClearAtEnd {
      ~ClearAtEnd() { ClearStopRequest(); }
    } clear;
    RequestStop();
    EXPECT_EQ(ErrorOf([&] { SaveImageFile(image, target, format, {}); }),
              "Cannot save \"" + target + "\": the save was stopped");
    EXPECT_EQ(FileBytes(target), before);
    ClearStopRequest();
    SaveImageFile(image, target, format, {});
    EXPECT_NE(FileBytes(target), before);
  }
  EXPECT_EQ(Listing(temp.Path()), (std::vector<std::string>{"picture.bmp", "picture.png"}));
}

// The batch command under a file-size limit (writes past it fail as on a full disk): status 1,
// the reason on stderr, the existing output intact, no temporary file left.
#ifndef _WIN32
using SafeSaveCommand = TestSupport::CliProcessTest;

TEST_F(SafeSaveCommand, ReportsAFailedWriteAndKeepsTheOutput) {
  const std::string input = Join(Dir(), "in.bmp"), output = Join(Dir(), "out.bmp");
  TBitmap source, existing;
  TestSupport::MakeRandomImage(source, 20, 10, 3);
  TestSupport::MakeRandomImage(existing, 4, 4, 4);
  source.SaveToFile(input);
  existing.SaveToFile(output);
  const std::vector<std::uint8_t> before = FileBytes(output);

  // Scaled by 10 the result is about 60 KB; the limit lets 16 KB be written.
  TestSupport::ChildLimits limits;
  limits.fileSizeBytes = 16 * 1024;
  const TestSupport::ChildResult run = Run({"--scale", "10", input, output}, limits);
  ASSERT_TRUE(run.exited) << "ended by signal " << run.signal;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "tarnutil-cli: Cannot save \"" + output + "\": writing failed (is the disk full?)\n");
  EXPECT_EQ(FileBytes(output), before);
  EXPECT_EQ(Listing(Dir()), (std::vector<std::string>{"in.bmp", "out.bmp"}));
}

// The command killed while it writes a large result over an existing file: the file is as it
// was. What remains beside it is the partial temporary file, under its own name
// ("out.bmp.tmp<stamp>-<n>"), never under the target's.
TEST_F(SafeSaveCommand, KilledWhileWritingLeavesTheTargetIntact) {
  const std::string& dir = Dir();
  const std::string input = Join(dir, "in.bmp"), output = Join(dir, "out.bmp");
  {
    TBitmap big;  // 36 MB: writing it takes long enough to be caught in the middle
    big.SetSize(4000, 3000);
    big.Canvas().Brush.Color = MakeColor(200, 100, 50);
    big.Canvas().FillClipRect();
    big.SaveToFile(input);
  }
  TBitmap existing;
  TestSupport::MakeRandomImage(existing, 6, 5, 9);
  existing.SaveToFile(output);
  const std::vector<std::uint8_t> before = FileBytes(output);

  // The child writes the loaded image (no operation) to out.bmp; it is killed as soon as the
  // temporary file appears. A child that finishes first is a miss, and the run is repeated.
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    const TestSupport::Child child = TestSupport::StartChild(program_, {input, output}, ErrFile());
    std::string temporary;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (temporary.empty() && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : Listing(dir))
        if (StartsWith(name, "out.bmp.tmp")) temporary = name;
      if (temporary.empty()) {
        int status = 0;
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) break;  // finished: a miss
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    if (temporary.empty()) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, nullptr, 0);
      existing.SaveToFile(output);  // the child replaced it: put the old file back
      continue;
    }
    ::kill(child.pid, SIGKILL);
    const TestSupport::ChildResult run = TestSupport::WaitChild(child);
    if (run.exited) {  // it finished between the look and the kill
      existing.SaveToFile(output);
      continue;
    }
    caught = true;
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(FileBytes(output), before) << "the target changed";
    const std::vector<std::string> left = Listing(dir);
    for (const std::string& name : left) {
      if (name == "in.bmp" || name == "out.bmp") continue;
      EXPECT_TRUE(StartsWith(name, "out.bmp.tmp")) << "unexpected file " << name;
      const std::uintmax_t size = fs::file_size(PathOf(Join(dir, name)));
      std::printf("  killed while writing: left %s (%ju of %ju bytes) beside the intact target\n",
                  name.c_str(), size, std::uintmax_t(fs::file_size(PathOf(input))));
    }
    EXPECT_EQ(std::count(left.begin(), left.end(), "out.bmp"), 1);
  }
  EXPECT_TRUE(caught) << "the command always finished before it could be killed";
}
#endif
