// tarnutil-cli --report: JSON lines a JSON reader takes, one per input as it finishes and a
// summary at the end, beside the human summary line that stays as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "CliRun.h"
#include "ImageFile.h"
#include "Report.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::Cli;
using TestSupport::CliRun;
using TestSupport::Join;

// Strings come out as valid JSON whatever bytes a file name holds.
TEST(CliReportJson, StringsAreEscapedAndValidUtf8) {
  const struct {
    std::string text, json;
  } cases[] = {
      {"plain.bmp", "\"plain.bmp\""},
      {"a \"quoted\" \\ name", "\"a \\\"quoted\\\" \\\\ name\""},
      {"tab\there\nline\r", "\"tab\\there\\nline\\r\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Latin-1 bytes, an overlong form, a surrogate, a cut sequence: each byte U+FFFD.
      {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"end\xE2\x82", "\"end\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(TarnCli::JsonString(c.text), c.json) << c.text;
}

TEST(CliReportJson, LinesHoldEveryField) {
  TarnCli::ReportRecord failed{"in.bmp", "out/in.bmp", "failed", "in.bmp: bad", 120, {}, 0.25};
  EXPECT_EQ(TarnCli::RecordLine(failed),
            "{\"input\":\"in.bmp\",\"output\":\"out/in.bmp\",\"status\":\"failed\","
            "\"message\":\"in.bmp: bad\",\"bytes_in\":120,\"bytes_out\":null,\"seconds\":0.250}\n");
  TarnCli::ReportRecord written{"dir", {}, "written", "ignored", 1, 2, 1.5};
  EXPECT_EQ(TarnCli::RecordLine(written),
            "{\"input\":\"dir\",\"output\":null,\"status\":\"written\",\"bytes_in\":1,"
            "\"bytes_out\":2,\"seconds\":1.500}\n");
  EXPECT_EQ(TarnCli::SummaryLine({3, 2, 1, 4, true, 2}),
            "{\"summary\":true,\"written\":3,\"skipped\":2,\"failed\":1,\"not_done\":4,"
            "\"interrupted\":true,\"seconds\":2.000}\n");
}

#ifndef _WIN32

#include "ChildProcess.h"

namespace {

// What a JSON reader makes of a report: python3 reads every line with json.loads and prints
// one line per object (the files' sorted, the summary last), checking the sizes it claims
// against the files.
const char* const kReader = R"py(
import json, os, sys
records, summaries = [], []
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    if o.get("summary"):
        summaries.append("summary %d written %d skipped %d failed %d not done %s %s" % (
            o["written"], o["skipped"], o["failed"], o["not_done"], o["interrupted"],
            type(o["seconds"]).__name__))
        continue
    out = o["output"]
    sizes = (o["bytes_in"] == os.path.getsize(o["input"]) if os.path.isfile(o["input"]) else
             o["bytes_in"] is None)
    if o["status"] == "failed":
        sizes = sizes and o["bytes_out"] is None
    elif out == "-":
        sizes = sizes and type(o["bytes_out"]) is int
    else:
        sizes = sizes and o["bytes_out"] == os.path.getsize(out)
    records.append("%s %s -> %s%s sizes %s seconds %s" % (
        o["status"], os.path.basename(o["input"]), os.path.basename(out) if out else None,
        " (" + o["message"] + ")" if "message" in o else "", sizes,
        o["seconds"] >= 0))
print("\n".join(sorted(records) + summaries))
)py";

std::string ReadReport(const std::string& reportPath, const std::string& scriptPath) {
  std::ofstream(scriptPath) << kReader;
  const std::string command = "/usr/bin/python3 '" + scriptPath + "' '" + reportPath + "'";
  return TestSupport::ShellOutput(command, "(the reader failed)");
}

}  // namespace

// A batch with a written, a skipped and a failed file and a folder given without
// --recursive: each has its line, the summary counts them, and the human line stays.
TEST(CliReport, ABatchReportIsReadByAJsonReader) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  TestSupport::ScopedTempDir dir;
  const std::string in = Join(dir.Path(), "in"), out = Join(dir.Path(), "out");
  std::filesystem::create_directories(TestSupport::PathOf(in));
  std::filesystem::create_directories(TestSupport::PathOf(out));
  std::filesystem::create_directories(TestSupport::PathOf(Join(in, "folder")));
  TBitmap image;
  TestSupport::MakeRandomImage(image, 10, 8, 3);
  image.SaveToFile(Join(in, "good.bmp"));
  image.SaveToFile(Join(in, "kept.bmp"));
  image.SaveToFile(Join(out, "kept.bmp"));
  std::ofstream(Join(in, "bad \"name\".bmp")) << "not an image";
  const std::string report = Join(dir.Path(), "report.jsonl");
  const CliRun run =
      Cli({"--skip-existing", "--report", report, "--out-dir", out, Join(in, "good.bmp"),
           Join(in, "kept.bmp"), Join(in, "bad \"name\".bmp"), Join(in, "folder")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("tarnutil-cli: 1 written, 1 skipped, 2 failed, "), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find('{'), std::string::npos) << "the report goes to its file only";
  const std::string badInput = Join(in, "bad \"name\".bmp");
  EXPECT_EQ(ReadReport(report, Join(dir.Path(), "reader.py")),
            "failed bad \"name\".bmp -> bad \"name\".bmp (" + badInput +
                ": Not a BMP file) sizes True seconds True\n"
                "failed folder -> None (" +
                Join(in, "folder") +
                ": is a folder; add --recursive to process the images in it) sizes True seconds "
                "True\n"
                "skipped kept.bmp -> kept.bmp sizes True seconds True\n"
                "written good.bmp -> good.bmp sizes True seconds True\n"
                "summary 1 written 1 skipped 2 failed 0 not done False float\n");

  // One file, the report on stderr: its lines among the messages, each whole.
  const CliRun single = Cli({"--report", "-", Join(in, "good.bmp"), "-"});
  EXPECT_EQ(single.status, 0);
  std::ofstream(report) << single.err;
  EXPECT_EQ(ReadReport(report, Join(dir.Path(), "reader.py")),
            "written good.bmp -> - sizes True seconds True\n"
            "summary 1 written 0 skipped 0 failed 0 not done False float\n");
  EXPECT_NE(single.err.find("\"bytes_out\":" + std::to_string(single.out.size())),
            std::string::npos)
      << single.err;

  // A report that cannot be written stops the run before any work.
  const CliRun unwritable = Cli({"--report", Join(dir.Path(), "no/such/folder/r.jsonl"),
                                 Join(in, "good.bmp"), Join(dir.Path(), "x.bmp")});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("--report: cannot write"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(TestSupport::PathOf(Join(dir.Path(), "x.bmp"))));
}

#endif
