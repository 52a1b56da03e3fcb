#include "export/interval.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace hwtemp_export {

void RunEvery(std::chrono::steady_clock::duration interval, const std::stop_token& stop,
              const std::function<bool(std::chrono::steady_clock::time_point due)>& pass) {
  // A count of seconds too small for the clock (--interval 1e-10) is one
  // tick, the shortest interval it can keep, and never a division by 0.
  interval = std::max(interval, std::chrono::steady_clock::duration(1));
  std::mutex mu;
  std::condition_variable_any wake;  // only a stop wakes it early
  auto due = std::chrono::steady_clock::now();
  while (!stop.stop_requested() && pass(due)) {
    const auto now = std::chrono::steady_clock::now();
    due += interval;
    if (due <= now) due += (now - due) / interval * interval + interval;
    std::unique_lock lock(mu);
    wake.wait_until(lock, stop, due, [] { return false; });
  }
}

}  // namespace hwtemp_export
