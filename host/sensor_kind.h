// Which attribute files hold temperatures and which alarm flags, as the
// kernel's hwmon sysfs interface defines them, and which values can be
// real: drivers
// pass on sentinels and garbage (NVMe reports "no value" as 0 K or
// 0xFFFF K, and broken firmware has given millions of degrees) that no
// collector should alert on.
#ifndef HOSTINFO_HOST_SENSOR_KIND_H_
#define HOSTINFO_HOST_SENSOR_KIND_H_

// For its check of the language standard; relative, as in host_linux.h.
#include "../internal/common/error.h"

#include <span>
#include <string_view>

namespace hostinfo::host {

/// Returns whether the attribute `attribute` (the file name after
/// `temp<i>_`: "input", "crit_hyst") holds a temperature in millidegrees
/// Celsius: `input` and the limits and extremes that the kernel's hwmon
/// interface names for temperatures (`max`, `crit`, `lowest`, ...).
[[nodiscard]] bool HoldsCelsius(std::string_view attribute);

/// Returns the attributes besides `input` that hold a temperature (see
/// `HoldsCelsius`), in a fixed order.
[[nodiscard]] std::span<const std::string_view> CelsiusLimits();

/// Returns whether the attribute `attribute` is an alarm flag, 0 or 1:
/// `alarm`, or a name of lower-case letters, digits and `_` that ends in
/// `_alarm` ("crit_alarm"; not "_alarm" alone). Like the input, and unlike
/// the limits, a flag is state, which changes at any time.
[[nodiscard]] bool IsAlarm(std::string_view attribute);

/// Returns whether `celsius`, a value of the attribute `attribute` in
/// degrees Celsius, can be real. Values of attributes that do not hold a
/// temperature (see `HoldsCelsius`) always can. A temperature cannot when it
/// is at or below -273.15 (0 K, which NVMe gives for "not reported"), or
/// above 5000 (which covers NVMe's 65261.85, 0xFFFF K). NaN is left be: no
/// threshold fires on it.
[[nodiscard]] bool IsPlausible(std::string_view attribute, double celsius);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_SENSOR_KIND_H_
