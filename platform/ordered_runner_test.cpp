#include "platform/ordered_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/watchdog.h"
#include "testing/temp_tree.h"

namespace hostinfo::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

void SleepMs(long ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// How many of the test's fake reads are under way at once, and the most.
struct Overlap {
  std::atomic<int> now{0}, most{0};
  void Enter() {
    const int n = now.fetch_add(1) + 1;
    int seen = most.load();
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
  }
  void Leave() { now.fetch_sub(1); }
};

// A read that waits off the CPU for `ms`, unless the task is cut.
void SlowFakeRead(TaskIo& io, long ms, Overlap* overlap = nullptr) {
  if (!io.BeginBlocking("item")) return;
  if (overlap != nullptr) overlap->Enter();
  SleepMs(ms);
  if (overlap != nullptr) overlap->Leave();
  io.EndBlocking();
}

long HelperThreadsStarted() { return HelperCountsNow().started; }

TEST(OrderedRunnerTest, ResultsArriveInOrderWhenLaterTasksEndFirst) {
  constexpr size_t kTasks = 8;
  auto overlap = std::make_shared<Overlap>();
  std::vector<size_t> seen;
  auto consume = [&seen](size_t i, size_t r) {
    EXPECT_EQ(i, r);
    seen.push_back(r);
    return true;
  };
  const long before = HelperThreadsStarted();
  (void)RunInOrder<size_t>(
      kTasks,
      [overlap](size_t i, TaskIo& io) -> std::optional<size_t> {
        // Earlier tasks wait longest.
        SlowFakeRead(io, static_cast<long>(10 * (kTasks - i)), overlap.get());
        return i;
      },
      consume);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_GT(HelperThreadsStarted(), before);
  EXPECT_GE(overlap->most.load(), 2);
}

TEST(OrderedRunnerTest, ConsumeSayingStopCutsEveryLaterTask) {
  constexpr size_t kTasks = 12, kStop = 3;
  auto reads_after_stop = std::make_shared<std::atomic<int>>(0);
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  std::vector<size_t> seen;
  auto consume = [&](size_t i, int) {
    seen.push_back(i);
    if (i == kStop) stopped->store(true);
    return i != kStop;
  };
  (void)RunInOrder<int>(
      kTasks,
      [reads_after_stop, stopped](size_t i, TaskIo& io) -> std::optional<int> {
        for (int k = 0; k < 5; ++k) {
          if (io.Cut()) break;
          if (stopped->load() && i > kStop) reads_after_stop->fetch_add(1);
          SlowFakeRead(io, 5);
        }
        return 0;
      },
      consume);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3}));
  // A read in flight at the stop may end, but none starts after it has
  // been seen; allow for the reads that were starting at that moment.
  EXPECT_LE(reads_after_stop->load(), kMaxHelpers);
}

TEST(OrderedRunnerTest, EndRunAfterThisTaskCutsLaterTasksAtOnce) {
  auto later_reads = std::make_shared<std::atomic<int>>(0);
  std::vector<size_t> seen;
  auto consume = [&](size_t i, int) {
    seen.push_back(i);
    return true;
  };
  (void)RunInOrder<int>(
      6,
      [later_reads](size_t i, TaskIo& io) -> std::optional<int> {
        if (i == 1) io.EndRunAfterThisTask();
        if (i > 1 && !io.Cut()) later_reads->fetch_add(1);
        return 0;
      },
      consume);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1}));
  EXPECT_EQ(later_reads->load(), 0);
}

TEST(OrderedRunnerTest, ATaskAskingToRunAloneIsRerunAfterTheHelpersAreJoined) {
  constexpr size_t kTasks = 6, kStarved = 2;
  auto in_task = std::make_shared<std::atomic<int>>(0);
  auto alone_runs = std::make_shared<std::atomic<int>>(0);
  auto others_at_rerun = std::make_shared<std::atomic<int>>(-1);
  std::vector<size_t> seen;
  auto consume = [&](size_t i, size_t r) {
    EXPECT_EQ(i, r);
    seen.push_back(i);
    return true;
  };
  (void)RunInOrder<size_t>(
      kTasks,
      [=](size_t i, TaskIo& io) -> std::optional<size_t> {
        in_task->fetch_add(1);
        SlowFakeRead(io, 20);
        std::optional<size_t> r = i;
        if (i == kStarved) {
          if (!io.RunsAlone()) {
            r.reset();
          } else {
            alone_runs->fetch_add(1);
            others_at_rerun->store(in_task->load() - 1);
          }
        }
        in_task->fetch_sub(1);
        return r;
      },
      consume);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(alone_runs->load(), 1);
  EXPECT_EQ(others_at_rerun->load(), 0);
}

TEST(OrderedRunnerTest, TasksBusyOnTheCpuInAReadAreNotTakenForWaiting) {
  // Waiting threads double the helpers at each look: without the rule all
  // eleven later tasks would have one, in every run. A loaded machine may
  // keep the thread off its CPU for a few looks, and so bring in some in
  // that run: the fewest over a few runs tells.
  const long fewest = hostinfo::testing::FewestOf(5, 2, [] {
    const long before = HelperThreadsStarted();
    std::vector<size_t> seen;
    auto consume = [&](size_t i, int) {
      seen.push_back(i);
      return true;
    };
    (void)RunInOrder<int>(
        12,
        [](size_t, TaskIo& io) -> std::optional<int> {
          if (!io.BeginBlocking("item")) return 0;
          // Spins on the CPU for 20 ms inside one marked read.
          timespec start, now;
          clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
          do {
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
          } while ((now.tv_sec - start.tv_sec) * 1000000000L + now.tv_nsec - start.tv_nsec <
                   20000000L);
          io.EndBlocking();
          return 0;
        },
        consume);
    EXPECT_EQ(seen.size(), 12u);
    return HelperThreadsStarted() - before;
  });
  EXPECT_LE(fewest, 2);
}

TEST(OrderedRunnerTest, AnExceptionFromATaskEndsTheRunAndReachesTheCaller) {
  for (const size_t thrower : {size_t{0}, size_t{5}}) {
    std::vector<size_t> seen;
    auto consume = [&](size_t i, int) {
      seen.push_back(i);
      return true;
    };
    EXPECT_THROW((void)RunInOrder<int>(
                     8,
                     [thrower](size_t i, TaskIo& io) -> std::optional<int> {
                       SlowFakeRead(io, 5);
                       if (i == thrower) throw std::runtime_error("task");
                       return 0;
                     },
                     consume),
                 std::runtime_error);
    for (const size_t i : seen) EXPECT_LT(i, thrower);
  }
}

TEST(OrderedRunnerTest, ADeadlineReturnsWithWhatIsDoneAndListsTheRest) {
  const auto deadline = steady_clock::now() + milliseconds(150);
  std::vector<size_t> seen;
  auto consume = [&](size_t i, int) {
    seen.push_back(i);
    return true;
  };
  RunLimits limits;
  limits.deadline = deadline;
  const RunOutcome out = RunInOrder<int>(
      4,
      [](size_t i, TaskIo& io) -> std::optional<int> {
        SlowFakeRead(io, i == 1 ? 1500 : 10);
        return 0;
      },
      consume, limits);
  const auto returned = steady_clock::now();
  EXPECT_LT(returned - deadline, milliseconds(500));
  EXPECT_TRUE(out.cut_short);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 2, 3}));
  EXPECT_EQ(out.unfinished, std::vector<size_t>{1});
}

// Helpers see the program's descriptors only in a run that keeps its file
// table, whether the caller starts them (with limits) or the watchdog does
// (without, for tasks that wait): a reader of descriptors kept across runs
// needs that.
TEST(OrderedRunnerTest, HelpersKeepTheProgramsFileTableOnlyWhenAsked) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  for (const bool limited : {false, true}) {
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(std::string(limited ? "limits, " : "no limits, ") + (keep ? "kept" : "left"));
      std::vector<int> seen;
      auto consume = [&](size_t /*i*/, int open) {
        seen.push_back(open);
        return true;
      };
      RunLimits limits;
      if (limited) limits.deadline = steady_clock::now() + std::chrono::seconds(10);
      limits.keep_file_table = keep;
      const int fd = fds[0];
      const auto begun = HelperThreadsStarted();
      (void)RunInOrder<int>(
          4,
          [fd](size_t /*i*/, TaskIo& io) -> std::optional<int> {
            SlowFakeRead(io, 30);  // long enough for helpers to come in
            return fcntl(fd, F_GETFD) >= 0;
          },
          consume, limits);
      ASSERT_GT(HelperThreadsStarted(), begun);
      // The caller, without limits, is in the program's table.
      const int caller = limited ? 0 : 1;
      EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), keep ? 4 : caller);
    }
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(OrderedRunnerTest, AStopRequestEndsARunLikeTheDeadline) {
  std::stop_source source;
  RunLimits limits;
  limits.stop = source.get_token();
  std::thread stopper([&source] {
    SleepMs(100);
    source.request_stop();
  });
  int consumed = 0;
  auto consume = [&](size_t, int) { return ++consumed, true; };
  const auto start = steady_clock::now();
  const RunOutcome out = RunInOrder<int>(
      3,
      [](size_t, TaskIo& io) -> std::optional<int> {
        for (int k = 0; k < 40 && !io.Cut(); ++k) SlowFakeRead(io, 25);
        return 0;
      },
      consume, limits);
  stopper.join();
  EXPECT_LT(steady_clock::now() - start, milliseconds(800));
  EXPECT_TRUE(out.cut_short);
  EXPECT_EQ(consumed + out.unfinished.size(), 3u);
}

TEST(OrderedRunnerTest, HelpersOfConcurrentRunsStayWithinTheProcessCap) {
  constexpr int kCallers = 12;
  auto overlap = std::make_shared<Overlap>();
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([overlap] {
      int count = 0;
      auto consume = [&count](size_t, int) { return ++count, true; };
      (void)RunInOrder<int>(
          40,
          [overlap](size_t, TaskIo& io) -> std::optional<int> {
            SlowFakeRead(io, 30, overlap.get());
            return 0;
          },
          consume);
      EXPECT_EQ(count, 40);
    });
  }
  for (std::thread& t : callers) t.join();
  // Each caller reads too; helpers beyond that are capped for the process.
  EXPECT_LE(overlap->most.load(), kCallers + kMaxHelpers);
  EXPECT_GT(overlap->most.load(), kCallers);
}

}  // namespace
}  // namespace hostinfo::platform

namespace hostinfo::platform {
namespace {

// A task that runs out of descriptors beside other threads is taken up by a
// thread still at work (the retry list), not left for the end alone; the
// thread it starved on takes no further task.
TEST(OrderedRunnerTest, AStarvedTaskGoesToAThreadAtWorkAndItsThreadStops) {
  constexpr size_t kTasks = 8, kStarved = 1;
  struct Seen {
    std::mutex mu;
    std::vector<const TaskIo*> by_task = std::vector<const TaskIo*>(kTasks);
    const TaskIo* starved_on = nullptr;
    int attempts = 0;
  };
  auto seen = std::make_shared<Seen>();
  int consumed = 0;
  auto consume = [&consumed](size_t, int) { return ++consumed, true; };
  const long alone_before = TasksRunAgainAlone();
  (void)RunInOrder<int>(
      kTasks,
      [seen](size_t i, TaskIo& io) -> std::optional<int> {
        // The caller's first task waits long enough for a helper to take
        // the next one, which starves at once.
        if (i != kStarved) SlowFakeRead(io, i == 0 ? 30 : 5);
        const std::lock_guard<std::mutex> lock(seen->mu);
        if (i == kStarved && seen->attempts++ == 0) {
          seen->starved_on = &io;
          return std::nullopt;
        }
        seen->by_task[i] = &io;
        return 0;
      },
      consume);
  EXPECT_EQ(consumed, static_cast<int>(kTasks));
  EXPECT_EQ(seen->attempts, 2);
  EXPECT_EQ(TasksRunAgainAlone(), alone_before);
  ASSERT_NE(seen->starved_on, nullptr);
  for (size_t i = 0; i < kTasks; ++i) EXPECT_NE(seen->by_task[i], seen->starved_on) << i;
}

// With limits the calling thread only consumes: when no helper can be had
// (here the process's places are all taken), the tasks are left unfinished
// at the deadline, and none runs on the caller.
TEST(OrderedRunnerTest, WithLimitsATaskThatGetsNoThreadIsUnfinishedNotRunOnTheCaller) {
  // Takes every place, as busy helpers of other runs would.
  int taken = 0;
  while (TakeHelperPlace()) ++taken;
  const std::thread::id caller = std::this_thread::get_id();
  auto ran_on_caller = std::make_shared<std::atomic<int>>(0);
  int consumed = 0;
  auto consume = [&consumed](size_t, int) { return ++consumed, true; };
  RunLimits limits;
  limits.deadline = steady_clock::now() + milliseconds(100);
  const RunOutcome out = RunInOrder<int>(
      3,
      [caller, ran_on_caller](size_t, TaskIo&) -> std::optional<int> {
        if (std::this_thread::get_id() == caller) ran_on_caller->fetch_add(1);
        return 0;
      },
      consume, limits);
  const auto late = steady_clock::now() - *limits.deadline;
  for (int k = 0; k < taken; ++k) GiveHelperPlace();
  EXPECT_EQ(ran_on_caller->load(), 0);
  EXPECT_EQ(consumed, 0);
  EXPECT_TRUE(out.cut_short);
  EXPECT_TRUE(out.no_thread);
  EXPECT_EQ(out.unfinished, (std::vector<size_t>{0, 1, 2}));
  EXPECT_LT(late, milliseconds(100));
}

// A helper left in a task by a run that returned holds no place under the
// cap: the next run has its helpers.
TEST(OrderedRunnerTest, AHelperLeftInATaskHoldsNoPlaceUnderTheCap) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto hung = [release](size_t, TaskIo& io) -> std::optional<int> {
    if (!io.BeginBlocking("item")) return 0;
    while (!release->load()) SleepMs(5);
    io.EndBlocking();
    return 0;
  };
  int consumed = 0;
  auto consume = [&consumed](size_t, int) { return ++consumed, true; };
  RunLimits limits;
  limits.deadline = steady_clock::now() + milliseconds(100);
  // More hung tasks than places: the run takes every place for them.
  const HelperCounts before = HelperCountsNow();
  const RunOutcome first = RunInOrder<int>(kMaxHelpers + 4, hung, consume, limits);
  EXPECT_TRUE(first.cut_short);
  // Earlier tests' abandoned helpers may end meanwhile.
  const HelperCounts after = HelperCountsNow();
  EXPECT_EQ(after.working, 0);
  EXPECT_GE(after.abandoned, kMaxHelpers);
  EXPECT_LE(after.abandoned, before.abandoned + kMaxHelpers);

  limits.deadline = steady_clock::now() + milliseconds(2000);
  consumed = 0;
  const RunOutcome second = RunInOrder<int>(
      4, [](size_t, TaskIo&) -> std::optional<int> { return 0; }, consume, limits);
  EXPECT_FALSE(second.cut_short);
  EXPECT_EQ(consumed, 4);
  release->store(true);
  for (int k = 0; k < 200 && HelperCountsNow().abandoned > before.abandoned; ++k) SleepMs(10);
  EXPECT_LE(HelperCountsNow().abandoned, before.abandoned);
}

// A child made by fork(2) has none of its parent's helpers, and so all of
// its own places.
TEST(OrderedRunnerTest, AForkedChildStartsWithCountsOfItsOwn) {
  int taken = 0;
  while (TakeHelperPlace()) ++taken;
  const pid_t pid = fork();
  if (pid == 0) {
    int consumed = 0;
    auto consume = [&consumed](size_t, int) { return ++consumed, true; };
    RunLimits limits;
    limits.deadline = steady_clock::now() + milliseconds(2000);
    const RunOutcome out = RunInOrder<int>(
        2, [](size_t, TaskIo&) -> std::optional<int> { return 0; }, consume, limits);
    _exit(HelperCountsNow().started >= 1 && !out.cut_short && consumed == 2 ? 0 : 1);
  }
  for (int k = 0; k < taken; ++k) GiveHelperPlace();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace hostinfo::platform
