// The reader that lives across calls: what it keeps, and when it finds the
// chips again.
#include "host/sensor_reader.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/scan.h"
#include "host/sensor_snapshot.h"
#include "host/sensors.h"
#include "platform/watchdog.h"
#include "testing/fake_task_io.h"
#include "testing/temp_tree.h"

namespace hostinfo::host {
namespace {

using hostinfo::testing::FakeTaskIo;
using hostinfo::testing::TempTree;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr auto kNever = std::chrono::hours(24);

// Everything a report holds but the durations, one fact a line, so that a
// difference reads as one.
std::string Describe(const SensorReport& report) {
  std::string out = report.RootFailed ? "root failed\n" : "";
  if (report.RootProblem) out += "root problem " + report.RootProblem->Message() + "\n";
  for (const SensorReading& r : report.Readings) {
    out += "reading " + r.Chip + " | " + r.Name + " | " + (r.Label ? "'" + *r.Label + "'" : "-") +
           " | " + r.Sensor + " | " + r.Attribute + " | " + std::to_string(r.Raw) + " | " +
           std::to_string(r.Value) + " | " + (r.Plausible ? "plausible" : "implausible") + " | " +
           r.Key + " | " + r.Path + "\n";
  }
  for (const ChipReport& c : report.Chips) {
    out += "chip " + c.Chip + " | " + c.Name + " | " + c.Device + " | " +
           std::to_string(static_cast<int>(c.Outcome)) + "\n";
    for (const common::Error& e : c.Errors) out += "  chip error " + e.Message() + "\n";
  }
  for (const common::Error& e : report.Errors) {
    out += "error " + e.Message() + " | " + e.Path() + " | " + e.Code().message() + "\n";
  }
  return out;
}

SensorOptions At(const TempTree& t) {
  SensorOptions options;
  options.Root = t.root();
  return options;
}

// Chip hwmon<i> on device dev<i>, named "c<i>", with temp1 input and crit.
void Chip(const TempTree& t, int i) {
  const std::string chip = "class/hwmon/hwmon" + std::to_string(i);
  t.Dir("devices/pci0/dev" + std::to_string(i));
  t.Link(chip + "/device", "../../../devices/pci0/dev" + std::to_string(i));
  t.File(chip + "/name", "c" + std::to_string(i));
  t.File(chip + "/temp1_input", std::to_string(1000 * (i + 20)));
  t.File(chip + "/temp1_crit", "100000");
}

std::string Input(const TempTree& t, int chip) {
  return t.Path("class/hwmon/hwmon" + std::to_string(chip) + "/temp1_input");
}

std::string NameFile(const TempTree& t, int chip) {
  return t.Path("class/hwmon/hwmon" + std::to_string(chip) + "/name");
}

// A fresh reader gives what `ReadSensors` gives, and so does each call
// after, from what it kept, on trees with failures, filters, the old
// layout and the real machine's capture.
TEST(SensorReaderTest, GivesWhatReadSensorsGivesCallAfterCall) {
  const struct {
    const char* tree;
    void (*make)(const TempTree&, SensorOptions*);
  } cases[] = {
      {"the node-exporter capture",
       [](const TempTree&, SensorOptions* o) {
         o->Root = HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys";
       }},
      {"filters and a malformed pattern",
       [](const TempTree&, SensorOptions* o) {
         o->Root = HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys";
         o->ExcludeChips = {"platform_coretemp_1", "[bad"};
         o->Attributes = {"input", "crit"};
       }},
      {"a file that fails to read, one that is a directory, a dangling chip",
       [](const TempTree& t, SensorOptions*) {
         Chip(t, 0);
         Chip(t, 1);
         t.Link("class/hwmon/hwmon1/temp2_input", "/proc/self/mem");
         t.Dir("class/hwmon/hwmon1/temp3_input");
         t.Link("class/hwmon/hwmon2", "../../nowhere");
       }},
      {"files that fail to read, and one that is no number",
       [](const TempTree& t, SensorOptions*) {
         Chip(t, 0);
         t.Link("class/hwmon/hwmon0/temp0_input", "/proc/self/mem");
         t.File("class/hwmon/hwmon0/temp2_label", "Core 2");
         t.Dir("class/hwmon/hwmon0/temp2_input");
         t.File("class/hwmon/hwmon0/temp2_crit", "90000");
         t.File("class/hwmon/hwmon0/temp3_input", "none");
         t.File("class/hwmon/hwmon0/temp9_max", "80000");
       }},
      {"no name file, a label, the old layout beside the new",
       [](const TempTree& t, SensorOptions*) {
         Chip(t, 0);
         t.File("class/hwmon/hwmon0/temp1_label", " Package id 0 ");
         std::remove(t.Path("class/hwmon/hwmon0/name").c_str());
         t.File("devices/platform/applesmc/temp1_input", "41000");
         t.Link("class/hwmon/hwmon1/device", "../../../devices/platform/applesmc");
         t.File("class/hwmon/hwmon1/name", "applesmc");
       }},
      {"no class/hwmon", [](const TempTree& t, SensorOptions*) { t.Dir("class"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    TempTree t;
    SensorOptions options = At(t);
    c.make(t, &options);
    const std::string want = Describe(ReadSensors(options));
    SensorReader reader(options, steady_clock::duration::zero());
    for (int call = 0; call < 3; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      EXPECT_EQ(Describe(reader.Read()), want);
    }
    // With a deadline too.
    EXPECT_EQ(Describe(reader.Read(steady_clock::now() + std::chrono::seconds(20))), want);
  }
}

// A root without class/hwmon says so at every call, and once it has one,
// the next call reads its chips.
TEST(SensorReaderTest, ARootThatGetsItsClassHwmonIsReadAtTheNextCall) {
  TempTree t;
  t.Dir("class");
  SensorReader reader(At(t), steady_clock::duration::zero());
  for (int call = 0; call < 2; ++call) {
    const SensorReport report = reader.Read(steady_clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(report.RootProblem) << call;
    EXPECT_EQ(report.RootProblem->Path(), t.Path("class/hwmon"));
  }
  Chip(t, 0);
  const SensorReport report = reader.Read(steady_clock::now() + std::chrono::seconds(20));
  EXPECT_FALSE(report.RootProblem);
  EXPECT_EQ(report.Readings.size(), 2u);
}

// A snapshot shares the plan's records of its chips, which no later call
// changes: one from the call that made a plan, or from a call after it,
// reads as it did once a new plan is made, and once the reader is gone.
TEST(SensorReaderTest, SnapshotsOutliveANewPlanAndTheReader) {
  TempTree t;
  Chip(t, 0);
  Chip(t, 1);
  t.File("class/hwmon/hwmon0/temp1_label", "Core 0");
  auto reader = std::make_unique<SensorReader>(At(t), steady_clock::duration::zero());
  const SensorSnapshot planned = reader->ReadSnapshot();
  const std::string at_plan = Describe(ReadSensors(At(t)));
  t.File("class/hwmon/hwmon1/temp1_input", "33000");
  const SensorSnapshot kept = reader->ReadSnapshot();
  const std::string at_call = Describe(ReadSensors(At(t)));
  ASSERT_NE(at_call, at_plan);
  // A new chip makes a new plan, with a new label and numbers.
  Chip(t, 2);
  t.File("class/hwmon/hwmon0/temp1_label", "Package id 0");
  t.File("class/hwmon/hwmon0/temp1_input", "61000");
  const SensorSnapshot replanned = reader->ReadSnapshot();
  const std::string now = Describe(ReadSensors(At(t)));
  EXPECT_EQ(Describe(replanned.ToReport()), now);
  EXPECT_EQ(Describe(planned.ToReport()), at_plan);
  EXPECT_EQ(Describe(kept.ToReport()), at_call);
  reader.reset();
  EXPECT_EQ(Describe(planned.ToReport()), at_plan);
  EXPECT_EQ(Describe(kept.ToReport()), at_call);
  EXPECT_EQ(Describe(replanned.ToReport()), now);
}

// Once the plan is made, a call lists `class/hwmon` and reads each input
// again through its kept descriptor, and nothing else: no `name`, no
// label, no threshold before its time.
TEST(SensorReaderTest, ACallReadsEachInputOnceThroughItsDescriptor) {
  TempTree t;
  constexpr int kChips = 8;
  for (int i = 0; i < kChips; ++i) {
    Chip(t, i);
    t.File("class/hwmon/hwmon" + std::to_string(i) + "/temp1_label", "Core");
    t.File("class/hwmon/hwmon" + std::to_string(i) + "/temp1_crit_alarm", "0");
  }
  auto io = std::make_shared<FakeTaskIo>();
  SensorReader reader(At(t), kNever, io);
  (void)reader.Read();
  const int names = io->Uses(NameFile(t, 3));  // the plan's
  (void)reader.Read();                         // opens the descriptors it keeps
  const int before = io->AllUses(), again = io->ReadsAgain();
  const SensorReport report = reader.Read();
  const int files = 2 * kChips;                  // input and alarm
  EXPECT_EQ(io->AllUses() - before, files + 1);  // and the listing
  EXPECT_EQ(io->ReadsAgain() - again, files);
  EXPECT_EQ(io->Uses(NameFile(t, 3)), names);
  EXPECT_EQ(report.Readings.size(), 3U * kChips);
}

// Thresholds are read again once the interval has passed (zero: at every
// call); inputs at every call.
TEST(SensorReaderTest, ThresholdsAreReadAgainAtTheInterval) {
  const struct {
    const char* what;
    steady_clock::duration interval;
    bool crit_again;
  } cases[] = {{"zero", steady_clock::duration::zero(), true},
               {"a day", kNever, false},
               {"30 ms", milliseconds(30), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    Chip(t, 0);
    SensorReader reader(At(t), c.interval);
    ASSERT_EQ(reader.Read().Readings.size(), 2U);
    t.File("class/hwmon/hwmon0/temp1_input", "55000");
    t.File("class/hwmon/hwmon0/temp1_crit", "90000");
    if (c.interval == milliseconds(30)) std::this_thread::sleep_for(milliseconds(40));
    const SensorReport report = reader.Read();
    ASSERT_EQ(report.Readings.size(), 2U);
    EXPECT_EQ(report.Readings[0].Attribute, "crit");
    EXPECT_EQ(report.Readings[0].Value, c.crit_again ? 90 : 100);
    EXPECT_EQ(report.Readings[1].Attribute, "input");
    EXPECT_EQ(report.Readings[1].Value, 55);
  }
}

std::vector<std::string> Names(const SensorReport& report) {
  std::vector<std::string> names;
  for (const ChipReport& c : report.Chips) names.push_back(c.Chip + "=" + c.Name);
  return names;
}

// A chip unplugged is dropped; plugged back, it is found again under its
// name. A newcomer whose name would be taken gets a suffix, and the chip
// that had the name keeps it.
TEST(SensorReaderTest, ChipsComeAndGoAndKeepTheirNames) {
  TempTree t;
  for (int i = 0; i < 3; ++i) Chip(t, i);
  auto io = std::make_shared<FakeTaskIo>();
  SensorReader reader(At(t), kNever, io);
  const std::vector<std::string> all = {"pci0_dev0=c0", "pci0_dev1=c1", "pci0_dev2=c2"};
  EXPECT_EQ(Names(reader.Read()), all);
  const int names = io->Uses(NameFile(t, 0));  // for one plan
  const std::string away = t.Path("away");
  ASSERT_EQ(rename(t.Path("class/hwmon/hwmon1").c_str(), away.c_str()), 0);
  const SensorReport unplugged = reader.Read();
  EXPECT_EQ(Names(unplugged), (std::vector<std::string>{"pci0_dev0=c0", "pci0_dev2=c2"}));
  EXPECT_EQ(unplugged.Readings.size(), 4U);
  ASSERT_EQ(rename(away.c_str(), t.Path("class/hwmon/hwmon1").c_str()), 0);
  EXPECT_EQ(Names(reader.Read()), all);
  EXPECT_EQ(Names(reader.Read()), all);
  EXPECT_EQ(io->Uses(NameFile(t, 0)), 3 * names);  // once for each plan

  // A second chip on dev0: a fresh read names both after their `name`
  // files, the reader keeps the first one's name.
  t.Link("class/hwmon/hwmon3/device", "../../../devices/pci0/dev0");
  t.File("class/hwmon/hwmon3/name", "c3");
  t.File("class/hwmon/hwmon3/temp1_input", "30000");
  const std::vector<std::string> fresh = Names(ReadSensors(At(t)));
  EXPECT_EQ(fresh[0], "pci0_dev0_c0=c0");
  EXPECT_EQ(fresh[3], "pci0_dev0_c3=c3");
  const SensorReport joined = reader.Read();
  EXPECT_EQ(Names(joined), (std::vector<std::string>{"pci0_dev0=c0", "pci0_dev1=c1", "pci0_dev2=c2",
                                                     "pci0_dev0_c3=c3"}));
  EXPECT_EQ(joined.Readings.front().Chip, "pci0_dev0");
  EXPECT_EQ(joined.Readings.back().Chip, "pci0_dev0_c3");

  // A newcomer that a fresh read would give the very name of a known chip.
  TempTree u;
  Chip(u, 0);
  SensorReader second(At(u), kNever);
  EXPECT_EQ(Names(second.Read()), std::vector<std::string>{"pci0_dev0=c0"});
  ASSERT_EQ(rename(u.Path("class/hwmon/hwmon0/device").c_str(), u.Path("moved").c_str()), 0);
  u.Link("class/hwmon/hwmon0/device", "../../../devices/pci0/dev9");  // no such device:
  u.Link("class/hwmon/hwmon1/device", "../../../devices/pci0/dev0");  // renamed
  u.File("class/hwmon/hwmon1/name", "c1");
  u.File("class/hwmon/hwmon1/temp1_input", "1000");
  const std::vector<std::string> moved = Names(second.Read());
  ASSERT_EQ(moved.size(), 2U);
  EXPECT_EQ(moved[1], "pci0_dev0=c1");
}

// Names are kept while the plan is not whole too: a missing file in the
// first chip leaves the chip after it its name once the first is unplugged.
TEST(SensorReaderTest, ChipsKeepTheirNamesWhileThePlanIsNotWhole) {
  TempTree t;
  Chip(t, 0);
  t.Link("class/hwmon/hwmon0/temp2_input", "nowhere");  // ENOENT: the plan is not whole
  t.Link("class/hwmon/hwmon1/device", "../../../devices/pci0/dev0");
  t.File("class/hwmon/hwmon1/name", "c1");
  t.File("class/hwmon/hwmon1/temp1_input", "30000");
  SensorReader reader(At(t), kNever);
  const std::vector<std::string> both = {"pci0_dev0_c0=c0", "pci0_dev0_c1=c1"};
  EXPECT_EQ(Names(reader.Read()), both);
  EXPECT_EQ(Names(reader.Read()), both);
  ASSERT_EQ(rename(t.Path("class/hwmon/hwmon0").c_str(), t.Path("away").c_str()), 0);
  EXPECT_EQ(Names(ReadSensors(At(t))), std::vector<std::string>{"pci0_dev0=c1"});
  EXPECT_EQ(Names(reader.Read()), std::vector<std::string>{"pci0_dev0_c1=c1"});
}

// A chip with no device that takes the directory of one gone is another
// chip: it is named after its own `name`, not the one gone.
TEST(SensorReaderTest, AChipWithoutADeviceInTheDirectoryOfOneGoneIsNamedAfresh) {
  TempTree t;
  t.File("class/hwmon/hwmon0/name", "a");
  t.File("class/hwmon/hwmon0/temp1_input", "30000");
  auto io = std::make_shared<FakeTaskIo>();
  SensorReader reader(At(t), kNever, io);
  EXPECT_EQ(Names(reader.Read()), std::vector<std::string>{"a=a"});
  t.File("class/hwmon/hwmon0/name", "b");
  io->Fail(Input(t, 0), ENODEV, /*at_read=*/true);  // as sysfs says of a chip removed
  (void)reader.Read();
  io->Fail(Input(t, 0), 0);
  EXPECT_EQ(Names(reader.Read()), std::vector<std::string>{"b=b"});
  // A `name` that cannot be read, as the plan is made again, keeps the name.
  io->Fail(NameFile(t, 0), EIO, /*at_read=*/true);
  io->Fail(Input(t, 0), ENODEV, /*at_read=*/true);
  EXPECT_EQ(Names(reader.Read()), std::vector<std::string>{"b="});
}

// A kept descriptor that says its file is gone sends the chips back to
// discovery, which finds them again (here, the chip failed).
TEST(SensorReaderTest, AFileGoneFromAKeptDescriptorMakesThePlanAgain) {
  for (const int errnum : {ENODEV, ENOENT}) {
    SCOPED_TRACE(errnum);
    TempTree t;
    Chip(t, 0);
    Chip(t, 1);
    auto io = std::make_shared<FakeTaskIo>();
    SensorReader reader(At(t), kNever, io);
    (void)reader.Read();
    const int names = io->Uses(NameFile(t, 0));  // for one plan
    (void)reader.Read();
    EXPECT_EQ(io->Uses(NameFile(t, 0)), names);
    io->Fail(Input(t, 1), errnum, /*at_read=*/true);
    const SensorReport report = reader.Read();
    EXPECT_EQ(io->Uses(NameFile(t, 0)), 2 * names);
    EXPECT_EQ(Describe(report), Describe(ReadSensorsThrough(At(t), io)));
    ASSERT_EQ(report.Chips.size(), 2U);
    EXPECT_EQ(report.Chips[1].Outcome, ChipOutcome::kFailed);
  }
}

// A file that fails stays in the plan and says its failure at each call;
// once it gives a number, the plan is made again to name it.
TEST(SensorReaderTest, AFileThatFailsStaysInThePlanUntilItReads) {
  TempTree t;
  Chip(t, 0);
  Chip(t, 1);
  t.File("class/hwmon/hwmon1/temp2_label", "Core 2");
  const std::string input = t.Path("class/hwmon/hwmon1/temp2_input");
  t.File("class/hwmon/hwmon1/temp2_input", "47000");
  auto io = std::make_shared<FakeTaskIo>();
  io->Fail(input, EIO, /*at_read=*/true);
  SensorReader reader(At(t), kNever, io);
  const std::string failing = Describe(ReadSensorsThrough(At(t), io));
  EXPECT_NE(failing.find("temp2_input: input/output error"), std::string::npos) << failing;
  const int names = io->Uses(NameFile(t, 0));  // for one pass
  EXPECT_EQ(Describe(reader.Read()), failing);
  for (int call = 0; call < 2; ++call) EXPECT_EQ(Describe(reader.Read()), failing);
  EXPECT_EQ(io->Uses(NameFile(t, 0)), 2 * names);  // the plan's pass, and no other
  io->Fail(input, 0);                              // reads again
  const std::string reading = Describe(ReadSensors(At(t)));
  EXPECT_NE(reading.find("'Core 2' | temp2 | input | 47000"), std::string::npos) << reading;
  EXPECT_EQ(Describe(reader.Read()), reading);
  EXPECT_EQ(Describe(reader.Read()), reading);
  // Its label and key are in the plan already: no new plan.
  EXPECT_EQ(io->Uses(NameFile(t, 0)), 2 * names);
}

// A chip without a `name` file keeps that failure in its plan, told at
// each call, and makes no new plan, whether its files are in its own
// directory or in its `device` directory (the old layout).
TEST(SensorReaderTest, AChipWithoutANameFileKeepsItsPlan) {
  for (const bool old_layout : {false, true}) {
    SCOPED_TRACE(old_layout ? "the old layout" : "the new layout");
    TempTree t;
    Chip(t, 0);
    const std::string files = old_layout ? "devices/old1/" : "class/hwmon/hwmon1/";
    t.File(files + "temp1_input", "41000");
    if (old_layout) t.Link("class/hwmon/hwmon1/device", "../../../devices/old1");
    auto io = std::make_shared<FakeTaskIo>();
    SensorReader reader(At(t), kNever, io);
    const std::string want = Describe(ReadSensors(At(t)));
    ASSERT_NE(want.find("name: no such file or directory"), std::string::npos) << want;
    EXPECT_EQ(Describe(reader.Read()), want);
    const int names = io->Uses(NameFile(t, 0));  // the plan's
    for (int call = 0; call < 2; ++call) EXPECT_EQ(Describe(reader.Read()), want);
    EXPECT_EQ(io->Uses(NameFile(t, 0)), names);
  }
}

// A chip asleep is not read, nor is one that falls asleep; one that wakes
// is found and read.
TEST(SensorReaderTest, ChipsAsleepAreNotRead) {
  TempTree t;
  Chip(t, 0);
  Chip(t, 1);
  t.File("devices/pci0/dev1/power/runtime_status", "suspended\n");
  auto io = std::make_shared<FakeTaskIo>();
  SensorReader reader(At(t), steady_clock::duration::zero(), io);
  for (int call = 0; call < 2; ++call) {
    const SensorReport report = reader.Read();
    ASSERT_EQ(report.Chips.size(), 2U);
    EXPECT_EQ(report.Chips[1].Outcome, ChipOutcome::kAsleep);
    EXPECT_EQ(report.Readings.size(), 2U);
  }
  EXPECT_EQ(io->Uses(Input(t, 1)), 0);
  t.File("devices/pci0/dev1/power/runtime_status", "active\n");
  EXPECT_EQ(reader.Read().Readings.size(), 4U);
  EXPECT_EQ(reader.Read().Readings.size(), 4U);
  const int uses = io->Uses(Input(t, 1));
  EXPECT_EQ(uses, 3);  // by the new plan, then its descriptor opened and read
  t.File("devices/pci0/dev1/power/runtime_status", "suspended\n");
  const SensorReport asleep = reader.Read();
  EXPECT_EQ(asleep.Chips[1].Outcome, ChipOutcome::kAsleep);
  EXPECT_EQ(asleep.Chips[1].Chip, "pci0_dev1");
  EXPECT_EQ(io->Uses(Input(t, 1)), uses);

  SensorOptions woken = At(t);
  woken.ReadSuspended = true;
  SensorReader waker(woken, kNever, io);
  EXPECT_EQ(waker.Read().Readings.size(), 4U);
  EXPECT_EQ(waker.Read().Readings.size(), 4U);
}

// A hung chip holds no call past its deadline and keeps its names; while
// its read is in flight, later calls refuse it at once and read the rest;
// once it ends, the chip is read again.
TEST(SensorReaderTest, AHungChipIsAbandonedOnceAndKeepsItsNames) {
  TempTree t;
  for (int i = 0; i < 4; ++i) Chip(t, i);
  auto io = std::make_shared<FakeTaskIo>();
  SensorReader reader(At(t), kNever, io);
  (void)reader.Read();
  io->Hang(Input(t, 1));
  for (int call = 0; call < 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    const auto deadline = steady_clock::now() + milliseconds(200);
    const SensorReport report = reader.Read(deadline);
    EXPECT_LT(steady_clock::now() - deadline, milliseconds(150));
    ASSERT_EQ(report.Chips.size(), 4U);
    EXPECT_EQ(report.Chips[1].Outcome, ChipOutcome::kTimedOut);
    EXPECT_EQ(report.Chips[1].Chip, "pci0_dev1");
    EXPECT_EQ(report.Chips[1].Name, "c1");
    ASSERT_EQ(report.Chips[1].Errors.size(), 1U);
    EXPECT_EQ(report.Chips[1].Errors[0].Path(), Input(t, 1));
    EXPECT_EQ(report.Chips[1].Errors[0].Message().find("still in flight") != std::string::npos,
              call > 0);
    EXPECT_EQ(report.Readings.size(), 6U);
    EXPECT_EQ(io->Hung(), 1);  // one thread, not one a call
  }
  io->Release();
  for (int k = 0; k < 500 && io->Hung() > 0; ++k) std::this_thread::sleep_for(milliseconds(2));
  std::this_thread::sleep_for(milliseconds(20));
  const SensorReport after = reader.Read(steady_clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(after.Chips[1].Outcome, ChipOutcome::kRead);
  EXPECT_EQ(after.Readings.size(), 8U);
}

// A chip beside the others whose files are in its `device` directory (the
// old layout) names a file it hangs on by that file's path.
TEST(SensorReaderTest, AHungFileInADeviceDirectoryIsNamedByItsPath) {
  TempTree t;
  Chip(t, 0);
  t.File("devices/platform/applesmc/temp1_input", "41000");
  t.File("devices/platform/applesmc/name", "applesmc");
  t.Link("class/hwmon/hwmon1/device", "../../../devices/platform/applesmc");
  t.File("class/hwmon/hwmon1/name", "applesmc");
  auto io = std::make_shared<FakeTaskIo>();
  SensorReader reader(At(t), kNever, io);
  const SensorReport first = reader.Read();
  ASSERT_EQ(first.Readings.size(), 3U);
  ASSERT_TRUE(first.Errors.empty()) << first.Errors[0].Message();
  const std::string input = first.Readings[2].Path;
  ASSERT_NE(input.find("/hwmon1/device/"), std::string::npos) << input;
  io->Hang(input);
  const SensorReport report = reader.Read(steady_clock::now() + milliseconds(200));
  ASSERT_EQ(report.Chips.size(), 2U);
  EXPECT_EQ(report.Chips[1].Outcome, ChipOutcome::kTimedOut);
  ASSERT_EQ(report.Chips[1].Errors.size(), 1U);
  EXPECT_EQ(report.Chips[1].Errors[0].Path(), input);
  io->Release();
  for (int k = 0; k < 500 && io->Hung() > 0; ++k) std::this_thread::sleep_for(milliseconds(2));
}

// Slow inputs bring in helper threads, with limits and without: each reads
// the descriptors that the reader keeps, wherever they were opened.
TEST(SensorReaderTest, HelperThreadsReadTheKeptDescriptors) {
  TempTree t;
  for (int i = 0; i < 6; ++i) Chip(t, i);
  auto io = std::make_shared<FakeTaskIo>();
  for (int i = 0; i < 6; ++i) io->Slow(Input(t, i), milliseconds(20));
  SensorReader reader(At(t), kNever, io);
  for (int call = 0; call < 4; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    std::optional<steady_clock::time_point> deadline;
    if (call % 2 == 1) deadline = steady_clock::now() + std::chrono::seconds(20);
    const SensorReport report = reader.Read(deadline);
    EXPECT_TRUE(report.Errors.empty()) << report.Errors.front().Message();
    EXPECT_EQ(report.Readings.size(), 12U);
  }
}

// A chip that hangs while the plan is made is refused by the calls after,
// with no new plan, until its read ends; then it is found and read.
TEST(SensorReaderTest, AChipHungAsThePlanIsMadeIsRefusedWithoutANewPlan) {
  TempTree t;
  for (int i = 0; i < 3; ++i) Chip(t, i);
  auto io = std::make_shared<FakeTaskIo>();
  io->Hang(Input(t, 1));
  SensorReader reader(At(t), kNever, io);
  const auto within = [] { return steady_clock::now() + milliseconds(200); };
  const SensorReport first = reader.Read(within());
  ASSERT_EQ(first.Chips.size(), 3U);
  EXPECT_EQ(first.Chips[1].Outcome, ChipOutcome::kTimedOut);
  const int names = io->Uses(NameFile(t, 0));  // for one plan
  for (int call = 0; call < 2; ++call) {
    const SensorReport report = reader.Read(within());
    ASSERT_EQ(report.Chips.size(), 3U);
    EXPECT_EQ(report.Chips[1].Outcome, ChipOutcome::kTimedOut);
    EXPECT_EQ(report.Chips[1].Chip, "pci0_dev1");
    EXPECT_EQ(report.Chips[1].Name, "c1");
    ASSERT_EQ(report.Chips[1].Errors.size(), 1U);
    EXPECT_NE(report.Chips[1].Errors[0].Message().find("still in flight"), std::string::npos);
    EXPECT_EQ(report.Readings.size(), 4U);
  }
  EXPECT_EQ(io->Uses(NameFile(t, 0)), names);
  EXPECT_EQ(io->Hung(), 1);
  io->Release();
  for (int k = 0; k < 500 && io->Hung() > 0; ++k) std::this_thread::sleep_for(milliseconds(2));
  std::this_thread::sleep_for(milliseconds(20));
  const SensorReport after = reader.Read(steady_clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(after.Chips[1].Outcome, ChipOutcome::kRead);
  EXPECT_EQ(after.Chips[1].Chip, "pci0_dev1");
  EXPECT_EQ(after.Readings.size(), 6U);
  EXPECT_EQ(io->Uses(NameFile(t, 0)), 2 * names);
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// Descriptors kept stay under half the soft limit, the rest of the files
// are read by path, and the destructor closes every one.
TEST(SensorReaderTest, KeepsDescriptorsUnderTheCapAndClosesThem) {
  TempTree t;
  constexpr int kInputs = 60;
  t.File("class/hwmon/hwmon0/name", "many");
  for (int i = 1; i <= kInputs; ++i) {
    t.File("class/hwmon/hwmon0/temp" + std::to_string(i) + "_input", "1000");
  }
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int open_before = OpenDescriptors();
  struct rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  {
    auto io = std::make_shared<FakeTaskIo>();
    SensorReader reader(At(t), kNever, io);
    for (int call = 0; call < 3; ++call) EXPECT_EQ(reader.Read().Readings.size(), size_t{kInputs});
    EXPECT_EQ(OpenDescriptors() - open_before, 32);
  }
  EXPECT_EQ(OpenDescriptors(), open_before);
  // A budget of the caller's own, above and below the share.
  for (const size_t budget : {size_t{50}, size_t{5}}) {
    SensorOptions options = At(t);
    options.KeptDescriptors = budget;
    SensorReader reader(options, kNever, std::make_shared<FakeTaskIo>());
    for (int call = 0; call < 2; ++call) EXPECT_EQ(reader.Read().Readings.size(), size_t{kInputs});
    EXPECT_EQ(OpenDescriptors() - open_before, static_cast<int>(budget));
  }
  EXPECT_EQ(OpenDescriptors(), open_before);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
}

// Given kept threads, a reader's calls read on them, with a deadline or
// without, and start no thread: their count is what was made at the start.
TEST(SensorReaderTest, KeptThreadsReadEveryCallAndNoneIsStarted) {
  TempTree t;
  for (int i = 0; i < 6; ++i) Chip(t, i);
  SensorOptions options = At(t);
  options.Threads = std::make_shared<ReadingThreads>(2);
  ASSERT_EQ(options.Threads->Usable(), 2);
  const long started = platform::HelperCountsNow().started;
  SensorReader reader(options, steady_clock::duration::zero());
  const std::string want = Describe(ReadSensors(At(t)));
  for (int call = 0; call < 20; ++call) {
    EXPECT_EQ(Describe(call % 2 ? reader.Read() : reader.Read(steady_clock::now() + kNever)), want);
  }
  EXPECT_EQ(Describe(ReadSensors(options)), want);
  EXPECT_EQ(platform::HelperCountsNow().started, started);
  EXPECT_EQ(options.Threads->Made(), 2);
  EXPECT_EQ(options.Threads->Failure(), "");
}

}  // namespace
}  // namespace hostinfo::host

namespace hostinfo::host {
namespace {

// A reader of every class reads what ReadSensors reads, and at each later
// call reads again the files of state of every class (a fan's input, an
// energy counter, a flag), not the limits.
TEST(SensorReaderTest, EveryClassIsReadAgainByTheSamePlan) {
  TempTree t;
  Chip(t, 0);
  const std::string dir = "class/hwmon/hwmon0/";
  t.File(dir + "fan1_input", "1200");
  t.File(dir + "fan1_min", "300");
  t.File(dir + "energy1_input", "5000000");
  t.File(dir + "intrusion0_alarm", "0");
  t.File(dir + "pwm1", "255");
  SensorOptions options = At(t);
  options.Classes = {};
  auto io = std::make_shared<FakeTaskIo>();
  SensorReader reader(options, kNever, io);
  const SensorReport first = reader.Read();
  EXPECT_EQ(Describe(first), Describe(ReadSensors(options)));
  ASSERT_EQ(first.Readings.size(), 7u);
  t.File(dir + "fan1_input", "1500");
  t.File(dir + "energy1_input", "6000000");
  t.File(dir + "fan1_min", "400");  // a limit: not due again
  const SensorReport again = reader.Read();
  ASSERT_EQ(again.Readings.size(), 7u);
  std::map<std::string, double> values;
  for (const SensorReading& r : again.Readings) values[r.Sensor + "_" + r.Attribute] = r.Value;
  EXPECT_EQ(values["fan1_input"], 1500);
  EXPECT_EQ(values["energy1_input"], 6);
  EXPECT_EQ(values["fan1_min"], 300);
  EXPECT_EQ(values["pwm1_"], 1);
  for (const char* state : {"fan1_input", "energy1_input", "intrusion0_alarm", "pwm1"}) {
    EXPECT_GT(io->Uses(t.Path(dir + state)), 1) << state;
  }
  EXPECT_EQ(io->Uses(t.Path(dir + "fan1_min")), 1);
}

}  // namespace
}  // namespace hostinfo::host
