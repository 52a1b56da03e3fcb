// The names of the chips' outcomes in the formats that spell them out.
#ifndef HWTEMP_EXPORT_OUTCOME_H_
#define HWTEMP_EXPORT_OUTCOME_H_

#include <string_view>

#include "host/sensors.h"

namespace hwtemp_export {

/// Returns the name of `outcome`: "read", "failed", "timed_out",
/// "left_out" or "asleep".
[[nodiscard]] std::string_view OutcomeText(hostinfo::host::ChipOutcome outcome);

/// Whether a chip with `outcome` gets the per-chip duration and success
/// values: not one left out, nor one asleep, which was not read by choice
/// and would otherwise look failed to an alert on success.
[[nodiscard]] bool HasScanValues(hostinfo::host::ChipOutcome outcome);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_OUTCOME_H_
