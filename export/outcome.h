// The chips' outcomes as the formats tell them.
#ifndef HWTEMP_EXPORT_OUTCOME_H_
#define HWTEMP_EXPORT_OUTCOME_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "host/sensors.h"

namespace hwtemp_export {

/// The outcomes of a chip that was not left out, in the order in which the
/// formats that list them give them.
inline constexpr hostinfo::host::ChipOutcome kOutcomes[] = {
    hostinfo::host::ChipOutcome::kRead, hostinfo::host::ChipOutcome::kFailed,
    hostinfo::host::ChipOutcome::kTimedOut, hostinfo::host::ChipOutcome::kAsleep};

/// Returns the name of `outcome`, the library's text form of it (see
/// `hostinfo::host::ChipOutcomeText`).
[[nodiscard]] std::string_view OutcomeText(hostinfo::host::ChipOutcome outcome);

/// Whether a chip with `outcome` gets the per-chip duration and success
/// values: not one left out, nor one asleep, which was not read by choice
/// and would otherwise look failed to an alert on success.
[[nodiscard]] bool HasScanValues(hostinfo::host::ChipOutcome outcome);

/// Returns how many of `chips` were not left out by the chip patterns: the
/// chips that the run found for its user, asleep ones too. 0 tells of a
/// host without hardware monitoring, or patterns that keep no chip.
[[nodiscard]] size_t ChipsFound(const std::vector<hostinfo::host::ChipReport>& chips);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_OUTCOME_H_
