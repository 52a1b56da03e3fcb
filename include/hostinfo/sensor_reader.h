// A reader that lives across calls and its snapshots: `hostinfo::SensorReader`,
// `hostinfo::SensorSnapshot` and `hostinfo::SensorView`, as declared in
// host/sensor_reader.h and host/sensor_snapshot.h.
#ifndef HOSTINFO_SENSOR_READER_H_
#define HOSTINFO_SENSOR_READER_H_

#include "host/sensor_reader.h"
#include "host/sensor_snapshot.h"
#include "sensors.h"

namespace hostinfo {

using host::ReadSensorSnapshot;
using host::SensorReader;
using host::SensorSnapshot;
using host::SensorView;

}  // namespace hostinfo

#endif  // HOSTINFO_SENSOR_READER_H_
