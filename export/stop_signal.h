// SIGTERM and SIGINT as a stop request, for the modes that run until they
// are told to end.
#ifndef HWTEMP_EXPORT_STOP_SIGNAL_H_
#define HWTEMP_EXPORT_STOP_SIGNAL_H_

#include <signal.h>

#include <stop_token>
#include <thread>

namespace hwtemp_export {

/// Returns the set of SIGTERM and SIGINT, the signals that end a run or a
/// write.
inline sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

/// While it lives, SIGTERM and SIGINT request a stop instead of ending the
/// process. Construct it before any other thread starts: it blocks the two
/// signals in the calling thread, which every thread started later
/// inherits, and waits for them on a thread of its own.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  /// Stopped once either signal has come (or `Stop` was called).
  [[nodiscard]] std::stop_token token() const { return stop_.get_token(); }

  /// Requests the stop as a signal would.
  void Stop() { stop_.request_stop(); }

 private:
  std::stop_source stop_;
  std::jthread waiter_;
};

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_STOP_SIGNAL_H_
