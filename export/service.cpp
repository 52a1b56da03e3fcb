#include "export/service.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "export/descriptor_limit.h"
#include "export/heap.h"
#include "export/interval.h"
#include "export/number.h"
#include "export/replace_file.h"
#include "export/source.h"
#include "export/stop_signal.h"
#include "internal/common/write.h"
#ifdef HWTEMP_HAVE_MICROHTTPD
#include "export/http_endpoint.h"
#endif

namespace hwtemp_export {
namespace {

using std::chrono::steady_clock;

// How long a run may go on past its stop before it is ended: time enough
// for any write that its reader takes in.
constexpr std::chrono::seconds kStopGrace(1);

// Ends the process, with status 0 and no temporary file left, when a run
// has not ended `kStopGrace` after its stop: a write that waits on a
// reader that reads no more (a full pipe, a FIFO) would hold it for good,
// since the stop signals are blocked and interrupt no call.
class EndAfterStop {
 public:
  explicit EndAfterStop(const std::stop_token& stop)
      : on_stop_(stop, [this] { Tell(&stopped_); }), watcher_([this] { Watch(); }) {}
  ~EndAfterStop() {
    Tell(&ended_);
    watcher_.join();
  }
  EndAfterStop(const EndAfterStop&) = delete;
  EndAfterStop& operator=(const EndAfterStop&) = delete;

 private:
  void Tell(bool* what) {
    {
      const std::lock_guard lock(mu_);
      *what = true;
    }
    changed_.notify_all();
  }

  void Watch() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return stopped_ || ended_; });
    if (changed_.wait_for(lock, kStopGrace, [&] { return ended_; })) return;
    RemoveUnfinishedReplacement();
    _exit(0);
  }

  std::mutex mu_;  // guards stopped_ and ended_
  std::condition_variable changed_;
  bool stopped_ = false, ended_ = false;
  std::stop_callback<std::function<void()>> on_stop_;
  std::thread watcher_;
};

steady_clock::duration Duration(double seconds) {
  return std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
}

int RunInterval(const Options& o, Source* source, std::stop_token stop, const SayPass& say,
                const WritePass& write) {
  const steady_clock::duration interval = Duration(*o.interval_seconds);
  // A pass ends before the next is due.
  const steady_clock::duration timeout = std::min(Duration(o.timeout_seconds), interval);
  const EndAfterStop end_after_stop(stop);
  std::string started =
      "hwtemp-export: writing " + o.output.value_or("standard output") + " every ";
  AppendNumber(&started, *o.interval_seconds);
  (void)hostinfo::common::WriteAll(STDERR_FILENO, started + " s\n");
  int status = 0;
  RunEvery(interval, stop, [&](steady_clock::time_point due) {
    const double timestamp =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const hostinfo::host::SensorSnapshot report = source->Read(due + timeout, stop);
    // A pass cut short by the stop would report its chips as timed out:
    // the last whole pass stays what was written.
    if (stop.stop_requested()) return false;
    say(report);
    status = write(report, timestamp);
    ReturnFreedMemory();
    return status == 0 || o.output.has_value();
  });
  return o.output ? 0 : status;
}

}  // namespace

bool RunsLong(const Options& options) {
  return options.listen.has_value() || options.interval_seconds.has_value();
}

int RunService(const Options& options, const std::string& root, const SayPass& say,
               const WritePass& write) {
  StopSignal signals;
  RaiseDescriptorLimit();
  UseOneHeap();
  SensorSource source(options, root, Reads::kAgain);
  if (!options.listen) return RunInterval(options, &source, signals.token(), say, write);
#ifdef HWTEMP_HAVE_MICROHTTPD
  const std::optional<std::string> failed =
      ServeHttp(options, &source, signals.token(), say, [](const std::string& address) {
        (void)hostinfo::common::WriteAll(STDERR_FILENO,
                                         "hwtemp-export: listening on " + address + "\n");
      });
  if (!failed) return 0;
  (void)hostinfo::common::WriteAll(STDERR_FILENO, "hwtemp-export: " + *failed + "\n");
#else
  (void)hostinfo::common::WriteAll(STDERR_FILENO,
                                   "hwtemp-export: --listen: built without libmicrohttpd (Debian: "
                                   "libmicrohttpd-dev)\n");
#endif
  return 1;
}

}  // namespace hwtemp_export
