// tarnutil-cli over many files: folders walked with --recursive, --files-from lists,
// --skip-existing, several files at once with --jobs, and the closing summary line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Bitmap.h"
#include "CliRun.h"
#include "ImageFile.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::Join;
using TestSupport::PathOf;
namespace fs = std::filesystem;

using TestSupport::Cli;
using TestSupport::CliRun;

namespace {

// A folder of random images of different sizes, and the output folder beside it.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    in_ = Join(temp_.Path(), "in");
    out_ = Join(temp_.Path(), "out");
    fs::create_directories(PathOf(out_));
  }
  // Writes a random image of w x h pixels to in/<relative> and returns its path.
  std::string Image(const std::string& relative, int w, int h, unsigned seed) {
    const std::string path = Join(in_, relative);
    fs::create_directories(PathOf(path).parent_path());
    TBitmap image;
    TestSupport::MakeRandomImage(image, w, h, seed);
    image.SaveToFile(path);
    return path;
  }
  // The bytes the command writes for one file on its own.
  std::vector<std::uint8_t> Alone(const std::string& input, const std::vector<std::string>& ops) {
    const std::string single = Join(temp_.Path(), "single.bmp");
    std::vector<std::string> args = ops;
    args.insert(args.end(), {input, single});
    EXPECT_EQ(Cli(args).status, 0);
    return TestSupport::FileBytes(single);
  }

  TestSupport::ScopedTempDir temp_;
  std::string in_, out_;
};

// "N written, N skipped, N failed, S s" from the last line of stderr.
std::string Counts(const std::string& err) {
  const std::size_t line = err.rfind("tarnutil-cli: ");
  if (line == std::string::npos) return "";
  const std::string last = err.substr(line + 14);
  const std::size_t seconds = last.rfind(", ");
  return last.substr(0, seconds);
}

}  // namespace

TEST_F(BatchTest, RecursiveWalkKeepsRelativePathsAndSkipsLinkedFoldersAndOtherFiles) {
  const std::vector<std::string> ops = {"--scale", "0.5", "--angle", "10"};
  const std::string a = Image("a.bmp", 9, 7, 1);
  const std::string b = Image("sub/b.BMP", 6, 11, 2);
  const std::string c = Image("sub/deeper/c.bmp", 13, 5, 3);
  std::ofstream(PathOf(Join(in_, "sub/notes.txt"))) << "not an image";
  // Every format the command reads is found, and written in its own format.
  const std::string png = Join(in_, "sub/p.png");
  {
    TBitmap picture;
    TestSupport::MakeRandomImage(picture, 8, 6, 5);
    SaveImageFile(picture, png, ImageFormat::Png, {});
  }
#ifndef _WIN32
  // A link back up the tree would loop; a link to another folder would walk it twice.
  fs::create_directory_symlink(PathOf(in_), PathOf(Join(in_, "sub/loop")));
#endif
  std::vector<std::string> args = ops;
  args.insert(args.end(), {"--recursive", "--out-dir", out_, in_});
  const CliRun run = Cli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Counts(run.err), "4 written, 0 skipped, 0 failed") << run.err;
  EXPECT_EQ(TestSupport::Listing(out_), (std::vector<std::string>{"a.bmp", "sub"}));
  EXPECT_EQ(TestSupport::Listing(Join(out_, "sub")),
            (std::vector<std::string>{"b.BMP", "deeper", "p.png"}));
  const std::string alonePng = Join(temp_.Path(), "alone.png");
  std::vector<std::string> pngArgs = ops;
  pngArgs.insert(pngArgs.end(), {png, alonePng});
  ASSERT_EQ(Cli(pngArgs).status, 0);
  EXPECT_EQ(TestSupport::FileBytes(Join(out_, "sub/p.png")), TestSupport::FileBytes(alonePng));
  EXPECT_EQ(TestSupport::FileBytes(Join(out_, "a.bmp")), Alone(a, ops));
  EXPECT_EQ(TestSupport::FileBytes(Join(out_, "sub/b.BMP")), Alone(b, ops));
  EXPECT_EQ(TestSupport::FileBytes(Join(out_, "sub/deeper/c.bmp")), Alone(c, ops));

  // Without --recursive a folder is a failed input, named, and the other inputs go on.
  const std::string lone = Image("lone.bmp", 4, 4, 4);
  const CliRun plain = Cli({"--out-dir", Join(temp_.Path(), "out"), Join(in_, "sub"), lone});
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.err.find("sub: is a folder; add --recursive"), std::string::npos) << plain.err;
  EXPECT_EQ(Counts(plain.err), "1 written, 0 skipped, 1 failed") << plain.err;
}

TEST_F(BatchTest, FilesFromListsByLinesOrNulsFromAFileOrStandardInput) {
  const std::string a = Image("a.bmp", 5, 4, 1);
  const std::string b = Image("b c.bmp", 3, 6, 2);
  const std::string listFile = Join(temp_.Path(), "list.txt");
  std::ofstream(PathOf(listFile), std::ios::binary) << a << "\r\n\n" << b << "\n";
  CliRun run = Cli({"--files-from", listFile, "--out-dir", out_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(TestSupport::Listing(out_), (std::vector<std::string>{"a.bmp", "b c.bmp"}));

  fs::remove_all(PathOf(out_));
  fs::create_directory(PathOf(out_));
  std::vector<std::string> names = {"b c.bmp"};
  std::string nulList = a + '\0' + b + '\0';
#ifndef _WIN32
  // Only a NUL-separated list can carry a name with a line break in it.
  const std::string odd = Image("two\nlines.bmp", 4, 3, 3);
  nulList += odd + '\0';
  names.push_back("two\nlines.bmp");
#endif
  names.insert(names.begin(), "a.bmp");
  run = Cli({"--files-from", "-", "--null", "--out-dir", out_}, nulList);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(TestSupport::Listing(out_), names);

  const CliRun missing = Cli({"--files-from", Join(temp_.Path(), "nope.txt"), "--out-dir", out_});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nope.txt"), std::string::npos) << missing.err;
}

TEST_F(BatchTest, SkipExistingLeavesFinishedOutputsAndDoesTheRest) {
  const std::string a = Image("a.bmp", 5, 4, 1);
  const std::string b = Image("b.bmp", 7, 3, 2);
  const std::string c = Image("c.bmp", 2, 9, 3);
  // As a killed run leaves it: a.bmp done, the others missing.
  TBitmap stand;
  TestSupport::MakeRandomImage(stand, 2, 2, 9);
  stand.SaveToFile(Join(out_, "a.bmp"));
  const std::vector<std::uint8_t> kept = TestSupport::FileBytes(Join(out_, "a.bmp"));
  const CliRun run = Cli({"--shift", "0.5", "--skip-existing", "--out-dir", out_, a, b, c});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Counts(run.err), "2 written, 1 skipped, 0 failed") << run.err;
  EXPECT_EQ(TestSupport::FileBytes(Join(out_, "a.bmp")), kept);
  EXPECT_EQ(TestSupport::FileBytes(Join(out_, "c.bmp")), Alone(c, {"--shift", "0.5"}));
  // Run again: nothing left to do.
  EXPECT_EQ(Counts(Cli({"--shift", "0.5", "--skip-existing", "--out-dir", out_, a, b, c}).err),
            "0 written, 3 skipped, 0 failed");
}

// Files at once on several jobs, each with threads of its own: the same bytes as one file
// at a time, and a failing file among them stops none of the others.
TEST_F(BatchTest, JobsGiveTheSameBytesAsOneFileAtATime) {
  const std::vector<std::string> ops = {"--scale", "1.5,0.7", "--angle",
                                        "33",      "--shift", "0.25,-0.5"};
  std::vector<std::string> inputs;
  const auto name = [](int i) { return std::string("f") + char('0' + i) + ".bmp"; };
  for (int i = 0; i < 7; ++i) inputs.push_back(Image(name(i), 20 + 9 * i, 41 - 4 * i, 10u + i));
  { std::ofstream(PathOf(Join(in_, "broken.bmp"))) << "BM not really"; }
  inputs.insert(inputs.begin() + 3, Join(in_, "broken.bmp"));

  std::vector<std::string> args = ops;
  args.insert(args.end(), {"--jobs", "3", "--threads", "2", "--out-dir", out_});
  args.insert(args.end(), inputs.begin(), inputs.end());
  const CliRun run = Cli(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("broken.bmp: "), std::string::npos) << run.err;
  EXPECT_EQ(Counts(run.err), "7 written, 0 skipped, 1 failed") << run.err;
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(TestSupport::FileBytes(Join(out_, name(i))), Alone(Join(in_, name(i)), ops))
        << name(i);
}

namespace {

// The process's current folder moved to `folder` for the guard's life, as a shell's `cd`.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : before_(fs::current_path()) {
    fs::current_path(PathOf(folder));
  }
  ~CurrentFolder() {
    std::error_code ignored;
    fs::current_path(before_, ignored);
  }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path before_;
};

// Every file under a folder, as paths relative to it with '/', sorted.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(PathOf(folder)))
    if (entry.is_regular_file())
      files.push_back(entry.path().lexically_relative(PathOf(folder)).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Cameras name their files alike: a list of a tree keeps each file's folders under --out-dir,
// relative paths as they are and absolute ones below --base, so that nothing collides.
TEST_F(BatchTest, ListedPathsKeepTheirFoldersUnderTheOutputFolder) {
  const std::vector<std::string> ops = {"--scale", "0.5", "--angle", "20"};
  const std::string one = Image("cam1/IMG_0001.bmp", 9, 7, 1);
  const std::string two = Image("cam2/IMG_0001.bmp", 8, 6, 2);
  const std::string deep = Image("cam2/day 2/IMG_0002.bmp", 5, 9, 3);
  const std::vector<std::string> layout = {"cam1/IMG_0001.bmp", "cam2/IMG_0001.bmp",
                                           "cam2/day 2/IMG_0002.bmp"};
  const auto withOps = [&](std::vector<std::string> args) {
    args.insert(args.begin(), ops.begin(), ops.end());
    return args;
  };
  const auto expectLayout = [&](const std::string& out, const std::string& prefix) {
    EXPECT_EQ(TestSupport::FileBytes(Join(out, prefix + layout[0])), Alone(one, ops));
    EXPECT_EQ(TestSupport::FileBytes(Join(out, prefix + layout[1])), Alone(two, ops));
    EXPECT_EQ(TestSupport::FileBytes(Join(out, prefix + layout[2])), Alone(deep, ops));
  };

  {
    // Relative paths, as `find . -name ...` run inside the tree writes them; "." and ".."
    // that stay inside the current folder come off.
    const CurrentFolder inside(in_);
    const std::string out = Join(temp_.Path(), "relative");
    fs::create_directory(PathOf(out));
    const CliRun run =
        Cli(withOps({"--files-from", "-", "--out-dir", out}),
            "cam1/IMG_0001.bmp\n./cam2/IMG_0001.bmp\ncam1/../cam2/day 2/IMG_0002.bmp\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FilesUnder(out), layout);
    expectLayout(out, "");
  }
  {
    // From the folder above, the list's first folder comes along too.
    const CurrentFolder above(temp_.Path());
    const std::string out = Join(temp_.Path(), "above");
    fs::create_directory(PathOf(out));
    const CliRun run =
        Cli(withOps({"--files-from", "-", "--out-dir", out}),
            "in/cam1/IMG_0001.bmp\nin/cam2/IMG_0001.bmp\nin/cam2/day 2/IMG_0002.bmp\n");
    ASSERT_EQ(run.status, 0) << run.err;
    expectLayout(out, "in/");
  }
  // Absolute paths below --base, given absolute, with a trailing separator, or relative to
  // the current folder.
  const std::string absoluteList = one + "\n" + two + "\n" + deep + "\n";
  const CurrentFolder above(temp_.Path());
  for (const std::string& base : {in_, in_ + "/", std::string("in")}) {
    SCOPED_TRACE("--base " + base);
    const std::string out = Join(temp_.Path(), "absolute");
    fs::remove_all(PathOf(out));
    fs::create_directory(PathOf(out));
    const CliRun run =
        Cli(withOps({"--files-from", "-", "--base", base, "--out-dir", out}), absoluteList);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FilesUnder(out), layout);
    expectLayout(out, "");
  }
  // A listed folder, walked with --recursive, keeps its own place as well.
  const std::string out = Join(temp_.Path(), "walked");
  fs::create_directory(PathOf(out));
  const CliRun run =
      Cli(withOps({"--recursive", "--files-from", "-", "--out-dir", out}), "in/cam2\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FilesUnder(out),
            (std::vector<std::string>{"in/cam2/IMG_0001.bmp", "in/cam2/day 2/IMG_0002.bmp"}));
}

// What cannot be placed under the output folder is a usage error before any work, with a
// message that says what to do; inputs on the command line keep their file names only.
TEST_F(BatchTest, ListedPathsThatCannotBePlacedAreRefusedBeforeAnyWork) {
  const std::string one = Image("cam1/IMG_0001.bmp", 4, 3, 1);
  const std::string two = Image("cam2/IMG_0001.bmp", 3, 4, 2);
  const std::string elsewhere = Join(temp_.Path(), "elsewhere.bmp");
  fs::copy_file(PathOf(one), PathOf(elsewhere));
  const struct {
    std::string folder;  // where it runs, below the test's folder
    std::vector<std::string> args;
    std::string list, message;
  } cases[] = {
      // Absolute paths without --base keep only their names, which collide.
      {"", {"--files-from", "-"}, one + "\n" + two + "\n", "--base BASE"},
      // Inputs on the command line, relative or not, keep only their names as well.
      {"", {"in/cam1/IMG_0001.bmp", "in/cam2/IMG_0001.bmp"}, "", "a --files-from list keeps"},
      {"in", {"--files-from", "-"}, "../elsewhere.bmp\n", "leads out of the current folder"},
      {"",
       {"--files-from", "-", "--base", in_},
       one + "\n" + elsewhere + "\n",
       "is not under --base"},
      {"", {"--files-from", "-", "--base", one}, one + "\n", "names no file below --base"},
      {"", {"--base", in_, one}, "", "--base needs --files-from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const CurrentFolder at(Join(temp_.Path(), c.folder));
    std::vector<std::string> args = {"--out-dir", out_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = Cli(args, c.list);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(TestSupport::Listing(out_).empty()) << "nothing is written";
  }
}

// An output folder that is missing or a file is named as such; nothing is created.
TEST_F(BatchTest, OutputFolderThatDoesNotExistOrIsAFileIsNamed) {
  const std::string a = Image("a.bmp", 4, 3, 1);
  const std::string missing = Join(temp_.Path(), "missing");
  const CliRun notThere = Cli({"--out-dir", missing, a});
  EXPECT_EQ(notThere.status, 1);
  EXPECT_EQ(notThere.err, "tarnutil-cli: --out-dir: \"" + missing + "\" does not exist\n");
  EXPECT_FALSE(fs::exists(PathOf(missing)));
  const CliRun file = Cli({"--out-dir", a, a});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "tarnutil-cli: --out-dir: \"" + a + "\" is not a folder\n");
}
