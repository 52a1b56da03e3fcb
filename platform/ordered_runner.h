// Running independent tasks whose results are wanted in order, with helper
// threads brought in only while the tasks wait on slow reads.
#ifndef HOSTINFO_PLATFORM_ORDERED_RUNNER_H_
#define HOSTINFO_PLATFORM_ORDERED_RUNNER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hostinfo::platform {

/// The most helper threads at work at once in the whole process, over all
/// runs together, those still in an abandoned read included.
inline constexpr int kMaxHelpers = 32;

/// When a run may end before its tasks do.
struct RunLimits {
  /// The run returns by this time, whatever the tasks do.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  /// A stop request ends the run as the deadline does.
  std::stop_token stop;
};

/// A task of a run that did not finish before the run returned.
struct Unfinished {
  /// The task's index.
  size_t task = 0;
  /// The read it was in at the return (see `SlowRead`), when it was in one:
  /// its group and item; both empty otherwise.
  std::string group, item;
};

/// How a run ended.
struct RunOutcome {
  /// Whether the deadline or a stop request ended the run.
  bool cut_short = false;
  /// The tasks not consumed because the run was cut short, in order.
  std::vector<Unfinished> unfinished;
};

namespace internal {

// The task on this thread, as `SlowRead` needs it: kept here so that a
// read outside a run with limits is marked in a few instructions.
struct TaskMarks {
  std::atomic<uint32_t>* reads = nullptr;  // the worker's count; null outside a run
  const std::atomic<size_t>* last = nullptr;
  const std::atomic<bool>* halted = nullptr;
  size_t task = 0;
  bool limited = false;
};
extern constinit thread_local TaskMarks marks;

}  // namespace internal

/// Marks a read that may wait on a device for as long as it lives, on the
/// thread of a task that `RunInOrder` runs; elsewhere it does nothing. The
/// watchdog takes a thread whose reads end seldom while it stays off the
/// CPU for one that waits. `group` names what serialises the read (drivers
/// serve one read of a device at a time: the chip's directory) and `item`
/// what is read; both are kept only in runs with limits, for `Unfinished`.
class SlowRead {
 public:
  /// Begins the read of `item` in `group`.
  SlowRead(std::string_view group, std::string_view item) {
    internal::TaskMarks& m = internal::marks;
    if (m.reads == nullptr) return;
    if (m.halted->load(std::memory_order_relaxed) ||
        m.task > m.last->load(std::memory_order_relaxed)) {
      cut_ = true;
      return;
    }
    if (m.limited) {
      BeginWithLimits(group, item);
      return;
    }
    m.reads->store(m.reads->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    marked_ = true;
  }
  /// Ends it.
  ~SlowRead() {
    if (!marked_) return;
    internal::TaskMarks& m = internal::marks;
    m.reads->store(m.reads->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (m.limited) EndWithLimits();
  }
  SlowRead(const SlowRead&) = delete;
  SlowRead& operator=(const SlowRead&) = delete;

  /// Names `item` as what is now read in the group: a scope may span a few
  /// reads of one group, and runs with limits keep the one in flight.
  void Reading(std::string_view item) const {
    if (marked_ && internal::marks.limited) NoteItem(item);
  }

  /// Returns whether the task is cut (see `TaskCut`): the read must not be
  /// made, and the task may end with whatever it has.
  [[nodiscard]] bool Cut() const { return cut_; }

  /// Returns the item whose read in `group` an earlier run abandoned and
  /// that has not ended yet: a run with limits then starts no read in that
  /// group, and this read must not be made. Null when the read may go on.
  [[nodiscard]] const std::string* Refused() const { return refused_ ? &*refused_ : nullptr; }

 private:
  // The marks of runs with limits, which keep the read in flight.
  void BeginWithLimits(std::string_view group, std::string_view item);
  void EndWithLimits();
  void NoteItem(std::string_view item) const;

  std::optional<std::string> refused_;
  bool cut_ = false;
  bool marked_ = false;
};

/// Returns whether the task on this thread is to start no new reads: an
/// earlier task ended the run, or the run was cut short. Its result is then
/// dropped, so it may return whatever it has.
[[nodiscard]] bool TaskCut();

/// Ends the run after the task on this thread: later tasks start no new
/// reads, and their results are dropped, as if `consume` had returned false
/// for this task; tells them at once, rather than when this task's result
/// comes to be consumed.
void EndRunAfterThisTask();

/// Returns whether no other thread of the run on this thread may be holding
/// descriptors (true outside any run): a task that runs out of descriptors
/// while this is false may well succeed run again alone.
[[nodiscard]] bool TaskRunsAlone();

/// Returns how many helper threads runs have started in this process so
/// far (for tests).
[[nodiscard]] long HelperThreadsStarted();

/// Returns how many tasks runs have run again alone in this process so far
/// (for tests).
[[nodiscard]] long TasksRunAgainAlone();

/// For tests: makes helper threads keep sharing the program's file table,
/// as they do on kernels without close_range's CLOSE_RANGE_UNSHARE, where
/// all threads draw on one descriptor limit.
void ShareFileTableForTests(bool share);

namespace internal {

// The type-erased side of a run, shared with its threads.
class Job {
 public:
  virtual ~Job() = default;
  // Runs task `i` and keeps its result; returns false when the task asks
  // to be run again alone.
  virtual bool Run(size_t i) = 0;
  // Hands result `i` to the caller's consumer; returns whether the run
  // goes on. Called on the calling thread only, before the run returns.
  virtual bool Consume(size_t i) = 0;
};

RunOutcome Run(size_t n, const std::shared_ptr<Job>& job, const RunLimits& limits);

}  // namespace internal

/// Runs `task(i)` for every i in [0, n): each returns a `std::optional<R>`,
/// its result, or nothing to be run again alone, after every helper has
/// been joined (a task that ran out of descriptors beside other threads);
/// a thread whose task asks this takes no further task. `consume(i, R&&)`
/// receives the results in index order, on the calling thread, and returns
/// whether the run goes on; when it returns false, tasks after i start no
/// new reads and their results are dropped.
///
/// Without limits, the calling thread takes the tasks in order, and a
/// watchdog thread (for two tasks or more) looks every millisecond: when at
/// two looks in a row every thread at work is in a `SlowRead` and waiting
/// (it ended few reads since the last look and spent less than half the
/// time on a CPU) and tasks are left, it brings in as many more helpers as
/// there are threads at work, at most `kMaxHelpers` in the process. Every
/// thread is joined before the call returns.
///
/// File table: the watchdog and every helper leave the program's file table
/// at their start for an empty one of their own (close_range(2) with
/// CLOSE_RANGE_UNSHARE, Linux 5.9; before that they share the program's).
/// So they hold none of the program's descriptors (one that another thread
/// closes is closed at once), the caller keeps the kernel's fast path for
/// an unshared table, and each helper's descriptors count against the
/// descriptor limit in its own table.
///
/// With limits, the tasks run on helper threads from the start, and the
/// calling thread watches them and consumes what is done. At the deadline
/// or a stop request it consumes every finished result, lists the rest in
/// `RunOutcome::unfinished` and returns; threads still in a task go on in
/// the background, in their own file tables, holding nothing of the
/// caller's and holding back no exit, and each group they are reading stays refused
/// to later runs with limits (see `SlowRead::Refused`) until that read
/// ends. When no thread can be started, the run goes on without limits.
///
/// `task` is copied and shared with the threads, which may outlive the
/// call when it is cut short: what it captures must be owned (by value or
/// through a `std::shared_ptr`), never a reference to the caller's frame.
/// `consume` is only called before the return. An exception from a task
/// or from `consume` ends the run and is thrown again here, once every
/// thread that can be joined has been; when a helper thread cannot be
/// started, the run does without it.
template <typename R, typename TaskFn, typename ConsumeFn>
RunOutcome RunInOrder(size_t n, TaskFn task, ConsumeFn& consume, const RunLimits& limits = {}) {
  class TypedJob final : public internal::Job {
   public:
    TypedJob(size_t n, TaskFn t, ConsumeFn* c) : task_(std::move(t)), consume_(c), results_(n) {}
    bool Run(size_t i) override {
      std::optional<R> r = task_(i);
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

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_ORDERED_RUNNER_H_
