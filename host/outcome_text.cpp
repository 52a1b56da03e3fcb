#include "host/sensors.h"

namespace hostinfo::host {

std::string_view ChipOutcomeText(ChipOutcome outcome) {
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
  return "unknown";
}

}  // namespace hostinfo::host
