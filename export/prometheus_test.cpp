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
  const size_t begin = out.find("\nhwtemp_temp_") + 1;
  return out.substr(begin, out.find('\n', begin) - begin);
}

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
    std::string want = c.want;
    const size_t star = want.find('*');
    want.replace(star, 1, want[star + 1] == ',' ? labels : labels + "}");
    EXPECT_EQ(SampleLine(MakeReading("c", "n", std::nullopt, "temp1", c.attribute, c.raw)), want)
        << c.attribute;
  }
}

TEST(PrometheusTest, ImplausibleValuesAreLeftOutAndCountedPerChip) {
  const std::string out = Prometheus(hostinfo::testing::ImplausibleReport());
  const size_t begin = out.find("# HELP hwtemp_temp_celsius");
  const size_t end = out.find("# HELP hwtemp_chip_scan_seconds");
  ASSERT_LT(begin, end) << out;
  EXPECT_EQ(out.substr(begin, end - begin),
            "# HELP hwtemp_temp_celsius Temperature of a hwmon temp<i>_input file, in degrees "
            "Celsius.\n# TYPE hwtemp_temp_celsius gauge\n"
            "hwtemp_temp_celsius{chip=\"a\",chip_name=\"nvme\",sensor=\"temp2\",label=\"\"} 40\n");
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
      report.Readings.push_back(MakeReading(chip, "n", std::nullopt, "temp1", attribute, 1000));
    }
  }
  const std::string out = Prometheus(report);
  for (const char* family :
       {"hwtemp_temp_celsius", "hwtemp_temp_max_celsius", "hwtemp_temp_attribute"}) {
    const std::string type = std::string("# TYPE ") + family + " gauge\n";
    const size_t at = out.find(type);
    ASSERT_NE(at, std::string::npos) << family;
    EXPECT_EQ(out.find(type, at + 1), std::string::npos) << family;
    const std::string both = std::string(family) + "{chip=\"a\"";
    const size_t a = out.find(both, at);
    const size_t b = out.find(std::string(family) + "{chip=\"b\"", at);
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
