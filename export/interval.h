// Passes on a steady clock, for the modes that write again and again.
#ifndef HWTEMP_EXPORT_INTERVAL_H_
#define HWTEMP_EXPORT_INTERVAL_H_

#include <chrono>
#include <functional>
#include <stop_token>

namespace hwtemp_export {

/// Calls `pass` at once and then at every `interval` after the first call
/// on the steady clock, giving it the time it was due, until `stop` is
/// requested or `pass` returns false. A pass that runs past the next
/// times skips them rather than run late ones back to back. An interval
/// shorter than one tick of the clock counts as one tick.
void RunEvery(std::chrono::steady_clock::duration interval, const std::stop_token& stop,
              const std::function<bool(std::chrono::steady_clock::time_point due)>& pass);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_INTERVAL_H_
