/*
 * Turns a chip's scan outcome into its printed name and tells which outcomes carry scan values.
 */
#include "export/outcome.h"

namespace hwtemp_export {

std::string_view OutcomeText(hostinfo::host::ChipOutcome outcome) {
  using hostinfo::host::ChipOutcome;
  switch (outcome) {
    case ChipOutcome::kRead:
      return "read";
    case ChipOutcome::kFailed:
      return "failed";
    case ChipOutcome::kTimedOut:
      return "timed_out";
    case ChipOutcome::kLeftOut:
      return "left_out";
    case ChipOutcome::kAsleep:
      return "asleep";
  }
  // Reached only for a value that no case names; without a default label, compilers can warn about
  // a missing enumerator.
  return "unknown";
}

bool HasScanValues(hostinfo::host::ChipOutcome outcome) {
  return outcome != hostinfo::host::ChipOutcome::kLeftOut &&
         outcome != hostinfo::host::ChipOutcome::kAsleep;
}

}  // namespace hwtemp_export
