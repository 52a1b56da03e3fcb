// When a run brings in helper threads, and how many the process may have:
// the one place of that policy and its numbers.
#ifndef HOSTINFO_PLATFORM_WATCHDOG_H_
#define HOSTINFO_PLATFORM_WATCHDOG_H_

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace hostinfo::platform {

/// The most helper threads at work in tasks at once in the whole process,
/// over all runs together. A helper left in a read when its run returned
/// (abandoned) no longer counts: the owner of the run bounds those (one
/// per device read in flight).
inline constexpr int kMaxHelpers = 32;

/// How often the watchdog looks at the threads of a run.
inline constexpr std::chrono::microseconds kLook{1000};

/// A thread that ended fewer reads than this since the last look, while in
/// a read now, may be waiting on it.
inline constexpr uint32_t kFewReads = 4;

/// What the watchdog sees of one thread at work in a run.
struct WorkerMarks {
  /// Moves by one at the start and the end of every blocking read: odd
  /// while in one.
  std::atomic<uint32_t> reads{0};
  /// Whether the thread is at work in the run.
  std::atomic<bool> active{false};
  /// Whether `clock` is set.
  std::atomic<bool> has_clock{false};
  /// The thread's CPU clock.
  std::atomic<clockid_t> clock{};

  /// Sets `clock` to the calling thread's, when it has one.
  void NoteClock();
  /// Moves `reads` by one; only the thread itself writes it.
  void Step() { reads.store(reads.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
};

/// Decides, look by look, when a run needs more threads. A thread waits
/// when, at a look, it is in a read, ended fewer than `kFewReads` reads
/// since the last look and spent less than half of that time on a CPU (the
/// off-CPU rule: a page-cached read keeps its thread busy, a device read
/// does not). When every thread at work has waited at two looks in a row,
/// as many more helpers are asked for as there are threads at work (so the
/// count doubles while all wait), never more than tasks are left nor past
/// `kMaxHelpers` for the run. A run with no thread at work and tasks left
/// asks for one at once.
class Watchdog {
 public:
  /// Looks at the `started + 1` threads `marks` (the caller's and the
  /// helpers'); returns how many more helpers to start, given `left`
  /// tasks not yet taken.
  [[nodiscard]] int Look(const WorkerMarks* marks, int started, size_t left);

  /// Forgets thread `index`, whose place a new thread takes.
  void Forget(int index);

 private:
  uint32_t seen_[1 + kMaxHelpers] = {};
  // A thread's CPU time is read only while it ends few reads, and judged
  // against the reading of the look before.
  int64_t cpu_seen_[1 + kMaxHelpers] = {};
  uint64_t cpu_look_[1 + kMaxHelpers] = {};
  uint64_t look_ = 1;
  int waited_ = 0;  // looks in a row at which every thread waited
};

/// Takes a place for one helper under `kMaxHelpers`; false when the
/// process has its fill.
[[nodiscard]] bool TakeHelperPlace();

/// Gives back a place that `TakeHelperPlace` took, when its helper ends or
/// is abandoned in a read.
void GiveHelperPlace();

/// Counts a helper left in a read by its run, until `AbandonedHelperEnded`.
void HelperAbandoned();

/// Counts off a helper counted by `HelperAbandoned` that has ended.
void AbandonedHelperEnded();

/// The process's helper counts, for tests.
struct HelperCounts {
  /// Helpers at work in tasks now.
  int working = 0;
  /// Helpers still in a read that their run abandoned.
  int abandoned = 0;
  /// Helpers started so far.
  long started = 0;
};

/// Returns the counts. A child made by fork(2) starts with counts of its
/// own, all zero: its parent's threads are not its own.
[[nodiscard]] HelperCounts HelperCountsNow();

/// Counts a helper started.
void HelperStarted();

/// Makes the calling thread (a helper or the watchdog's) leave the
/// program's file table for an empty one of its own (close_range(2) with
/// CLOSE_RANGE_UNSHARE, which copies none of the descriptors; Linux 5.9).
/// The thread then holds none of the program's descriptors, however long
/// it lives, so one that another thread closes is closed at once; the
/// caller's table stays unshared, which keeps the kernel's fast path for
/// its reads; and the thread's descriptors count against the limit in its
/// own table. Without the call (older kernels) the table stays shared,
/// which is correct, only slower.
void LeaveFileTable();

/// For tests: makes `LeaveFileTable` keep the program's table, as on
/// kernels without CLOSE_RANGE_UNSHARE, where all threads draw on one
/// descriptor limit.
void ShareFileTableForTests(bool share);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_WATCHDOG_H_
