// Chips whose device is runtime-suspended: told, and not woken.
#include "host/runtime_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/scan.h"
#include "host/sensors.h"
#include "testing/fake_task_io.h"
#include "testing/temp_tree.h"

namespace hostinfo::host {
namespace {

using hostinfo::testing::FakeTaskIo;
using hostinfo::testing::TempTree;

TEST(RuntimeStatusTest, OnlySuspendedIsAsleep) {
  const struct {
    const char* text;
    bool asleep;
  } cases[] = {{"suspended\n", true}, {"suspended", true},     {"active\n", false},
               {"resuming\n", false}, {"suspending\n", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SaysSuspended(c.text), c.asleep);
  }
}

// Chip hwmon0 on a GPU whose status is `status`, its input a file that
// fails when read; chip hwmon1 without runtime power management.
void GpuBesideCpu(const TempTree& t, const char* status) {
  t.File("devices/pci0/gpu/power/runtime_status", status);
  t.Link("class/hwmon/hwmon0/device", "../../../devices/pci0/gpu");
  t.File("class/hwmon/hwmon0/name", "amdgpu");
  t.Link("class/hwmon/hwmon0/temp1_input", "/proc/self/mem");
  t.File("class/hwmon/hwmon1/name", "coretemp");
  t.File("class/hwmon/hwmon1/temp1_input", "40000");
}

// A chip asleep has none of its files opened, and is told apart from one
// that failed; asked to, the call reads it (here, into its failure).
TEST(RuntimeStatusTest, ASuspendedChipIsNotReadUnlessAsked) {
  const struct {
    const char* status;
    bool read_suspended;
    ChipOutcome gpu;
  } cases[] = {{"suspended\n", false, ChipOutcome::kAsleep},
               {"suspended\n", true, ChipOutcome::kFailed},
               {"active\n", false, ChipOutcome::kFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.read_suspended ? " read anyway" : ""));
    TempTree t;
    GpuBesideCpu(t, c.status);
    auto io = std::make_shared<FakeTaskIo>();
    SensorOptions options;
    options.Root = t.root();
    options.ReadSuspended = c.read_suspended;
    const SensorReport report = ReadSensorsThrough(options, io);
    ASSERT_EQ(report.Chips.size(), 2U);
    EXPECT_EQ(report.Chips[0].Chip, "pci0_gpu");
    EXPECT_EQ(report.Chips[0].Outcome, c.gpu);
    EXPECT_EQ(report.Chips[1].Outcome, ChipOutcome::kRead);
    const bool asleep = c.gpu == ChipOutcome::kAsleep;
    EXPECT_EQ(report.Chips[0].Errors.empty(), asleep);
    EXPECT_EQ(io->Uses(t.Path("class/hwmon/hwmon0/temp1_input")) == 0, asleep);
    ASSERT_EQ(report.Readings.size(), 1U);
    EXPECT_EQ(report.Readings[0].Chip, "coretemp");
  }
}

// Filters come first: a chip asleep that they leave out is left out.
TEST(RuntimeStatusTest, AChipLeftOutStaysLeftOut) {
  TempTree t;
  GpuBesideCpu(t, "suspended\n");
  SensorOptions options;
  options.Root = t.root();
  options.ExcludeChips = {"amdgpu"};
  const SensorReport report = ReadSensors(options);
  ASSERT_EQ(report.Chips.size(), 2U);
  EXPECT_EQ(report.Chips[0].Outcome, ChipOutcome::kLeftOut);
  options.ExcludeChips = {};
  options.IncludeChips = {"amd*"};
  const SensorReport included = ReadSensors(options);
  ASSERT_EQ(included.Chips.size(), 2U);
  EXPECT_EQ(included.Chips[0].Outcome, ChipOutcome::kAsleep);
  EXPECT_EQ(included.Chips[0].Name, "amdgpu");
  EXPECT_TRUE(included.Errors.empty());
}

}  // namespace
}  // namespace hostinfo::host
