#include "platform/watchdog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace hostinfo::platform {
namespace {

std::atomic<int> working{0};
std::atomic<int> abandoned{0};
std::atomic<long> started{0};
std::atomic<bool> share_file_table{false};  // for tests

// close_range(2)'s flag for a table of the thread's own (linux/close_range.h).
constexpr unsigned kUnshareFileTable = 1U << 1;

// A forked child has only the thread that forked: the parent's helpers,
// at work or abandoned, are not its own, and must not use up its cap.
void ResetInChild() {
  working.store(0, std::memory_order_relaxed);
  abandoned.store(0, std::memory_order_relaxed);
  started.store(0, std::memory_order_relaxed);
}
[[maybe_unused]] const int registered = pthread_atfork(nullptr, nullptr, ResetInChild);

}  // namespace

void WorkerMarks::NoteClock() {
  clockid_t c;
  if (pthread_getcpuclockid(pthread_self(), &c) == 0) {
    clock.store(c, std::memory_order_relaxed);
    has_clock.store(true, std::memory_order_release);
  }
}

int Watchdog::Look(const WorkerMarks* marks, int started_helpers, size_t left) {
  if (left == 0) return 0;
  ++look_;
  int active = 0, slow = 0;
  for (int i = 0; i <= started_helpers; ++i) {
    const WorkerMarks& w = marks[i];
    const uint32_t r = w.reads.load(std::memory_order_relaxed);
    // In a read now (odd), and few reads ended since the last look (each
    // moves the count by two).
    const bool few = (r & 1) != 0 && r - seen_[i] < 2 * kFewReads;
    const bool same_read = (r & 1) != 0 && r == seen_[i];
    seen_[i] = r;
    if (!w.active.load(std::memory_order_relaxed)) continue;
    ++active;
    if (!few) continue;
    timespec t;
    if (!w.has_clock.load(std::memory_order_acquire) ||
        clock_gettime(w.clock.load(std::memory_order_relaxed), &t) != 0) {
      slow += same_read;  // without its clock: still in the same read
      continue;
    }
    const int64_t cpu = t.tv_sec * int64_t{1000000000} + t.tv_nsec;
    // Waiting on reads: off the CPU most of the time since the last look.
    if (cpu_look_[i] + 1 == look_ && 2 * (cpu - cpu_seen_[i]) < int64_t{kLook.count()} * 1000) {
      ++slow;
    }
    cpu_seen_[i] = cpu;
    cpu_look_[i] = look_;
  }
  if (active == 0) return 1;
  // Two looks in a row, so that a thread that merely lost its CPU for a
  // moment is not taken for one that waits.
  waited_ = slow == active ? waited_ + 1 : 0;
  if (waited_ < 2) return 0;
  const int room = kMaxHelpers - started_helpers;
  return static_cast<int>(std::min<size_t>(std::min(active, room), left));
}

void Watchdog::Forget(int index) {
  seen_[index] = 0;
  cpu_look_[index] = 0;
}

bool TakeHelperPlace() {
  if (working.fetch_add(1, std::memory_order_relaxed) < kMaxHelpers) return true;
  working.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

void GiveHelperPlace() { working.fetch_sub(1, std::memory_order_relaxed); }

void HelperAbandoned() { abandoned.fetch_add(1, std::memory_order_relaxed); }

void AbandonedHelperEnded() { abandoned.fetch_sub(1, std::memory_order_relaxed); }

void HelperStarted() { started.fetch_add(1, std::memory_order_relaxed); }

void LeaveFileTable() {
  if (share_file_table.load(std::memory_order_relaxed)) return;
  (void)syscall(SYS_close_range, 0U, ~0U, kUnshareFileTable);
}

void ShareFileTableForTests(bool share) {
  share_file_table.store(share, std::memory_order_relaxed);
}

HelperCounts HelperCountsNow() {
  return {working.load(std::memory_order_relaxed), abandoned.load(std::memory_order_relaxed),
          started.load(std::memory_order_relaxed)};
}

}  // namespace hostinfo::platform
