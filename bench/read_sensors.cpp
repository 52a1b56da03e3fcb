// read_sensors ROOT: one ReadSensors call with default options on ROOT;
// prints the number of readings.
// read_sensors ROOT COUNT MS: COUNT calls, each with a deadline MS
// milliseconds ahead; prints how far past the deadline they returned, the
// worst and the median, in milliseconds.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/sensors.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: read_sensors ROOT [COUNT MS]\n");
    return 2;
  }
  hostinfo::host::SensorOptions options;
  options.Root = argv[1];
  if (argc == 2) {
    printf("%zu\n", hostinfo::host::ReadSensors(options).Readings.size());
    return 0;
  }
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
