// The names of the chips' outcomes in the formats that spell them out.
#ifndef HWTEMP_EXPORT_OUTCOME_H_
#define HWTEMP_EXPORT_OUTCOME_H_

#include <string_view>

#include "host/sensors.h"

namespace hwtemp_export {

/// Returns the name of `outcome`: "read", "failed", "timed_out",
/// "left_out" or "asleep".
[[nodiscard]] std::string_view OutcomeText(hostinfo::host::ChipOutcome outcome);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_OUTCOME_H_
