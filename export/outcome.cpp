#include "export/outcome.h"

#include <algorithm>

namespace hwtemp_export {

std::string_view OutcomeText(hostinfo::host::ChipOutcome outcome) {
  return hostinfo::host::ChipOutcomeText(outcome);
}

bool HasScanValues(hostinfo::host::ChipOutcome outcome) {
  return outcome != hostinfo::host::ChipOutcome::kLeftOut &&
         outcome != hostinfo::host::ChipOutcome::kAsleep;
}

size_t ChipsFound(const std::vector<hostinfo::host::ChipReport>& chips) {
  return static_cast<size_t>(
      std::count_if(chips.begin(), chips.end(), [](const hostinfo::host::ChipReport& c) {
        return c.Outcome != hostinfo::host::ChipOutcome::kLeftOut;
      }));
}

}  // namespace hwtemp_export
