// Row-block scheduling over a set of threads.
#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "Bitmap.h"
#include "NumericRules.h"
#include "RowTables.h"

namespace TarnUtils {

namespace {
std::atomic<int> requestedThreads{0};
thread_local int threadRequestedThreads = 0;
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "RequestStop is called by signal handlers");
thread_local std::function<void(double)> rowProgress;

void ThrowIfStopped() {
  if (stopRequested) throw ImageError("The computation was stopped");
}

// The helper threads of ParallelRows: started when a call needs more than are idle, then kept
// for the life of the process and fed from one queue. Threads are not started and ended for
// every operation: that costs time on small images, and under Wine a new thread's first use
// of thread-local storage, while other threads were ending, was seen to fail now and then.
// Calls from several threads at once (the batch command's jobs) share the threads.
class HelperThreads {
 public:
  // One ParallelRows call's share of the queue.
  struct Call {
    const std::function<void()>* body;
    int queued = 0;   // its tasks in the queue
    int running = 0;  // its tasks being run
  };

  // Queues `count` runs of call.body, starting threads so that each can be taken at once.
  // If no thread can be started, the tasks wait, and the caller does the work (Finish takes
  // back what nobody started).
  void Submit(Call& call, int count) {
    const std::lock_guard<std::mutex> lock(lock_);
    for (int i = 0; i < count; ++i) queue_.push_back(&call);
    call.queued += count;
    while (idle_ < queue_.size()) {
      try {
        std::thread(&HelperThreads::Serve, this).detach();
      } catch (...) {
        break;
      }
      ++idle_;
    }
    taskQueued_.notify_all();
  }

  // Takes back the call's tasks that no thread started and waits for the others to end.
  void Finish(Call& call) {
    std::unique_lock<std::mutex> lock(lock_);
    if (call.queued > 0) {
      queue_.erase(std::remove(queue_.begin(), queue_.end(), &call), queue_.end());
      call.queued = 0;
    }
    taskEnded_.wait(lock, [&] { return call.running == 0; });
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      taskQueued_.wait(lock, [&] { return !queue_.empty(); });
      Call* call = queue_.front();
      queue_.pop_front();
      --idle_;
      --call->queued;
      ++call->running;
      lock.unlock();
      (*call->body)();  // ParallelRows' run(false), which catches everything
      lock.lock();
      --call->running;
      ++idle_;
      taskEnded_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable taskQueued_, taskEnded_;
  std::deque<Call*> queue_;
  std::size_t idle_ = 0;  // threads started and waiting for a task
};

// Never destroyed: its threads wait on it until the process ends.
HelperThreads& Helpers() {
  static HelperThreads* const helpers = new HelperThreads;
  return *helpers;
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

void SetThreadWorkerThreads(int count) {
  threadRequestedThreads = std::max(count, 0);
}

int WorkerThreads() {
  if (threadRequestedThreads > 0) return threadRequestedThreads;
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
  // `reporter` is the calling thread: only it calls the progress hook. The helpers take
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
  // Helpers that start late find the rows taken and return at once; the caller alone would
  // finish them all.
  const std::function<void()> helper = [&] { run(false); };
  HelperThreads::Call call{&helper};
  if (threads > 1) Helpers().Submit(call, threads - 1);
  run(true);
  if (threads > 1) Helpers().Finish(call);
  if (error) std::rethrow_exception(error);
  // The last block may have ended on another thread.
  if (rowProgress) rowProgress(1.0);
}

void RunOnHelperThreads(int count, const std::function<void(int)>& body) {
  if (count <= 1) {
    body(0);
    return;
  }
  std::atomic<int> nextSlot{1};
  std::exception_ptr error;
  std::mutex errorLock;
  auto guarded = [&](int slot) {
    try {
      body(slot);
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorLock);
      if (!error) error = std::current_exception();
    }
  };
  const std::function<void()> helper = [&] {
    guarded(nextSlot.fetch_add(1));
    // The thread serves other calls next.
    rowProgress = nullptr;
    threadRequestedThreads = 0;
  };
  HelperThreads::Call call{&helper};
  Helpers().Submit(call, count - 1);
  const int callerThreads = threadRequestedThreads;
  std::function<void(double)> callerProgress = rowProgress;
  guarded(0);
  threadRequestedThreads = callerThreads;
  rowProgress = std::move(callerProgress);
  Helpers().Finish(call);
  if (error) std::rethrow_exception(error);
}

}  // namespace TarnUtils
