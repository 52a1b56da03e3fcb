#include "export/shared_pass.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "internal/common/common.h"

namespace hwtemp_export {

SharedPass::SharedPass(std::stop_token stop) : stop_(std::move(stop)) {
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (const std::system_error& e) {
    failure_ = "cannot start a thread to watch the scrapes' deadlines: " +
               hostinfo::common::ErrnoText(e.code().value());
  }
}

SharedPass::~SharedPass() {
  {
    const std::lock_guard lock(mu_);
    destroyed_ = true;
  }
  watch_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

bool SharedPass::Add(Scrape* scrape) {
  std::unique_lock lock(mu_);
  if (served_) return false;
  if (!reading_) {
    waiting_.push_back(scrape);
    lock.unlock();
    work_.notify_one();
    return true;
  }
  joined_.push_back(scrape);
  if (scrape->deadline >= cut_at_) return true;  // the read ends before it
  cut_at_ = scrape->deadline;
  lock.unlock();
  watch_.notify_one();
  return true;
}

void SharedPass::Watch() {
  std::unique_lock lock(mu_);
  while (!destroyed_) {
    // The read ends by its own deadline: only a joiner's earlier one is
    // this thread's to keep.
    if (!reading_ || cut_at_ >= read_by_) {
      watch_.wait(lock);
      continue;
    }
    const auto at = cut_at_;
    if (std::chrono::steady_clock::now() < at) {
      watch_.wait_until(lock, at);
      continue;
    }
    cut_.request_stop();
    // Cut: nothing more to watch in this read.
    read_by_ = cut_at_;
  }
}

void SharedPass::Serve(const Read& read, const Answer& answer) {
  // Wakes the wait below at the stop.
  const std::stop_callback wake(stop_, [this] {
    { const std::lock_guard lock(mu_); }
    work_.notify_all();
  });
  while (true) {
    std::stop_source cut;
    std::chrono::steady_clock::time_point deadline;
    {
      std::unique_lock lock(mu_);
      work_.wait(lock, [&] { return !waiting_.empty() || stop_.stop_requested(); });
      if (waiting_.empty()) {
        served_ = true;
        return;
      }
      joined_ = std::move(waiting_);
      waiting_.clear();
      deadline = joined_.front()->deadline;
      for (const Scrape* s : joined_) deadline = std::min(deadline, s->deadline);
      read_by_ = cut_at_ = deadline;
      cut_ = cut;
      reading_ = true;
    }
    {
      const std::stop_callback stopped(stop_, [&cut] { cut.request_stop(); });
      read(deadline, cut.get_token());
    }
    std::vector<Scrape*> scrapes;
    {
      const std::lock_guard lock(mu_);
      reading_ = false;
      scrapes = std::move(joined_);
      joined_.clear();
    }
    answer(scrapes);
  }
}

}  // namespace hwtemp_export
