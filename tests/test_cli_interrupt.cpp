// tarnutil-cli stopped by Ctrl+C (SIGINT) or SIGTERM while it saves: it starts no new file,
// abandons the saves in progress and removes their temporary files, leaves every output it
// did write complete, says "interrupted" and ends with 128 + the signal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Bitmap.h"
#include "ChildProcess.h"
#include "TestSupport.h"

#ifndef _WIN32

using namespace TarnUtils;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

using InterruptedCli = CliProcessTest;

bool IsTemporary(const std::string& name) {
  return name.find(".tmp") != std::string::npos;
}

// Starts the command with args and sends it `signal` as soon as a temporary file appears in
// `watched`, that is while it saves. Nullopt when it ended before any save could be caught.
std::optional<ChildResult> InterruptWhileSaving(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::string& errFile,
                                                const std::string& watched, int signal) {
  const Child child = StartChild(program, args, errFile);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : Listing(watched)) {
      if (!IsTemporary(name)) continue;
      ::kill(child.pid, signal);
      return WaitChild(child);
    }
    int status = 0;
    if (::waitpid(child.pid, &status, WNOHANG) == child.pid) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child.pid, SIGKILL);
  WaitChild(child);
  return std::nullopt;
}

}  // namespace

TEST_F(InterruptedCli, BatchStopsCleanlyWhileSaving) {
  // Tall images: a save writes them in many pieces, so that a signal meets it in the middle.
  const std::string in = Join(Dir(), "in");
  fs::create_directory(PathOf(in));
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    TBitmap image;
    image.SetSize(1200, 10000);
    image.Canvas().Brush.Color = MakeColor(std::uint8_t(40 * i), 100, std::uint8_t(200 - 30 * i));
    image.Canvas().FillClipRect();
    inputs.push_back(Join(in, "big" + std::to_string(i) + ".bmp"));
    image.SaveToFile(inputs.back());
  }
  const struct { int signal, status; } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.signal));
    const std::string out = Join(Dir(), "out" + std::to_string(c.signal));
    fs::create_directory(PathOf(out));
    std::vector<std::string> args = {"--jobs", "2", "--out-dir", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    std::optional<ChildResult> run;
    for (int attempt = 0; attempt < 3 && !run; ++attempt) {
      fs::remove_all(PathOf(out));
      fs::create_directory(PathOf(out));
      run = InterruptWhileSaving(program_, args, ErrFile(), out, c.signal);
    }
    ASSERT_TRUE(run) << "the command always finished before a save could be interrupted";
    ASSERT_TRUE(run->exited) << "ended by signal " << run->signal;
    EXPECT_EQ(run->status, c.status) << run->err;
    EXPECT_NE(run->err.find(" not done (interrupted), "), std::string::npos) << run->err;
    // No temporary file is left, and what was written is whole: the loaded image, unchanged.
    const std::vector<std::string> written = Listing(out);
    EXPECT_LT(written.size(), inputs.size()) << "no new file is started";
    for (const std::string& name : written) {
      EXPECT_FALSE(IsTemporary(name)) << name;
      if (!IsTemporary(name)) {
        EXPECT_EQ(FileBytes(Join(out, name)), FileBytes(Join(in, name))) << name;
      }
    }
  }
}

TEST_F(InterruptedCli, SingleFileStopsCleanlyWhileSaving) {
  const std::string input = Join(Dir(), "in.bmp"), output = Join(Dir(), "out.bmp");
  TBitmap image;
  image.SetSize(1200, 20000);
  image.Canvas().Brush.Color = MakeColor(10, 120, 230);
  image.Canvas().FillClipRect();
  image.SaveToFile(input);
  std::optional<ChildResult> run;
  for (int attempt = 0; attempt < 3 && !run; ++attempt) {
    fs::remove(PathOf(output));
    run = InterruptWhileSaving(program_, {input, output}, ErrFile(), Dir(), SIGINT);
  }
  ASSERT_TRUE(run) << "the command always finished before its save could be interrupted";
  ASSERT_TRUE(run->exited) << "ended by signal " << run->signal;
  EXPECT_EQ(run->status, 130);
  EXPECT_NE(run->err.find("tarnutil-cli: interrupted"), std::string::npos) << run->err;
  for (const std::string& name : Listing(Dir())) EXPECT_FALSE(IsTemporary(name)) << name;
  // The save either finished before the signal was seen, or left nothing.
  if (fs::exists(PathOf(output))) {
    EXPECT_EQ(FileBytes(output), FileBytes(input));
  }
}

#endif  // _WIN32
