// tarnutil-cli with "-": images read from standard input and written to standard output, in
// process and through real pipes between child processes (a closed reader among them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>

#include "ChildProcess.h"
#include "CliRun.h"
#include "ImageFile.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::Cli;
using TestSupport::CliRun;
using TestSupport::FileBytes;
using TestSupport::Join;

namespace {

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

ImageFormat FormatOf(const std::string& bytes) {
  return SniffFormat(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A source image in each format, made from one random picture.
class CliStdioTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSupport::MakeRandomImage(image_, 40, 30, 11); }
  std::string Path(const std::string& name) const { return Join(dir_.Path(), name); }
  // The picture saved as `name`, in the format its extension names; returns the path.
  std::string Source(const std::string& name) const {
    const std::string path = Path(name);
    SaveImageFile(image_, path, *FormatFromPath(name));
    return path;
  }

  TestSupport::ScopedTempDir dir_;
  TBitmap image_;
};

const char* const kSourceNames[] = {"src.bmp", "src.png", "src.tif", "src.jpg"};

}  // namespace

// In process: "- -" writes the same bytes as a file-to-file run, in the input's format unless
// --format names another; standard output carries the image and nothing else.
TEST_F(CliStdioTest, StandardInputToStandardOutputMatchesFiles) {
  for (const char* name : kSourceNames) {
    SCOPED_TRACE(name);
    const std::string source = Source(name);
    const std::string target = Path(std::string("f2f-") + name);
    ASSERT_EQ(Cli({"--scale", "0.5", "--time", source, target}).status, 0);
    const CliRun piped = Cli({"--scale", "0.5", "--time", "-", "-"}, Text(FileBytes(source)));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, Text(FileBytes(target)));
    EXPECT_NE(piped.err.find("Calculation time"), std::string::npos) << "--time goes to stderr";
    // A file to standard output, and standard input to a file, the same.
    EXPECT_EQ(Cli({"--scale", "0.5", source, "-"}).out, Text(FileBytes(target)));
    const std::string fromStdin = Path(std::string("stdin-") + name);
    ASSERT_EQ(Cli({"--scale", "0.5", "-", fromStdin}, Text(FileBytes(source))).status, 0);
    EXPECT_EQ(FileBytes(fromStdin), FileBytes(target));
  }
  const CliRun png = Cli({"--format", "png", "-", "-"}, Text(FileBytes(Source("in.bmp"))));
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(FormatOf(png.out), ImageFormat::Png);
}

// Bad streams fail with status 1 and a message naming standard input, and write nothing;
// "-" under --out-dir is a usage error.
TEST_F(CliStdioTest, BadStreamsAndMisuse) {
  const std::vector<std::uint8_t> png = FileBytes(Source("in.png"));
  const std::string output = Path("out.png");
  struct Case {
    const char* what;
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {"truncated", Text(png).substr(0, png.size() / 2), "standard input: "},
      {"empty", "", "standard input: "},
      {"not an image", "hello, world\n", "standard input: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& target : {output, std::string("-")}) {
      const CliRun run = Cli({"-", target}, c.input);
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(TestSupport::PathOf(output)));
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--out-dir", dir_.Path(), "-"},
        std::vector<std::string>{"--out-dir", dir_.Path(), Source("a.bmp"), "-"}}) {
    const CliRun run = Cli(args, Text(png));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("cannot be used with --out-dir"), std::string::npos) << run.err;
  }
  // A file named "-" is not the output of a skip, nor taken for the input.
  std::ofstream(Path("-")) << "x";
  const CliRun skip = Cli({"--skip-existing", Source("b.bmp"), "-"});
  EXPECT_EQ(skip.status, 0);
  EXPECT_EQ(FormatOf(skip.out), ImageFormat::Bmp);
}

namespace {

// A stream that starts with `head` and then gives zero bytes without end, counting what was
// taken from it.
class EndlessStream : public std::streambuf {
 public:
  explicit EndlessStream(std::string head) : head_(std::move(head)) {}
  std::uint64_t Taken() const { return taken_; }

 protected:
  std::streamsize xsgetn(char* to, std::streamsize count) override {
    for (std::streamsize i = 0; i < count; ++i, ++taken_)
      to[i] = taken_ < head_.size() ? head_[std::size_t(taken_)] : '\0';
    return count;
  }
  int_type underflow() override {
    buffer_ = taken_ < head_.size() ? head_[std::size_t(taken_)] : '\0';
    setg(&buffer_, &buffer_, &buffer_ + 1);
    ++taken_;
    return traits_type::to_int_type(buffer_);
  }

 private:
  std::string head_;
  std::uint64_t taken_ = 0;
  char buffer_ = 0;
};

}  // namespace

// An endless stream whose header claims an image too large is refused once its first
// megabyte is in, not after the whole stream was gathered; each format's header is checked.
TEST_F(CliStdioTest, AHeaderClaimingTooMuchIsRefusedEarly) {
  // PNG: signature, IHDR of 100000 x 100000 pixels, 8-bit RGB.
  std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\x01\x86\xA0\0\x01\x86\xA0\x08\x02\0\0\0",
                  8 + 8 + 13);
  png += std::string(4, '\0');  // the CRC, not checked before the library sees the data
  TestSupport::BmpSpec bmp;
  bmp.width = 100000;
  bmp.height = -100000;
  const std::vector<std::uint8_t> bmpBytes = TestSupport::BuildBmp(bmp);
  for (const std::string& head : {png, Text(bmpBytes).substr(0, 54)}) {
    EndlessStream source(head);
    std::istream in(&source);
    std::ostringstream out, err;
    EXPECT_EQ(TarnCli::RunCli({"-", "-"}, out, err, in), 1);
    EXPECT_NE(err.str().find("The image is too large: 100000 x 100000 pixels"), std::string::npos)
        << err.str();
    EXPECT_LE(source.Taken(), std::uint64_t(4) << 20);
  }
}

#ifndef _WIN32

namespace {

// `text` quoted for the shell.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Real pipes: bash runs the pipelines, with the built command as $1 and the given arguments
// after it, its stderr in the fixture's file.
class CliPipeTest : public TestSupport::CliProcessTest {
 protected:
  int Bash(const std::string& script, const std::vector<std::string>& args) const {
    std::string command = "bash -c ";
    command += Quoted(script);
    command += " bash ";
    command += Quoted(program_);
    for (const std::string& arg : args) {
      command += ' ';
      command += Quoted(arg);
    }
    command += " 2>";
    command += Quoted(ErrFile());
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Err() const { return Text(FileBytes(ErrFile())); }
};

}  // namespace

// cat a | tarnutil-cli --scale 0.5 - - | cat > b gives the bytes of the file-to-file run.
TEST_F(CliPipeTest, RoundTripThroughPipesInEachFormat) {
  TBitmap image;
  TestSupport::MakeRandomImage(image, 64, 48, 5);
  for (const char* name : kSourceNames) {
    SCOPED_TRACE(name);
    const std::string source = Join(Dir(), name);
    SaveImageFile(image, source, *FormatFromPath(name));
    const std::string target = Join(Dir(), std::string("f2f-") + name);
    const std::string piped = Join(Dir(), std::string("piped-") + name);
    ASSERT_EQ(Run({"--scale", "0.5", source, target}).status, 0);
    ASSERT_EQ(
        Bash(R"(set -o pipefail; cat "$2" | "$1" --scale 0.5 - - | cat > "$3")", {source, piped}),
        0)
        << Err();
    EXPECT_EQ(FileBytes(piped), FileBytes(target));
    EXPECT_EQ(Err(), "");
  }
}

// A reader that goes away early (head -c 10) makes the write fail: status 1 and a message,
// not a death by SIGPIPE; a truncated stream fails the same way.
TEST_F(CliPipeTest, AClosedReaderOrATruncatedStreamFails) {
  TBitmap image;
  TestSupport::MakeRandomImage(image, 300, 200, 6);  // 180 KB as BMP: more than a pipe holds
  const std::string source = Join(Dir(), "in.bmp");
  image.SaveToFile(source);
  const char* const closed =
      R"("$1" --scale 2 - - < "$2" | head -c 10 > /dev/null; exit ${PIPESTATUS[0]})";
  EXPECT_EQ(Bash(closed, {source}), 1);
  EXPECT_NE(Err().find("tarnutil-cli: Cannot write to standard output: Broken pipe"),
            std::string::npos)
      << Err();
  const char* const truncated = R"(head -c 1000 "$2" | "$1" - "$3"; exit ${PIPESTATUS[1]})";
  const std::string output = Join(Dir(), "out.png");
  EXPECT_EQ(Bash(truncated, {source, output}), 1);
  EXPECT_NE(Err().find("tarnutil-cli: standard input: "), std::string::npos) << Err();
  EXPECT_FALSE(std::filesystem::exists(TestSupport::PathOf(output)));
}
#endif
