#include "export/shared_pass.h"

#include <utility>

namespace hwtemp_export {

SharedPass::SharedPass(std::stop_token stop) : stop_(std::move(stop)) {}

std::shared_ptr<const std::string> SharedPass::Join(std::chrono::steady_clock::time_point deadline,
                                                    const Pass& pass) {
  std::unique_lock lock(mu_);
  if (running_) {
    const uint64_t seen = passes_;
    const auto ended = [&] { return passes_ != seen; };
    if (!ended_.wait_until(lock, deadline, ended)) {
      cut_.request_stop();  // still the pass joined: it has not ended
      ended_.wait(lock, ended);
    }
    return last_;
  }
  running_ = true;
  cut_ = std::stop_source();
  std::stop_source cut = cut_;
  lock.unlock();
  const std::stop_callback stopped(stop_, [&cut] { cut.request_stop(); });
  const auto end = [&](std::shared_ptr<const std::string> result) {
    lock.lock();
    running_ = false;
    ++passes_;
    last_ = std::move(result);
    ended_.notify_all();
  };
  std::shared_ptr<const std::string> result;
  try {
    result = std::make_shared<const std::string>(pass(cut.get_token()));
  } catch (...) {
    end(nullptr);  // the waiters get no result rather than wait for good
    throw;
  }
  end(result);
  return result;
}

}  // namespace hwtemp_export
