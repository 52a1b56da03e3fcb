// SIGTERM and SIGINT as a stop request, for the modes that run until they
// are told to end.
#ifndef HWTEMP_EXPORT_STOP_SIGNAL_H_
#define HWTEMP_EXPORT_STOP_SIGNAL_H_

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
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
/// inherits, and waits for them on a thread of its own. When that thread
/// cannot be had, the signals are left as they were (they end the process
/// as before) and `failure` says why.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  /// Stopped once either signal has come.
  [[nodiscard]] std::stop_token token() const { return stop_.get_token(); }

  /// Why no thread waits for the signals ("cannot start a thread to wait
  /// for SIGTERM: resource temporarily unavailable"); empty when one does.
  [[nodiscard]] const std::string& failure() const { return failure_; }

  /// From here on, when the run has not ended (`~StopSignal`) `grace` after
  /// a stop, calls `end` and ends the process with status 0, from the
  /// thread that waits for the signals: a write that waits on a reader that
  /// reads no more (a full pipe, a FIFO) would hold the run for good, the
  /// signals being blocked and interrupting no call.
  void EndProcessAfter(std::chrono::steady_clock::duration grace, void (*end)());

 private:
  void Wait(sigset_t set);

  std::stop_source stop_;
  std::string failure_;
  std::mutex mu_;  // guards the three below
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::optional<std::chrono::steady_clock::duration> grace_;
  void (*end_)() = nullptr;
  std::jthread waiter_;  // last: it starts once all above are made
};

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_STOP_SIGNAL_H_
