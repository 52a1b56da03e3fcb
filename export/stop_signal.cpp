#include "export/stop_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>

#include "internal/common/common.h"

namespace hwtemp_export {

StopSignal::StopSignal() {
  const sigset_t set = StopSignals();
  sigset_t was;
  pthread_sigmask(SIG_BLOCK, &set, &was);
  try {
    waiter_ = std::jthread([this, set] { Wait(set); });
  } catch (const std::system_error& e) {
    // No thread to take the signals: they end the process, as they did.
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    failure_ = "cannot start a thread to wait for SIGTERM: " +
               hostinfo::common::ErrnoText(e.code().value());
  }
}

StopSignal::~StopSignal() {
  {
    const std::lock_guard lock(mu_);
    ended_ = true;
  }
  ended_changed_.notify_all();
  // The waiter ends at one of its signals, which it may not have had yet.
  if (waiter_.joinable()) pthread_kill(waiter_.native_handle(), SIGINT);
}

void StopSignal::EndProcessAfter(std::chrono::steady_clock::duration grace, void (*end)()) {
  const std::lock_guard lock(mu_);
  grace_ = grace;
  end_ = end;
}

void StopSignal::Wait(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  stop_.request_stop();
  std::unique_lock lock(mu_);
  if (ended_ || !grace_) return;
  if (ended_changed_.wait_for(lock, *grace_, [&] { return ended_; })) return;
  if (end_ != nullptr) end_();
  _exit(0);
}

}  // namespace hwtemp_export
