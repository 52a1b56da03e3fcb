/*
 * The first caller runs the pass with the mutex released; those arriving meanwhile sleep until its
 * outcome is stored.
 */
#include "export/shared_pass.h"

#include <utility>

namespace hwtemp_export {

std::shared_ptr<const std::string> SharedPass::Join(const std::function<std::string()>& pass) {
  std::unique_lock lock(mu_);
  if (running_) {
    // Waiting on running_ instead could miss the end, as a new pass may set it again before this
    // thread wakes.
    const uint64_t seen = passes_;
    ended_.wait(lock, [&] { return passes_ != seen; });
    return last_;
  }
  running_ = true;
  lock.unlock();
  const auto end = [&](std::shared_ptr<const std::string> result) {
    // Held from here until Join returns or throws.
    lock.lock();
    running_ = false;
    ++passes_;
    last_ = std::move(result);
    ended_.notify_all();
  };
  std::shared_ptr<const std::string> result;
  try {
    result = std::make_shared<const std::string>(pass());
  } catch (...) {
    end(nullptr);  // the waiters get no result rather than wait for good
    throw;
  }
  end(result);
  return result;
}

}  // namespace hwtemp_export
