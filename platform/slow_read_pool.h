// Running tasks in order on the calling thread, with helper threads brought
// in only while reads are slow.
#ifndef HOSTINFO_PLATFORM_SLOW_READ_POOL_H_
#define HOSTINFO_PLATFORM_SLOW_READ_POOL_H_

#include <time.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace hostinfo::platform {

/// Runs a list of independent tasks, each on one thread. The calling thread
/// takes them in order. A watchdog looks every `kSlowRead` microseconds:
/// when every thread at work is in a read and has been waiting on reads (it
/// ran on a CPU for less than half the time since the last look, and ended
/// fewer than `kFewReads` reads in it), and tasks are left,
/// helper threads are brought in to take the next ones, as many as are
/// waiting (so their number doubles), at most `kMaxHelpers` in all. So work
/// that keeps its thread busy, page-cached reads included, runs on the
/// calling thread alone, and slow reads of separate tasks overlap. Fewer
/// than two tasks never start a thread.
class SlowReadPool {
 public:
  /// The most helper threads of one run.
  static constexpr int kMaxHelpers = 32;
  /// How long a read must wait before helpers are brought in, in
  /// microseconds.
  static constexpr int kSlowRead = 1000;
  /// Fewer reads than this ended between two looks mark slow reads.
  static constexpr uint32_t kFewReads = 4;

  /// One thread's part in a run; tasks mark their reads on it.
  class alignas(64) Worker {
   public:
    /// Marks the start of a read that may be slow.
    void BeginRead() {
      reads_.store(reads_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    /// Marks its end.
    void EndRead() {
      reads_.store(reads_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    /// Returns 0 for the calling thread, 1 to `kMaxHelpers` for helpers.
    int index() const { return index_; }
    /// Returns whether any helper has been started in this run so far.
    bool HelpersSeen() const;
    /// Brings in no more helpers; those at work finish their tasks.
    void StopHelpers();

   private:
    friend class SlowReadPool;
    std::atomic<uint32_t> reads_{0};  // odd while in a read
    std::atomic<bool> active_{false};
    std::atomic<bool> has_clock_{false};
    std::atomic<clockid_t> clock_{};  // the thread's CPU-time clock
    int index_ = 0;
    SlowReadPool* pool_ = nullptr;
  };

  /// One task: the index of the task and the worker that runs it.
  using Task = std::function<void(size_t index, Worker& worker)>;

  /// Runs `task(i, worker)` once for every i in [0, n) and returns when all
  /// have run and every helper has been joined. A helper that cannot be
  /// started is done without. An exception from a task ends the run (the
  /// tasks not yet begun are not run) and is thrown again here.
  static void Run(size_t n, const Task& task);

 private:
  struct Crew;

  SlowReadPool(size_t n, const Task& task);
  // Takes tasks until none is left.
  void Work(Worker& w);
  // The watchdog: brings in helpers while every worker waits in a read.
  void Watch();
  // A helper's life.
  void Help(Worker* w);

  const size_t n_;
  const Task& task_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> abort_{false};
  std::atomic<bool> no_more_helpers_{false};
  std::atomic<int> helpers_{0};  // started (or being started)
  Crew* crew_ = nullptr;
  Worker workers_[1 + kMaxHelpers];
};

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_SLOW_READ_POOL_H_
