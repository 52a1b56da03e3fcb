#include "export/json.h"

#include <gtest/gtest.h>

#include <limits>

#include "testing/sensor_report.h"

namespace hwtemp_export {
namespace {

using hostinfo::testing::MakeReading;
using hostinfo::testing::SampleReport;

std::string Json(const hostinfo::host::SensorReport& report) {
  std::string out;
  AppendJson(&out, hostinfo::host::SensorSnapshot(report), 1766329564.25);
  return out;
}

// Pins the order of keys and each separator, so moving a field fails here. The scaling applies to
// flags and types as well: a crit_alarm of 1 gives the value 0.001. A missing label is null, while
// an empty chip_name stays "".
TEST(JsonTest, SampleReport) {
  EXPECT_EQ(
      Json(SampleReport()),
      R"({"timestamp":1766329564.25,"readings":[)"
      R"({"chip":"platform_coretemp_0","chip_name":"coretemp","sensor":"temp1","label":"Package id 0","attribute":"input","value":54,"raw":54000,"key":"coretemp_packageid0_input","path":"/sys/class/hwmon/hwmon0/temp1_input"},)"
      R"({"chip":"platform_coretemp_0","chip_name":"coretemp","sensor":"temp1","label":"Package id 0","attribute":"crit","value":100,"raw":100000,"key":"coretemp_packageid0_crit","path":"/sys/class/hwmon/hwmon0/temp1_crit"},)"
      R"({"chip":"platform_coretemp_0","chip_name":"coretemp","sensor":"temp1","label":"Package id 0","attribute":"crit_alarm","value":0.001,"raw":1,"key":"coretemp_packageid0_critalarm","path":"/sys/class/hwmon/hwmon0/temp1_crit_alarm"},)"
      R"({"chip":"nvme_nvme0","chip_name":"nvme","sensor":"temp1","label":null,"attribute":"input","value":38.85,"raw":38850,"key":"nvme_input","path":"/sys/class/hwmon/hwmon0/temp1_input"},)"
      R"({"chip":"nvme_nvme0","chip_name":"nvme","sensor":"temp1","label":null,"attribute":"type","value":0.004,"raw":4,"key":"nvme_type","path":"/sys/class/hwmon/hwmon0/temp1_type"}],)"
      R"("chips":[)"
      R"({"name":"platform_coretemp_0","chip_name":"coretemp","device":"devices/platform/coretemp.0","seconds":0.0015,"outcome":"read","errors":[]},)"
      R"({"name":"nvme_nvme0","chip_name":"nvme","device":"devices/nvme/nvme0","seconds":0.002,"outcome":"failed","errors":["read /sys/class/hwmon/hwmon1/temp2_input: no data available"]},)"
      R"({"name":"acpi_lnxthermal_00","chip_name":"acpitz","device":"devices/acpi/LNXTHERM:00","seconds":1,"outcome":"timed_out","errors":["read /sys/class/hwmon/hwmon2/temp1_input: timed out"]},)"
      R"({"name":"hid_1","chip_name":"","device":"devices/hid/1","seconds":0,"outcome":"left_out","errors":[]}]})"
      "\n");
}

// A reading of a class besides temperatures names its class and unit after
// its attribute, its value in that unit; it has no key. A temperature's
// reading is as it always was (SampleReport).
TEST(JsonTest, EveryClassNamesItsClassAndUnit) {
  using C = hostinfo::host::SensorClass;
  const struct {
    C cls;
    std::string sensor, attribute;
    double raw;
    std::string want;  // from "attribute"
  } cases[] = {
      {C::kFan, "fan1", "input", 1205,
       R"("attribute":"input","class":"fan","unit":"rpm","value":1205,"raw":1205,"key":"")"},
      {C::kPwm, "pwm1", "", 51,
       R"("attribute":"","class":"pwm","unit":"ratio","value":0.2,"raw":51,"key":"")"},
      {C::kPwm, "pwm1", "enable", 2,
       R"("attribute":"enable","class":"pwm","unit":"","value":2,"raw":2,"key":"")"},
      {C::kIn, "in0", "crit_alarm", 1,
       R"("attribute":"crit_alarm","class":"in","unit":"flag","value":1,"raw":1,"key":"")"},
      {C::kPower, "power1", "average_interval", 1000,
       R"("attribute":"average_interval","class":"power","unit":"seconds","value":1,"raw":1000,)"
       R"("key":"")"},
      {C::kEnergy, "energy1", "input", 3e6,
       R"("attribute":"input","class":"energy","unit":"joules","value":3,"raw":3000000,"key":"")"},
      {C::kHumidity, "humidity1", "input", 45500,
       R"("attribute":"input","class":"humidity","unit":"ratio","value":0.455,"raw":45500,)"
       R"("key":"")"},
      {C::kIntrusion, "intrusion0", "alarm", 1,
       R"("attribute":"alarm","class":"intrusion","unit":"flag","value":1,"raw":1,"key":"")"},
  };
  for (const auto& c : cases) {
    hostinfo::host::SensorReport report;
    report.Readings = {MakeReading("c", "n", "L", c.sensor, c.attribute, c.raw, c.cls)};
    const std::string path =
        "/sys/class/hwmon/hwmon0/" + c.sensor + (c.attribute.empty() ? "" : "_" + c.attribute);
    EXPECT_EQ(Json(report), R"({"timestamp":1766329564.25,"readings":[{"chip":"c","chip_name":"n",)"
                            R"("sensor":")" +
                                c.sensor + R"(","label":"L",)" + c.want + R"(,"path":")" + path +
                                R"("}],"chips":[]})" + "\n");
  }
}

// Both lists are present as [] when they hold nothing, so a consumer can iterate over them without
// a check.
TEST(JsonTest, AnEmptyReport) {
  EXPECT_EQ(Json({}), "{\"timestamp\":1766329564.25,\"readings\":[],\"chips\":[]}\n");
}

// NaN and the infinities stay not finite when divided by 1000, so `value` is null along with
// `raw`.
TEST(JsonTest, ValuesThatAreNotFiniteAreNull) {
  for (const double raw :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    hostinfo::host::SensorReport report;
    report.Readings = {MakeReading("c", "n", std::nullopt, "temp1", "input", raw)};
    const std::string out = Json(report);
    EXPECT_NE(out.find(R"("value":null,"raw":null,)"), std::string::npos) << out;
  }
}

TEST(JsonTest, ImplausibleValuesAreKeptAndFlagged) {
  const std::string out = Json(hostinfo::testing::ImplausibleReport());
  // The flag is expected between `raw` and `key`, and the value is kept: -273150 becomes -273.15.
  EXPECT_NE(out.find(R"("sensor":"temp1","label":null,"attribute":"input","value":-273.15,)"
                     R"("raw":-273150,"plausible":false,"key":)"),
            std::string::npos)
      << out;
  // Here `key` follows `raw` directly, which shows that a plausible reading has no flag at all,
  // not one set to true.
  EXPECT_NE(out.find(R"("value":40,"raw":40000,"key":)"), std::string::npos) << out;
  size_t flagged = 0;
  for (size_t at = out.find("\"plausible\":false"); at != std::string::npos;
       at = out.find("\"plausible\":false", at + 1)) {
    ++flagged;
  }
  // An exact count also catches a flag put on a reading that should have none.
  EXPECT_EQ(flagged, 3u) << out;
}

TEST(JsonTest, TextsAreEscapedAndMadeValidUtf8) {
  hostinfo::host::SensorReport report;
  report.Readings = {MakeReading("c", "n\"\\", "a\nb\xff</", "temp1", "input", 1000)};
  report.Readings[0].Path = "/x\"\xc3/\xa4<temp1_input";  // a character cut by the '/'
  report.Readings.push_back(report.Readings[0]);
  report.Readings[1].Path = "no\\directory\n";
  const std::string out = Json(report);
  EXPECT_NE(out.find(R"("chip_name":"n\"\\","sensor":"temp1","label":"a\nb\ufffd\u003c/",)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("path":"/x\"\ufffd/\ufffd\u003ctemp1_input"})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("path":"no\\directory\n"})"), std::string::npos) << out;
}

// Each reading differs from the one before in one field that readings
// share (their chip's and sensor's): each is written as it is alone.
TEST(JsonTest, EachReadingIsWrittenWholeWhateverItSharesWithTheOneBefore) {
  hostinfo::host::SensorReport report;
  report.Readings = {
      MakeReading("a", "n", "L", "temp1", "input", 1000),
      MakeReading("b", "n", "L", "temp1", "input", 1000),
      MakeReading("b", "m", "L", "temp1", "input", 1000),
      MakeReading("b", "m", "L", "temp2", "input", 1000),
      MakeReading("b", "m", std::nullopt, "temp2", "input", 1000),
      MakeReading("b", "m", "", "temp2", "input", 1000),
      MakeReading("b", "m", "", "temp2", "max", 1000),
      MakeReading("b", "m", "", "temp2", "a\"</b", 1000),
      MakeReading("b", "m", "", "temp3", "max", 1000),
      MakeReading("b", "m", "", "temp3", "a\"</b", 1000),
      MakeReading("a", "n", "L", "temp1", "input", 1000),
      MakeReading("a", "n", "L", "temp1", "input", 1000),
  };
  report.Readings.back().Path = "/elsewhere/temp1_input";
  const std::string begin = R"({"timestamp":1766329564.25,"readings":[)";
  const std::string end = "],\"chips\":[]}\n";
  std::string want = begin;
  for (const hostinfo::host::SensorReading& r : report.Readings) {
    hostinfo::host::SensorReport alone;
    alone.Readings = {r};
    const std::string one = Json(alone);
    if (want.size() > begin.size()) want.push_back(',');
    want += one.substr(begin.size(), one.size() - begin.size() - end.size());
  }
  EXPECT_EQ(Json(report), want + end);
}

}  // namespace
}  // namespace hwtemp_export
