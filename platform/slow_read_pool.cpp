#include "platform/slow_read_pool.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace hostinfo::platform {

// What the calling thread, the watchdog and the helpers of one run share
// besides the pool's atomics.
struct SlowReadPool::Crew {
  std::mutex mu;
  std::condition_variable wake;
  bool done = false;
  std::vector<std::thread> helpers;
  std::exception_ptr error;
};

bool SlowReadPool::Worker::HelpersSeen() const {
  return pool_->helpers_.load(std::memory_order_acquire) > 0;
}

void SlowReadPool::Worker::StopHelpers() {
  pool_->no_more_helpers_.store(true, std::memory_order_relaxed);
}

SlowReadPool::SlowReadPool(size_t n, const Task& task) : n_(n), task_(task) {
  for (int i = 0; i <= kMaxHelpers; ++i) {
    workers_[i].index_ = i;
    workers_[i].pool_ = this;
  }
}

void SlowReadPool::Work(Worker& w) {
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
    w.clock_.store(clock, std::memory_order_relaxed);
    w.has_clock_.store(true, std::memory_order_release);
  }
  while (!abort_.load(std::memory_order_relaxed)) {
    const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= n_) break;
    task_(i, w);
  }
}

void SlowReadPool::Help(Worker* w) {
  try {
    Work(*w);
  } catch (...) {
    abort_.store(true, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(crew_->mu);
    if (!crew_->error) crew_->error = std::current_exception();
  }
  w->active_.store(false, std::memory_order_relaxed);
}

void SlowReadPool::Watch() {
  // The calling thread's file table stays its own: while another thread
  // shares it, the kernel counts a reference on every file of every read.
  // The watchdog and the helpers it starts work on a copy, which holds
  // nothing they use.
  (void)unshare(CLONE_FILES);
  Crew* const crew = crew_;
  uint32_t seen[1 + kMaxHelpers] = {};
  // A worker's CPU time is read only while it ends few reads, and judged
  // against the reading of the look before.
  int64_t cpu_seen[1 + kMaxHelpers] = {};
  uint64_t cpu_look[1 + kMaxHelpers] = {};
  uint64_t look = 1;
  int waited = 0;  // looks in a row at which every worker waited
  const auto cpu_ns = [this](int i, int64_t* ns) {
    if (!workers_[i].has_clock_.load(std::memory_order_acquire)) return false;
    timespec t;
    if (clock_gettime(workers_[i].clock_.load(std::memory_order_relaxed), &t) != 0) return false;
    *ns = t.tv_sec * int64_t{1000000000} + t.tv_nsec;
    return true;
  };
  std::unique_lock<std::mutex> lock(crew->mu);
  while (!crew->done) {
    crew->wake.wait_for(lock, std::chrono::microseconds(kSlowRead));
    const size_t next = next_.load(std::memory_order_relaxed);
    if (crew->done || next >= n_) break;
    ++look;
    const int started = helpers_.load(std::memory_order_relaxed);
    int active = 0, slow = 0;
    for (int i = 0; i <= started; ++i) {
      const uint32_t r = workers_[i].reads_.load(std::memory_order_relaxed);
      // In a read now (odd), and few reads ended since the last look (each
      // moves the count by two).
      const bool few = (r & 1) != 0 && r - seen[i] < 2 * kFewReads;
      const bool same_read = (r & 1) != 0 && r == seen[i];
      seen[i] = r;
      if (!workers_[i].active_.load(std::memory_order_relaxed)) continue;
      ++active;
      if (!few) continue;
      int64_t cpu = 0;
      if (!cpu_ns(i, &cpu)) {
        slow += same_read;  // without its clock: still in the same read
        continue;
      }
      // Waiting on reads: off the CPU most of the time since the last look.
      if (cpu_look[i] + 1 == look && 2 * (cpu - cpu_seen[i]) < int64_t{kSlowRead} * 1000) ++slow;
      cpu_seen[i] = cpu;
      cpu_look[i] = look;
    }
    // Two looks in a row, so that a thread that merely lost its CPU for a
    // moment is not taken for one that waits.
    waited = active > 0 && slow == active ? waited + 1 : 0;
    if (waited < 2 || no_more_helpers_.load(std::memory_order_relaxed) ||
        abort_.load(std::memory_order_relaxed)) {
      continue;
    }
    // As many more as are waiting, so that the count doubles while every
    // thread waits, but no more than there are tasks left.
    const int room = kMaxHelpers - started;
    const size_t left = n_ - next;
    const int more = static_cast<int>(std::min<size_t>(std::min(active, room), left));
    for (int k = 0; k < more; ++k) {
      const int index = started + 1 + k;
      Worker* w = &workers_[index];
      w->active_.store(true, std::memory_order_relaxed);
      seen[index] = 0;
      cpu_look[index] = 0;
      // Counted before it starts, so that a worker that sees no helper
      // knows that none holds descriptors.
      helpers_.store(index, std::memory_order_release);
      try {
        crew->helpers.emplace_back([this, w] { Help(w); });  // room reserved
      } catch (const std::system_error&) {
        // No thread to be had: the threads at work carry on alone.
        w->active_.store(false, std::memory_order_relaxed);
        helpers_.store(index - 1, std::memory_order_release);
        no_more_helpers_.store(true, std::memory_order_relaxed);
        break;
      }
    }
  }
}

void SlowReadPool::Run(size_t n, const Task& task) {
  if (n == 0) return;
  SlowReadPool pool(n, task);
  if (n == 1) {
    pool.Work(pool.workers_[0]);
    return;
  }
  Crew crew;
  crew.helpers.reserve(kMaxHelpers);
  pool.crew_ = &crew;
  pool.workers_[0].active_.store(true, std::memory_order_relaxed);
  std::thread watchdog;
  try {
    watchdog = std::thread([&pool] { pool.Watch(); });
  } catch (const std::system_error&) {
    // Without a watchdog the calling thread does all the work.
  }
  std::exception_ptr error;
  try {
    pool.Work(pool.workers_[0]);
  } catch (...) {
    pool.abort_.store(true, std::memory_order_relaxed);
    error = std::current_exception();
  }
  pool.workers_[0].active_.store(false, std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> lock(crew.mu);
    crew.done = true;
  }
  crew.wake.notify_one();
  if (watchdog.joinable()) watchdog.join();
  // Only the watchdog adds helpers, and it has ended.
  for (std::thread& t : crew.helpers) t.join();
  if (!error) error = crew.error;
  if (error) std::rethrow_exception(error);
}

}  // namespace hostinfo::platform
