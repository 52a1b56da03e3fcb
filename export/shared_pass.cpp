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
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

bool SharedPass::Add(Scrape* scrape) {
  {
    const std::lock_guard lock(mu_);
    if (served_) return false;
    if (!reading_) {
      waiting_.push_back(scrape);
    } else {
      joined_.push_back(scrape);
      if (scrape->deadline >= cut_at_) return true;  // the read ends before it
      cut_at_ = scrape->deadline;
    }
  }
  changed_.notify_all();
  return true;
}

void SharedPass::Watch() {
  std::unique_lock lock(mu_);
  while (!destroyed_) {
    // The read ends by its own deadline: only a joiner's earlier one is
    // this thread's to keep.
    if (!reading_ || cut_at_ >= read_by_) {
      changed_.wait(lock);
      continue;
    }
    const auto at = cut_at_;
    if (std::chrono::steady_clock::now() < at) {
      changed_.wait_until(lock, at);
      continue;
    }
    cut_.request_stop();
    // Cut: nothing more to watch until the next read.
    changed_.wait(lock, [&] { return destroyed_ || !reading_; });
  }
}

void SharedPass::Serve(const Read& read, const Answer& answer) {
  // Wakes the wait below at the stop.
  const std::stop_callback wake(stop_, [this] {
    { const std::lock_guard lock(mu_); }
    changed_.notify_all();
  });
  while (true) {
    std::stop_source cut;
    std::chrono::steady_clock::time_point deadline;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return !waiting_.empty() || stop_.stop_requested(); });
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
    changed_.notify_all();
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
    changed_.notify_all();
    answer(scrapes);
  }
}

}  // namespace hwtemp_export
