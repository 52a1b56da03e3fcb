// The plans of the thermal core's zones and cooling devices, and the trip
// points of the zones that a hwmon chip reports, added to that chip's plan.
// Each file is a row of the kind table; the plan is read as every plan is
// (`ReadPlan`). Internal; not installed.
#ifndef HOSTINFO_HOST_THERMAL_PLAN_H_
#define HOSTINFO_HOST_THERMAL_PLAN_H_

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/chip_plan.h"
#include "host/discovery.h"
#include "host/in_flight.h"
#include "host/thermal_discovery.h"
#include "platform/task_io.h"

namespace hostinfo::host {

/// Makes the plan of `entry`, a zone (`cooling` false) or a cooling device
/// of `class/thermal`, whose directory is `plan->dir`, and reads it once,
/// through `io`, as `MakePlan` does a hwmon chip's: its listing; its
/// `type`, as discovery read it, for its `name` (kept by `in_flight` when
/// not null), then `keep`; then its files: a zone's `temp` as the input of
/// its sensor `temp1`, and its trip points (see `AddZoneTrips`), when `ask`
/// has temperatures; a cooling device's `cur_state` and `max_state` as its
/// sensor `cooling1`'s. False when it ran out of descriptors while other
/// threads may hold some: to be made again alone.
[[nodiscard]] bool MakeThermalPlan(ChipPlan* plan, const ThermalEntry& entry, bool cooling,
                                   const PlanAsk& ask, const PlanKeep& keep, platform::TaskIo& io,
                                   ChipInFlight* in_flight, ChipRead* read);

/// Adds to `plan`, a hwmon chip's whose files are planned but not yet
/// read, the trip points of `zones`, the zones it reports (see
/// `ZonesOfChips`): zone i's as its sensor `temp<i+1>`'s, each
/// `trip_point_<j>_temp` and `trip_point_<j>_hyst` of the zone's directory
/// a `kTrip` file labelled by its `trip_point_<j>_type`; and each zone to
/// `plan->report.Zones`. Lists each zone's directory and reads its trips'
/// types through `io`, each read named below the chip directory. False
/// when cut.
[[nodiscard]] bool AddReportedZones(ChipPlan* plan, std::span<const ThermalEntry* const> zones,
                                    const PlanAsk& ask, platform::TaskIo& io);

/// One chip of `class/thermal` as a pass made and read it.
struct ThermalChip {
  std::shared_ptr<ChipPlan> plan;
  ChipReport report;
};

/// Decides whether a chip of stable name `stable` (as far as its own type
/// settles it) and `name` is read: the pass's chip filters.
using ChipKeeps = std::function<bool(std::string_view stable, std::string_view name)>;

/// What `ReadThermalChips` reads and how.
struct ThermalAsk {
  const PlanAsk* ask = nullptr;
  /// Null: every chip is read.
  ChipKeeps keeps;
  bool identity = false, read_suspended = false;
};

/// Makes and reads the plans of the chips of `listing` that no hwmon chip
/// reports: its zones of types without one, then its cooling devices,
/// each in a task of its own within `limits`, a read in flight of its
/// directory and, for its device's runtime status and what it is, of its
/// `device` link; names them (`ThermalChipNames`, "thermal_" for zones,
/// "cooling_" for cooling devices) apart from the chips of `taken`. A chip
/// not read in time is timed out from `start` on. Each chip's `Device` is
/// the zone's or cooling device's own directory, resolved.
[[nodiscard]] std::vector<ThermalChip> ReadThermalChips(const ThermalListing& listing,
                                                        const ThermalAsk& ask,
                                                        const CallLimits& limits,
                                                        std::chrono::steady_clock::time_point start,
                                                        const std::vector<std::string>& taken);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_THERMAL_PLAN_H_
