#include "export/shared_pass.h"

#include <utility>

namespace hwtemp_export {

SharedPass::SharedPass(std::stop_token stop) : stop_(std::move(stop)) {}

SharedPass::Result SharedPass::Join(std::chrono::steady_clock::time_point deadline,
                                    const Pass& pass) {
  std::unique_lock lock(mu_);
  if (running_ != nullptr) {
    const std::shared_ptr<Run> run = running_;
    const auto ended = [&] { return run->ended; };
    if (!ended_.wait_until(lock, deadline, ended)) {
      run->cut.request_stop();  // still running: the request reaches it
      ended_.wait(lock, ended);
    }
    return run->result;
  }
  const auto run = std::make_shared<Run>();
  running_ = run;
  std::stop_source cut = run->cut;
  lock.unlock();
  const std::stop_callback stopped(stop_, [&cut] { cut.request_stop(); });
  const auto end = [&](Result result) {
    lock.lock();
    running_ = nullptr;
    run->ended = true;
    run->result = std::move(result);
    ended_.notify_all();
  };
  Result result;
  try {
    result = pass(cut.get_token());
  } catch (...) {
    end(nullptr);  // the waiters get no result rather than wait for good
    throw;
  }
  end(result);
  return result;
}

}  // namespace hwtemp_export
