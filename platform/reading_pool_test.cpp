// Runs given a pool of kept threads start none of their own: every helper
// is a thread of the pool, one left in a hung task is replaced once, and a
// pool without a free thread makes the run's tasks wait for none.
#include "platform/reading_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/ordered_runner.h"
#include "platform/watchdog.h"

namespace hostinfo::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

void SleepMs(long ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// The threads tasks ran on, and how many were in a read at once, at most.
struct Seen {
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::atomic<int> now{0}, most{0};
};

// A task that waits off the CPU for `ms` in a read, noting its thread.
auto SlowTask(std::shared_ptr<Seen> seen, long ms) {
  return [seen, ms](size_t i, TaskIo& io) -> std::optional<size_t> {
    {
      const std::lock_guard lock(seen->mu);
      seen->threads.insert(std::this_thread::get_id());
    }
    if (!io.BeginBlocking("item")) return i;
    const int n = seen->now.fetch_add(1) + 1;
    int most = seen->most.load();
    while (n > most && !seen->most.compare_exchange_weak(most, n)) {
    }
    SleepMs(ms);
    seen->now.fetch_sub(1);
    io.EndBlocking();
    return i;
  };
}

TEST(ReadingPoolTest, RunsReadOnTheKeptThreadsAndStartNone) {
  auto pool = std::make_shared<ReadingPool>(3);
  ASSERT_EQ(pool->Usable(), 3);
  EXPECT_EQ(pool->failure(), "");
  const long started = HelperCountsNow().started;
  auto seen = std::make_shared<Seen>();
  for (int run = 0; run < 20; ++run) {
    std::vector<size_t> got;
    auto consume = [&got](size_t i, size_t r) {
      EXPECT_EQ(i, r);
      got.push_back(i);
      return true;
    };
    RunLimits limits;
    limits.pool = pool;
    // With a deadline, and without one: the pool's threads either way.
    if (run % 2 == 0) limits.deadline = steady_clock::now() + std::chrono::seconds(20);
    const RunOutcome out = RunInOrder<size_t>(6, SlowTask(seen, run < 2 ? 20 : 0), consume, limits);
    EXPECT_FALSE(out.cut_short);
    EXPECT_EQ(got, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
  }
  EXPECT_EQ(HelperCountsNow().started, started);  // no thread made by a run
  EXPECT_EQ(pool->ThreadsMade(), 3);
  EXPECT_LE(seen->threads.size(), 3u);
  EXPECT_FALSE(seen->threads.contains(std::this_thread::get_id()));
  // Slow reads brought in more than one of them, never more than it has.
  EXPECT_GT(seen->most.load(), 1);
  EXPECT_LE(seen->most.load(), 3);
}

TEST(ReadingPoolTest, AThreadLeftInAHungTaskIsReplacedOnceAndEndsAfterIt) {
  auto pool = std::make_shared<ReadingPool>(2);
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto hung = [release](size_t i, TaskIo& io) -> std::optional<size_t> {
    if (i == 0 && io.BeginBlocking("item")) {
      while (!release->load()) SleepMs(5);
      io.EndBlocking();
    }
    return i;
  };
  size_t consumed = 0;
  auto consume = [&consumed](size_t, size_t) { return ++consumed, true; };
  RunLimits limits;
  limits.pool = pool;
  limits.deadline = steady_clock::now() + milliseconds(100);
  const RunOutcome first = RunInOrder<size_t>(3, hung, consume, limits);
  EXPECT_TRUE(first.cut_short);
  EXPECT_EQ(first.unfinished, std::vector<size_t>{0});
  EXPECT_EQ(pool->ThreadsMade(), 3);  // its replacement
  EXPECT_EQ(pool->Usable(), 2);
  // Runs after it, with nothing hung, replace nothing more.
  for (int run = 0; run < 10; ++run) {
    consumed = 0;
    limits.deadline = steady_clock::now() + std::chrono::seconds(20);
    const RunOutcome out = RunInOrder<size_t>(
        4, [](size_t i, TaskIo&) -> std::optional<size_t> { return i; }, consume, limits);
    EXPECT_FALSE(out.cut_short);
    EXPECT_EQ(consumed, 4u);
  }
  EXPECT_EQ(pool->ThreadsMade(), 3);
  release->store(true);
  // Its task over, the extra thread ends rather than grow the pool.
  for (int k = 0; k < 200 && HelperCountsNow().abandoned > 0; ++k) SleepMs(10);
  EXPECT_EQ(pool->Usable(), 2);
  EXPECT_EQ(pool->ThreadsMade(), 3);
}

TEST(ReadingPoolTest, WithNoFreeThreadTheRunSaysSoByItsDeadline) {
  auto pool = std::make_shared<ReadingPool>(1);
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Its one thread busy elsewhere.
  ASSERT_TRUE(pool->Run([release] {
    while (!release->load()) SleepMs(5);
  }));
  EXPECT_FALSE(pool->Run([] {}));
  size_t consumed = 0;
  auto consume = [&consumed](size_t, size_t) { return ++consumed, true; };
  RunLimits limits;
  limits.pool = pool;
  limits.deadline = steady_clock::now() + milliseconds(100);
  const RunOutcome out = RunInOrder<size_t>(
      2, [](size_t i, TaskIo&) -> std::optional<size_t> { return i; }, consume, limits);
  EXPECT_LT(steady_clock::now() - *limits.deadline, milliseconds(100));
  EXPECT_TRUE(out.cut_short);
  EXPECT_TRUE(out.no_thread);
  EXPECT_EQ(consumed, 0u);
  release->store(true);
}

}  // namespace
}  // namespace hostinfo::platform
