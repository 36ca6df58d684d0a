// Times one operation in process on an image file, for comparisons with other programs:
//   tarnutil_time_ops IMAGE.bmp THREADS REPEATS fresh|reuse scale SX SY | shift DX DY
// THREADS 0 means one per core. With "fresh" each run writes into a new image, as a program's
// call would, so obtaining the result's memory is part of the time; with "reuse" every run
// writes into the same image, which times the computation alone. Prints the medians of the
// wall-clock time and of the process's processor time (all threads) in milliseconds:
// "wall_ms cpu_ms recomputed_share", the last being the share of output pixels that the fast
// route recomputed on the reference route (over all runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "FastRoute.h"
#include "NumericRules.h"
#include "Parallel.h"
#include "ScaleImage.h"
#include "ShiftImage.h"

namespace {

double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: %s IMAGE.bmp THREADS REPEATS fresh|reuse scale SX SY | shift DX DY\n",
                 argv[0]);
    return 2;
  }
  TarnUtils::UseExtendedPrecision();
  TarnUtils::TBitmap source;
  try {
    source.LoadFromFile(argv[1]);
  } catch (const TarnUtils::ImageError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  TarnUtils::SetWorkerThreads(std::atoi(argv[2]));
  const int repeats = std::max(1, std::atoi(argv[3]));
  const bool reuse = std::string(argv[4]) == "reuse";
  const std::string op = argv[5];
  const TarnUtils::Extended a = std::strtold(argv[6], nullptr), b = std::strtold(argv[7], nullptr);
  if (op != "scale" && op != "shift") {
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
  }
  std::vector<double> wall, cpu;
  TarnUtils::TBitmap reused;
  for (int i = 0; i <= repeats; ++i) {
    TarnUtils::TBitmap fresh;
    TarnUtils::TBitmap& target = reuse ? reused : fresh;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuMs();
    if (op == "scale")
      TarnUtils::ScaleImage(source, target, a, b, 0, 0, 0);
    else
      TarnUtils::ShiftImage(source, target, a, b, 0, 0, 0);
    const double cpuMs = ProcessCpuMs() - cpuStart;
    const std::chrono::duration<double, std::milli> wallMs =
        std::chrono::steady_clock::now() - start;
    if (i == 0) continue;  // the first run warms the caches and the allocator
    wall.push_back(wallMs.count());
    cpu.push_back(cpuMs);
  }
  const TarnUtils::RecomputedCount recomputed = TarnUtils::ReadRecomputedCount();
  const double share =
      recomputed.Pixels > 0 ? double(recomputed.Recomputed) / double(recomputed.Pixels) : 0;
  std::printf("%.3f %.3f %.5f\n", Median(wall), Median(cpu), share);
  return 0;
}
