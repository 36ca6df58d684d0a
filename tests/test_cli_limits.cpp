// Results larger than memory or than 32 bits: the batch command gives a clear message and
// status 1 and leaves no output file and no temporary file. A save to a file writes from the
// image's rows and needs no second copy of the pixels; a save to memory without room for that
// copy fails with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Bitmap.h"
#include "ChildProcess.h"
#include "TestSupport.h"

using namespace TarnUtils;
using namespace TestSupport;
namespace fs = std::filesystem;

#ifndef _WIN32
using CliLimits = TestSupport::CliProcessTest;

TEST_F(CliLimits, ResultsBeyondMemoryOrSizeFailCleanly) {
  const std::string input = Join(Dir(), "in.bmp"), output = Join(Dir(), "out.bmp");
  TBitmap source;
  TestSupport::MakeRandomImage(source, 3, 3, 5);
  source.SaveToFile(input);

  const struct {
    const char* what;
    const char* factor;
    std::string error;
    bool needsLimit;  // only meaningful under an address-space limit
  } cases[] = {
      // 2.7 GB: within the size limit, so the allocation itself is tried and fails.
      {"30000 x 30000 under a 1 GiB address space", "10000",
       "Not enough memory for an image of 30000 x 30000 pixels", true},
      {"3e9 x 3e9 pixels", "1e9", "The result would be too large: 3000000000 x 3000000000 pixels",
       false},
      {"a factor of 1e300", "1e300", "The result would be too large", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestSupport::ChildLimits limits;
    if (TestSupport::kSanitizedBuild) {
      // The sanitizers' runtime needs terabytes of address space, and its allocator aborts
      // instead of failing: only the size checks can be shown there.
      if (c.needsLimit) continue;
    } else {
      limits.addressSpaceBytes = std::uint64_t(1) << 30;
    }
    const TestSupport::ChildResult run = Run({"--scale", c.factor, input, output}, limits);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind("tarnutil-cli: " + input + ": " + c.error, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Listing(Dir()), std::vector<std::string>{"in.bmp"});
  }
  if (TestSupport::kSanitizedBuild)
    std::printf("  skipped the 1 GiB address-space case: sanitizer build\n");
}
#endif

// An image that fitted in memory, but not twice: the file is written from the image's own
// rows, so saving it succeeds, while a save to memory, which is a second copy, fails cleanly.
// Shown in a forked child whose address space is limited to what it uses plus the image and
// some room.
TEST(MemoryLimits, SaveToFileNeedsNoSecondCopyOfThePixels) {
#ifdef _WIN32
  GTEST_SKIP() << "limits the address space of a forked child: POSIX only";
#else
  if (TestSupport::kSanitizedBuild)
    GTEST_SKIP() << "the sanitizers' runtime needs terabytes of address space and aborts "
                    "instead of failing an allocation";
  const ScopedTempDir temp;
  const std::string& dir = temp.Path();
  const std::string target = dir + "/out.bmp";
  TBitmap small;
  TestSupport::MakeRandomImage(small, 5, 4, 6);
  small.SaveToFile(target);

  constexpr std::int32_t side = 6000;  // 108 MB of pixels; the room left is less
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const std::uint64_t inUse = std::uint64_t(pages) * std::uint64_t(::sysconf(_SC_PAGESIZE));
  const std::uint64_t limit = inUse + RowStrideFor(side) * side + (std::uint64_t(48) << 20);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // 0: both saves refused with the expected messages; anything else names what went wrong.
    int code = 0;
    const rlimit rl{rlim_t(limit), rlim_t(limit)};
    if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(40);
    try {
      TBitmap image;
      image.SetSize(side, side);
      try {
        image.SaveToFile(target);
      } catch (const ImageError&) {
        code |= 1;
      }
      try {
        image.SaveToMemory();
        code |= 4;
      } catch (const ImageError& e) {
        if (std::string(e.what()) != "Not enough memory to save an image of 6000 x 6000 pixels")
          code |= 8;
      }
    } catch (const ImageError&) {
      code |= 16;  // the image itself did not fit: the limit is wrong
    } catch (...) {
      code |= 32;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the save to a file failed, 4: the save to memory succeeded, 8: another message, "
         "16: the image did not fit, 32: another exception";
  // The file holds the black 6000 x 6000 image.
  TBitmap back;
  back.LoadFromFile(target);
  ASSERT_EQ(back.Width(), side);
  ASSERT_EQ(back.Height(), side);
  bool black = true;
  for (std::int32_t y = 0; y < side && black; ++y) {
    const std::uint8_t* row = back.ScanLine(y);
    black = std::all_of(row, row + 3 * side, [](std::uint8_t v) { return v == 0; });
  }
  EXPECT_TRUE(black);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"out.bmp"});
#endif
}
