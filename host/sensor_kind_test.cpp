#include "host/sensor_kind.h"

#include <gtest/gtest.h>

#include <limits>

namespace hostinfo::host {
namespace {

TEST(CelsiusTest, WhatHoldsATemperature) {
  for (const char* a : {"input", "crit", "crit_hyst", "lowest", "rated_max"}) {
    EXPECT_TRUE(HoldsCelsius(a)) << a;
  }
  for (const char* a : {"crit_alarm", "alarm", "type", "fault", "label", "Input", ""}) {
    EXPECT_FALSE(HoldsCelsius(a)) << a;
  }
}

TEST(CelsiusTest, WhatIsAnAlarmFlag) {
  for (const char* a : {"alarm", "crit_alarm", "lcrit_alarm", "emergency_alarm", "beep2_alarm"}) {
    EXPECT_TRUE(IsAlarm(a)) << a;
  }
  for (const char* a : {"_alarm", "Crit_alarm", "crit-alarm", "crit_alarm ", "alarms", "input",
                        "crit", "fault", ""}) {
    EXPECT_FALSE(IsAlarm(a)) << a;
  }
}

TEST(CelsiusTest, SentinelsAndImpossibleValuesAreNotPlausible) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* attribute;
    double celsius;
    bool plausible;
  } cases[] = {
      {"input", 54, true},
      {"input", -40, true},
      {"input", -273.149, true},
      {"input", 5000, true},
      {"crit", 120, true},
      {"input", -273.15, false},  // 0 K: NVMe's "not reported"
      {"input", -273150 / 1000.0, false},
      {"input", -300, false},
      {"input", 65261.85, false},  // 0xFFFF K
      {"input", 3892314, false},
      {"input", 5000.001, false},
      {"input", kInf, false},
      {"input", -kInf, false},
      {"max", 65261.85, false},
      {"input", std::numeric_limits<double>::quiet_NaN(), true},
      // Not a temperature: any number goes.
      {"crit_alarm", 3892314, true},
      {"type", -300, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlausible(c.attribute, c.celsius), c.plausible) << c.attribute << " " << c.celsius;
  }
}

}  // namespace
}  // namespace hostinfo::host
