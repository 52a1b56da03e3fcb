#include "host/sensor_kind.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace hostinfo::host {
namespace {

TEST(SensorKindTest, CelsiusWhatHoldsATemperature) {
  for (const char* a : {"input", "crit", "crit_hyst", "lowest", "rated_max"}) {
    EXPECT_TRUE(HoldsCelsius(a)) << a;
  }
  for (const char* a : {"crit_alarm", "alarm", "type", "fault", "label", "Input", ""}) {
    EXPECT_FALSE(HoldsCelsius(a)) << a;
  }
}

TEST(SensorKindTest, CelsiusWhatIsAnAlarmFlag) {
  for (const char* a : {"alarm", "crit_alarm", "lcrit_alarm", "emergency_alarm", "beep2_alarm"}) {
    EXPECT_TRUE(IsAlarm(a)) << a;
  }
  for (const char* a : {"_alarm", "Crit_alarm", "crit-alarm", "crit_alarm ", "alarms", "input",
                        "crit", "fault", ""}) {
    EXPECT_FALSE(IsAlarm(a)) << a;
  }
}

TEST(SensorKindTest, CelsiusSentinelsAndImpossibleValuesAreNotPlausible) {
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

namespace hostinfo::host {
namespace {

constexpr uint32_t kEvery = ~uint32_t{0};
uint32_t Only(SensorClass c) { return uint32_t{1} << static_cast<unsigned>(c); }

// Which files are whose: the longest prefix decides, a temperature's names
// are `temp*_*` as ever, pwm's bare file is its value, labels are none.
TEST(SensorKindTest, FilesAreClassifiedByTheLongestPrefix) {
  const struct {
    const char* file;
    uint32_t classes;
    std::optional<SensorClass> cls;
    const char* sensor;
    const char* attribute;
  } cases[] = {
      {"temp1_input", kEvery, SensorClass::kTemp, "temp1", "input"},
      {"temp_x", Only(SensorClass::kTemp), SensorClass::kTemp, "temp", "x"},
      {"fan2_min", kEvery, SensorClass::kFan, "fan2", "min"},
      {"in0_input", kEvery, SensorClass::kIn, "in0", "input"},
      {"intrusion0_alarm", kEvery, SensorClass::kIntrusion, "intrusion0", "alarm"},
      {"intrusion0_alarm", Only(SensorClass::kIn), std::nullopt, "", ""},
      {"pwm1", kEvery, SensorClass::kPwm, "pwm1", ""},
      {"pwm1_auto_point2_temp", kEvery, SensorClass::kPwm, "pwm1", "auto_point2_temp"},
      {"power1_average_interval", kEvery, SensorClass::kPower, "power1", "average_interval"},
      {"energy1_input", kEvery, SensorClass::kEnergy, "energy1", "input"},
      {"humidity1_input", kEvery, SensorClass::kHumidity, "humidity1", "input"},
      {"curr1_crit_alarm", kEvery, SensorClass::kCurr, "curr1", "crit_alarm"},
      {"fan1_input", Only(SensorClass::kTemp), std::nullopt, "", ""},
      {"fan1_label", kEvery, std::nullopt, "", ""},
      {"temp1_label_x", kEvery, std::nullopt, "", ""},
      {"pwm", kEvery, std::nullopt, "", ""},
      {"pwm1a", kEvery, std::nullopt, "", ""},
      {"fan1", kEvery, std::nullopt, "", ""},
      {"power", kEvery, std::nullopt, "", ""},
      {"name", kEvery, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string_view file = c.file;
    const std::optional<SensorFile> f = ClassifyFile(file, c.classes);
    ASSERT_EQ(f.has_value(), c.cls.has_value());
    if (!f) continue;
    EXPECT_EQ(f->cls, *c.cls);
    EXPECT_EQ(file.substr(0, f->sensor), c.sensor);
    EXPECT_EQ(f->attribute, c.attribute);
  }
  // Labels belong to the class's files all the same, as the old layout's
  // test of which directory holds them counts them.
  EXPECT_TRUE(IsClassFile("fan1_label", kEvery));
  EXPECT_FALSE(IsClassFile("fan1_label", Only(SensorClass::kTemp)));
  EXPECT_FALSE(IsClassFile("name", kEvery));
}

// Every class's scale, unit and kind, from a number as a driver gives it:
// change a divisor in the table and this fails.
TEST(SensorKindTest, EachClassIsGivenInItsBaseUnit) {
  const struct {
    SensorClass cls;
    const char* attribute;
    double raw, value;
    SensorUnit unit;
    bool counter, state;
  } cases[] = {
      {SensorClass::kTemp, "input", 45500, 45.5, SensorUnit::kCelsius, false, true},
      {SensorClass::kTemp, "crit", 100000, 100, SensorUnit::kCelsius, false, false},
      // A temperature's flags keep the thousandth the scan has always given.
      {SensorClass::kTemp, "crit_alarm", 1, 0.001, SensorUnit::kFlag, false, true},
      {SensorClass::kTemp, "type", 4, 0.004, SensorUnit::kAsRead, false, false},
      {SensorClass::kFan, "input", 1200, 1200, SensorUnit::kRpm, false, true},
      {SensorClass::kFan, "target", 900, 900, SensorUnit::kRpm, false, false},
      {SensorClass::kFan, "alarm", 1, 1, SensorUnit::kFlag, false, true},
      {SensorClass::kFan, "fault", 1, 1, SensorUnit::kFlag, false, true},
      {SensorClass::kFan, "beep", 1, 1, SensorUnit::kFlag, false, false},
      {SensorClass::kFan, "pulses", 2, 2, SensorUnit::kAsRead, false, false},
      {SensorClass::kPwm, "", 255, 1, SensorUnit::kRatio, false, true},
      {SensorClass::kPwm, "", 51, 0.2, SensorUnit::kRatio, false, true},
      {SensorClass::kPwm, "enable", 2, 2, SensorUnit::kAsRead, false, false},
      {SensorClass::kPwm, "mode", 1, 1, SensorUnit::kAsRead, false, false},
      {SensorClass::kPwm, "freq", 25000, 25000, SensorUnit::kHertz, false, false},
      {SensorClass::kPwm, "auto_point3_temp", 30000, 30, SensorUnit::kCelsius, false, false},
      {SensorClass::kPwm, "auto_point3_pwm", 255, 1, SensorUnit::kRatio, false, false},
      {SensorClass::kPwm, "floor", 40, 40, SensorUnit::kAsRead, false, false},
      {SensorClass::kIn, "input", 1200, 1.2, SensorUnit::kVolts, false, true},
      {SensorClass::kIn, "max_alarm", 1, 1, SensorUnit::kFlag, false, true},
      {SensorClass::kCurr, "input", 1500, 1.5, SensorUnit::kAmps, false, true},
      {SensorClass::kPower, "input", 12500000, 12.5, SensorUnit::kWatts, false, true},
      {SensorClass::kPower, "average", 3000000, 3, SensorUnit::kWatts, false, true},
      {SensorClass::kPower, "cap", 250000000, 250, SensorUnit::kWatts, false, false},
      {SensorClass::kPower, "accuracy", 5, 0.05, SensorUnit::kRatio, false, false},
      {SensorClass::kPower, "average_interval", 1000, 1, SensorUnit::kSeconds, false, false},
      {SensorClass::kEnergy, "input", 3000000, 3, SensorUnit::kJoules, true, true},
      {SensorClass::kHumidity, "input", 45000, 0.45, SensorUnit::kRatio, false, true},
      {SensorClass::kHumidity, "max", 80000, 0.8, SensorUnit::kRatio, false, false},
      {SensorClass::kIntrusion, "alarm", 1, 1, SensorUnit::kFlag, false, true},
      {SensorClass::kIntrusion, "beep", 0, 0, SensorUnit::kFlag, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ClassOf(c.cls).prefix) + " " + c.attribute);
    const SensorKind& k = KindOf(c.cls, c.attribute);
    EXPECT_EQ(k.cls, c.cls);
    EXPECT_DOUBLE_EQ(c.raw / k.divisor, c.value);
    EXPECT_EQ(k.unit, c.unit);
    EXPECT_EQ(k.counter, c.counter);
    EXPECT_EQ(k.state, c.state);
  }
}

// One range per class: sentinels and garbage are not plausible; flags and
// attributes of other units always are.
TEST(SensorKindTest, EachClassHasItsPlausibleRange) {
  const struct {
    SensorClass cls;
    const char* attribute;
    double value;
    bool plausible;
  } cases[] = {
      {SensorClass::kFan, "input", 0, true},
      {SensorClass::kFan, "input", 50000, true},
      {SensorClass::kFan, "input", 50001, false},
      {SensorClass::kFan, "input", -1, false},
      {SensorClass::kFan, "pulses", 1e9, true},
      {SensorClass::kPwm, "", 1, true},
      {SensorClass::kPwm, "", 1.1, false},
      {SensorClass::kIn, "input", -12, true},
      {SensorClass::kIn, "input", 4294967.295, false},  // all ones, unsigned mV
      {SensorClass::kCurr, "input", -2147483.648, false},
      {SensorClass::kPower, "input", 600, true},
      {SensorClass::kPower, "input", 18446744073709.55, false},
      {SensorClass::kPower, "accuracy", 5, true},
      {SensorClass::kEnergy, "input", 1e12, true},
      {SensorClass::kEnergy, "input", -1, false},
      {SensorClass::kHumidity, "input", 0.45, true},
      {SensorClass::kHumidity, "input", 1.2, false},
      {SensorClass::kIntrusion, "alarm", 1, true},
      {SensorClass::kIn, "alarm", 7, true},
      {SensorClass::kFan, "input", std::numeric_limits<double>::quiet_NaN(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ClassOf(c.cls).prefix) + " " + c.attribute + " " +
                 std::to_string(c.value));
    EXPECT_EQ(IsPlausibleValue(KindOf(c.cls, c.attribute), c.value), c.plausible);
  }
}

// The names the formats take from the table.
TEST(SensorKindTest, NamesForTheFormats) {
  std::string prefixes;
  for (const ClassKind& k : Classes()) {
    EXPECT_EQ(ClassNamed(k.prefix), k.cls);
    EXPECT_EQ(&ClassOf(k.cls), &k);
    prefixes.append(k.prefix).append(" ");
  }
  EXPECT_EQ(prefixes, "temp fan pwm in curr power energy humidity intrusion ");
  EXPECT_EQ(ClassNamed("temperature"), std::nullopt);
  EXPECT_EQ(ClassOf(SensorClass::kFan).collectd, "fanspeed");
  EXPECT_EQ(ClassOf(SensorClass::kHumidity).collectd, "humidity");
  EXPECT_EQ(ClassOf(SensorClass::kHumidity).collectd_factor, 100);
  EXPECT_EQ(UnitName(SensorUnit::kVolts), "volts");
  EXPECT_EQ(UnitName(SensorUnit::kAsRead), "");
  EXPECT_EQ(UnitOf(SensorUnit::kSeconds).collectd, "duration");
  // Every row of every class is known, and found again by its attribute.
  for (const ClassKind& c : Classes()) {
    for (const SensorKind& k : Attributes(c.cls)) {
      EXPECT_TRUE(k.known);
      EXPECT_EQ(k.cls, c.cls);
      if (k.attribute.find('#') == std::string_view::npos) {
        EXPECT_EQ(&KindOf(c.cls, k.attribute), &k) << k.attribute;
      }
    }
  }
  EXPECT_FALSE(KindOf(SensorClass::kFan, "auto_point1_pwm").known);
}

}  // namespace
}  // namespace hostinfo::host
