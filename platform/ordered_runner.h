// Running independent tasks whose results are wanted in order, with helper
// threads brought in while the tasks wait on slow reads.
#ifndef HOSTINFO_PLATFORM_ORDERED_RUNNER_H_
#define HOSTINFO_PLATFORM_ORDERED_RUNNER_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/task_io.h"

namespace hostinfo::platform {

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

// The type-erased side of a run, shared with its threads.
class Job {
 public:
  virtual ~Job() = default;
  // Runs task `i` and keeps its result; returns false when the task asks
  // to be run again alone.
  virtual bool Run(size_t i, TaskIo& io) = 0;
  // Hands result `i` to the caller's consumer; returns whether the run
  // goes on. Called on the calling thread only, before the run returns.
  virtual bool Consume(size_t i) = 0;
};

RunOutcome Run(size_t n, const std::shared_ptr<Job>& job, const RunLimits& limits);

}  // namespace internal

/// Runs `task(i, io)` for every i in [0, n): each returns a
/// `std::optional<R>`, its result, or nothing to be run again alone (a
/// task that ran out of descriptors while `io.RunsAlone()` was false). A
/// thread whose task asks this takes no further task, and no more helpers
/// are brought in; threads still at work take it up first, and what is
/// left when none is at work runs alone, in order. `consume(i, R&&)`
/// receives the results in index order, on the calling thread, and
/// returns whether the run goes on; when it returns false, tasks after i
/// start no new reads and their results are dropped.
///
/// The tasks read only through `io`, which tells them when they are cut
/// and is marked around every read that may block (`TaskIo`); the watchdog
/// (platform/watchdog.h) brings in helper threads by those marks.
///
/// Without limits, the calling thread is worker 0 and takes the tasks in
/// order; a watchdog thread (for two tasks or more) starts helpers. Every
/// thread is joined before the call returns.
///
/// With limits, the calling thread only watches and consumes: it never
/// runs a task. Helpers run them from the start. At the deadline or a stop
/// request it consumes every finished result, lists the rest in
/// `RunOutcome::unfinished` and returns; threads still in a task go on in
/// the background, holding no place under the process cap. A task that no
/// thread took by then is unfinished, never run on the caller.
///
/// The watchdog and every helper work in a file table of their own (see
/// `LeaveFileTable` in platform/watchdog.h), but for the helpers of a run
/// that asks to keep the program's (`RunLimits::keep_file_table`).
///
/// `task` is copied and shared with the threads, which may outlive the
/// call when it is cut short: what it captures must be owned (by value or
/// through a `std::shared_ptr`). `consume` is only called before the
/// return. An exception from a task or from `consume` ends the run and is
/// thrown again here, once every thread that can be joined has been: with
/// limits, one still in a task is left to it, never waited for.
template <typename R, typename TaskFn, typename ConsumeFn>
RunOutcome RunInOrder(size_t n, TaskFn task, ConsumeFn& consume, const RunLimits& limits = {}) {
  class TypedJob final : public internal::Job {
   public:
    TypedJob(size_t n, TaskFn t, ConsumeFn* c) : task_(std::move(t)), consume_(c), results_(n) {}
    bool Run(size_t i, TaskIo& io) override {
      std::optional<R> r = task_(i, io);
      if (!r) return false;
      results_[i] = std::move(r);
      return true;
    }
    bool Consume(size_t i) override {
      if (!results_[i]) return true;  // asked again while alone: none
      R r = std::move(*results_[i]);
      results_[i].reset();
      return (*consume_)(i, std::move(r));
    }

   private:
    TaskFn task_;
    ConsumeFn* consume_;
    std::vector<std::optional<R>> results_;
  };
  if (n == 0) return {};
  auto job = std::make_shared<TypedJob>(n, std::move(task), &consume);
  return internal::Run(n, job, limits);
}

/// Returns how many tasks runs have run again alone in this process so far
/// (for tests).
[[nodiscard]] long TasksRunAgainAlone();

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_ORDERED_RUNNER_H_
