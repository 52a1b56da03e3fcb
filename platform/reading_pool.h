// Reading threads made once and kept: the runs given them read on these
// rather than on helper threads started per run, so that a long-running
// caller makes every thread it reads with at its start.
#ifndef HOSTINFO_PLATFORM_READING_POOL_H_
#define HOSTINFO_PLATFORM_READING_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace hostinfo::platform {

/// A small, bounded set of threads, all made when it is, that run the
/// helpers' work of every run given it (`RunLimits::pool`, see
/// platform/ordered_runner.h). Thread-safe.
///
/// A thread that a run leaves in a task when it returns (a read that hangs)
/// is replaced once, by one thread made then (`Abandon`, `Replenish`); when
/// its task ends, the thread ends too if the pool has its size without it.
/// Since the caller refuses a path whose read is still in flight (the
/// in-flight registry, host/in_flight.h), that is once per hung path, not
/// once per run. A thread that cannot be made, at the start or later,
/// leaves the pool smaller, and `failure` says why; each run given the pool
/// tries again to make what it lacks (`Replenish`), so that once threads
/// can be had the run reads on them. A pool without a free
/// thread refuses work (`Run` gives false), which the run reports as no
/// thread free. The threads work in the program's file table. Each thread
/// made counts as a helper started (`HelperCountsNow`, platform/watchdog.h).
class ReadingPool {
 public:
  /// Makes `size` threads (1 to `kMaxHelpers`, platform/watchdog.h),
  /// fewer when no more can be had.
  explicit ReadingPool(int size);
  /// Ends its threads, waiting for those not in a task; one still in a
  /// task ends once its task does (a run holds its pool while it has one).
  ~ReadingPool();
  ReadingPool(const ReadingPool&) = delete;
  ReadingPool& operator=(const ReadingPool&) = delete;

  /// The threads it is to have.
  [[nodiscard]] int size() const { return size_; }
  /// The threads it has that are in no abandoned task.
  [[nodiscard]] int Usable() const;
  /// Why it has fewer threads than its size, from the last thread that
  /// could not be made ("cannot start a reading thread: resource
  /// temporarily unavailable"); empty when none failed.
  [[nodiscard]] std::string failure() const;
  /// The threads made so far, replacements included (for tests).
  [[nodiscard]] long ThreadsMade() const;

  /// Runs `work` on a free thread, which then waits for the next; false,
  /// with `work` not run, when none is free.
  [[nodiscard]] bool Run(std::function<void()> work);

  /// Counts one of its threads as left in a task by its run: the pool has
  /// one thread fewer to give until `AbandonedTaskEnded`. Call it before
  /// that task can end.
  void Abandon();
  /// Counts off a task counted by `Abandon`, which has ended, from its own
  /// thread.
  void AbandonedTaskEnded();
  /// Makes threads until it has its size in usable ones, or one cannot be
  /// made.
  void Replenish();

 private:
  struct Shared;
  // A thread: takes work until the pool ends, or until it is one too many
  // (its task was abandoned and it has been replaced).
  static void Serve(const std::shared_ptr<Shared>& s);

  const int size_;
  // Shared with the threads, one of which may outlive the pool in a task.
  std::shared_ptr<Shared> shared_;
};

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_READING_POOL_H_
