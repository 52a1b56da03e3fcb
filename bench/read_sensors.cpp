// read_sensors ROOT: one ReadSensors call with default options on ROOT;
// prints the number of readings.
// read_sensors --scan ROOT: one ScanTemperatures call on ROOT instead, the
// command's scan to compare it with (callgrind counts both alike).
// read_sensors --every ROOT: one ReadSensors call of every class.
// read_sensors --snapshot ROOT: one ReadSensorSnapshot call, the report's
// cost aside.
// read_sensors --times N [--scan | --every | --snapshot] ROOT: N such calls, so that
// callgrind's count of N calls less one call's is that of N - 1 calls in a
// process that has made one already.
// read_sensors ROOT COUNT MS: COUNT calls, each with a deadline MS
// milliseconds ahead; prints how far past the deadline they returned, the
// worst and the median, in milliseconds.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

#include "host/host_linux.h"
#include "host/sensor_snapshot.h"
#include "host/sensors.h"

int main(int argc, char** argv) {
  int times = 1;
  if (argc >= 4 && std::string_view(argv[1]) == "--times") {
    times = atoi(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--scan") {
    size_t n = 0;
    for (int i = 0; i < times; ++i)
      n = hostinfo::host::ScanTemperatures(argv[2]).Temperatures.size();
    printf("%zu\n", n);
    return 0;
  }
  hostinfo::host::SensorOptions options;
  if (argc == 3 && std::string_view(argv[1]) == "--snapshot") {
    options.Root = argv[2];
    size_t n = 0;
    for (int i = 0; i < times; ++i) n = hostinfo::host::ReadSensorSnapshot(options).ReadingCount();
    printf("%zu\n", n);
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--every") {
    options.Classes = {};
    --argc;
    ++argv;
  }
  if (argc == 2) {
    options.Root = argv[1];
    size_t n = 0;
    for (int i = 0; i < times; ++i) n = hostinfo::host::ReadSensors(options).Readings.size();
    printf("%zu\n", n);
    return 0;
  }
  if (argc != 4) {
    fprintf(
        stderr,
        "usage: read_sensors [--times N] [--scan | --every | --snapshot] ROOT | ROOT COUNT MS\n");
    return 2;
  }
  options.Root = argv[1];
  const int count = atoi(argv[2]);
  const auto ahead = std::chrono::milliseconds(atoi(argv[3]));
  std::vector<double> past;
  for (int i = 0; i < count; ++i) {
    const auto deadline = std::chrono::steady_clock::now() + ahead;
    options.Deadline = deadline;
    const auto report = hostinfo::host::ReadSensors(options);
    const auto returned = std::chrono::steady_clock::now();
    past.push_back(std::chrono::duration<double, std::milli>(returned - deadline).count());
    if (report.Chips.empty()) {
      fprintf(stderr, "read_sensors: no chips under %s\n", argv[1]);
      return 1;
    }
  }
  std::sort(past.begin(), past.end());
  printf("%.2f %.2f\n", past.back(), past[past.size() / 2]);
  return 0;
}
