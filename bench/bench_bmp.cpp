// BMP load (from memory and from a file) and save of a 4000 x 3000 24-bit image. The file
// benchmarks give wall-clock time, waiting for the disk included. A load into a fresh image
// takes fresh memory (first-touch page faults); a load into an image emptied by
// DiscardPixels reuses its memory, as a batch does. SaveToFile includes flushing the file to
// the disk; BM_BmpWriteRowsToFile is the same writing without that flush and the rename.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "Bitmap.h"
#include "FileAccess.h"

using namespace TarnUtils;

namespace {

std::string BenchFile() {
  return (std::filesystem::temp_directory_path() / "tarnutil-bench-bmp.bmp").string();
}

// Time per pixel as the other benchmarks give it; the bytes are those of the whole file.
void Report(benchmark::State& state, std::size_t bytes) {
  const TBitmap& image = BenchSupport::NoiseImage();
  BenchSupport::ReportPixels(state, std::int64_t(image.Width()) * image.Height());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void BM_BmpLoadFromMemory(benchmark::State& state) {
  const std::vector<std::uint8_t> file = BenchSupport::NoiseImage().SaveToMemory();
  TBitmap image;
  for (auto _ : state) {
    image.LoadFromMemory(file.data(), file.size());
    benchmark::DoNotOptimize(image.Bits());
  }
  Report(state, file.size());
}

void BM_BmpLoadFromFile(benchmark::State& state) {
  const std::string path = BenchFile();
  BenchSupport::NoiseImage().SaveToFile(path);
  TBitmap image;
  for (auto _ : state) {
    image.LoadFromFile(path);
    benchmark::DoNotOptimize(image.Bits());
  }
  Report(state, image.SaveToMemory().size());
  std::filesystem::remove(path);
}

void BM_BmpLoadFromFileReused(benchmark::State& state) {
  const std::string path = BenchFile();
  BenchSupport::NoiseImage().SaveToFile(path);
  TBitmap image;
  for (auto _ : state) {
    image.DiscardPixels();
    image.LoadFromFile(path);
    benchmark::DoNotOptimize(image.Bits());
  }
  Report(state, image.SaveToMemory().size());
  std::filesystem::remove(path);
}

void BM_BmpSaveToMemory(benchmark::State& state) {
  const TBitmap& image = BenchSupport::NoiseImage();
  std::size_t size = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> file = image.SaveToMemory();
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  Report(state, size);
}

void BM_BmpSaveToFile(benchmark::State& state) {
  const TBitmap& image = BenchSupport::NoiseImage();
  const std::string path = BenchFile();
  for (auto _ : state) image.SaveToFile(path);
  Report(state, image.SaveToMemory().size());
  std::filesystem::remove(path);
}

void BM_BmpWriteRowsToFile(benchmark::State& state) {
  const TBitmap& image = BenchSupport::NoiseImage();
  const std::string path = BenchFile();
  for (auto _ : state) {
    auto file = std::make_unique<TemporaryFile>(PathFromUtf8(path), path);
    WriteBmp(image, *file);
    state.PauseTiming();
    file.reset();  // removes the temporary file
    state.ResumeTiming();
  }
  Report(state, image.SaveToMemory().size());
}

}  // namespace

BENCHMARK(BM_BmpLoadFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpLoadFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpLoadFromFileReused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpSaveToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpSaveToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpWriteRowsToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
