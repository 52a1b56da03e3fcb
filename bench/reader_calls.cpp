// reader_calls ROOT WARM CALLS [DEADLINE_MS]: reads the sysfs root ROOT with
// one SensorReader, WARM times and then CALLS times more (each with a
// deadline DEADLINE_MS ahead, when given, as the endpoint reads), and prints
// how many files each call re-reads (input and alarm files). Run it under
// `strace -c -f` with CALLS 0 and with CALLS N: the difference in system
// calls, over N calls and those files, is the calls per file re-read.
// HWTEMP_BENCH_ZONES=1 in the environment reads class/thermal too, as
// hwtemp-export does, and counts each zone's and cooling device's state.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/sensor_kind.h"
#include "host/sensor_reader.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: reader_calls ROOT WARM CALLS [DEADLINE_MS]\n");
    return 2;
  }
  hostinfo::host::SensorOptions options;
  options.Root = argv[1];
  const char* zones = std::getenv("HWTEMP_BENCH_ZONES");
  options.ThermalZones = zones != nullptr && std::strcmp(zones, "1") == 0;
  const long warm = std::atol(argv[2]), calls = std::atol(argv[3]);
  const long deadline_ms = argc == 5 ? std::atol(argv[4]) : -1;  // -1: none
  hostinfo::host::SensorReader reader(options);
  size_t files = 0;
  for (long i = 0; i < warm + calls; ++i) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (deadline_ms >= 0) {
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    }
    const hostinfo::host::SensorReport report = reader.Read(deadline);
    files = 0;
    for (const hostinfo::host::SensorReading& r : report.Readings) {
      files += r.Attribute == "input" || r.Attribute == "cur_state" ||
               hostinfo::host::IsAlarm(r.Attribute);
    }
  }
  std::printf("%zu files re-read per call\n", files);
  return 0;
}
