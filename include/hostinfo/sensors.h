// The agent's readings of every hwmon sensor class, and thermal zones when
// asked for: `hostinfo::ReadSensors` and its options and report, as
// declared in host/sensors.h.
#ifndef HOSTINFO_SENSORS_H_
#define HOSTINFO_SENSORS_H_

#include "error.h"
#include "host/sensors.h"

namespace hostinfo {

using host::ChipInfo;
using host::ChipOutcome;
using host::ChipOutcomeText;
using host::ChipReport;
using host::HostInfo;
using host::ReadSensors;
using host::SensorClass;
using host::SensorOptions;
using host::SensorReading;
using host::SensorReport;
using host::SensorUnit;
using host::ThermalZone;

}  // namespace hostinfo

#endif  // HOSTINFO_SENSORS_H_
