// The report for scripts (--report FILE): one JSON object per line, written as each input
// finishes, and a summary object at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace TarnCli {

// What became of one input.
struct ReportRecord {
  std::string input;
  std::optional<std::string> output;  // none when the input had no output (a folder)
  std::string status;                 // "written", "skipped" or "failed"
  std::string message;                // why it failed; only failed records carry it
  std::optional<std::uint64_t> bytesIn, bytesOut;
  double seconds = 0;
};

// The counts of a whole run.
struct ReportSummary {
  std::size_t written = 0, skipped = 0, failed = 0, notDone = 0;
  bool interrupted = false;
  double seconds = 0;
};

// `text` as a JSON string, quotes included: quotes, backslashes and control characters
// escaped, and each byte that is not part of valid UTF-8 replaced by U+FFFD, so that any
// JSON reader takes it.
std::string JsonString(const std::string& text);

// One line each: {"input":..., "output":..., "status":..., ["message":...,] "bytes_in":...,
// "bytes_out":..., "seconds":...} and {"summary":true, "written":..., "skipped":...,
// "failed":..., "not_done":..., "interrupted":..., "seconds":...}. Unknown values are null.
std::string RecordLine(const ReportRecord& record);
std::string SummaryLine(const ReportSummary& summary);

// Where the lines go; jobs running at once may write through it, each line whole.
class JsonReport {
 public:
  using Write = std::function<void(const std::string& line)>;
  // No report: the records go nowhere.
  JsonReport() = default;
  explicit JsonReport(Write write) : write_(std::move(write)) {}
  JsonReport(const JsonReport&) = delete;
  JsonReport& operator=(const JsonReport&) = delete;

  void Add(const ReportRecord& record) { Put(RecordLine(record)); }
  void Finish(const ReportSummary& summary) { Put(SummaryLine(summary)); }

 private:
  void Put(const std::string& line) {
    if (!write_) return;
    std::lock_guard<std::mutex> hold(lock_);
    write_(line);
  }
  std::mutex lock_;
  Write write_;
};

}  // namespace TarnCli
