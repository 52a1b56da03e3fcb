#include "export/service.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "export/descriptor_limit.h"
#include "export/heap.h"
#include "export/interval.h"
#include "export/number.h"
#include "export/replace_file.h"
#include "export/service_limits.h"
#include "export/source.h"
#include "export/stop_signal.h"
#include "host/sensors.h"
#include "internal/common/write.h"
#ifdef HWTEMP_HAVE_MICROHTTPD
#include "export/http_endpoint.h"
#endif

namespace hwtemp_export {
namespace {

using std::chrono::steady_clock;

// How long a run may go on past its stop before it is ended: time enough
// for any write that its reader takes in (see `StopSignal::EndProcessAfter`).
constexpr std::chrono::seconds kStopGrace(1);

void Say(const std::string& text) {
  (void)hostinfo::common::WriteAll(STDERR_FILENO, "hwtemp-export: " + text + "\n");
}

steady_clock::duration Duration(double seconds) {
  return std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
}

int RunInterval(const Options& o, Source* source, StopSignal* signals, const SayPass& say,
                const WritePass& write) {
  const steady_clock::duration interval = Duration(*o.interval_seconds);
  // A pass ends before the next is due.
  const steady_clock::duration timeout = std::min(Duration(o.timeout_seconds), interval);
  signals->EndProcessAfter(kStopGrace, [] { RemoveUnfinishedReplacement(); });
  const std::stop_token stop = signals->token();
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
  // Every thread the run uses is made here, at its start: none per pass.
  // One that cannot be had is said, and the run goes on without it.
  StopSignal signals;
  if (!signals.failure().empty()) Say(signals.failure() + "; SIGTERM ends the process at once");
  const size_t kept_descriptors = RaiseDescriptorLimit();
  UseOneHeap();
  auto threads = std::make_shared<hostinfo::host::ReadingThreads>(kReadingThreads);
  if (threads->Usable() < kReadingThreads) {
    Say(threads->Failure() + " (" + std::to_string(threads->Usable()) + " of " +
        std::to_string(kReadingThreads) + " made; more are tried before each pass)");
  }
  SensorSource source(options, root, Reads::kAgain, threads, kept_descriptors);
  if (!options.listen) return RunInterval(options, &source, &signals, say, write);
#ifdef HWTEMP_HAVE_MICROHTTPD
  const std::optional<std::string> failed =
      ServeHttp(options, &source, signals.token(), say, [](const std::string& address) {
        (void)hostinfo::common::WriteAll(STDERR_FILENO,
                                         "hwtemp-export: listening on " + address + "\n");
      });
  if (!failed) return 0;
  Say(*failed);
#else
  Say("--listen: built without libmicrohttpd (Debian: libmicrohttpd-dev)");
#endif
  return 1;
}

}  // namespace hwtemp_export
