#include "export/prometheus.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "testing/sensor_report.h"

namespace hwtemp_export {
namespace {

using hostinfo::testing::MakeReading;
using hostinfo::testing::SampleReport;

std::string Prometheus(const hostinfo::host::SensorReport& report) {
  std::string out;
  AppendPrometheus(&out, hostinfo::host::SensorSnapshot(report), 1766329564.25);
  return out;
}

TEST(PrometheusTest, SampleReport) {
  EXPECT_EQ(
      Prometheus(SampleReport()),
      R"(# HELP hwtemp_temp_celsius Temperature of a hwmon temp<i>_input file, in degrees Celsius.
# TYPE hwtemp_temp_celsius gauge
hwtemp_temp_celsius{chip="platform_coretemp_0",chip_name="coretemp",sensor="temp1",label="Package id 0"} 54
hwtemp_temp_celsius{chip="nvme_nvme0",chip_name="nvme",sensor="temp1",label=""} 38.85
# HELP hwtemp_temp_crit_celsius Temperature of a hwmon temp<i>_crit file, in degrees Celsius.
# TYPE hwtemp_temp_crit_celsius gauge
hwtemp_temp_crit_celsius{chip="platform_coretemp_0",chip_name="coretemp",sensor="temp1",label="Package id 0"} 100
# HELP hwtemp_temp_crit_alarm Flag of a hwmon temp<i>_crit_alarm file: 1 raised, 0 clear.
# TYPE hwtemp_temp_crit_alarm gauge
hwtemp_temp_crit_alarm{chip="platform_coretemp_0",chip_name="coretemp",sensor="temp1",label="Package id 0"} 1
# HELP hwtemp_temp_attribute Number of any other hwmon temp<i>_<attribute> file, as read; the attribute label names it.
# TYPE hwtemp_temp_attribute gauge
hwtemp_temp_attribute{chip="nvme_nvme0",chip_name="nvme",sensor="temp1",label="",attribute="type"} 4
# HELP hwtemp_chip_scan_seconds Time taken to read the chip, in seconds.
# TYPE hwtemp_chip_scan_seconds gauge
hwtemp_chip_scan_seconds{chip="platform_coretemp_0"} 0.0015
hwtemp_chip_scan_seconds{chip="nvme_nvme0"} 0.002
hwtemp_chip_scan_seconds{chip="acpi_lnxthermal_00"} 1
# HELP hwtemp_chip_scan_success 1 when every file of the chip was read, 0 when one failed or the chip timed out.
# TYPE hwtemp_chip_scan_success gauge
hwtemp_chip_scan_success{chip="platform_coretemp_0"} 1
hwtemp_chip_scan_success{chip="nvme_nvme0"} 0
hwtemp_chip_scan_success{chip="acpi_lnxthermal_00"} 0
# HELP hwtemp_chip_outcome How the reading of the chip ended: 1 for its outcome, 0 for the others.
# TYPE hwtemp_chip_outcome gauge
hwtemp_chip_outcome{chip="platform_coretemp_0",outcome="read"} 1
hwtemp_chip_outcome{chip="platform_coretemp_0",outcome="failed"} 0
hwtemp_chip_outcome{chip="platform_coretemp_0",outcome="timed_out"} 0
hwtemp_chip_outcome{chip="platform_coretemp_0",outcome="asleep"} 0
hwtemp_chip_outcome{chip="nvme_nvme0",outcome="read"} 0
hwtemp_chip_outcome{chip="nvme_nvme0",outcome="failed"} 1
hwtemp_chip_outcome{chip="nvme_nvme0",outcome="timed_out"} 0
hwtemp_chip_outcome{chip="nvme_nvme0",outcome="asleep"} 0
hwtemp_chip_outcome{chip="acpi_lnxthermal_00",outcome="read"} 0
hwtemp_chip_outcome{chip="acpi_lnxthermal_00",outcome="failed"} 0
hwtemp_chip_outcome{chip="acpi_lnxthermal_00",outcome="timed_out"} 1
hwtemp_chip_outcome{chip="acpi_lnxthermal_00",outcome="asleep"} 0
# HELP hwtemp_chips Chips found, less those left out by the chip patterns; asleep ones count.
# TYPE hwtemp_chips gauge
hwtemp_chips 3
# HELP hwtemp_scan_timestamp_seconds When the scan began, in seconds since the Unix epoch.
# TYPE hwtemp_scan_timestamp_seconds gauge
hwtemp_scan_timestamp_seconds 1766329564.25
# HELP hwtemp_scan_errors Files that could not be read in the scan, and chips that timed out.
# TYPE hwtemp_scan_errors gauge
hwtemp_scan_errors 2
# HELP hwtemp_chip_info What the chip is, always 1: its name, device, driver, bus or class, PCI IDs and NVMe model and firmware, each where known.
# TYPE hwtemp_chip_info gauge
hwtemp_chip_info{chip="platform_coretemp_0",chip_name="coretemp",device="devices/platform/coretemp.0",driver="",subsystem="",pci_vendor="",pci_device="",pci_subsystem_vendor="",pci_subsystem_device="",model="",firmware=""} 1
hwtemp_chip_info{chip="nvme_nvme0",chip_name="nvme",device="devices/nvme/nvme0",driver="",subsystem="",pci_vendor="",pci_device="",pci_subsystem_vendor="",pci_subsystem_device="",model="",firmware=""} 1
hwtemp_chip_info{chip="acpi_lnxthermal_00",chip_name="acpitz",device="devices/acpi/LNXTHERM:00",driver="",subsystem="",pci_vendor="",pci_device="",pci_subsystem_vendor="",pci_subsystem_device="",model="",firmware=""} 1
)");
}

TEST(PrometheusTest, AnEmptyReportStillHasTheRunsFamilies) {
  EXPECT_EQ(Prometheus({}),
            "# HELP hwtemp_chips Chips found, less those left out by the chip patterns; asleep "
            "ones count.\n# TYPE hwtemp_chips gauge\nhwtemp_chips 0\n"
            "# HELP hwtemp_scan_timestamp_seconds When the scan began, in seconds since the Unix "
            "epoch.\n# TYPE hwtemp_scan_timestamp_seconds gauge\n"
            "hwtemp_scan_timestamp_seconds 1766329564.25\n"
            "# HELP hwtemp_scan_errors Files that could not be read in the scan, and chips that "
            "timed out.\n# TYPE hwtemp_scan_errors gauge\nhwtemp_scan_errors 0\n");
}

// The sample line of a report of one reading.
std::string SampleLine(const hostinfo::host::SensorReading& r) {
  hostinfo::host::SensorReport report;
  report.Readings = {r};
  const std::string out = Prometheus(report);
  const size_t begin = out.find("\nhwtemp_") + 1;
  return out.substr(begin, out.find('\n', begin) - begin);
}

// `want` with its '*' made the labels `labels`, and the '}' after them
// unless a label follows.
std::string WithLabels(std::string want, const std::string& labels) {
  const size_t star = want.find('*');
  return want.replace(star, 1, want[star + 1] == ',' ? labels : labels + "}");
}

// Backslash, quote and newline are escaped, while tab and carriage return pass through raw. A byte
// that is not valid UTF-8 becomes U+FFFD (ef bf bd), and valid multi-byte text is left unchanged.
TEST(PrometheusTest, LabelValuesAreEscapedAndMadeValidUtf8) {
  const struct {
    std::string label, want;
  } cases[] = {
      {"a\\b", R"(a\\b)"},
      {"say \"hi\"", R"(say \"hi\")"},
      {"two\nlines", R"(two\nlines)"},
      {"tab\tand\rcr", "tab\tand\rcr"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // The raw value 1000 is always printed as 1, so only the label differs between cases.
    EXPECT_EQ(
        SampleLine(MakeReading("c", "n", c.label, "temp1", "input", 1000)),
        R"(hwtemp_temp_celsius{chip="c",chip_name="n",sensor="temp1",label=")" + c.want + "\"} 1")
        << c.label;
  }
  // Names are labels too.
  EXPECT_EQ(SampleLine(MakeReading("c", "n\"\xfe", std::nullopt, "temp1", "input", 1000)),
            "hwtemp_temp_celsius{chip=\"c\",chip_name=\"n\\\"\xef\xbf\xbd\",sensor=\"temp1\","
            "label=\"\"} 1");
}

TEST(PrometheusTest, ValuesAndFamilies) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    std::string attribute;
    double raw;
    std::string want;  // the sample line after the labels' "} "
  } cases[] = {
      {"input", 45500, "hwtemp_temp_celsius{* 45.5"},
      {"input", -12345, "hwtemp_temp_celsius{* -12.345"},
      {"input", 1, "hwtemp_temp_celsius{* 0.001"},
      {"input", kNan, "hwtemp_temp_celsius{* NaN"},
      {"input", kInf, "hwtemp_temp_celsius{* +Inf"},
      {"input", -kInf, "hwtemp_temp_celsius{* -Inf"},
      {"max", 1e24, "hwtemp_temp_max_celsius{* 1e+21"},
      {"crit_hyst", 95000, "hwtemp_temp_crit_hyst_celsius{* 95"},
      {"lowest", -40000, "hwtemp_temp_lowest_celsius{* -40"},
      {"emergency_hyst", 1000, "hwtemp_temp_emergency_hyst_celsius{* 1"},
      {"offset", -2500, "hwtemp_temp_offset_celsius{* -2.5"},
      {"alarm", 1, "hwtemp_temp_alarm{* 1"},
      {"max_alarm", 0, "hwtemp_temp_max_alarm{* 0"},
      {"lcrit_alarm", kNan, "hwtemp_temp_lcrit_alarm{* NaN"},
      {"fault", 1, "hwtemp_temp_attribute{*,attribute=\"fault\"} 1"},
      {"type", 4, "hwtemp_temp_attribute{*,attribute=\"type\"} 4"},
      {"Crit_alarm", 1, "hwtemp_temp_attribute{*,attribute=\"Crit_alarm\"} 1"},
      {"x-y_alarm", 1, "hwtemp_temp_attribute{*,attribute=\"x-y_alarm\"} 1"},
      {"_alarm", 1, "hwtemp_temp_attribute{*,attribute=\"_alarm\"} 1"},
      {"max\n", 7, "hwtemp_temp_attribute{*,attribute=\"max\\n\"} 7"},
  };
  const std::string labels = R"(chip="c",chip_name="n",sensor="temp1",label="")";
  for (const auto& c : cases) {
    EXPECT_EQ(SampleLine(MakeReading("c", "n", std::nullopt, "temp1", c.attribute, c.raw)),
              WithLabels(c.want, labels))
        << c.attribute;
  }
}

// Every class: its values in its base units, named by class, attribute and
// unit from the kind table; flags and the rest as read.
TEST(PrometheusTest, ValuesAndFamiliesOfEveryClass) {
  using C = hostinfo::host::SensorClass;
  const struct {
    C cls;
    std::string sensor, attribute;
    double raw;
    std::string want;  // as in ValuesAndFamilies
  } cases[] = {
      {C::kFan, "fan1", "input", 1205, "hwtemp_fan_rpm{* 1205"},
      {C::kFan, "fan1", "min", 300, "hwtemp_fan_min_rpm{* 300"},
      {C::kFan, "fan1", "target", 1200, "hwtemp_fan_target_rpm{* 1200"},
      {C::kFan, "fan1", "alarm", 1, "hwtemp_fan_alarm{* 1"},
      // Unlike a temperature's, every flag of another class has its family.
      {C::kFan, "fan1", "fault", 1, "hwtemp_fan_fault{* 1"},
      {C::kFan, "fan1", "beep", 0, "hwtemp_fan_beep{* 0"},
      {C::kFan, "fan1", "pulses", 2, "hwtemp_fan_attribute{*,attribute=\"pulses\"} 2"},
      {C::kFan, "fan1", "x-y", 7, "hwtemp_fan_attribute{*,attribute=\"x-y\"} 7"},
      {C::kPwm, "pwm1", "", 51, "hwtemp_pwm_ratio{* 0.2"},
      {C::kPwm, "pwm1", "freq", 25000, "hwtemp_pwm_freq_hertz{* 25000"},
      {C::kPwm, "pwm1", "auto_point2_temp", 45000, "hwtemp_pwm_auto_point2_temp_celsius{* 45"},
      {C::kPwm, "pwm1", "auto_point2_pwm", 255, "hwtemp_pwm_auto_point2_pwm_ratio{* 1"},
      {C::kPwm, "pwm1", "enable", 2, "hwtemp_pwm_attribute{*,attribute=\"enable\"} 2"},
      {C::kIn, "in0", "input", 1040, "hwtemp_in_volts{* 1.04"},
      {C::kIn, "in0", "lcrit", -12000, "hwtemp_in_lcrit_volts{* -12"},
      {C::kIn, "in0", "max_alarm", 1, "hwtemp_in_max_alarm{* 1"},
      {C::kCurr, "curr1", "input", 1500, "hwtemp_curr_amps{* 1.5"},
      {C::kCurr, "curr1", "crit", 3000, "hwtemp_curr_crit_amps{* 3"},
      {C::kPower, "power1", "input", 18012000, "hwtemp_power_watts{* 18.012"},
      {C::kPower, "power1", "average", 35e6, "hwtemp_power_average_watts{* 35"},
      {C::kPower, "power1", "input_highest", 4e7, "hwtemp_power_input_highest_watts{* 40"},
      {C::kPower, "power1", "accuracy", 95, "hwtemp_power_accuracy_ratio{* 0.95"},
      {C::kPower, "power1", "average_interval", 500, "hwtemp_power_average_interval_seconds{* 0.5"},
      {C::kEnergy, "energy1", "input", 2350815012345,
       "hwtemp_energy_joules_total{* 2350815.012345"},
      {C::kHumidity, "humidity1", "input", 45500, "hwtemp_humidity_ratio{* 0.455"},
      {C::kHumidity, "humidity1", "max", 80000, "hwtemp_humidity_max_ratio{* 0.8"},
      {C::kIntrusion, "intrusion0", "alarm", 1, "hwtemp_intrusion_alarm{* 1"},
      {C::kIntrusion, "intrusion0", "beep", 0, "hwtemp_intrusion_beep{* 0"},
  };
  for (const auto& c : cases) {
    const std::string labels = "chip=\"c\",chip_name=\"n\",sensor=\"" + c.sensor + "\",label=\"\"";
    EXPECT_EQ(SampleLine(MakeReading("c", "n", std::nullopt, c.sensor, c.attribute, c.raw, c.cls)),
              WithLabels(c.want, labels))
        << c.attribute;
  }
}

// Each family says what its values are, in which unit, and of what file;
// a counter is of TYPE counter.
TEST(PrometheusTest, HelpAndTypeOfEveryKindOfFamily) {
  using C = hostinfo::host::SensorClass;
  const struct {
    C cls;
    std::string sensor, attribute;
    std::string want;  // its HELP and TYPE lines
  } cases[] = {
      {C::kFan, "fan1", "input",
       "# HELP hwtemp_fan_rpm Fan speed of a hwmon fan<i>_input file, in revolutions per "
       "minute.\n# TYPE hwtemp_fan_rpm gauge\n"},
      {C::kPwm, "pwm1", "",
       "# HELP hwtemp_pwm_ratio Fan drive of a hwmon pwm<i> file, as a ratio of the whole, 0 to "
       "1.\n# TYPE hwtemp_pwm_ratio gauge\n"},
      {C::kPwm, "pwm1", "auto_point1_temp",
       "# HELP hwtemp_pwm_auto_point1_temp_celsius Temperature of a hwmon pwm<i>_auto_point1_temp "
       "file, in degrees Celsius.\n# TYPE hwtemp_pwm_auto_point1_temp_celsius gauge\n"},
      {C::kEnergy, "energy1", "input",
       "# HELP hwtemp_energy_joules_total Energy of a hwmon energy<i>_input file, in joules; a "
       "counter, which only grows until the device resets.\n"
       "# TYPE hwtemp_energy_joules_total counter\n"},
      {C::kEnergy, "energy1", "enable",
       "# HELP hwtemp_energy_attribute Number of any other hwmon energy<i>_<attribute> file, as "
       "read; the attribute label names it.\n# TYPE hwtemp_energy_attribute gauge\n"},
      {C::kIn, "in1", "crit_alarm",
       "# HELP hwtemp_in_crit_alarm Flag of a hwmon in<i>_crit_alarm file: 1 raised, 0 clear.\n"
       "# TYPE hwtemp_in_crit_alarm gauge\n"},
      {C::kHumidity, "humidity1", "input",
       "# HELP hwtemp_humidity_ratio Relative humidity of a hwmon humidity<i>_input file, as a "
       "ratio of the whole, 0 to 1.\n# TYPE hwtemp_humidity_ratio gauge\n"},
      {C::kIntrusion, "intrusion0", "alarm",
       "# HELP hwtemp_intrusion_alarm Intrusion flag of a hwmon intrusion<i>_alarm file: 1 "
       "raised, 0 clear.\n# TYPE hwtemp_intrusion_alarm gauge\n"},
  };
  for (const auto& c : cases) {
    hostinfo::host::SensorReport report;
    report.Readings = {MakeReading("c", "n", std::nullopt, c.sensor, c.attribute, 1, c.cls)};
    EXPECT_EQ(Prometheus(report).rfind(c.want, 0), 0u) << Prometheus(report);
  }
}

// Class by class in the table's order, whatever the order of the readings;
// within a class as for temperatures.
TEST(PrometheusTest, FamiliesComeClassByClass) {
  using C = hostinfo::host::SensorClass;
  hostinfo::host::SensorReport report;
  const struct {
    C cls;
    const char *sensor, *attribute;
  } readings[] = {
      {C::kIntrusion, "intrusion0", "alarm"},
      {C::kFan, "fan1", "alarm"},
      {C::kFan, "fan1", "input"},
      {C::kFan, "fan1", "min"},
      {C::kFan, "fan1", "pulses"},
      {C::kTemp, "temp1", "input"},
      {C::kPwm, "pwm1", ""},
      {C::kFan, "fan2", "input"},
      {C::kEnergy, "energy1", "input"},
  };
  for (const auto& r : readings) {
    report.Readings.push_back(MakeReading("c", "n", std::nullopt, r.sensor, r.attribute, 1, r.cls));
  }
  const std::string out = Prometheus(report);
  std::vector<std::string> types;
  for (size_t at = out.find("# TYPE "); at != std::string::npos; at = out.find("# TYPE ", at + 1)) {
    types.push_back(out.substr(at + 7, out.find(' ', at + 7) - at - 7));
  }
  EXPECT_EQ(types, (std::vector<std::string>{
                       "hwtemp_temp_celsius", "hwtemp_fan_rpm", "hwtemp_fan_min_rpm",
                       "hwtemp_fan_alarm", "hwtemp_fan_attribute", "hwtemp_pwm_ratio",
                       "hwtemp_energy_joules_total", "hwtemp_intrusion_alarm", "hwtemp_chips",
                       "hwtemp_scan_timestamp_seconds", "hwtemp_scan_errors"}));
  // Both fans' inputs in one family.
  EXPECT_NE(out.find("sensor=\"fan1\",label=\"\"} 1\nhwtemp_fan_rpm{chip=\"c\",chip_name=\"n\","
                     "sensor=\"fan2\""),
            std::string::npos)
      << out;
}

// The thermal core's trip points and cooling states, which the library
// gives only when asked for (SensorOptions::ThermalZones): each trip point
// a family of its own, so that two of one sensor and one label never make
// one series twice.
TEST(PrometheusTest, ThermalReadingsHaveFamiliesOfTheirOwn) {
  using C = hostinfo::host::SensorClass;
  hostinfo::host::SensorReport report;
  report.Readings = {
      MakeReading("c", "n", "passive", "temp1", "trip_point_0_temp", 75000, C::kTrip),
      MakeReading("c", "n", "passive", "temp1", "trip_point_1_temp", 85000, C::kTrip),
      MakeReading("c", "n", "passive", "temp1", "trip_point_1_hyst", 2000, C::kTrip),
      MakeReading("d", "m", std::nullopt, "cooling1", "cur_state", 0, C::kCooling),
      MakeReading("d", "m", std::nullopt, "cooling1", "max_state", 4, C::kCooling),
  };
  const std::string out = Prometheus(report);
  std::vector<std::string> samples;
  for (size_t at = out.find("\nhwtemp_"); at != std::string::npos;
       at = out.find("\nhwtemp_", at + 1)) {
    const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    if (line.find("{chip=\"") != std::string::npos) samples.push_back(line);
  }
  EXPECT_EQ(
      samples,
      (std::vector<std::string>{
          R"(hwtemp_thermal_trip_point_0_temp_celsius{chip="c",chip_name="n",sensor="temp1",label="passive"} 75)",
          R"(hwtemp_thermal_trip_point_1_temp_celsius{chip="c",chip_name="n",sensor="temp1",label="passive"} 85)",
          R"(hwtemp_thermal_trip_point_1_hyst_celsius{chip="c",chip_name="n",sensor="temp1",label="passive"} 2)",
          R"(hwtemp_cooling_steps{chip="d",chip_name="m",sensor="cooling1",label=""} 0)",
          R"(hwtemp_cooling_max_state_steps{chip="d",chip_name="m",sensor="cooling1",label=""} 4)"}))
      << out;
}

TEST(PrometheusTest, ImplausibleValuesAreLeftOutAndCountedPerChip) {
  const std::string out = Prometheus(hostinfo::testing::ImplausibleReport());
  const size_t begin = out.find("# HELP hwtemp_temp_celsius");
  const size_t end = out.find("# HELP hwtemp_chip_scan_seconds");
  // A missing start is npos, the largest value, so this stops the test before substr would throw
  // on it.
  ASSERT_LT(begin, end) << out;
  // The slice runs up to the first per-chip family, so equality also proves that no other family
  // of readings was written, not even an empty header.
  EXPECT_EQ(out.substr(begin, end - begin),
            "# HELP hwtemp_temp_celsius Temperature of a hwmon temp<i>_input file, in degrees "
            "Celsius.\n# TYPE hwtemp_temp_celsius gauge\n"
            "hwtemp_temp_celsius{chip=\"a\",chip_name=\"nvme\",sensor=\"temp2\",label=\"\"} 40\n");
  // Chip "b" has no sample in the slice above but is still counted here, so its dropped values
  // leave a trace.
  EXPECT_NE(out.find("# TYPE hwtemp_chip_implausible_values gauge\n"
                     "hwtemp_chip_implausible_values{chip=\"a\"} 1\n"
                     "hwtemp_chip_implausible_values{chip=\"b\"} 2\n"),
            std::string::npos)
      << out;
  // A report without any has no such family.
  EXPECT_EQ(Prometheus(SampleReport()).find("implausible"), std::string::npos);
}

TEST(PrometheusTest, AFamilyGathersItsSamplesFromEveryChip) {
  hostinfo::host::SensorReport report;
  for (const char* chip : {"a", "b"}) {
    for (const char* attribute : {"input", "max", "type"}) {
      // Readings arrive chip by chip, so the families are interleaved in the input. The exposition
      // format wants all samples of a metric in one group, so the writer has to regroup them.
      report.Readings.push_back(MakeReading(chip, "n", std::nullopt, "temp1", attribute, 1000));
    }
  }
  const std::string out = Prometheus(report);
  for (const char* family :
       {"hwtemp_temp_celsius", "hwtemp_temp_max_celsius", "hwtemp_temp_attribute"}) {
    const std::string type = std::string("# TYPE ") + family + " gauge\n";
    const size_t at = out.find(type);
    ASSERT_NE(at, std::string::npos) << family;
    // A second header for the same family would mean that its samples were split.
    EXPECT_EQ(out.find(type, at + 1), std::string::npos) << family;
    const std::string both = std::string(family) + "{chip=\"a\"";
    const size_t a = out.find(both, at);
    const size_t b = out.find(std::string(family) + "{chip=\"b\"", at);
    // Chip a's sample must directly follow the header and chip b's the line after it, which leaves
    // no room for another family between them.
    EXPECT_EQ(a, at + type.size()) << out;
    EXPECT_EQ(b, out.find('\n', a) + 1) << out;
  }
}

TEST(PrometheusTest, TemperaturesFirstThenThresholdsAlarmsAndTheRest) {
  hostinfo::host::SensorReport report;
  // In file order, as the scan gives them.
  for (const char* attribute : {"crit", "crit_alarm", "fault", "input", "max", "max_alarm"}) {
    report.Readings.push_back(MakeReading("c", "n", std::nullopt, "temp1", attribute, 1000));
  }
  const std::string out = Prometheus(report);
  std::vector<std::string> types;
  for (size_t at = out.find("# TYPE "); at != std::string::npos; at = out.find("# TYPE ", at + 1)) {
    types.push_back(out.substr(at + 7, out.find(' ', at + 7) - at - 7));
  }
  EXPECT_EQ(types, (std::vector<std::string>{
                       "hwtemp_temp_celsius", "hwtemp_temp_crit_celsius", "hwtemp_temp_max_celsius",
                       "hwtemp_temp_crit_alarm", "hwtemp_temp_max_alarm", "hwtemp_temp_attribute",
                       "hwtemp_chips", "hwtemp_scan_timestamp_seconds", "hwtemp_scan_errors"}));
}

TEST(PrometheusTest, EveryChipNotLeftOutHasItsOutcomeAndIsCounted) {
  hostinfo::host::SensorReport report;
  for (const auto& [chip, outcome] : {std::pair{"gpu", hostinfo::host::ChipOutcome::kAsleep},
                                      std::pair{"hid", hostinfo::host::ChipOutcome::kLeftOut}}) {
    hostinfo::host::ChipReport c;
    c.Chip = chip;
    c.Outcome = outcome;
    report.Chips.push_back(c);
  }
  const std::string out = Prometheus(report);
  // Asleep: no scan values, yet its outcome; left out: nothing at all.
  EXPECT_EQ(out.find("hwtemp_chip_scan"), std::string::npos) << out;
  EXPECT_EQ(out.find("hid"), std::string::npos) << out;
  EXPECT_NE(out.find("# TYPE hwtemp_chip_outcome gauge\n"
                     "hwtemp_chip_outcome{chip=\"gpu\",outcome=\"read\"} 0\n"
                     "hwtemp_chip_outcome{chip=\"gpu\",outcome=\"failed\"} 0\n"
                     "hwtemp_chip_outcome{chip=\"gpu\",outcome=\"timed_out\"} 0\n"
                     "hwtemp_chip_outcome{chip=\"gpu\",outcome=\"asleep\"} 1\n"
                     "# HELP hwtemp_chips "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nhwtemp_chips 1\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace hwtemp_export
