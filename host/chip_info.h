// What each chip is and what the host is: the few world-readable sysfs
// files beside a chip's device, and DMI's names, read as a plan is made.
// Internal; not installed.
#ifndef HOSTINFO_HOST_CHIP_INFO_H_
#define HOSTINFO_HOST_CHIP_INFO_H_

#include <string>
#include <string_view>

#include "host/discovery.h"
#include "host/sensors.h"
#include "platform/task_io.h"

namespace hostinfo::host {

/// The directory below a sysfs root of the host's DMI names.
inline constexpr std::string_view kDmiDir = "class/dmi/id";

/// Reads what the chip directory `dir` is (see `ChipInfo`) through `io`,
/// within a mark of a read that may block that the caller holds, naming
/// each read below `dir`: the links `device/driver` and `device/subsystem`
/// (and, for a class device without a driver, those of `device/device`),
/// then, for a device on the PCI bus or one that belongs to such a device,
/// its four ID files, and for an NVMe controller its `model` and
/// `firmware_rev`. The PCI core and the NVMe core serve these from memory,
/// without calling into the device. Nothing without a `device` link.
[[nodiscard]] ChipInfo ReadChipInfo(platform::TaskIo& io, const std::string& dir);

/// `ReadChipInfo` under a mark of its own (item "device"), into `*info`;
/// false when the read could not start (cut, or refused).
[[nodiscard]] bool ReadChipInfoOf(platform::TaskIo& io, const std::string& dir, ChipInfo* info);

/// Reads the host's names (see `HostInfo`) from `dmi_dir`, a root's
/// `class/dmi/id`, through `io`, under one mark of a read that may block.
/// False when the read could not start (cut, or refused).
[[nodiscard]] bool ReadHostInfoIn(platform::TaskIo& io, const std::string& dmi_dir, HostInfo* host);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_CHIP_INFO_H_
