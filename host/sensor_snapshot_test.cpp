#include "host/sensor_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostinfo::host {
namespace {

// The fields of a reading, for comparing whole reports.
std::string Fields(const SensorReading& r) {
  return r.Chip + "|" + r.Name + "|" + (r.Label ? "L" + *r.Label : "-") + "|" + r.Sensor + "|" +
         r.Attribute + "|" + std::to_string(r.Value) + "|" + std::to_string(r.Raw) + "|" +
         (r.Plausible ? "p" : "i") + "|" + r.Key + "|" + r.Path;
}

void ExpectSame(const SensorReport& a, const SensorReport& b) {
  ASSERT_EQ(a.Readings.size(), b.Readings.size());
  for (size_t i = 0; i < a.Readings.size(); ++i) {
    EXPECT_EQ(Fields(a.Readings[i]), Fields(b.Readings[i])) << i;
  }
  ASSERT_EQ(a.Chips.size(), b.Chips.size());
  for (size_t i = 0; i < a.Chips.size(); ++i) {
    EXPECT_EQ(a.Chips[i].Chip, b.Chips[i].Chip);
    EXPECT_EQ(a.Chips[i].Outcome, b.Chips[i].Outcome);
    EXPECT_EQ(a.Chips[i].Errors.size(), b.Chips[i].Errors.size());
  }
  EXPECT_EQ(a.Errors.size(), b.Errors.size());
  EXPECT_EQ(a.RootFailed, b.RootFailed);
}

TEST(SensorSnapshotTest, GivesWhatReadSensorsGivesOnTheRealMachinesTree) {
  SensorOptions options;
  options.Root = HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys";
  const SensorReport report = ReadSensors(options);
  const SensorSnapshot snapshot = ReadSensorSnapshot(options);
  ASSERT_GT(report.Readings.size(), 20u);
  ExpectSame(snapshot.ToReport(), report);
  // Each view is its reading, its path in two parts.
  for (size_t i = 0; i < snapshot.ReadingCount(); ++i) {
    const SensorView v = snapshot.Reading(i);
    EXPECT_EQ(v.Path(), report.Readings[i].Path);
    EXPECT_TRUE(v.Dir.ends_with('/')) << v.Dir;
    EXPECT_EQ(v.File, std::string(v.Sensor) + "_" + std::string(v.Attribute));
  }
}

TEST(SensorSnapshotTest, KeepsAReportAsItIsHoweverOddItsReadings) {
  SensorReport report;
  const auto add = [&](std::string chip, std::optional<std::string> label, std::string sensor,
                       std::string attribute, double raw, std::string path) {
    SensorReading& r = report.Readings.emplace_back();
    r.Chip = std::move(chip);
    r.Name = "n";
    r.Label = std::move(label);
    r.Sensor = std::move(sensor);
    r.Attribute = std::move(attribute);
    r.Raw = raw;
    r.Value = raw / 1000;
    r.Plausible = raw < 1e6;
    r.Key = "k";
    r.Path = std::move(path);
  };
  add("a", std::nullopt, "temp1", "input", 1, "/x/temp1_input");
  add("a", "", "temp2", "max", 2e7, "no-slash");
  add("b", "Core 0", "temp1", "crit_alarm", 1, "/");
  add("a", "x", "s", "t", -5, "/elsewhere/other_name");
  report.Chips.emplace_back().Chip = "a";
  report.Errors.emplace_back("e");
  report.RootFailed = true;
  const SensorSnapshot snapshot(report);
  ExpectSame(snapshot.ToReport(), report);
  const SensorSnapshot copy = snapshot;  // shares the records
  EXPECT_EQ(copy.Reading(3).Path(), "/elsewhere/other_name");
  EXPECT_EQ(copy.Reading(1).Dir, "");
  EXPECT_FALSE(copy.Reading(0).Labelled);
  EXPECT_TRUE(copy.Reading(1).Labelled);
  EXPECT_FALSE(copy.Reading(1).Plausible);
}

}  // namespace
}  // namespace hostinfo::host
