// The temperatures as the command `hwtemp` reads them:
// `hostinfo::SensorsTemperatures` and its twins, as declared in
// host/host_linux.h.
#ifndef HOSTINFO_TEMPERATURES_H_
#define HOSTINFO_TEMPERATURES_H_

#include "error.h"
#include "host/host_linux.h"

namespace hostinfo {

using host::ScanTemperatures;
using host::SensorsTemperatures;
using host::SensorsTemperaturesAt;
using host::SensorsTemperaturesWithContext;
using host::TemperatureScan;
using host::TemperaturesResult;
using host::TemperatureStat;

}  // namespace hostinfo

#endif  // HOSTINFO_TEMPERATURES_H_
