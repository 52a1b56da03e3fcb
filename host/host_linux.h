// The temperature scan of the Linux hardware-monitoring (hwmon) files.
#ifndef HOSTINFO_HOST_HOST_LINUX_H_
#define HOSTINFO_HOST_HOST_LINUX_H_

#include <stop_token>
#include <string_view>
#include <vector>

// Relative, so that the installed headers find each other below
// <prefix>/include/hostinfo with nothing but <prefix>/include on the path.
#include "../internal/common/error.h"
#include "host.h"

namespace hostinfo::host {

/// Readings in scan order, with the error that ended the scan, if any.
using TemperaturesResult = common::Result<std::vector<TemperatureStat>>;

/// Scans the attribute files `class/hwmon/hwmon*/temp*_*` under the sysfs
/// root (see `common::HostSys`), or, only when there are none,
/// `class/hwmon/hwmon*/device/temp*_*`, in sorted order. Every attribute
/// file that holds a number yields one reading keyed
/// "<name>_<label>_<attribute>" (the label part is left out when the sensor
/// has no label file) with the number divided by 1000; files that hold no
/// number are skipped, and so are `temp<i>_label` and `temp<i>_label_*`,
/// which name sensors. For each attribute file the label, the chip's `name`
/// and the value are read afresh, in that order.
///
/// Stops at the first `name` or value file that cannot be read and returns
/// the readings gathered so far with "open PATH: TEXT" or "read PATH: TEXT"
/// (see `common::Error` for its code and path). A pattern character in the
/// root that makes the pattern malformed gives no readings, and "syntax
/// error in pattern" once a name is matched against it: where the
/// directory it would match in has no entry (or is not there), nothing
/// is matched and there is no error. Finding nothing is no error.
///
/// Chips are read one at a time on the calling thread. Only while every
/// thread at work has waited on a read for a millisecond or two are helper
/// threads brought in for the chips after it (never for one chip or none,
/// and no more than a small cap for the whole process), so slow sensors of
/// separate chips are read at once; all are joined before the call returns.
/// The result is the same as that of reading file by file. The watchdog
/// thread (for two chips or more) and the helpers each work in an empty
/// file table of their own: they hold none of the program's descriptors, so
/// one that another thread closes meanwhile is closed at once.
/// Nothing is cached and no state is kept: calls from several threads do
/// not interfere. When memory runs out, `std::bad_alloc` is thrown.
[[nodiscard]] TemperaturesResult SensorsTemperatures();

/// `SensorsTemperatures`, taking a stop token for symmetry with callers that
/// carry one. The token is not consulted: the scan is never cut short.
[[nodiscard]] TemperaturesResult SensorsTemperaturesWithContext(const std::stop_token& ctx);

/// `SensorsTemperatures` on the sysfs root `root`, taken literally: its
/// pattern characters match themselves and `HOST_SYS` is not read. An empty
/// `root` stands for "/sys"; a relative one is taken from the working
/// directory. For a root without pattern characters, the result equals that
/// of `SensorsTemperatures` with `HOST_SYS` set to `root`.
[[nodiscard]] TemperaturesResult SensorsTemperaturesAt(std::string_view root);

/// What `ScanTemperatures` could read, and what it could not.
struct TemperatureScan {
  /// The readings, in scan order.
  std::vector<TemperatureStat> Temperatures;
  /// The failures, in scan order, each as `SensorsTemperaturesAt` would
  /// give it for that file.
  std::vector<common::Error> Errors;
};

/// Scans like `SensorsTemperaturesAt(root)`, but goes on past failures: a
/// value file that cannot be read gives an error and no reading, and a chip
/// whose `name` file cannot be read gives one error and no readings; the
/// scan goes on with the next file or chip. So on a tree that does not
/// change meanwhile, `Errors` is empty exactly when `SensorsTemperaturesAt`
/// gives no error, and the readings are then the same; otherwise
/// `Errors.front()` is that error and its readings begin `Temperatures`.
[[nodiscard]] TemperatureScan ScanTemperatures(std::string_view root);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_HOST_LINUX_H_
