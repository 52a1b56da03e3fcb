#include "platform/reading_pool.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/errno_text.h"
#include "platform/watchdog.h"

namespace hostinfo::platform {

struct ReadingPool::Shared {
  explicit Shared(int s) : size(s) {}
  const int size;
  mutable std::mutex mu;                   // guards all below
  std::condition_variable work_or_end;     // one idle thread's: work queued, or the end
  std::condition_variable gone;            // a thread left its wait for work
  std::deque<std::function<void()>> work;  // taken by the idle threads
  int threads = 0;                         // alive
  int idle = 0;                            // waiting for work, less the work queued
  int waiting = 0;                         // in the wait for work
  int abandoned = 0;                       // in a task their run left
  long made = 0;
  bool ending = false;
  std::string failure;
};

ReadingPool::ReadingPool(int size)
    : size_(std::clamp(size, 1, kMaxHelpers)), shared_(std::make_shared<Shared>(size_)) {
  Replenish();
}

ReadingPool::~ReadingPool() {
  {
    const std::lock_guard lock(shared_->mu);
    shared_->ending = true;
  }
  shared_->work_or_end.notify_all();
  // Those waiting for work end at once; one in a task, at its end, on its
  // own (this may be it, when its task held the pool last).
  std::unique_lock lock(shared_->mu);
  shared_->gone.wait(lock, [&] { return shared_->waiting == 0; });
}

int ReadingPool::Usable() const {
  const std::lock_guard lock(shared_->mu);
  return shared_->threads - shared_->abandoned;
}

std::string ReadingPool::failure() const {
  const std::lock_guard lock(shared_->mu);
  return shared_->failure;
}

long ReadingPool::ThreadsMade() const {
  const std::lock_guard lock(shared_->mu);
  return shared_->made;
}

bool ReadingPool::Run(std::function<void()> work) {
  {
    const std::lock_guard lock(shared_->mu);
    if (shared_->idle == 0 || shared_->ending) return false;
    --shared_->idle;
    shared_->work.push_back(std::move(work));
  }
  shared_->work_or_end.notify_one();
  return true;
}

void ReadingPool::Abandon() {
  const std::lock_guard lock(shared_->mu);
  ++shared_->abandoned;
}

void ReadingPool::AbandonedTaskEnded() {
  const std::lock_guard lock(shared_->mu);
  --shared_->abandoned;
}

void ReadingPool::Replenish() {
  const std::shared_ptr<Shared>& s = shared_;
  while (true) {
    {
      const std::lock_guard lock(s->mu);
      if (s->ending || s->threads - s->abandoned >= s->size) return;
      ++s->threads;
      ++s->idle;
    }
    try {
      std::thread([s] { Serve(s); }).detach();
      HelperStarted();
      const std::lock_guard lock(s->mu);
      ++s->made;
    } catch (const std::system_error& e) {
      const std::lock_guard lock(s->mu);
      --s->threads;
      --s->idle;
      s->failure = "cannot start a reading thread: ";
      AppendErrnoText(&s->failure, e.code().value());
      return;
    }
  }
}

void ReadingPool::Serve(const std::shared_ptr<Shared>& s) {
  std::unique_lock lock(s->mu);
  while (true) {
    ++s->waiting;
    s->work_or_end.wait(lock, [&] { return s->ending || !s->work.empty(); });
    --s->waiting;
    if (s->ending) s->gone.notify_all();
    if (s->work.empty()) break;  // ending
    std::function<void()> work = std::move(s->work.front());
    s->work.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // what it holds goes before the thread waits
    lock.lock();
    if (s->ending || s->threads - s->abandoned > s->size) break;  // replaced meanwhile
    ++s->idle;
  }
  --s->threads;
}

}  // namespace hostinfo::platform
