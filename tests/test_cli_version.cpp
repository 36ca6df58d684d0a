// tarnutil-cli --version: the version CMake's project() sets, the image libraries, and the
// vector level the fast routes use on this processor.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "CpuFeatures.h"
#include "TarnUtilVersion.h"
#include "TestSupport.h"

#ifndef _WIN32
#include <png.h>
#endif

using TestSupport::Cli;
using TestSupport::CliRun;

namespace {

// Splits on '\n' with getline, so a trailing newline adds no empty last entry and empty text gives
// an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The first of `lines` that starts with `prefix`.
std::string LineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  // `rfind(prefix, 0) == 0` is a starts-with test; an empty string means no line matched, which
  // callers check with ASSERT_NE or an exact compare.
  for (const std::string& line : lines)
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

TEST(CliVersionTest, FirstLineIsTheProgramAndTheProjectVersion) {
  const CliRun run = Cli({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "tarnutil-cli " TARNUTIL_VERSION);
  // regex_match needs the whole string to match, so "1.2.3" passes while "1.2" or "1.2.3-rc1"
  // fails.
  EXPECT_TRUE(std::regex_match(std::string(TARNUTIL_VERSION), std::regex(R"(\d+\.\d+\.\d+)")))
      << TARNUTIL_VERSION;
  EXPECT_EQ(LineStarting(lines, "Copyright"), TARNUTIL_COPYRIGHT);
  EXPECT_NE(run.out.find("MIT licence"), std::string::npos);
}

TEST(CliVersionTest, NamesTheImageLibrariesWithTheirVersions) {
  const std::string codecs = LineStarting(Lines(Cli({"--version"}).out), "Image files: ");
  ASSERT_NE(codecs, "");
#ifdef _WIN32
  EXPECT_NE(codecs.find("Windows Imaging Component"), std::string::npos) << codecs;
#else
  for (const char* library : {"libpng", "libjpeg-turbo", "libtiff"}) {
    // Each name must be followed by a space and a major.minor version with an optional patch part,
    // such as "libpng 1.6.43"; `\b` stops the match from ending inside a longer number.
    const std::regex named(std::string(library) + R"( \d+\.\d+(\.\d+)?\b)");
    EXPECT_TRUE(std::regex_search(codecs, named)) << library << " in: " << codecs;
  }
  // The library loaded here is the one these tests were compiled against.
  EXPECT_NE(codecs.find(std::string("libpng ") + PNG_LIBPNG_VER_STRING), std::string::npos)
      << codecs;
  // No library may be reported with an unknown version.
  EXPECT_EQ(codecs.find("unknown"), std::string::npos) << codecs;
#endif
}

TEST(CliVersionTest, NamesTheVectorLevelInUse) {
  const std::string chosen = LineStarting(Lines(Cli({"--version"}).out), "Vector code: ");
  // The trailing space after the level name requires more text on the line after the name.
  EXPECT_EQ(chosen.rfind(std::string("Vector code: ") +
                             TarnUtils::SimdLevelName(TarnUtils::ActiveSimdLevel()) + " ",
                         0),
            0u)
      << chosen;
  // With the fast routes held at the baseline, the line follows.
  TarnUtils::ForceBaselineSimd(true);
  const std::string baseline = LineStarting(Lines(Cli({"--version"}).out), "Vector code: ");
  // Cleared before the check so the forced baseline does not carry into later tests in this
  // process.
  TarnUtils::ForceBaselineSimd(false);
  EXPECT_EQ(baseline.rfind("Vector code: SSE2 ", 0), 0u) << baseline;
}

TEST(CliVersionTest, WinsOverAJobAndIsListedInTheHelp) {
  const TestSupport::ScopedTempDir dir;
  const std::string output = TestSupport::Join(dir.Path(), "out.bmp");
  // Even with a missing input, --version ends the run with status 0, and no output file is made.
  const CliRun run = Cli({"--scale", "2", "--version", "missing.bmp", output});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.out).at(0), "tarnutil-cli " TARNUTIL_VERSION);
  EXPECT_FALSE(std::filesystem::exists(TestSupport::PathOf(output)));

  // The help text must list the option at the start of an indented line.
  EXPECT_NE(Cli({"--help"}).out.find("\n  --version "), std::string::npos);
}

}  // namespace
