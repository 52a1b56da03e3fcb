// The readings that the formats that feed alerts leave out: values that no
// sensor can give (see hostinfo::host::IsPlausible), counted per chip
// instead.
#ifndef HWTEMP_EXPORT_PLAUSIBLE_H_
#define HWTEMP_EXPORT_PLAUSIBLE_H_

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "host/sensor_snapshot.h"

namespace hwtemp_export {

/// Returns, for each chip of `report` with readings that are not
/// plausible, its stable name and how many, in scan order. The names point
/// into `report`.
[[nodiscard]] std::vector<std::pair<std::string_view, size_t>> ImplausibleCounts(
    const hostinfo::host::SensorSnapshot& report);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_PLAUSIBLE_H_
