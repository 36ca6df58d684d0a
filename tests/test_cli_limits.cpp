// The batch command asked for results larger than memory or than 32 bits: a clear message,
// status 1, no output file and no temporary file left, in a process that is not killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Bitmap.h"
#include "ChildProcess.h"
#include "TestSupport.h"

using namespace TarnUtils;
namespace fs = std::filesystem;

namespace {

[[maybe_unused]] std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(CliLimits, ResultsBeyondMemoryOrSizeFailCleanly) {
#ifdef _WIN32
  GTEST_SKIP() << "runs the command as a child process under an address-space limit: POSIX only";
#else
  const std::string program = TestSupport::CliProgram();
  if (program.empty()) GTEST_SKIP() << "the path of tarnutil-cli is not known to this build";
  const std::string dir = TestSupport::MakeTempDir(), errDir = TestSupport::MakeTempDir();
  const std::string input = dir + "/in.bmp", output = dir + "/out.bmp";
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
    const TestSupport::ChildResult run = TestSupport::RunChild(
        program, {"--scale", c.factor, input, output}, errDir + "/err.txt", limits);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.signal << "\n" << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind("tarnutil-cli: " + input + ": " + c.error, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"in.bmp"});
  }
  if (TestSupport::kSanitizedBuild)
    std::printf("  skipped the 1 GiB address-space case: sanitizer build\n");
  fs::remove_all(dir);
  fs::remove_all(errDir);
#endif
}
