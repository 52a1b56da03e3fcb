// Discovery of the thermal core's zones and cooling devices for an agent,
// and of the host's DMI names beside it: one task each, each a read in
// flight of its own directory, within the call's limits. Internal; not
// installed.
//
// The thermal core makes one hwmon chip for each zone type that has a zone
// with hwmon registration (drivers/thermal/thermal_hwmon.c; the sysfs
// layout is the one Documentation/driver-api/thermal/sysfs-api.rst
// describes): a child of the type's first zone, so that it is a `hwmon*`
// directory of that zone, its `device` link on it, `name` the type, and
// `temp<i>_input` the type's i-th zone in the order they were registered.
// Such zones are that chip's; a zone of a type without one is a chip of
// its own.
#ifndef HOSTINFO_HOST_THERMAL_DISCOVERY_H_
#define HOSTINFO_HOST_THERMAL_DISCOVERY_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/discovery.h"
#include "host/sensors.h"
#include "internal/common/error.h"
#include "platform/task_io.h"

namespace hostinfo::host {

/// The directory below a sysfs root of the thermal zones and cooling
/// devices.
inline constexpr std::string_view kThermalDir = "class/thermal";

/// A zone or cooling device of `class/thermal`.
struct ThermalEntry {
  /// Its path: `<root>/class/thermal/thermal_zone0`.
  std::string dir;
  /// Its `type` file, trimmed; empty when it could not be read.
  std::string type;
  /// For a zone, the `hwmon*` directory in it, which the thermal core made
  /// for its type: "hwmon3"; empty without one.
  std::string hwmon;
};

/// What the listing of `class/thermal` found.
struct ThermalListing {
  /// Every entry's name, in byte order.
  std::vector<std::string> entries;
  /// The zones (`thermal_zone<N>`) and cooling devices
  /// (`cooling_device<N>`), each in the order of N, the order the kernel
  /// registered them in.
  std::vector<ThermalEntry> zones, cooling;
  /// The root resolved, to which devices are relative, where there are any.
  std::string root;
  /// The failure of a `class/thermal` that is there but could not be
  /// listed, or not in time (a missing one is none: no zones).
  std::optional<common::Error> failure;
};

/// Lists `thermal_dir` (a root's `class/thermal`) through `io`, under one
/// mark of a read that may block: its entries, each one's `type`, and each
/// zone's `hwmon*` directory, all of which the thermal core serves from
/// memory.
/// `root` is resolved (none when empty) where there are any.
[[nodiscard]] ThermalListing ListThermalIn(platform::TaskIo& io, const std::string& root,
                                           const std::string& thermal_dir);

/// What the directories beside `class/hwmon` gave a pass.
struct BesideChips {
  ThermalListing thermal;
  HostInfo host;
  /// The failure of `class/dmi/id` not read in time.
  std::optional<common::Error> host_failure;
};

/// Lists `class/thermal` below `root` (when `zones`) and reads the host's
/// names from its `class/dmi/id` (when `host`), each in a task of its own,
/// within `limits`, each a read in flight of its directory: one that hangs
/// holds one thread, and a later call refuses it at once. A host's DMI
/// directory that cannot be read gives empty names, and no failure.
[[nodiscard]] BesideChips ReadBesideChips(const std::string& root, bool zones, bool host,
                                          const CallLimits& limits);

/// The zones of `listing` that a hwmon chip reports, by the chip
/// directory's name ("hwmon3"): those of the type of the zone that holds
/// it, in order, each the chip's `temp<i>` for its place i from 1.
[[nodiscard]] std::map<std::string, std::vector<const ThermalEntry*>, std::less<>> ZonesOfChips(
    const ThermalListing& listing);

/// Whether the type of `zone` has a hwmon chip in `listing`: the zone is
/// that chip's.
[[nodiscard]] bool HasChip(const ThermalListing& listing, const ThermalEntry& zone);

/// The stable name of a chip of `class/thermal` made from its `type` (see
/// `ReadSensors`): `prefix`, `_` and the type made over as chip names are
/// ("thermal_cpu_thermal", "cooling_processor"), or, without a type, the
/// directory's name made over. Chips alike get `_` and their place among
/// them, from 0, in order; a name that one of `taken` has is told apart so
/// too.
[[nodiscard]] std::vector<std::string> ThermalChipNames(
    const std::vector<const ThermalEntry*>& entries, const std::vector<std::string_view>& prefixes,
    const std::vector<std::string>& taken);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_THERMAL_DISCOVERY_H_
