// The option table that the parser and the shell completion share: every option in it is
// parsed, the help names the same options, the installed script is the one the table makes,
// and bash completes with it as a user would see it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "CliRun.h"
#include "ImageFile.h"
#include "OptionTable.h"
#include "TestSupport.h"

using TarnCli::OptionTable;
using TarnCli::OptionValue;
using TestSupport::Cli;
using TestSupport::CliRun;
using TestSupport::Join;

// Each name and alias in the table is taken by the parser with the table's example value, so
// the table cannot hold an option the parser lacks; words outside it are unknown options.
TEST(CliOptionTable, EveryOptionIsParsed) {
  for (const auto& option : OptionTable()) {
    for (const std::string& word : {option.name, option.alias}) {
      if (word.empty()) continue;
      SCOPED_TRACE(word);
      std::vector<std::string> args{word};
      if (option.value != OptionValue::None) args.push_back(option.example);
      args.push_back("--help");
      const CliRun run = Cli(args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(TarnCli::FindOption(word), &option);
      if (option.value == OptionValue::Choice) {
        for (const std::string& choice : option.choices)
          EXPECT_EQ(Cli({word, choice, "--help"}).status, 0) << choice;
      }
    }
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--formats", "png", "a.bmp", "b.png"},
        std::vector<std::string>{"-x", "a.bmp", "b.bmp"},
        std::vector<std::string>{"--completion", "tcsh"}}) {
    const CliRun run = Cli(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "");
  }
}

// The help and the table name the same options.
TEST(CliOptionTable, TheHelpNamesTheTablesOptions) {
  const std::string help = Cli({"--help"}).out;
  std::set<std::string> inHelp;
  const std::regex longOption("--[a-z][a-z0-9-]*");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), longOption);
       it != std::sregex_iterator(); ++it)
    inHelp.insert(it->str());
  for (const std::string& word : inHelp)
    EXPECT_NE(TarnCli::FindOption(word), nullptr) << word << " is in the help, not the table";
  for (const auto& option : OptionTable())
    EXPECT_EQ(inHelp.count(option.name), 1u) << option.name << " is missing from the help";
}

// The extensions the completion offers are those the image layer reads and writes.
TEST(CliOptionTable, ImageExtensionsAreTheLayers) {
  for (const std::string& extension : TarnCli::ImageExtensions()) {
    EXPECT_TRUE(TarnUtils::FormatFromPath("a." + extension).has_value()) << extension;
    EXPECT_NE(Cli({"--help"}).out.find("." + extension), std::string::npos) << extension;
  }
}

// The script installed with the program is what the table makes: regenerate it with
//   build/bin/tarnutil-cli --completion bash > cli/completion/tarnutil-cli.bash
TEST(CliCompletion, TheInstalledScriptIsTheGeneratedOne) {
  const std::vector<std::uint8_t> installed =
      TestSupport::FileBytes(TestSupport::SourcePath("cli/completion/tarnutil-cli.bash"));
  const CliRun run = Cli({"--completion", "bash"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(std::string(installed.begin(), installed.end()), run.out)
      << "cli/completion/tarnutil-cli.bash is out of date: write it again with "
         "tarnutil-cli --completion bash";
}

#ifndef _WIN32

#include "ChildProcess.h"

namespace {

// Runs bash with the script loaded, completing the command line `words` (the last one the
// word under the cursor) in `dir`; returns the offered words, sorted, one per line.
std::string Complete(const std::string& script, const std::string& dir,
                     const std::vector<std::string>& words) {
  std::string array;
  for (const std::string& word : words) array += " '" + word + "'";
  const std::string command =
      "cd '" + dir + "' && bash --norc --noprofile -c 'source \"$0\"; " + "COMP_WORDS=(" +
      array.substr(1) + "); COMP_CWORD=" + std::to_string(words.size() - 1) +
      "; _tarnutil_cli; printf \"%s\\n\" \"${COMPREPLY[@]}\" | sort' '" + script + "'";
  return TestSupport::ShellOutput(command, "(bash failed)");
}

}  // namespace

TEST(CliCompletion, BashCompletesOptionsValuesAndImageFiles) {
  if (!std::filesystem::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  TestSupport::ScopedTempDir dir;
  const std::string script = Join(dir.Path(), "tarnutil-cli.bash");
  std::ofstream(script) << Cli({"--completion", "bash"}).out;
  const std::string files = Join(dir.Path(), "files");
  std::filesystem::create_directories(TestSupport::PathOf(Join(files, "photos")));
  for (const char* name :
       {"a.png", "B.JPG", "c.tiff", "d.bmp", "g.webp", "h.HEIC", "notes.txt", "e.png.txt", "f"})
    std::ofstream(Join(files, name)) << "x";
  const struct {
    std::vector<std::string> words;
    std::string offered;
  } cases[] = {
      {{"tarnutil-cli", "--form"}, "--format\n"},
      {{"tarnutil-cli", "--sk"}, "--skip-existing\n"},
      {{"tarnutil-cli", "--format", ""}, "avif\nbmp\njpeg\npng\ntiff\nwebp\n"},
      {{"tarnutil-cli", "--format", "t"}, "tiff\n"},
      {{"tarnutil-cli", "--scale", "0.5", ""},
       "B.JPG\na.png\nc.tiff\nd.bmp\ng.webp\nh.HEIC\nphotos\n"},
      {{"tarnutil-cli", "--out-dir", ""}, "photos\n"},
      {{"tarnutil-cli", "--report", "n"}, "notes.txt\n"},
      {{"tarnutil-cli", "--angle", ""}, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(Complete(script, files, c.words), c.offered);
  }
}

#endif
