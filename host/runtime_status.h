// Whether a chip's device is runtime-suspended, told without waking it.
// Internal; not installed.
#ifndef HOSTINFO_HOST_RUNTIME_STATUS_H_
#define HOSTINFO_HOST_RUNTIME_STATUS_H_

#include <string_view>

#include "platform/task_io.h"

namespace hostinfo::host {

/// The file, below a chip directory, that tells its device's runtime power
/// state. The power core serves it without calling into the driver, so
/// reading it does not wake the device (see the kernel's
/// Documentation/ABI/testing/sysfs-devices-power).
inline constexpr std::string_view kRuntimeStatus = "device/power/runtime_status";

/// Returns whether the text of a `runtime_status` file says "suspended".
[[nodiscard]] bool SaysSuspended(std::string_view status);

/// Returns whether the device of the hwmon chip directory `chip` is
/// runtime-suspended, reading its status through `io`; false when the
/// status cannot be read (no device, or no runtime power management).
[[nodiscard]] bool Suspended(platform::TaskIo& io, std::string_view chip);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_RUNTIME_STATUS_H_
