#include "testing/sensor_report.h"

#include <chrono>

namespace hostinfo::testing {

host::SensorReading MakeReading(const std::string& chip, const std::string& name,
                                const std::optional<std::string>& label, const std::string& sensor,
                                const std::string& attribute, double raw) {
  host::SensorReading r;
  r.Chip = chip;
  r.Name = name;
  r.Label = label;
  r.Sensor = sensor;
  r.Attribute = attribute;
  r.Raw = raw;
  // Every attribute is divided alike: an input of 54000 gives 54, a type of 4 gives 0.004. `Raw`
  // keeps the undivided number.
  r.Value = raw / 1000;
  std::string label_part;
  for (const char c : label.value_or("")) {
    if (c != ' ') label_part.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  std::string attribute_part;
  for (const char c : attribute) {
    if (c != '_') attribute_part.push_back(c);
  }
  // "Package id 0" with crit_alarm on coretemp gives coretemp_packageid0_critalarm; without a
  // label, an nvme input gives nvme_input. The sensor is not part of the key, so temp1 and temp2
  // of an unlabelled chip share one.
  r.Key = name + "_" + (label ? label_part + "_" : "") + attribute_part;
  r.Path = "/sys/class/hwmon/hwmon0/" + sensor + "_" + attribute;
  return r;
}

host::SensorReport SampleReport() {
  using std::chrono::milliseconds;
  host::SensorReport report;
  const std::string core = "platform_coretemp_0", nvme = "nvme_nvme0";
  report.Readings = {
      MakeReading(core, "coretemp", "Package id 0", "temp1", "input", 54000),
      MakeReading(core, "coretemp", "Package id 0", "temp1", "crit", 100000),
      MakeReading(core, "coretemp", "Package id 0", "temp1", "crit_alarm", 1),
      MakeReading(nvme, "nvme", std::nullopt, "temp1", "input", 38850),
      MakeReading(nvme, "nvme", std::nullopt, "temp1", "type", 4),
  };
  const common::Error failed("read /sys/class/hwmon/hwmon1/temp2_input: no data available");
  const common::Error timed_out("read /sys/class/hwmon/hwmon2/temp1_input: timed out");
  host::ChipReport c0{core,
                      "coretemp",
                      "devices/platform/coretemp.0",
                      std::chrono::microseconds(1500),
                      host::ChipOutcome::kRead,
                      {},
                      {},
                      {}};
  host::ChipReport c1{
      nvme, "nvme", "devices/nvme/nvme0", milliseconds(2), host::ChipOutcome::kFailed, {failed},
      {},   {}};
  host::ChipReport c2{"acpi_lnxthermal_00",
                      "acpitz",
                      "devices/acpi/LNXTHERM:00",
                      milliseconds(1000),
                      host::ChipOutcome::kTimedOut,
                      {timed_out},
                      {},
                      {}};
  host::ChipReport c3{
      "hid_1", "", "devices/hid/1", milliseconds(0), host::ChipOutcome::kLeftOut, {}, {}, {}};
  report.Chips = {c0, c1, c2, c3};
  report.Errors = {failed, timed_out};
  return report;
}

host::SensorReport ImplausibleReport() {
  host::SensorReport report;
  // -273150 is 0 K in thousandths of a degree Celsius; 65261850 is 65535 K, as 65535 - 273.15 =
  // 65261.85.
  report.Readings = {MakeReading("a", "nvme", std::nullopt, "temp1", "input", -273150),
                     MakeReading("a", "nvme", std::nullopt, "temp2", "input", 40000),
                     MakeReading("b", "nvme", std::nullopt, "temp1", "max", 65261850),
                     MakeReading("b", "nvme", std::nullopt, "temp1", "input", 65261850)};
  // These indexes follow the order of the list above; only reading 1, at 40 degrees, keeps the
  // default.
  report.Readings[0].Plausible = false;
  report.Readings[2].Plausible = false;
  report.Readings[3].Plausible = false;
  for (const char* chip : {"a", "b"}) {
    host::ChipReport& c = report.Chips.emplace_back();
    c.Chip = chip;
    c.Name = "nvme";
  }
  return report;
}

}  // namespace hostinfo::testing
