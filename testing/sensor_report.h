// Hand-built sensor reports for the tests of the output formats.
#ifndef HOSTINFO_TESTING_SENSOR_REPORT_H_
#define HOSTINFO_TESTING_SENSOR_REPORT_H_

#include <optional>
#include <string>

#include "host/sensors.h"

namespace hostinfo::testing {

/// Returns a reading of chip `chip` (its `name` file `name`), sensor
/// `sensor`, attribute `attribute`, of class `cls`, with the number `raw`
/// as read; the key (for a temperature) and path are made as the scan
/// makes them, under /sys/class/hwmon/hwmon0, and the unit and value are
/// the kind table's.
host::SensorReading MakeReading(const std::string& chip, const std::string& name,
                                const std::optional<std::string>& label, const std::string& sensor,
                                const std::string& attribute, double raw,
                                host::SensorClass cls = host::SensorClass::kTemp);

/// Returns a report of three chips: `platform_coretemp_0` ("coretemp",
/// read in 1.5 ms: temp1 "Package id 0" with input 54, crit 100 and
/// crit_alarm 1), `nvme_nvme0` ("nvme", failed after 2 ms: temp1 without a
/// label, input 38.85 and type 4, and an error for its temp2_input) and
/// `acpi_lnxthermal_00` ("acpitz", timed out after 1 s, with its error),
/// and `hid_1` ("x"), left out.
host::SensorReport SampleReport();

/// Returns a report of two chips read whole, `a` ("nvme": temp1 input 0 K,
/// which is not plausible, and temp2 input 40) and `b` ("nvme": temp1 max
/// 0xFFFF K and temp1 input 65261.85 °C, neither plausible).
host::SensorReport ImplausibleReport();

}  // namespace hostinfo::testing

#endif  // HOSTINFO_TESTING_SENSOR_REPORT_H_
