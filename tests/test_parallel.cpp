// ParallelRows: the progress its caller sees ends at 1 however the blocks were shared out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ImageError.h"
#include "Parallel.h"
#include "TestSupport.h"

using namespace TarnUtils;

namespace {

// Waits until flag is set, at most a few seconds (a thread that never comes must not hang the
// test; the test then checks that it did come).
bool WaitFor(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return flag;
}

}  // namespace

// Two rows on two threads, arranged so that the other thread finishes its row only after the
// calling thread has reported its own: the calling thread's last report from inside the loop
// is then 1/2, and the end must still be reported as 1.
TEST(ParallelRows, ProgressEndsAtOneWhenAnotherThreadFinishesLast) {
  const TestSupport::WorkerThreadsGuard restore;
  SetWorkerThreads(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> otherStarted{false}, reported{false}, otherWaited{false};
  std::vector<double> reports;
  SetRowProgress([&](double fraction) {
    reports.push_back(fraction);
    reported = true;
  });
  ParallelRows(2, [&](std::int32_t, std::int32_t) {
    if (std::this_thread::get_id() == caller) {
      WaitFor(otherStarted);
    } else {
      otherStarted = true;
      otherWaited = WaitFor(reported);
    }
  });
  SetRowProgress(nullptr);
  ASSERT_TRUE(otherWaited) << "the second thread did not take a row";
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 0.5);
  EXPECT_EQ(reports.back(), 1.0);
}

// A count set for one thread rules the operations that thread runs and no other thread's: with
// one thread of its own, every block runs on the caller although the shared count asks for four.
TEST(ParallelRows, ThreadCountBelongsToTheThreadThatSetsIt) {
  const TestSupport::WorkerThreadsGuard restore;
  SetWorkerThreads(4);
  std::thread([] {
    SetThreadWorkerThreads(1);
    EXPECT_EQ(WorkerThreads(), 1);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    ParallelRows(256, [&](std::int32_t, std::int32_t) {
      if (std::this_thread::get_id() != caller) ++elsewhere;
    });
    EXPECT_EQ(elsewhere, 0);
    SetThreadWorkerThreads(0);
    EXPECT_EQ(WorkerThreads(), 4);
  }).join();
  EXPECT_EQ(WorkerThreads(), 4);
  std::thread([] {
    SetThreadWorkerThreads(3);
    EXPECT_EQ(WorkerThreads(), 3);
  }).join();
  EXPECT_EQ(WorkerThreads(), 4);
}

// The batch command's jobs: every item of a shared queue is taken exactly once, body 0 runs on
// the caller and the others elsewhere, all at once (each body below waits until another has
// started), and the same helper threads serve the next call.
TEST(RunOnHelperThreads, EachItemOnceWithTheBodiesRunningAtOnce) {
  const std::thread::id caller = std::this_thread::get_id();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::atomic<int>> taken(500);
    std::atomic<int> next{0};
    std::atomic<bool> anotherStarted{false}, callerWaited{false};
    std::vector<std::thread::id> ran(4);
    RunOnHelperThreads(4, [&](int slot) {
      ran[std::size_t(slot)] = std::this_thread::get_id();
      if (slot == 0) {
        callerWaited = WaitFor(anotherStarted);
      } else {
        anotherStarted = true;
      }
      for (int i = next++; i < 500; i = next++) ++taken[std::size_t(i)];
    });
    ASSERT_TRUE(callerWaited) << "no body ran beside the caller's";
    EXPECT_EQ(ran[0], caller);
    for (int slot = 1; slot < 4; ++slot) {
      if (ran[std::size_t(slot)] != std::thread::id()) {
        EXPECT_NE(ran[std::size_t(slot)], caller);
      }
    }
    for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], 1) << "item " << i;
  }
}

// What a body sets for its thread does not reach the next body that thread runs, nor the
// caller; an exception from a body on another thread reaches the caller.
TEST(RunOnHelperThreads, BodiesLeaveNoThreadSettingsAndPassOnExceptions) {
  const TestSupport::WorkerThreadsGuard restore;
  SetWorkerThreads(2);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> inherited{0};
    RunOnHelperThreads(3, [&](int) {
      if (WorkerThreads() != 2) ++inherited;
      SetThreadWorkerThreads(7);
      SetRowProgress([](double) {});
    });
    ASSERT_EQ(inherited, 0) << "round " << round;
    ASSERT_EQ(WorkerThreads(), 2);
  }
  std::atomic<bool> thrown{false};
  EXPECT_THROW(RunOnHelperThreads(2,
                                  [&](int slot) {
                                    if (slot == 0) {
                                      WaitFor(thrown);
                                      return;
                                    }
                                    thrown = true;
                                    throw ImageError("from a helper");
                                  }),
               ImageError);
}
