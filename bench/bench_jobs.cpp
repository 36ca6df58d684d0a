// Whole jobs of the batch command in process (load, pipeline, save) on a 4000 x 3000 24-bit
// file, beside a plain copy of the same file measured in the same run: --scale 1, --scale 0.5,
// --angle 30, and a batch of 20 such files through --out-dir --scale 0.5. Times are wall
// clock: waiting for the disk counts. bench/whole_jobs.sh prints the ratios to the copy.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Cli.h"

namespace fs = std::filesystem;

namespace {

constexpr int BatchFiles = 20;

// A folder with the job's input files, made once: in.bmp and copies batch/in1.bmp ...
struct JobFiles {
  fs::path dir;
  std::string input;
  std::vector<std::string> batch;

  JobFiles() {
    dir = fs::temp_directory_path() / "tarnutil-bench-jobs";
    fs::remove_all(dir);
    fs::create_directories(dir / "batch");
    fs::create_directories(dir / "out");
    input = (dir / "in.bmp").string();
    BenchSupport::PhotoImage().SaveToFile(input);
    for (int i = 1; i <= BatchFiles; ++i) {
      batch.push_back((dir / "batch" / ("in" + std::to_string(i) + ".bmp")).string());
      fs::copy_file(input, batch.back(), fs::copy_options::overwrite_existing);
    }
  }
  ~JobFiles() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const JobFiles& Files() {
  static const JobFiles files;
  return files;
}

void RunCommand(benchmark::State& state, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  if (TarnCli::RunCli(args, out, err) != 0) state.SkipWithError(err.str().c_str());
}

// One file through the command with the given options, 12 million pixels per iteration.
void BM_Job(benchmark::State& state, std::vector<std::string> options) {
  const JobFiles& files = Files();
  options.push_back(files.input);
  options.push_back((files.dir / "out.bmp").string());
  for (auto _ : state) RunCommand(state, options);
  BenchSupport::ReportPixels(state, 4000 * 3000);
}

// The 20 files through --out-dir --scale 0.5; per pixel of all of them.
void BM_JobBatch(benchmark::State& state) {
  const JobFiles& files = Files();
  std::vector<std::string> args = {"--scale", "0.5", "--out-dir", (files.dir / "out").string()};
  args.insert(args.end(), files.batch.begin(), files.batch.end());
  for (auto _ : state) RunCommand(state, args);
  BenchSupport::ReportPixels(state, std::int64_t(4000) * 3000 * BatchFiles);
}

// The copy the jobs are measured against: the file (or the 20) copied by the library's
// copy_file, as a copying program does it.
void BM_CopyFile(benchmark::State& state) {
  const JobFiles& files = Files();
  const int count = int(state.range(0));
  for (auto _ : state)
    for (int i = 0; i < count; ++i)
      fs::copy_file(count == 1 ? files.input : files.batch[std::size_t(i)],
                    files.dir / "out" / ("copy" + std::to_string(i) + ".bmp"),
                    fs::copy_options::overwrite_existing);
  BenchSupport::ReportPixels(state, std::int64_t(4000) * 3000 * count);
}

}  // namespace

BENCHMARK(BM_CopyFile)->Arg(1)->ArgName("files")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Job, scale_1, std::vector<std::string>{"--scale", "1"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Job, scale_0_5, std::vector<std::string>{"--scale", "0.5"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Job, angle_30, std::vector<std::string>{"--angle", "30"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CopyFile)
    ->Arg(BatchFiles)
    ->ArgName("files")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_JobBatch)->Unit(benchmark::kMillisecond)->UseRealTime();
