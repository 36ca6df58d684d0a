// BMP load (from memory and from a file) and save of a 4000 x 3000 24-bit image.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "BenchSupport.h"
#include "Bitmap.h"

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

}  // namespace

BENCHMARK(BM_BmpLoadFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpLoadFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpSaveToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpSaveToFile)->Unit(benchmark::kMillisecond);
