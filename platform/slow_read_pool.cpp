#include "platform/slow_read_pool.h"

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
  Crew* const crew = crew_;
  uint32_t seen[1 + kMaxHelpers] = {};
  std::unique_lock<std::mutex> lock(crew->mu);
  while (!crew->done) {
    crew->wake.wait_for(lock, std::chrono::microseconds(kSlowRead));
    if (crew->done || next_.load(std::memory_order_relaxed) >= n_) break;
    const int started = helpers_.load(std::memory_order_relaxed);
    int active = 0, stuck = 0;
    for (int i = 0; i <= started; ++i) {
      const uint32_t r = workers_[i].reads_.load(std::memory_order_relaxed);
      if (workers_[i].active_.load(std::memory_order_relaxed)) {
        ++active;
        // In a read (odd), and the same read as a tick ago.
        if ((r & 1) != 0 && r == seen[i]) ++stuck;
      }
      seen[i] = r;
    }
    if (active == 0 || stuck < active || started == kMaxHelpers ||
        no_more_helpers_.load(std::memory_order_relaxed) || abort_.load(std::memory_order_relaxed)) {
      continue;
    }
    Worker* w = &workers_[started + 1];
    w->active_.store(true, std::memory_order_relaxed);
    // Counted before it starts, so that a worker that sees no helper knows
    // that none holds descriptors.
    helpers_.store(started + 1, std::memory_order_release);
    try {
      crew->helpers.emplace_back([this, w] { Help(w); });  // room reserved
    } catch (const std::system_error&) {
      // No thread to be had: the threads at work carry on alone.
      w->active_.store(false, std::memory_order_relaxed);
      helpers_.store(started, std::memory_order_release);
      no_more_helpers_.store(true, std::memory_order_relaxed);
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
