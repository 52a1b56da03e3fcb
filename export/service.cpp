#include "export/service.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "export/descriptor_limit.h"
#include "export/interval.h"
#include "export/source.h"
#include "export/stop_signal.h"
#include "internal/common/write.h"
#ifdef HWTEMP_HAVE_MICROHTTPD
#include "export/http_endpoint.h"
#endif

namespace hwtemp_export {
namespace {

using std::chrono::steady_clock;

steady_clock::duration Duration(double seconds) {
  return std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
}

int RunInterval(const Options& o, Source* source, std::stop_token stop, const SayPass& say,
                const WritePass& write) {
  const steady_clock::duration interval = Duration(*o.interval_seconds);
  // A pass ends before the next is due.
  const steady_clock::duration timeout = std::min(Duration(o.timeout_seconds), interval);
  int status = 0;
  RunEvery(interval, stop, [&](steady_clock::time_point due) {
    const double timestamp =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const hostinfo::host::SensorReport report = source->Read(due + timeout, stop);
    // A pass cut short by the stop would report its chips as timed out:
    // the last whole pass stays what was written.
    if (stop.stop_requested()) return false;
    say(report);
    status = write(report, timestamp);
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
  SensorSource source(options, root);
  if (!options.listen) return RunInterval(options, &source, signals.token(), say, write);
#ifdef HWTEMP_HAVE_MICROHTTPD
  const std::optional<std::string> failed = ServeHttp(options, &source, signals.token(), say);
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
