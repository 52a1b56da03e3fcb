#include "export/collectd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <utility>

#include "testing/sensor_report.h"

namespace hwtemp_export {
namespace {

using hostinfo::testing::MakeReading;
using hostinfo::testing::SampleReport;

TEST(CollectdTest, SampleReport) {
  std::string out;
  AppendCollectd(&out, hostinfo::host::SensorSnapshot(SampleReport()), "web-01.example.com", 10);
  EXPECT_EQ(
      out,
      R"(PUTVAL "web-01.example.com/hwtemp-platform_coretemp_0/temperature-temp1_input" interval=10 N:54
PUTVAL "web-01.example.com/hwtemp-platform_coretemp_0/temperature-temp1_crit" interval=10 N:100
PUTVAL "web-01.example.com/hwtemp-platform_coretemp_0/temperature-temp1_crit_alarm" interval=10 N:1
PUTVAL "web-01.example.com/hwtemp-nvme_nvme0/temperature-temp1_input" interval=10 N:38.85
PUTVAL "web-01.example.com/hwtemp-nvme_nvme0/temperature-temp1_type" interval=10 N:4
PUTVAL "web-01.example.com/hwtemp-platform_coretemp_0/duration-scan" interval=10 N:0.0015
PUTVAL "web-01.example.com/hwtemp-platform_coretemp_0/gauge-scan_success" interval=10 N:1
PUTVAL "web-01.example.com/hwtemp-nvme_nvme0/duration-scan" interval=10 N:0.002
PUTVAL "web-01.example.com/hwtemp-nvme_nvme0/gauge-scan_success" interval=10 N:0
PUTVAL "web-01.example.com/hwtemp-acpi_lnxthermal_00/duration-scan" interval=10 N:1
PUTVAL "web-01.example.com/hwtemp-acpi_lnxthermal_00/gauge-scan_success" interval=10 N:0
PUTVAL "web-01.example.com/hwtemp-platform_coretemp_0/gauge-outcome" interval=10 N:0
PUTVAL "web-01.example.com/hwtemp-nvme_nvme0/gauge-outcome" interval=10 N:2
PUTVAL "web-01.example.com/hwtemp-acpi_lnxthermal_00/gauge-outcome" interval=10 N:3
PUTVAL "web-01.example.com/hwtemp/count-chips" interval=10 N:3
)");
}

TEST(CollectdTest, ImplausibleValuesAreLeftOutAndCountedPerChip) {
  std::string out;
  AppendCollectd(&out, hostinfo::host::SensorSnapshot(hostinfo::testing::ImplausibleReport()), "h",
                 10);
  EXPECT_EQ(out, R"(PUTVAL "h/hwtemp-a/temperature-temp2_input" interval=10 N:40
PUTVAL "h/hwtemp-a/duration-scan" interval=10 N:0
PUTVAL "h/hwtemp-a/gauge-scan_success" interval=10 N:1
PUTVAL "h/hwtemp-b/duration-scan" interval=10 N:0
PUTVAL "h/hwtemp-b/gauge-scan_success" interval=10 N:1
PUTVAL "h/hwtemp-a/gauge-implausible_values" interval=10 N:1
PUTVAL "h/hwtemp-b/gauge-implausible_values" interval=10 N:2
PUTVAL "h/hwtemp-a/gauge-outcome" interval=10 N:0
PUTVAL "h/hwtemp-b/gauge-outcome" interval=10 N:0
PUTVAL "h/hwtemp/count-chips" interval=10 N:2
)");
}

TEST(CollectdTest, EachChipNotLeftOutHasItsOutcomeWorseIsHigher) {
  hostinfo::host::SensorReport report;
  using hostinfo::host::ChipOutcome;
  for (const ChipOutcome outcome : {ChipOutcome::kRead, ChipOutcome::kAsleep, ChipOutcome::kFailed,
                                    ChipOutcome::kTimedOut, ChipOutcome::kLeftOut}) {
    hostinfo::host::ChipReport c;
    c.Chip = "c" + std::to_string(report.Chips.size());
    c.Outcome = outcome;
    report.Chips.push_back(c);
  }
  std::string out;
  AppendCollectd(&out, hostinfo::host::SensorSnapshot(report), "h", 10);
  const std::string outcomes = out.substr(out.find("PUTVAL \"h/hwtemp-c0/gauge-outcome"));
  EXPECT_EQ(outcomes, R"(PUTVAL "h/hwtemp-c0/gauge-outcome" interval=10 N:0
PUTVAL "h/hwtemp-c1/gauge-outcome" interval=10 N:1
PUTVAL "h/hwtemp-c2/gauge-outcome" interval=10 N:2
PUTVAL "h/hwtemp-c3/gauge-outcome" interval=10 N:3
PUTVAL "h/hwtemp/count-chips" interval=10 N:4
)");
}

TEST(CollectdTest, IdentifiersHoldOnlyWhatCollectdAllows) {
  const struct {
    std::string chip, attribute, want;
  } cases[] = {
      {"pci0000:00_0000:00:18_3", "input",
       "hwtemp-pci0000_00_0000_00_18_3/temperature-temp1_input\" interval=2.5 N:1"},
      {"a-b/c", "crit-alarm", "hwtemp-a_b_c/temperature-temp1_crit_alarm\" interval=2.5 N:1000"},
      {"x", "\"q\" \xff", "hwtemp-x/temperature-temp1__q___\" interval=2.5 N:1000"},
      {"AZaz09_", "Max", "hwtemp-AZaz09_/temperature-temp1_Max\" interval=2.5 N:1000"},
  };
  for (const auto& c : cases) {
    hostinfo::host::SensorReport report;
    report.Readings = {MakeReading(c.chip, "n", std::nullopt, "temp1", c.attribute, 1000)};
    std::string out;
    AppendCollectd(&out, hostinfo::host::SensorSnapshot(report), "h", 2.5);
    EXPECT_EQ(out, "PUTVAL \"h/" + c.want + "\nPUTVAL \"h/hwtemp/count-chips\" interval=2.5 N:0\n");
  }
}

// The identifier parts of one reading's line: plugin instance and type
// instance.
std::pair<std::string, std::string> Parts(const std::string& chip, const std::string& sensor,
                                          const std::string& attribute) {
  hostinfo::host::SensorReport report;
  report.Readings = {MakeReading(chip, "n", std::nullopt, sensor, attribute, 1000)};
  std::string out;
  AppendCollectd(&out, hostinfo::host::SensorSnapshot(report), "h", 10);
  const size_t chip_at = out.find("/hwtemp-") + 8, slash = out.find('/', chip_at);
  const size_t type_at = out.find("/temperature-") + 13, quote = out.find('"', type_at);
  return {out.substr(chip_at, slash - chip_at), out.substr(type_at, quote - type_at)};
}

// A shortened part is 110 bytes of the name, `_` and 16 hash digits, 127 in all. The lengths 127
// and 128 test both sides of the limit.
TEST(CollectdTest, LongPartsAreShortenedToFitAndStayApart) {
  const std::string a300(300, 'a'), a5000(5000, 'a');
  const auto [chip127, type_short] = Parts(std::string(127, 'c'), "temp1", "input");
  EXPECT_EQ(chip127, std::string(127, 'c'));  // as long as collectd takes: kept
  EXPECT_EQ(type_short, "temp1_input");
  const auto [chip300, type300] = Parts(a300, "temp1", "input");
  const auto [chip5000, type_of_5000] = Parts(a5000, "temp1", "input");
  const auto [chip128, type_of_128] = Parts(std::string(128, 'c'), "temp1", "input");
  const auto [chip301, type_of_301] = Parts(a300 + "b", "temp1", "input");
  for (const std::string& p : {chip300, chip5000, chip128, chip301}) {
    EXPECT_EQ(p.size(), 127u) << p;
    EXPECT_EQ(p.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos);
    EXPECT_EQ(p[110], '_') << p;
  }
  EXPECT_EQ(chip300.substr(0, 110), std::string(110, 'a'));
  EXPECT_EQ(chip128.substr(0, 110), std::string(110, 'c'));
  // Deterministic, and apart for names that differ only past the cut.
  EXPECT_EQ(Parts(a300, "temp1", "input").first, chip300);
  EXPECT_NE(chip300, chip5000);
  // Both names begin with the same 110 bytes, so only the hash, taken over the whole name before
  // the cut, tells them apart.
  EXPECT_NE(chip300, chip301);
  // The type instance, sensor and attribute together, is shortened alike.
  const std::string sensor = "temp" + std::string(200, '1');
  // Sensor and attribute are joined before the length is checked: 204 + 1 + 10 = 215 bytes here.
  // The attribute lies wholly past the cut, so `crit_alarm` and `max_alarm` differ only through
  // the hash.
  const auto [chip_of_long, type_long] = Parts("x", sensor, "crit_alarm");
  EXPECT_EQ(type_long.size(), 127u);
  EXPECT_EQ(type_long.substr(0, 110), sensor.substr(0, 110));
  EXPECT_NE(type_long, Parts("x", sensor, "max_alarm").second);
  // And the host.
  const std::string host = CollectdHost(std::string(300, 'h').c_str());
  EXPECT_EQ(host.size(), 127u);
  EXPECT_EQ(host.substr(0, 111), std::string(110, 'h') + "_");
}

TEST(CollectdTest, ValuesThatAreNotFiniteAreUnknown) {
  for (const double raw :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    hostinfo::host::SensorReport report;
    report.Readings = {MakeReading("c", "n", std::nullopt, "temp1", "input", raw)};
    std::string out;
    AppendCollectd(&out, hostinfo::host::SensorSnapshot(report), "h", 10);
    EXPECT_EQ(out,
              "PUTVAL \"h/hwtemp-c/temperature-temp1_input\" interval=10 N:U\n"
              "PUTVAL \"h/hwtemp/count-chips\" interval=10 N:0\n");
  }
}

TEST(CollectdTest, HostFromTheEnvironmentOrTheSystem) {
  EXPECT_EQ(CollectdHost("db-2.example"), "db-2.example");
  // Unlike the chip and type parts, the host keeps `-` and `.`; only characters that would break
  // the identifier are replaced, one `_` for each.
  EXPECT_EQ(CollectdHost("a/b\"c\\d e\tf\x7f"), "a_b_c_d_e_f_");
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  // Equality needs a system host name that CollectdHost leaves unchanged: not empty, at most 127
  // bytes and with none of the replaced characters.
  EXPECT_EQ(CollectdHost(nullptr), name);
  EXPECT_EQ(CollectdHost(""), name);
}

TEST(CollectdTest, IntervalFromTheEnvironmentOrTen) {
  const struct {
    const char* env;
    double want;
  } cases[] = {
      {"10.000", 10},
      {"2.5", 2.5},
      {"60", 60},
      {nullptr, 10},
      {"", 10},
      {"0", 10},
      {"-5", 10},
      {"abc", 10},
      {"5s", 10},
      {"inf", 10},
      {"nan", 10},
      // As --interval takes seconds: at most a day (more overflows the
      // clock), a sign allowed.
      {"+2.5", 2.5},
      {"86400", 86400},
      {"86400.5", 10},
      {"1e300", 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CollectdInterval(c.env), c.want) << (c.env ? c.env : "(unset)");
  }
}

}  // namespace
}  // namespace hwtemp_export
