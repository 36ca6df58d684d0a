// BMP load (from memory and from a file) and save of a 4000 x 3000 24-bit image.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "Bitmap.h"

using namespace TarnUtils;

namespace {

constexpr std::int32_t Width = 4000;
constexpr std::int32_t Height = 3000;

// A 4000 x 3000 image of random pixels, made once.
const TBitmap& SourceImage() {
  static TBitmap image;
  if (image.Empty()) {
    image.SetSize(Width, Height);
    std::mt19937 random(1);
    for (std::int32_t y = 0; y < Height; ++y) {
      std::uint8_t* row = image.ScanLine(y);
      for (std::int32_t x = 0; x < Width * 3; ++x) row[x] = std::uint8_t(random());
    }
  }
  return image;
}

std::string BenchFile() {
  return (std::filesystem::temp_directory_path() / "tarnutil-bench-bmp.bmp").string();
}

void Report(benchmark::State& state, std::size_t bytes) {
  const double pixels = double(Width) * Height;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
  // Pixels per second, inverted: the time per pixel (shown with its unit, e.g. "10.9ns").
  state.counters["pixel_time"] =
      benchmark::Counter(double(state.iterations()) * pixels,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BmpLoadFromMemory(benchmark::State& state) {
  const std::vector<std::uint8_t> file = SourceImage().SaveToMemory();
  TBitmap image;
  for (auto _ : state) {
    image.LoadFromMemory(file.data(), file.size());
    benchmark::DoNotOptimize(image.Bits());
  }
  Report(state, file.size());
}

void BM_BmpLoadFromFile(benchmark::State& state) {
  const std::string path = BenchFile();
  SourceImage().SaveToFile(path);
  TBitmap image;
  for (auto _ : state) {
    image.LoadFromFile(path);
    benchmark::DoNotOptimize(image.Bits());
  }
  Report(state, image.SaveToMemory().size());
  std::filesystem::remove(path);
}

void BM_BmpSaveToMemory(benchmark::State& state) {
  const TBitmap& image = SourceImage();
  std::size_t size = 0;
  for (auto _ : state) {
    std::vector<std::uint8_t> file = image.SaveToMemory();
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  Report(state, size);
}

void BM_BmpSaveToFile(benchmark::State& state) {
  const TBitmap& image = SourceImage();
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
