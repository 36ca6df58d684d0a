// Row-block scheduling over a set of threads.
#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "Bitmap.h"
#include "NumericRules.h"
#include "RowTables.h"

namespace TarnUtils {

namespace {
std::atomic<int> requestedThreads{0};
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "RequestStop is called by signal handlers");
thread_local std::function<void(double)> rowProgress;

void ThrowIfStopped() {
  if (stopRequested) throw ImageError("The computation was stopped");
}
}  // namespace

void SetRowProgress(std::function<void(double)> progress) {
  rowProgress = std::move(progress);
}
void RequestStop() {
  stopRequested = true;
}
void ClearStopRequest() {
  stopRequested = false;
}
bool StopRequested() {
  return stopRequested;
}

void SetWorkerThreads(int count) {
  requestedThreads = std::max(count, 0);
}

int WorkerThreads() {
  const int requested = requestedThreads;
  if (requested > 0) return requested;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : int(cores);
}

void ParallelRows(std::int32_t rows, const std::function<void(std::int32_t, std::int32_t)>& work) {
  if (rows <= 0) return;
  // Blocks small enough to balance, large enough that scheduling costs nothing.
  const std::int32_t block = std::clamp<std::int32_t>(rows / 64, 1, 16);
  const int threads = std::min<std::int64_t>(WorkerThreads(), (rows + block - 1) / block);
  std::atomic<std::int32_t> next{0};
  std::atomic<std::int32_t> done{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorLock;
  // `reporter` is the calling thread: only it calls the progress hook. The others take
  // copies of its row tables, which it leaves alone until they have all stopped.
  const RowTable& callerSource = SourceRows;
  const RowTable& callerTarget = TargetRows;
  auto run = [&](bool reporter) {
    UseExtendedPrecision();
    try {
      if (!reporter) {
        SourceRows = callerSource;
        TargetRows = callerTarget;
      }
      while (!failed) {
        ThrowIfStopped();
        const std::int32_t first = next.fetch_add(block);
        if (first >= rows) break;
        const std::int32_t last = std::min(rows, first + block);
        work(first, last);
        const std::int32_t total = done.fetch_add(last - first) + (last - first);
        if (reporter && rowProgress) rowProgress(double(total) / rows);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorLock);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(std::size_t(std::max(threads - 1, 0)));
  try {
    for (int i = 1; i < threads; ++i) pool.emplace_back(run, false);
  } catch (...) {
    // Too few threads could be started: the ones that run share all the rows.
  }
  run(true);
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
  // The last block may have ended on another thread.
  if (rowProgress) rowProgress(1.0);
}

}  // namespace TarnUtils
