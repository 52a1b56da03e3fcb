// Thermal zones and cooling devices, each sensor told once, and what each
// chip and the host are, on the trees of testdata/thermal-laptop and
// testdata/thermal-arm (see testdata/README.md).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/scan.h"
#include "host/sensor_reader.h"
#include "host/sensors.h"
#include "testing/fake_task_io.h"
#include "testing/temp_tree.h"

namespace hostinfo::host {
namespace {

using hostinfo::testing::FakeTaskIo;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string kLaptop = HWTEMP_SOURCE_DIR "/testdata/thermal-laptop/sys";
const std::string kArm = HWTEMP_SOURCE_DIR "/testdata/thermal-arm/sys";

SensorOptions Zones(const std::string& root) {
  SensorOptions o;
  o.Root = root;
  o.ThermalZones = true;
  o.Identity = true;
  return o;
}

const ChipReport* ChipNamed(const SensorReport& r, const std::string& chip) {
  for (const ChipReport& c : r.Chips) {
    if (c.Chip == chip) return &c;
  }
  return nullptr;
}

std::vector<std::string> Chips(const SensorReport& r) {
  std::vector<std::string> names;
  for (const ChipReport& c : r.Chips) names.push_back(c.Chip);
  return names;
}

// "chip sensor attribute label=value" for each reading of `chip`.
std::vector<std::string> ReadingsOf(const SensorReport& r, const std::string& chip) {
  std::vector<std::string> out;
  for (const SensorReading& s : r.Readings) {
    if (s.Chip != chip) continue;
    out.push_back(s.Sensor + " " + s.Attribute + " " + s.Label.value_or("-") + "=" +
                  std::to_string(s.Value));
  }
  return out;
}

TEST(ThermalZonesTest, ALaptopsZonesAreToldOnceUnderTheirHwmonChip) {
  const SensorReport r = ReadSensors(Zones(kLaptop));
  EXPECT_EQ(Chips(r),
            (std::vector<std::string>{"thermal_thermal_zone0", "platform_coretemp_0", "nvme_nvme0",
                                      "thermal_x86_pkg_temp", "cooling_processor_0",
                                      "cooling_processor_1", "cooling_fan"}));
  EXPECT_TRUE(r.Errors.empty()) << r.Errors.front().Message();
  // acpitz's two zones are its hwmon chip's temp1 and temp2, with their
  // trip points; neither zone's own `temp` is read.
  const ChipReport* acpitz = ChipNamed(r, "thermal_thermal_zone0");
  ASSERT_NE(acpitz, nullptr);
  EXPECT_EQ(acpitz->Zones, (std::vector<ThermalZone>{{"thermal_zone0", "acpitz", "temp1"},
                                                     {"thermal_zone1", "acpitz", "temp2"}}));
  EXPECT_EQ(
      ReadingsOf(r, "thermal_thermal_zone0"),
      (std::vector<std::string>{
          "temp1 crit -=105.000000", "temp1 input -=27.800000", "temp2 crit -=105.000000",
          "temp2 input -=29.800000", "temp1 trip_point_0_temp critical=105.000000",
          "temp1 trip_point_1_hyst passive=2.000000", "temp1 trip_point_1_temp passive=90.000000",
          "temp2 trip_point_0_temp critical=105.000000"}));
  for (const SensorReading& s : r.Readings) {
    EXPECT_EQ(s.Path.find("/thermal_zone0/temp"), std::string::npos) << s.Path;
    EXPECT_EQ(s.Path.find("/thermal_zone1/temp"), std::string::npos) << s.Path;
  }
  // Each sensor once: every temperature input is one zone's or one hwmon
  // sensor's, and no two are the same file.
  std::vector<std::string> inputs;
  for (const SensorReading& s : r.Readings) {
    if (s.Class == SensorClass::kTemp && s.Attribute == "input") inputs.push_back(s.Path);
  }
  EXPECT_EQ(inputs.size(), 5u);  // acpitz 2, coretemp 1, nvme 1, x86_pkg_temp 1
  // The zone without a hwmon chip is its own chip, named from its type.
  const ChipReport* pkg = ChipNamed(r, "thermal_x86_pkg_temp");
  ASSERT_NE(pkg, nullptr);
  EXPECT_EQ(pkg->Name, "x86_pkg_temp");
  EXPECT_EQ(pkg->Device, "devices/virtual/thermal/thermal_zone2");
  EXPECT_EQ(pkg->Outcome, ChipOutcome::kRead);
  EXPECT_EQ(pkg->Zones, (std::vector<ThermalZone>{{"thermal_zone2", "x86_pkg_temp", "temp1"}}));
  EXPECT_EQ(ReadingsOf(r, "thermal_x86_pkg_temp"),
            (std::vector<std::string>{"temp1 input -=45.000000",
                                      "temp1 trip_point_0_temp passive=0.000000",
                                      "temp1 trip_point_1_temp passive=0.000000"}));
  EXPECT_EQ(
      ReadingsOf(r, "cooling_processor_1"),
      (std::vector<std::string>{"cooling1 cur_state -=1.000000", "cooling1 max_state -=3.000000"}));
  // The fan's device is runtime-suspended: asleep, nothing of it read.
  EXPECT_EQ(ChipNamed(r, "cooling_fan")->Outcome, ChipOutcome::kAsleep);
  EXPECT_TRUE(ReadingsOf(r, "cooling_fan").empty());
  for (const SensorReading& s : r.Readings) {
    const SensorClass want = s.Path.ends_with("_state") ? SensorClass::kCooling
                             : s.Path.find("/trip_point_") != std::string::npos
                                 ? SensorClass::kTrip
                                 : SensorClass::kTemp;
    EXPECT_EQ(s.Class, want) << s.Path;
    EXPECT_TRUE(s.Plausible) << s.Path;
  }
}

TEST(ThermalZonesTest, AnArmBoardsZonesWithoutHwmonAreChipsOfTheirOwn) {
  const SensorReport r = ReadSensors(Zones(kArm));
  EXPECT_EQ(Chips(r),
            (std::vector<std::string>{"thermal_cpu_thermal", "thermal_gpu_thermal",
                                      "thermal_ddr_thermal", "cooling_thermal_cpufreq_0"}));
  EXPECT_TRUE(r.Errors.empty());
  EXPECT_FALSE(r.RootFailed);
  EXPECT_EQ(
      ReadingsOf(r, "thermal_cpu_thermal"),
      (std::vector<std::string>{
          "temp1 input -=48.312000", "temp1 trip_point_0_hyst passive=2.000000",
          "temp1 trip_point_0_temp passive=75.000000", "temp1 trip_point_1_hyst passive=2.000000",
          "temp1 trip_point_1_temp passive=90.000000", "temp1 trip_point_2_hyst critical=0.000000",
          "temp1 trip_point_2_temp critical=110.000000"}));
  EXPECT_EQ(ReadingsOf(r, "thermal_ddr_thermal"),
            (std::vector<std::string>{"temp1 input -=45.000000"}));
  EXPECT_EQ(ChipNamed(r, "thermal_gpu_thermal")->Device, "devices/virtual/thermal/thermal_zone1");
  // A reader gives what a call gives, and reads each zone's temperature
  // again through its descriptor.
  auto io = std::make_shared<FakeTaskIo>();
  SensorReader reader(Zones(kArm), std::chrono::seconds(0), io);
  const SensorReport first = reader.Read();
  const int before = io->ReadsAgain();
  const SensorReport again = reader.Read();
  EXPECT_EQ(Chips(again), Chips(r));
  EXPECT_EQ(ReadingsOf(again, "thermal_cpu_thermal"), ReadingsOf(r, "thermal_cpu_thermal"));
  EXPECT_GE(io->ReadsAgain() - before, 4);  // three zones' temp and the cooling state
}

TEST(ThermalZonesTest, WithoutBeingAskedForNothingOfClassThermalIsRead) {
  for (const std::string& root : {kLaptop, kArm}) {
    auto io = std::make_shared<FakeTaskIo>();
    SensorOptions o;
    o.Root = root;
    const SensorReport r = ReadSensorsThrough(o, io);
    for (const ChipReport& c : r.Chips) {
      EXPECT_TRUE(c.Zones.empty());
      EXPECT_EQ(c.Info, ChipInfo{});
    }
    EXPECT_EQ(r.Host, HostInfo{});
    for (const SensorReading& s : r.Readings) EXPECT_EQ(s.Class, SensorClass::kTemp);
    EXPECT_EQ(io->Uses(root + "/class/thermal"), 0);
    EXPECT_EQ(io->Uses(root + "/class/thermal/thermal_zone2"), 0);
    EXPECT_EQ(io->Uses(root + "/class/dmi/id/product_name"), 0);
  }
  SensorOptions o;
  o.Root = kArm;
  EXPECT_TRUE(ReadSensors(o).Chips.empty());
}

TEST(ChipIdentityTest, EachChipSaysWhatItIsAndNoSerialIsRead) {
  auto io = std::make_shared<FakeTaskIo>();
  const SensorReport r = ReadSensorsThrough(Zones(kLaptop), io);
  const struct {
    const char* chip;
    ChipInfo info;
  } cases[] = {
      {"nvme_nvme0",
       {"nvme", "nvme", "0x144d", "0xa808", "0x144d", "0xa801", "Samsung SSD 970 EVO Plus 1TB",
        "2B2QEXM7"}},
      {"platform_coretemp_0", {"coretemp", "platform", "", "", "", "", "", ""}},
      // The zone's own device, an ACPI one, has the driver.
      {"thermal_thermal_zone0", {"thermal", "thermal", "", "", "", "", "", ""}},
      {"cooling_fan", {"fan", "acpi", "", "", "", "", "", ""}},
      {"cooling_processor_0", {}},
  };
  for (const auto& c : cases) {
    const ChipReport* chip = ChipNamed(r, c.chip);
    ASSERT_NE(chip, nullptr) << c.chip;
    EXPECT_EQ(chip->Info, c.info) << c.chip;
  }
  EXPECT_EQ(r.Host, (HostInfo{"LENOVO", "20XW0055GE", "LENOVO", "20XW0055GE"}));
  const std::string nvme =
      kLaptop + "/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/serial";
  EXPECT_EQ(io->Uses(nvme), 0);
  EXPECT_EQ(io->Uses(kLaptop + "/class/dmi/id/product_serial"), 0);
}

// A zone whose temperature hangs costs its own chip alone, by the deadline,
// and holds one thread however often the call is made.
TEST(ThermalZonesTest, AHungZoneTimesOutAloneAndHoldsOneThread) {
  auto io = std::make_shared<FakeTaskIo>();
  const std::string hung = kArm + "/class/thermal/thermal_zone1/temp";
  io->Hang(hung);
  SensorOptions o = Zones(kArm);
  for (int call = 0; call < 5; ++call) {
    o.Deadline = steady_clock::now() + milliseconds(300);
    const SensorReport r = ReadSensorsThrough(o, io);
    EXPECT_LT(steady_clock::now() - *o.Deadline, milliseconds(250));
    const ChipReport* gpu = ChipNamed(r, "thermal_gpu_thermal");
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->Outcome, ChipOutcome::kTimedOut);
    EXPECT_EQ(gpu->Name, "gpu-thermal");
    ASSERT_EQ(gpu->Errors.size(), 1u);
    EXPECT_NE(gpu->Errors[0].Message().find(hung), std::string::npos) << gpu->Errors[0].Message();
    EXPECT_EQ(ChipNamed(r, "thermal_cpu_thermal")->Outcome, ChipOutcome::kRead);
    EXPECT_EQ(ChipNamed(r, "cooling_thermal_cpufreq_0")->Outcome, ChipOutcome::kRead);
  }
  EXPECT_EQ(io->Uses(hung), 1);
  EXPECT_EQ(io->Hung(), 1);
  io->Release();
}

// So does a hung listing of class/thermal: the hwmon chips are read.
TEST(ThermalZonesTest, AHungThermalListingCostsTheZonesAlone) {
  auto io = std::make_shared<FakeTaskIo>();
  const std::string hung = kLaptop + "/class/thermal";
  io->Hang(hung);
  SensorOptions o = Zones(kLaptop);
  for (int call = 0; call < 3; ++call) {
    o.Deadline = steady_clock::now() + milliseconds(300);
    const SensorReport r = ReadSensorsThrough(o, io);
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"thermal_thermal_zone0", "platform_coretemp_0",
                                                  "nvme_nvme0"}));
    EXPECT_FALSE(r.RootFailed);
    ASSERT_FALSE(r.Errors.empty());
    EXPECT_NE(r.Errors.back().Message().find(hung), std::string::npos);
  }
  EXPECT_EQ(io->Uses(hung), 1);
  io->Release();
}

}  // namespace
}  // namespace hostinfo::host
