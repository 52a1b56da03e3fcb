// Which attribute files hold temperatures, as the kernel's hwmon sysfs
// interface defines them.
#ifndef HOSTINFO_HOST_CELSIUS_H_
#define HOSTINFO_HOST_CELSIUS_H_

#include <string_view>

namespace hostinfo::host {

/// Returns whether the attribute `attribute` (the file name after
/// `temp<i>_`: "input", "crit_hyst") holds a temperature in millidegrees
/// Celsius: `input` and the limits and extremes that the kernel's hwmon
/// interface names for temperatures (`max`, `crit`, `lowest`, ...).
[[nodiscard]] bool HoldsCelsius(std::string_view attribute);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_CELSIUS_H_
