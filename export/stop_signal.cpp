#include "export/stop_signal.h"

#include <pthread.h>
#include <signal.h>

namespace hwtemp_export {

StopSignal::StopSignal() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::jthread([this, set] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    stop_.request_stop();
  });
}

StopSignal::~StopSignal() {
  // The waiter ends at one of its signals, which it may not have had yet.
  pthread_kill(waiter_.native_handle(), SIGINT);
}

}  // namespace hwtemp_export
