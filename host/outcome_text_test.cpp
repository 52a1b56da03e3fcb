#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hostinfo/sensors.h"

namespace hostinfo::host {
namespace {

// The texts are what every format and alert rule matches on: each outcome
// keeps its own.
TEST(ChipOutcomeTextTest, EachOutcomeHasItsOwnText) {
  const struct {
    ChipOutcome outcome;
    const char* text;
  } cases[] = {
      {ChipOutcome::kRead, "read"},          {ChipOutcome::kFailed, "failed"},
      {ChipOutcome::kTimedOut, "timed_out"}, {ChipOutcome::kLeftOut, "left_out"},
      {ChipOutcome::kAsleep, "asleep"},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) {
    EXPECT_EQ(hostinfo::ChipOutcomeText(c.outcome), c.text);
    seen.emplace(ChipOutcomeText(c.outcome));
  }
  EXPECT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(ChipOutcomeText(static_cast<ChipOutcome>(99)), "unknown");
}

}  // namespace
}  // namespace hostinfo::host
