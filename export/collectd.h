// The readings as PUTVAL lines for collectd's exec plugin.
#ifndef HWTEMP_EXPORT_COLLECTD_H_
#define HWTEMP_EXPORT_COLLECTD_H_

#include <string>
#include <string_view>

#include "export/pieces.h"
#include "host/sensor_snapshot.h"

namespace hwtemp_export {

/// Returns the host part of the identifiers: `collectd_hostname` (the
/// exec plugin's COLLECTD_HOSTNAME) when it is set and not empty, else the
/// system's host name; '/', '"', '\', blanks and control characters, which
/// would break an identifier, become `_`; shortened as `AppendCollectd`
/// shortens a part.
[[nodiscard]] std::string CollectdHost(const char* collectd_hostname);

/// Returns the interval in seconds: `collectd_interval` (the exec plugin's
/// COLLECTD_INTERVAL, such as "10.000") when it is seconds as --interval
/// takes them (see `ParseSeconds`), else 10.
[[nodiscard]] double CollectdInterval(const char* collectd_interval);

/// Appends to `*out`, for each reading, the line
///
///     PUTVAL "HOST/hwtemp-CHIP/temperature-SENSOR_ATTRIBUTE" interval=I N:VALUE
///
/// with the value in degrees Celsius for the input and thresholds and as
/// read for alarms and the rest (see `ReportedValue`); and for each chip
/// not left out, `duration-scan` (seconds taken) and `gauge-scan_success`
/// (1 when it was read whole, else 0) under `hwtemp-CHIP`. CHIP is the
/// stable name and SENSOR_ATTRIBUTE the sensor and attribute joined by
/// `_`, each byte outside [A-Za-z0-9_] made `_`, so that `-` stands only
/// between plugin and plugin instance and between type and type instance.
/// A CHIP or SENSOR_ATTRIBUTE longer than collectd takes (127 bytes) is cut
/// to its first 110 bytes, `_` and 16 hexadecimal digits of a hash of the
/// whole: the same in every run, and another for another name. A value
/// that is not finite is `U`, collectd's unknown. A reading whose
/// value cannot be real (see `hostinfo::host::IsPlausible`) is left out;
/// each chip that has any gets `gauge-implausible_values`, their count.
/// Then each chip not left out gets `gauge-outcome`: 0 read, 1 asleep, 2
/// failed, 3 timed out (worse is higher: above 1.5 it failed); and last
/// `HOST/hwtemp/count-chips` is the chips found less those left out (see
/// `ChipsFound`).
/// With `take`, the lines are handed to it in pieces (see
/// `MaybeTakePiece`), and what is left at the return is the last.
void AppendCollectd(std::string* out, const hostinfo::host::SensorSnapshot& report,
                    std::string_view host, double interval_seconds,
                    const TakePiece* take = nullptr);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_COLLECTD_H_
