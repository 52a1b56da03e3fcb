/*
 * Checks when SlowReadPool keeps work on the calling thread and when it adds helpers. Tasks
 * imitate slow reads by sleeping between BeginRead and EndRead, which is what the watchdog looks
 * for. A Record notes the threads used and the runs of each task, and is examined once Run has
 * returned and joined its helpers.
 */
#include "platform/slow_read_pool.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace hostinfo::platform {
namespace {

// `ms` must stay below 1000, as nanosleep refuses a nanosecond part of a full second or more.
void SleepMs(long ms) {
  const timespec t{0, ms * 1000000L};
  nanosleep(&t, nullptr);
}

// Which threads ran the tasks, and how often each task ran.
struct Record {
  // Guards both containers below, since tasks may call Ran from several threads at once.
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::vector<int> runs;
  explicit Record(size_t n) : runs(n) {}
  void Ran(size_t i) {
    const std::lock_guard<std::mutex> lock(mu);
    threads.insert(std::this_thread::get_id());
    ++runs[i];
  }
};

// The threads of this process, as the kernel counts them.
size_t ThreadCount() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(SlowReadPoolTest, FastTasksRunOnTheCallingThreadInOrder) {
  const size_t threads_before = ThreadCount();
  for (size_t n : {0, 1, 2, 1000}) {
    Record rec(n);
    std::vector<size_t> order;
    SlowReadPool::Run(n, [&](size_t i, SlowReadPool::Worker& w) {
      // These tasks never mark a read, so the watchdog never counts them as waiting, however long
      // they take. That also lets `order` go without a lock.
      EXPECT_EQ(w.index(), 0);
      // One task or none starts no thread at all.
      if (n <= 1) {
        EXPECT_EQ(ThreadCount(), threads_before);
      }
      order.push_back(i);
      rec.Ran(i);
    });
    EXPECT_EQ(rec.runs, std::vector<int>(n, 1));
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(order[i], i);
    if (n > 0) {
      EXPECT_EQ(rec.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

TEST(SlowReadPoolTest, SlowReadsBringInHelpersUpToTheLimit) {
  // 96 tasks, enough to leave work over while the number of threads doubles.
  constexpr size_t kTasks = 3 * SlowReadPool::kMaxHelpers;
  Record rec(kTasks);
  std::atomic<int> max_index{0};
  SlowReadPool::Run(kTasks, [&](size_t i, SlowReadPool::Worker& w) {
    rec.Ran(i);
    int seen = max_index.load();
    // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends once
    // that is no lower than this index.
    while (w.index() > seen && !max_index.compare_exchange_weak(seen, w.index())) {
    }
    w.BeginRead();
    // Spans many of the watchdog's 1 ms looks, and two in a row must find every thread waiting
    // before a helper starts.
    SleepMs(20);
    w.EndRead();
  });
  EXPECT_EQ(rec.runs, std::vector<int>(kTasks, 1));
  // Only a lower bound, because the exact number depends on scheduling.
  EXPECT_GT(rec.threads.size(), 1u);
  EXPECT_LE(rec.threads.size(), static_cast<size_t>(1 + SlowReadPool::kMaxHelpers));
  EXPECT_LE(max_index.load(), SlowReadPool::kMaxHelpers);
}

TEST(SlowReadPoolTest, StoppedHelpersLeaveTheRestToTheThreadsAtWork) {
  constexpr size_t kTasks = 40;
  Record rec(kTasks);
  SlowReadPool::Run(kTasks, [&](size_t i, SlowReadPool::Worker& w) {
    rec.Ran(i);
    // Comes before BeginRead, so that the first task has already ruled out helpers when it starts
    // to look slow.
    w.StopHelpers();
    w.BeginRead();
    SleepMs(3);
    w.EndRead();
  });
  EXPECT_EQ(rec.runs, std::vector<int>(kTasks, 1));
  EXPECT_EQ(rec.threads.size(), 1u);
}

TEST(SlowReadPoolTest, AnExceptionEndsTheRunAndIsThrownToTheCaller) {
  // Without reads the throw happens on the calling thread; with slow ones task 3 may run on a
  // helper, whose exception Run must carry over.
  for (bool slow : {false, true}) {
    std::atomic<int> ran{0};
    EXPECT_THROW(SlowReadPool::Run(200,
                                   [&](size_t i, SlowReadPool::Worker& w) {
                                     ++ran;
                                     if (slow) {
                                       w.BeginRead();
                                       SleepMs(5);
                                       w.EndRead();
                                     }
                                     if (i == 3) throw std::runtime_error("task 3");
                                   }),
                 std::runtime_error);
    // Tasks already begun still finish, so the count is not exact in the slow case; in the fast
    // one tasks 0 to 3 run.
    EXPECT_LT(ran.load(), 200);
  }
}

}  // namespace
}  // namespace hostinfo::platform
