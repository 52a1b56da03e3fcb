// hwtemp-export's long-running modes: --listen, and --interval (given, or
// COLLECTD_INTERVAL's for the collectd format).
#ifndef HWTEMP_EXPORT_SERVICE_H_
#define HWTEMP_EXPORT_SERVICE_H_

#include <functional>
#include <string>

#include "export/options.h"
#include "host/sensor_snapshot.h"

namespace hwtemp_export {

/// Says the problems of one pass's report on standard error.
using SayPass = std::function<void(const hostinfo::host::SensorSnapshot& report)>;

/// Writes one pass's report, whose scan began at `timestamp_seconds` in
/// Unix time, and returns the exit status it would have as a run of its
/// own: 0 when written.
using WritePass =
    std::function<int(const hostinfo::host::SensorSnapshot& report, double timestamp_seconds)>;

/// Returns whether `options` asks for a long-running mode.
[[nodiscard]] bool RunsLong(const Options& options);

/// Runs the long-running mode that `options` asks for, reading `root`
/// with one reader that keeps what does not change between passes (see
/// `SensorSource`), until SIGTERM or
/// SIGINT, having raised the soft limit of descriptors to the hard one; each
/// read's report goes to `say`:
/// - with `listen`, serves HTTP (see `ServeHttp`), and once it does, says
///   "hwtemp-export: listening on ADDRESS" (see `BoundAddressText`) on
///   standard error;
/// - with `interval_seconds`, says "hwtemp-export: writing FILE every N s"
///   (FILE "standard output" without `output`), reads at once and then every interval on the
///   steady clock, each read with a deadline of at most the interval, and
///   gives each report to `write`, but not that of a pass cut short by the
///   stop. A failure to write to a file is said and
///   the next pass tries again; a failure to write to standard output
///   (closed by its reader) ends the run. A run still writing a second after
///   the stop (to a reader that reads no more) ends the process at once.
/// Returns the exit status: 0 when stopped, 1 when the address cannot be
/// had or standard output could not be written.
[[nodiscard]] int RunService(const Options& options, const std::string& root, const SayPass& say,
                             const WritePass& write);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_SERVICE_H_
