#include "host/sensors.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/host_linux.h"
#include "testing/slow_mount.h"
#include "testing/temp_tree.h"

namespace hostinfo::host {
namespace {

using hostinfo::testing::TempTree;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::vector<std::string> ChipNames(const SensorReport& report) {
  std::vector<std::string> names;
  for (const ChipReport& c : report.Chips) names.push_back(c.Chip);
  return names;
}

SensorReport Read(const std::string& root) {
  SensorOptions options;
  options.Root = root;
  return ReadSensors(options);
}

TEST(ReadSensorsTest, StableNamesOfTheRealMachinesChips) {
  const std::string root = HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys";
  const SensorReport report = Read(root);
  // hwmon0, 1, 10, 2, ... 9 in scan order.
  const std::vector<std::string> want = {
      "platform_coretemp_0",
      "platform_coretemp_1",
      "ieee80211_phy0_mt7996_phy0_2",
      "platform_applesmc_768",
      "nct6779",
      "hwmon4",
      "bogus",
      "platform_asus_nb_wmi_asus",
      "platform_asus_nb_wmi_asus_wmi_sensors",
      "ieee80211_phy0_mt7996_phy0_0",
      "ieee80211_phy0_mt7996_phy0_1",
  };
  EXPECT_EQ(ChipNames(report), want);
  EXPECT_EQ(ChipNames(Read(root)), want);
  EXPECT_EQ(report.Chips[0].Device, "devices/platform/coretemp.0");
  EXPECT_EQ(report.Chips[0].Name, "coretemp");
  EXPECT_EQ(report.Chips[0].Outcome, ChipOutcome::kRead);
  EXPECT_GT(report.Chips[0].Duration.count(), 0);
  // hwmon4 has no name file.
  EXPECT_EQ(report.Chips[5].Outcome, ChipOutcome::kFailed);
  ASSERT_EQ(report.Chips[5].Errors.size(), 1u);
  EXPECT_EQ(report.Chips[5].Errors[0].Code(), std::errc::no_such_file_or_directory);
  // Every reading can be told apart by chip, sensor and attribute.
  for (size_t i = 0; i < report.Readings.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      const SensorReading &a = report.Readings[i], &b = report.Readings[k];
      EXPECT_FALSE(a.Chip == b.Chip && a.Sensor == b.Sensor && a.Attribute == b.Attribute)
          << a.Path << " and " << b.Path;
    }
  }
}

TEST(ReadSensorsTest, ChipsAlikeAreToldApart) {
  TempTree t;
  // Two chips of one device with names alike, two without a device whose
  // names are alike, and one whose made-over name is another's.
  const struct {
    const char* hwmon;
    const char* device;  // below devices/, or null
    const char* name;
  } chips[] = {
      {"hwmon0", "i2c-0/0-0018", "jc42"},     {"hwmon1", "i2c-0/0-0018", "jc42"},
      {"hwmon2", nullptr, "Drive Temp"},      {"hwmon3", nullptr, "drive_temp"},
      {"hwmon4", "pci0000:00/nvme0", "nvme"},
  };
  for (const auto& c : chips) {
    const std::string dir = std::string("class/hwmon/") + c.hwmon;
    if (c.device != nullptr) {
      t.File(std::string("devices/") + c.device + "/" + c.hwmon + "/name", c.name);
      t.File(std::string("devices/") + c.device + "/" + c.hwmon + "/temp1_input", "1000");
      t.Link(dir, std::string("../../devices/") + c.device + "/" + c.hwmon);
      t.Link(std::string("devices/") + c.device + "/" + c.hwmon + "/device", "..");
    } else {
      t.File(dir + "/name", c.name);
      t.File(dir + "/temp1_input", "1000");
    }
  }
  const SensorReport report = Read(t.root());
  EXPECT_EQ(ChipNames(report), (std::vector<std::string>{
                                   "i2c_0_0_0018_jc42_0",
                                   "i2c_0_0_0018_jc42_1",
                                   "drive_temp_drive_temp_0",
                                   "drive_temp_drive_temp_1",
                                   "pci0000:00_nvme0",
                               }));
  EXPECT_EQ(report.Chips[4].Device, "devices/pci0000:00/nvme0");
  EXPECT_EQ(report.Readings.size(), 5u);
  EXPECT_EQ(report.Readings[2].Chip, "drive_temp_drive_temp_0");
}

// A chip whose `name` cannot be read keeps its readings, fails once, and
// has no name; ScanTemperatures gives none of them.
TEST(ReadSensorsTest, AChipWithoutItsNameKeepsItsReadings) {
  TempTree t;
  t.File("class/hwmon/hwmon0/temp1_input", "1000");
  t.File("class/hwmon/hwmon0/temp1_crit", "9000");
  t.File("class/hwmon/hwmon1/name", "acpitz");
  t.File("class/hwmon/hwmon1/temp1_input", "2000");
  const SensorReport report = Read(t.root());
  ASSERT_EQ(report.Chips.size(), 2u);
  EXPECT_EQ(report.Chips[0].Outcome, ChipOutcome::kFailed);
  EXPECT_EQ(report.Chips[0].Name, "");
  EXPECT_EQ(report.Chips[0].Chip, "hwmon0");
  ASSERT_EQ(report.Chips[0].Errors.size(), 1u);
  EXPECT_EQ(report.Chips[0].Errors[0].Path(), t.Path("class/hwmon/hwmon0/name"));
  ASSERT_EQ(report.Readings.size(), 3u);
  EXPECT_EQ(report.Readings[0].Key, "_crit");
  EXPECT_EQ(report.Readings[0].Chip, "hwmon0");
  EXPECT_EQ(report.Readings[1].Key, "_input");
  EXPECT_EQ(report.Readings[2].Key, "acpitz_input");
  EXPECT_EQ(ScanTemperatures(t.root()).Temperatures.size(), 1u);
}

// A chip whose own directory has no attribute file is read from its
// `device` directory, beside one that has its own: both keep their
// readings. ScanTemperatures reads only the level that has files.
TEST(ReadSensorsTest, AChipOfTheOldLayoutIsReadFromItsDeviceBesideOneOfTheNew) {
  TempTree t;
  t.File("class/hwmon/hwmon0/name", "acpitz");
  t.File("class/hwmon/hwmon0/temp1_input", "27000");
  t.File("devices/platform/applesmc.768/name", "applesmc");
  t.File("devices/platform/applesmc.768/temp1_input", "41000");
  t.File("devices/platform/applesmc.768/temp2_input", "42000");
  t.Link("class/hwmon/hwmon1/device", "../../../devices/platform/applesmc.768");
  const SensorReport report = Read(t.root());
  ASSERT_EQ(report.Chips.size(), 2u);
  for (const ChipReport& c : report.Chips) EXPECT_EQ(c.Outcome, ChipOutcome::kRead) << c.Chip;
  EXPECT_EQ(report.Chips[1].Chip, "platform_applesmc_768");
  EXPECT_EQ(report.Chips[1].Name, "applesmc");
  ASSERT_EQ(report.Readings.size(), 3u);
  EXPECT_EQ(report.Readings[0].Key, "acpitz_input");
  EXPECT_EQ(report.Readings[1].Key, "applesmc_input");
  EXPECT_EQ(report.Readings[1].Chip, "platform_applesmc_768");
  EXPECT_EQ(report.Readings[2].Path, t.Path("class/hwmon/hwmon1/device/temp2_input"));
  EXPECT_EQ(report.Readings[2].Value, 42);
  EXPECT_EQ(ScanTemperatures(t.root()).Temperatures.size(), 1u);
}

// A chip link that cannot be followed (as where only /sys/class is mounted)
// is a failure that names the link, never a chip read.
TEST(ReadSensorsTest, AChipLinkThatCannotBeFollowedFails) {
  TempTree t;
  t.Link("class/hwmon/hwmon0", "../../devices/platform/coretemp.0/hwmon/hwmon0");
  t.Link("class/hwmon/hwmon1", "../../devices/pci0000:00/nvme/hwmon1");
  const SensorReport report = Read(t.root());
  ASSERT_EQ(report.Chips.size(), 2u);
  EXPECT_TRUE(report.Readings.empty());
  for (int i = 0; i < 2; ++i) {
    const ChipReport& chip = report.Chips[i];
    const std::string link = t.Path("class/hwmon/hwmon" + std::to_string(i));
    EXPECT_EQ(chip.Outcome, ChipOutcome::kFailed);
    EXPECT_EQ(chip.Chip, "hwmon" + std::to_string(i));
    ASSERT_EQ(chip.Errors.size(), 1u);
    EXPECT_EQ(chip.Errors[0].Path(), link);
    EXPECT_EQ(chip.Errors[0].Message(), "open " + link + ": no such file or directory");
  }
  EXPECT_EQ(report.Errors.size(), 2u);
}

// A malformed filter pattern matches nothing and says so, ahead of the
// chips' errors; well-formed ones filter as ever.
// A root without class/hwmon is told as a problem of the root, by the
// call's own listing; one that is not there is no failure of the read.
TEST(ReadSensorsTest, ARootWithoutClassHwmonIsToldAsItsProblem) {
  struct Case {
    const char* what;
    std::function<void(const TempTree&)> make;
    std::string under;  // the path the problem names, below the tree ("": none)
    int errnum;
  };
  const Case cases[] = {
      {"missing root", [](const TempTree&) {}, "absent", ENOENT},
      {"root a file", [](const TempTree& t) { t.File("absent", ""); }, "absent", ENOTDIR},
      {"no class/hwmon", [](const TempTree& t) { t.File("absent/class/net/x", ""); },
       "absent/class/hwmon", ENOENT},
      {"class/hwmon a file", [](const TempTree& t) { t.File("absent/class/hwmon", ""); },
       "absent/class/hwmon", ENOTDIR},
      {"no chip", [](const TempTree& t) { t.File("absent/class/hwmon/power", ""); },
       "absent/class/hwmon", 0},
      {"chips without temperatures",
       [](const TempTree& t) { t.File("absent/class/hwmon/hwmon0/fan1_input", "1200"); }, "", 0},
  };
  for (const Case& c : cases) {
    const TempTree t;
    c.make(t);
    SensorOptions options;
    options.Root = t.Path("absent");
    for (const bool limited : {false, true}) {
      if (limited) options.Deadline = steady_clock::now() + std::chrono::seconds(20);
      const SensorReport report = ReadSensors(options);
      // Something in the place of a directory is a failed listing too.
      EXPECT_EQ(report.Errors.size(), c.errnum == ENOTDIR ? 1u : 0u) << c.what;
      EXPECT_EQ(report.RootFailed, c.errnum == ENOTDIR) << c.what;
      if (c.under.empty()) {
        EXPECT_FALSE(report.RootProblem) << c.what;
        continue;
      }
      EXPECT_TRUE(report.Chips.empty()) << c.what;
      ASSERT_TRUE(report.RootProblem) << c.what;
      EXPECT_EQ(report.RootProblem->Path(), t.Path(c.under)) << c.what;
      EXPECT_EQ(report.RootProblem->Code().value(), c.errnum) << c.what;
      const std::string text = c.errnum == ENOENT    ? "no such file or directory"
                               : c.errnum == ENOTDIR ? "not a directory"
                                                     : "";
      EXPECT_EQ(report.RootProblem->Message(), c.errnum == 0
                                                   ? t.Path(c.under) + ": no chip"
                                                   : "open " + t.Path(c.under) + ": " + text)
          << c.what;
    }
  }
}

TEST(ReadSensorsTest, AMalformedPatternIsReported) {
  TempTree t;
  t.File("class/hwmon/hwmon0/name", "acpitz");
  t.File("class/hwmon/hwmon0/temp1_input", "1000");
  SensorOptions options;
  options.Root = t.root();
  options.IncludeChips = {"acpi*", "[abc"};
  options.ExcludeChips = {"x\\"};
  const SensorReport report = ReadSensors(options);
  ASSERT_EQ(report.Errors.size(), 2u);
  EXPECT_EQ(report.Errors[0].Message(), "include pattern [abc: syntax error in pattern");
  EXPECT_EQ(report.Errors[1].Message(), "exclude pattern x\\: syntax error in pattern");
  EXPECT_EQ(report.Readings.size(), 1u);
}

// A stable name has no `_` at its ends: none from a `name` file padded with
// NULs (as some drivers' are), nor from separators at the ends of a part.
TEST(ReadSensorsTest, StableNamesAreTrimmedOfUnderscoresAtTheirEnds) {
  const struct {
    std::string name;
    const char* device;  // below devices/, or null
    const char* want;
  } cases[] = {
      {"amdgpu\n" + std::string(4089, '\0'), nullptr, "amdgpu"},
      {" (acpi) ", nullptr, "acpi"},
      {"???", nullptr, "hwmon0"},
      {"nvme", "-pci-/(nvme0)", "pci_nvme0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    TempTree t;
    t.File("class/hwmon/hwmon0/name", c.name);
    t.File("class/hwmon/hwmon0/temp1_input", "1000");
    if (c.device != nullptr) {
      t.Dir(std::string("devices/") + c.device);
      t.Link("class/hwmon/hwmon0/device", std::string("../../../devices/") + c.device);
    }
    const SensorReport report = Read(t.root());
    EXPECT_EQ(ChipNames(report), std::vector<std::string>{c.want});
    ASSERT_EQ(report.Readings.size(), 1u);
    EXPECT_EQ(report.Readings[0].Chip, c.want);
  }
}

TEST(ReadSensorsTest, ImplausibleValuesAreKeptAndFlagged) {
  TempTree t;
  t.File("class/hwmon/hwmon0/name", "nvme\n");
  t.File("class/hwmon/hwmon0/temp1_input", "38850\n");
  t.File("class/hwmon/hwmon0/temp2_input", "-273150\n");
  t.File("class/hwmon/hwmon0/temp3_input", "65261850\n");
  t.File("class/hwmon/hwmon0/temp3_crit_alarm", "7000000\n");
  const SensorReport report = Read(t.root());
  ASSERT_EQ(report.Readings.size(), 4u);
  const struct {
    double value;
    bool plausible;
  } want[] = {{38.85, true}, {-273.15, false}, {7000, true}, {65261.85, false}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(report.Readings[i].Value, want[i].value) << report.Readings[i].Path;
    EXPECT_EQ(report.Readings[i].Plausible, want[i].plausible) << report.Readings[i].Path;
  }
  EXPECT_EQ(report.Chips[0].Outcome, ChipOutcome::kRead);
}

// A tree with a chip of each kind that has classes beside temperatures,
// as their drivers give them (the kernel's hwmon ABI): a Super-I/O chip
// with fans, pwm, voltages and intrusion; a power monitor; a GPU with power
// and energy; a humidity sensor.
void EveryClass(const TempTree& t) {
  const auto file = [&](const std::string& chip, const std::string& name, const char* text) {
    t.File("class/hwmon/" + chip + "/" + name, text);
  };
  file("hwmon0", "name", "nct6775");
  file("hwmon0", "fan1_input", "1205");
  file("hwmon0", "fan1_label", "CPUFAN");
  file("hwmon0", "fan1_alarm", "0");
  file("hwmon0", "in0_input", "1040");
  file("hwmon0", "in0_max_alarm", "1");
  file("hwmon0", "intrusion0_alarm", "1");
  file("hwmon0", "pwm1", "128");
  file("hwmon0", "pwm1_enable", "5");
  file("hwmon0", "pwm1_auto_point1_temp", "30000");
  file("hwmon0", "temp1_input", "41000");
  file("hwmon1", "name", "ina226");
  file("hwmon1", "curr1_input", "1500");
  file("hwmon1", "in1_input", "12008");
  file("hwmon1", "power1_input", "18012500");
  file("hwmon1", "power1_accuracy", "5");
  file("hwmon2", "name", "amdgpu");
  file("hwmon2", "energy1_input", "123456789012");
  file("hwmon2", "power1_average", "35000000");
  file("hwmon2", "power1_average_interval", "1000");
  file("hwmon3", "name", "sht3x");
  file("hwmon3", "humidity1_input", "45500");
  file("hwmon3", "humidity1_max", "200000");  // beyond the whole: garbage
}

std::string Line(const SensorReading& r) {
  char value[32];
  std::snprintf(value, sizeof value, "%.9g", r.Value);
  return r.Chip + " " + r.Sensor + " [" + r.Attribute + "] " +
         std::string(ClassOf(r.Class).prefix) + " " + value + " " + std::string(UnitName(r.Unit)) +
         (r.Label ? " '" + *r.Label + "'" : "") + (r.Plausible ? "" : " implausible") +
         (r.Key.empty() ? "" : " key " + r.Key);
}

// Every class asked for is read, each value in its class's base unit as the
// kind table gives it, files in byte order; by default temperatures alone,
// as ever.
TEST(ReadSensorsTest, EveryClassAskedForIsReadInItsBaseUnit) {
  TempTree t;
  EveryClass(t);
  SensorOptions options;
  options.Root = t.root();
  options.Classes = {};
  std::vector<std::string> got;
  for (const SensorReading& r : ReadSensors(options).Readings) got.push_back(Line(r));
  const std::vector<std::string> want = {
      "nct6775 fan1 [alarm] fan 0 flag 'CPUFAN'",
      "nct6775 fan1 [input] fan 1205 rpm 'CPUFAN'",
      "nct6775 in0 [input] in 1.04 volts",
      "nct6775 in0 [max_alarm] in 1 flag",
      "nct6775 intrusion0 [alarm] intrusion 1 flag",
      "nct6775 pwm1 [] pwm 0.501960784 ratio",
      "nct6775 pwm1 [auto_point1_temp] pwm 30 celsius",
      "nct6775 pwm1 [enable] pwm 5 ",
      "nct6775 temp1 [input] temp 41 celsius key nct6775_input",
      "ina226 curr1 [input] curr 1.5 amps",
      "ina226 in1 [input] in 12.008 volts",
      "ina226 power1 [accuracy] power 0.05 ratio",
      "ina226 power1 [input] power 18.0125 watts",
      "amdgpu energy1 [input] energy 123456.789 joules",
      "amdgpu power1 [average] power 35 watts",
      "amdgpu power1 [average_interval] power 1 seconds",
      "sht3x humidity1 [input] humidity 0.455 ratio",
      "sht3x humidity1 [max] humidity 2 ratio implausible",
  };
  EXPECT_EQ(got, want);

  // Within the classes asked for, the attributes asked for.
  options.Classes = {SensorClass::kFan, SensorClass::kHumidity};
  options.Attributes = {"input"};
  got.clear();
  for (const SensorReading& r : ReadSensors(options).Readings) got.push_back(Line(r));
  EXPECT_EQ(got, (std::vector<std::string>{"nct6775 fan1 [input] fan 1205 rpm 'CPUFAN'",
                                           "sht3x humidity1 [input] humidity 0.455 ratio"}));

  // By default, the temperatures alone; a chip without any is read, with
  // none.
  const SensorReport temps = Read(t.root());
  ASSERT_EQ(temps.Readings.size(), 1u);
  EXPECT_EQ(Line(temps.Readings[0]), "nct6775 temp1 [input] temp 41 celsius key nct6775_input");
  ASSERT_EQ(temps.Chips.size(), 4u);
  EXPECT_EQ(temps.Chips[3].Outcome, ChipOutcome::kRead);
}

// The real machine's files of every class: each reading's class is its
// sensor's prefix, and its temperatures are those read by default.
TEST(ReadSensorsTest, EveryClassOfTheRealMachinesChips) {
  SensorOptions options;
  options.Root = HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys";
  const SensorReport temps = ReadSensors(options);
  options.Classes = {};
  const SensorReport every = ReadSensors(options);
  std::vector<std::string> from_every;
  std::map<SensorClass, int> per_class;
  for (const SensorReading& r : every.Readings) {
    EXPECT_TRUE(r.Sensor.starts_with(ClassOf(r.Class).prefix)) << r.Path;
    ++per_class[r.Class];
    if (r.Class == SensorClass::kTemp) from_every.push_back(Line(r));
  }
  std::vector<std::string> from_temps;
  for (const SensorReading& r : temps.Readings) from_temps.push_back(Line(r));
  EXPECT_EQ(from_every, from_temps);
  for (const SensorClass c :
       {SensorClass::kFan, SensorClass::kPwm, SensorClass::kIn, SensorClass::kIntrusion}) {
    EXPECT_GT(per_class[c], 0) << ClassOf(c).prefix;
  }
}

// Files that must not be opened fail if they are: a link to /proc/self/mem
// cannot be read.
TEST(ReadSensorsTest, OnlyTheAttributesAndChipsAskedForAreRead) {
  TempTree t;
  for (const char* chip : {"hwmon0", "hwmon1"}) {
    const std::string dir = std::string("class/hwmon/") + chip;
    t.File(dir + "/name", chip[5] == '0' ? "cpu" : "gpu");
    t.File(dir + "/temp1_label", "Core 0");
    if (chip[5] == '0') {
      t.File(dir + "/temp1_input", "45000");
    } else {
      t.Link(dir + "/temp1_input", "/proc/self/mem");
    }
    t.Link(dir + "/temp1_crit", "/proc/self/mem");
    t.Link(dir + "/temp1_crit_alarm", "/proc/self/mem");
  }

  SensorOptions options;
  options.Root = t.root();
  options.Attributes = {"input"};
  options.ExcludeChips = {"gp?"};
  SensorReport report = ReadSensors(options);
  EXPECT_TRUE(report.Errors.empty()) << report.Errors.front().Message();
  ASSERT_EQ(report.Readings.size(), 1u);
  const SensorReading& r = report.Readings[0];
  EXPECT_EQ(r.Chip, "cpu");
  EXPECT_EQ(r.Name, "cpu");
  EXPECT_EQ(r.Label, "Core 0");
  EXPECT_EQ(r.Sensor, "temp1");
  EXPECT_EQ(r.Attribute, "input");
  EXPECT_EQ(r.Key, "cpu_core0_input");
  EXPECT_EQ(r.Value, 45);
  EXPECT_EQ(r.Raw, 45000);
  EXPECT_EQ(r.Path, t.Path("class/hwmon/hwmon0/temp1_input"));
  ASSERT_EQ(report.Chips.size(), 2u);
  EXPECT_EQ(report.Chips[1].Outcome, ChipOutcome::kLeftOut);

  // Included by stable name or by name alike.
  options.ExcludeChips.clear();
  options.Attributes = {"crit_alarm"};
  options.IncludeChips = {"nothing", "c*"};
  report = ReadSensors(options);
  ASSERT_EQ(report.Errors.size(), 1u);
  EXPECT_EQ(report.Errors[0].Path(), t.Path("class/hwmon/hwmon0/temp1_crit_alarm"));
  EXPECT_EQ(report.Chips[0].Outcome, ChipOutcome::kFailed);
  EXPECT_EQ(report.Chips[1].Outcome, ChipOutcome::kLeftOut);
}

// Filters match the stable names of chips that share a device, each told
// apart by its own `name`, though no chip waits on another's; a chip left
// out takes no time.
TEST(ReadSensorsTest, FiltersMatchTheNamesOfChipsThatShareADevice) {
  TempTree t;
  const char* names[] = {"nvme", "drivetemp", "acpitz"};
  const char* devices[] = {"pci0/nvme0", "pci0/nvme0", "platform/acpi0"};
  for (int i = 0; i < 3; ++i) {
    const std::string chip = "class/hwmon/hwmon" + std::to_string(i);
    t.File(chip + "/name", names[i]);
    t.File(chip + "/temp1_input", "1000");
    t.Dir(std::string("devices/") + devices[i]);
    t.Link(chip + "/device", std::string("../../../devices/") + devices[i]);
  }
  const struct {
    std::vector<std::string> include, exclude;
    std::vector<ChipOutcome> want;
  } cases[] = {
      {{"pci0_nvme0_drivetemp"},
       {},
       {ChipOutcome::kLeftOut, ChipOutcome::kRead, ChipOutcome::kLeftOut}},
      {{}, {"pci0_nvme0_nvme"}, {ChipOutcome::kLeftOut, ChipOutcome::kRead, ChipOutcome::kRead}},
      {{"platform_acpi0"}, {}, {ChipOutcome::kLeftOut, ChipOutcome::kLeftOut, ChipOutcome::kRead}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.include.empty() ? c.exclude[0] : c.include[0]);
    SensorOptions options;
    options.Root = t.root();
    options.IncludeChips = c.include;
    options.ExcludeChips = c.exclude;
    const SensorReport report = ReadSensors(options);
    ASSERT_EQ(report.Chips.size(), 3u);
    EXPECT_EQ(report.Chips[0].Chip, "pci0_nvme0_nvme");
    EXPECT_EQ(report.Chips[1].Chip, "pci0_nvme0_drivetemp");
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(report.Chips[i].Outcome, c.want[i]) << i;
      // A chip left out takes no time.
      EXPECT_EQ(report.Chips[i].Duration.count() == 0, c.want[i] == ChipOutcome::kLeftOut) << i;
    }
  }
}

// Four chips under src/, hwmon<i> named "c<i>" with one input each.
void FourChips(const TempTree& t) {
  for (int i = 0; i < 4; ++i) {
    const std::string chip = "src/class/hwmon/hwmon" + std::to_string(i);
    t.File(chip + "/name", "c" + std::to_string(i));
    t.File(chip + "/temp1_input", std::to_string(i * 1000));
  }
}

// The threads after a first call with a deadline on the page-cached src/,
// so that threads a sanitizer starts for itself are there before a count.
int ThreadsAfterAWarmUp(const TempTree& t) {
  SensorOptions warm_up;
  warm_up.Root = t.Path("src");
  warm_up.Deadline = steady_clock::now() + milliseconds(1000);
  EXPECT_EQ(ReadSensors(warm_up).Readings.size(), 4u);
  return testing::ThreadCount();
}

TEST(ReadSensorsTest, AHungSensorCostsOneThreadAndHoldsNoCallPastItsDeadline) {
  const std::string why = testing::SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  FourChips(t);
  const testing::SlowMount mount(t.Path("src"), t.Path("mnt"),
                                 "60000 class/hwmon/hwmon1/temp1_input\n");
  ASSERT_TRUE(mount.ok());
  const int threads_before = ThreadsAfterAWarmUp(t);
  for (int call = 0; call < 50; ++call) {
    SCOPED_TRACE(call);
    SensorOptions options;
    options.Root = t.Path("mnt");
    // Room for the fast chips on a loaded machine: only the first call
    // waits for the deadline, the later ones are refused the hung chip.
    const auto start = steady_clock::now();
    options.Deadline = start + milliseconds(1000);
    const SensorReport report = ReadSensors(options);
    EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
    ASSERT_EQ(report.Chips.size(), 4u);
    EXPECT_EQ(report.Readings.size(), 3u);
    EXPECT_EQ(report.Chips[1].Outcome, ChipOutcome::kTimedOut);
    ASSERT_EQ(report.Chips[1].Errors.size(), 1u);
    EXPECT_EQ(report.Chips[1].Errors[0].Code(), std::errc::timed_out);
    EXPECT_EQ(report.Chips[1].Errors[0].Path(), t.Path("mnt/class/hwmon/hwmon1/temp1_input"));
    for (const int i : {0, 2, 3}) EXPECT_EQ(report.Chips[i].Outcome, ChipOutcome::kRead);
  }
  EXPECT_LE(testing::ThreadCountOnceAtMost(threads_before + 1), threads_before + 1);
}

// A read that ignores interrupts, as a driver in uninterruptible sleep
// does, holds no call past its deadline either, is made once for all the
// calls while it lasts, and costs one thread, which ends once the read is
// released.
TEST(ReadSensorsTest, AHangThatIgnoresInterruptsHoldsNoCallPastItsDeadline) {
  const std::string why = testing::SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  FourChips(t);
  const testing::SlowMount mount(t.Path("src"), t.Path("mnt"),
                                 "60000 class/hwmon/hwmon1/temp1_input uninterruptible\n");
  ASSERT_TRUE(mount.ok());
  const int threads_before = ThreadsAfterAWarmUp(t);
  steady_clock::duration worst{};
  for (int call = 0; call < 5; ++call) {
    SCOPED_TRACE(call);
    SensorOptions options;
    options.Root = t.Path("mnt");
    options.Deadline = steady_clock::now() + milliseconds(100);
    const SensorReport report = ReadSensors(options);
    worst = std::max(worst, steady_clock::now() - *options.Deadline);
    ASSERT_EQ(report.Chips.size(), 4u);
    EXPECT_EQ(report.Chips[1].Outcome, ChipOutcome::kTimedOut);
    EXPECT_EQ(report.Chips[1].Chip, "c1");
    ASSERT_EQ(report.Chips[1].Errors.size(), 1u);
    EXPECT_EQ(report.Chips[1].Errors[0].Path(), t.Path("mnt/class/hwmon/hwmon1/temp1_input"));
    for (const int i : {0, 2, 3}) EXPECT_EQ(report.Chips[i].Outcome, ChipOutcome::kRead);
  }
  // Generous for a loaded machine; the figure itself is printed.
  EXPECT_LT(worst, milliseconds(200));
  std::printf("worst return past the deadline: %.2f ms\n",
              std::chrono::duration<double, std::milli>(worst).count());
  EXPECT_EQ(mount.ReadCounts()["class/hwmon/hwmon1/temp1_input"], 1);
  EXPECT_LE(testing::ThreadCountOnceAtMost(threads_before + 1), threads_before + 1);
  // Released, the abandoned read ends and its thread with it.
  mount.ReleaseHangs();
  EXPECT_LE(testing::ThreadCountOnceAtMost(threads_before), threads_before);
}

TEST(ReadSensorsTest, AStopRequestEndsTheCall) {
  const std::string why = testing::SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  t.File("src/class/hwmon/hwmon0/name", "c0");
  t.File("src/class/hwmon/hwmon0/temp1_input", "1000");
  const testing::SlowMount mount(t.Path("src"), t.Path("mnt"),
                                 "3000 class/hwmon/hwmon0/temp1_input\n");
  ASSERT_TRUE(mount.ok());
  std::stop_source source;
  SensorOptions options;
  options.Root = t.Path("mnt");
  options.Stop = source.get_token();
  std::thread stopper([&source] {
    std::this_thread::sleep_for(milliseconds(100));
    source.request_stop();
  });
  const auto start = steady_clock::now();
  const SensorReport report = ReadSensors(options);
  stopper.join();
  EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
  ASSERT_EQ(report.Chips.size(), 1u);
  EXPECT_EQ(report.Chips[0].Outcome, ChipOutcome::kTimedOut);
  EXPECT_TRUE(report.Readings.empty());
}

}  // namespace
}  // namespace hostinfo::host
