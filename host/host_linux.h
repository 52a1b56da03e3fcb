// The temperature scan of the Linux hardware-monitoring (hwmon) files.
#ifndef HOSTINFO_HOST_HOST_LINUX_H_
#define HOSTINFO_HOST_HOST_LINUX_H_

#include <stop_token>
#include <vector>

#include "host/host.h"
#include "internal/common/error.h"

namespace hostinfo::host {

/// Readings in scan order, with the error that ended the scan, if any.
using TemperaturesResult = common::Result<std::vector<TemperatureStat>>;

/// Scans the attribute files `class/hwmon/hwmon*/temp*_*` under the sysfs
/// root (see `common::HostSys`), or, only when there are none,
/// `class/hwmon/hwmon*/device/temp*_*`, in sorted order. Every attribute
/// file but a `temp<i>_label` that holds a number yields one reading keyed
/// "<name>_<label>_<attribute>" (the label part is left out when the sensor
/// has no label file) with the number divided by 1000; files that hold no
/// number are skipped. For each attribute file the label, the chip's `name`
/// and the value are read afresh.
///
/// Stops at the first `name` or value file that cannot be read and returns
/// the readings gathered so far with "open PATH: TEXT" or "read PATH: TEXT".
/// A pattern character in the root that makes the pattern malformed gives no
/// readings and "syntax error in pattern". Finding nothing is no error.
TemperaturesResult SensorsTemperatures();

/// `SensorsTemperatures`, taking a stop token for symmetry with callers that
/// carry one. The token is not consulted: the scan is never cut short.
TemperaturesResult SensorsTemperaturesWithContext(const std::stop_token& ctx);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_HOST_LINUX_H_
