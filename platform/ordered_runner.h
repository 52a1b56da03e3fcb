// Running independent tasks whose results are wanted in order, with helper
// threads brought in while the tasks wait on slow reads.
#ifndef HOSTINFO_PLATFORM_ORDERED_RUNNER_H_
#define HOSTINFO_PLATFORM_ORDERED_RUNNER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/task_io.h"

namespace hostinfo::platform {

class ReadingPool;

/// When a run may end before its tasks do, and what its tasks read through.
struct RunLimits {
  /// The run returns by this time, whatever the tasks do.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  /// A stop request ends the run as the deadline does.
  std::stop_token stop;
  /// What the tasks' file calls go to; null for the real file system.
  /// Shared with threads that may outlive the run.
  std::shared_ptr<TaskIo> io;
  /// Whether the helpers keep the program's file table rather than leave it
  /// (see `LeaveFileTable` in platform/watchdog.h): for tasks that read
  /// descriptors the program keeps open across runs.
  bool keep_file_table = false;
  /// Kept threads to run the helpers' work on (platform/reading_pool.h),
  /// instead of threads started by the run; null for those. A run with a
  /// pool starts no thread: its calling thread only watches and consumes,
  /// as with limits, every helper is a free thread of the pool, and one that
  /// is not free is a thread that could not be had. Its helpers keep the
  /// program's file table, which the pool's threads work in.
  std::shared_ptr<ReadingPool> pool;
};

/// How a run ended.
struct RunOutcome {
  /// Whether the deadline or a stop request ended the run.
  bool cut_short = false;
  /// The tasks not consumed because the run was cut short, in order.
  std::vector<size_t> unfinished;
  /// Whether, at the cut, tasks were left that no thread had taken because
  /// none could be had (the process's helpers were all at work, or none
  /// could be started).
  bool no_thread = false;
};

namespace internal {

// Runs `run(i, io)` for every task, which gives false for one to be run
// again alone, and `consume(i)` for each, in order: see `RunInOrder`.
RunOutcome Run(size_t n, std::function<bool(size_t, TaskIo&)> run,
               const std::function<bool(size_t)>& consume, const RunLimits& limits);

}  // namespace internal

/// Runs `task(i, io)` for every i in [0, n), each returning its result as
/// a `std::optional<R>`, or nothing to be run again alone (a task out of
/// descriptors while `io.RunsAlone()` was false): its thread takes no
/// further task and no more helpers come in; threads still at work take it
/// up first, and what is left when none is runs alone, in order.
/// `consume(i, R&&)` gets the results in order on the calling thread and
/// returns whether the run goes on; when false, later tasks start no new
/// reads and their results are dropped. Tasks read only through `io`,
/// whose marks around blocking reads the watchdog (platform/watchdog.h)
/// brings helper threads in by.
///
/// Without limits or a pool, the calling thread is worker 0, a watchdog
/// thread (for two tasks or more) starts helpers, and every thread is
/// joined before the return. With limits, or a pool (whose threads stand in
/// for the helpers'), the calling thread only watches and consumes, never
/// runs a task: at the deadline or a stop it lists the rest in
/// `RunOutcome::unfinished` and returns, and threads still in a task go on
/// in the background, holding no place under the process cap. The watchdog
/// and the helpers work in a file table of their own (`LeaveFileTable` in
/// platform/watchdog.h) unless the run keeps the program's
/// (`RunLimits::keep_file_table`).
///
/// `task` is copied and shared with threads that may outlive the call: what
/// it captures must be owned. An exception from a task or `consume` ends
/// the run and is thrown again here, once every thread that can be joined
/// has been; one still in a task with limits is never waited for.
template <typename R, typename TaskFn, typename ConsumeFn>
RunOutcome RunInOrder(size_t n, TaskFn task, ConsumeFn& consume, const RunLimits& limits = {}) {
  if (n == 0) return {};
  auto results = std::make_shared<std::vector<std::optional<R>>>(n);
  return internal::Run(
      n,
      [task = std::move(task), results](size_t i, TaskIo& io) {
        (*results)[i] = task(i, io);
        return (*results)[i].has_value();
      },
      [&consume, &results = *results](size_t i) {
        if (!results[i]) return true;  // asked again while alone: none
        std::optional<R> r = std::exchange(results[i], std::nullopt);
        return consume(i, std::move(*r));
      },
      limits);
}

/// Returns how many tasks runs have run again alone in this process so far
/// (for tests).
[[nodiscard]] long TasksRunAgainAlone();

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_ORDERED_RUNNER_H_
