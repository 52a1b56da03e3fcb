#include "host/sensor_snapshot.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_linux.h"
#include "host/scan.h"
#include "host/sensor_reader.h"
#include "testing/fake_task_io.h"
#include "testing/temp_tree.h"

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
  ASSERT_EQ(a.Errors.size(), b.Errors.size());
  for (size_t i = 0; i < a.Errors.size(); ++i) {
    EXPECT_EQ(a.Errors[i].Message(), b.Errors[i].Message());
  }
  EXPECT_EQ(a.RootFailed, b.RootFailed);
  EXPECT_EQ(a.RootProblem.has_value(), b.RootProblem.has_value());
  if (a.RootProblem && b.RootProblem) {
    EXPECT_EQ(a.RootProblem->Message(), b.RootProblem->Message());
  }
}

// Each view of `snapshot` is of the chip whose directory its path is in
// (`dirs`, as the scan gave them), under that chip's stable name.
void ExpectEachReadingUnderItsChip(const SensorSnapshot& snapshot,
                                   const std::vector<std::string>& dirs) {
  ASSERT_EQ(dirs.size(), snapshot.Chips().size());
  for (size_t i = 0; i < snapshot.ReadingCount(); ++i) {
    const SensorView v = snapshot.Reading(i);
    size_t chip = 0;
    while (chip < dirs.size() && dirs[chip] + "/" != v.Dir) ++chip;
    ASSERT_LT(chip, dirs.size()) << v.Path();
    EXPECT_EQ(v.Chip, snapshot.Chips()[chip].Chip) << v.Path();
    EXPECT_EQ(v.Name, snapshot.Chips()[chip].Name) << v.Path();
    EXPECT_EQ(v.File, std::string(v.Sensor) + "_" + std::string(v.Attribute));
  }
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

// The keys, kept in the chips' texts, and the values are those that the
// scan of temperatures gives, which keeps each key in a string of its own.
// Without keys, a read gives the same readings with every key empty: one
// read at once, and a reader call after call.
TEST(SensorSnapshotTest, WithoutKeysEverythingButTheKeysIsTheSame) {
  SensorOptions options;
  options.Root = HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys";
  SensorReport keyed = ReadSensors(options);
  options.Keys = false;
  const SensorReport once = ReadSensors(options);
  SensorReader reader(options);
  const SensorReport first = reader.Read();
  const SensorReport again = reader.Read();
  ASSERT_GT(keyed.Readings.size(), 20u);
  for (SensorReading& r : keyed.Readings) {
    ASSERT_FALSE(r.Key.empty()) << r.Path;
    r.Key.clear();
  }
  for (const SensorReport* report : {&once, &first, &again}) ExpectSame(*report, keyed);
}

TEST(SensorSnapshotTest, KeysAndValuesAreThoseOfTheScanOfTemperatures) {
  const hostinfo::testing::TempTree t;
  t.File("class/hwmon/hwmon0/name", " coretemp\n");
  t.File("class/hwmon/hwmon0/temp1_label", "Package id 0\n");
  t.File("class/hwmon/hwmon0/temp1_input", "54000\n");
  t.File("class/hwmon/hwmon0/temp1_crit_alarm", "0\n");
  t.File("class/hwmon/hwmon0/temp2_label", "\xc3\x84u\xc3\x9f  Core\n");
  t.File("class/hwmon/hwmon0/temp2_max", "81500\n");
  t.File("class/hwmon/hwmon1/name", "nvme");
  t.File("class/hwmon/hwmon1/temp1_input", "38850");
  t.File("class/hwmon/hwmon1/temp1_Some_Thing", "7");
  SensorOptions options;
  options.Root = t.root();
  std::vector<std::string> dirs;
  const SensorSnapshot snapshot = ReadSnapshotThrough(options, {}, &dirs);
  const TemperatureScan scan = ScanTemperatures(t.root());
  ASSERT_TRUE(scan.Errors.empty());
  ASSERT_EQ(snapshot.ReadingCount(), 5u);
  ASSERT_EQ(snapshot.ReadingCount(), scan.Temperatures.size());
  for (size_t i = 0; i < snapshot.ReadingCount(); ++i) {
    EXPECT_EQ(snapshot.Reading(i).Key, scan.Temperatures[i].SensorKey) << i;
    EXPECT_EQ(snapshot.Reading(i).Value, scan.Temperatures[i].Temperature) << i;
  }
  ExpectEachReadingUnderItsChip(snapshot, dirs);
}

// Chips alike (named once every `name` is known), one with a file that
// fails, one that hangs past the deadline and one left out by a filter:
// the snapshot gives what the report gives, each reading under its chip's
// settled name.
TEST(SensorSnapshotTest, GivesWhatReadSensorsGivesWithFailuresTimeoutsAndFilters) {
  const hostinfo::testing::TempTree t;
  for (const char* chip : {"hwmon0", "hwmon1"}) {
    const std::string dir = std::string("class/hwmon/") + chip;
    t.File(dir + "/name", "alike\n");
    t.File(dir + "/temp1_input", "41000\n");
    t.File(dir + "/temp1_label", " Core 0 \n");
    t.File(dir + "/temp1_max", "90000\n");
    t.File(dir + "/temp2_input", "-1\n");
  }
  t.File("class/hwmon/hwmon2/name", "failing");
  t.File("class/hwmon/hwmon2/temp1_input", "1");
  t.File("class/hwmon/hwmon2/temp2_input", "2");
  t.File("class/hwmon/hwmon3/name", "hung");
  t.File("class/hwmon/hwmon3/temp1_input", "3");
  t.File("class/hwmon/hwmon4/name", "skipped");
  t.File("class/hwmon/hwmon4/temp1_input", "4");
  const auto io_for_a_call = [&] {
    auto io = std::make_shared<hostinfo::testing::FakeTaskIo>();
    io->Fail(t.Path("class/hwmon/hwmon2/temp1_input"), EIO, /*at_read=*/true);
    io->Hang(t.Path("class/hwmon/hwmon3/temp1_input"));
    return io;
  };
  SensorOptions options;
  options.Root = t.root();
  options.ExcludeChips = {"skip*"};
  const auto within = [&options] {
    options.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    return options;
  };
  std::vector<std::string> dirs;
  auto io = io_for_a_call();
  const SensorSnapshot snapshot = ReadSnapshotThrough(within(), io, &dirs);
  // The hung read ends before the next call, which would refuse that chip.
  io->Release();
  for (int k = 0; k < 500 && io->Hung() > 0; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const SensorReport report = ReadSensorsThrough(within(), io_for_a_call());

  ExpectSame(snapshot.ToReport(), report);
  ASSERT_EQ(snapshot.Chips().size(), 5u);
  EXPECT_NE(snapshot.Chips()[0].Chip, snapshot.Chips()[1].Chip);
  const ChipOutcome outcomes[] = {ChipOutcome::kRead, ChipOutcome::kRead, ChipOutcome::kFailed,
                                  ChipOutcome::kTimedOut, ChipOutcome::kLeftOut};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(snapshot.Chips()[i].Outcome, outcomes[i]) << i;
  ASSERT_EQ(snapshot.ReadingCount(), 3u + 3u + 1u);
  EXPECT_EQ(snapshot.Reading(0).Label, "Core 0");
  EXPECT_EQ(snapshot.Reading(0).Key, "alike_core0_input");
  EXPECT_FALSE(snapshot.Reading(2).Labelled);
  EXPECT_EQ(snapshot.Reading(2).Raw, -1);
  EXPECT_EQ(snapshot.Reading(6).Path(), t.Path("class/hwmon/hwmon2/temp2_input"));
  ExpectEachReadingUnderItsChip(snapshot, dirs);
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
  report.RootProblem.emplace("open /r/class/hwmon: no such file or directory");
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
