// Calls ReadSensors on ROOT COUNT times with a deadline MS milliseconds
// ahead and prints how far past the deadline the calls returned: the
// worst and the median, in milliseconds.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/sensors.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: past_deadline ROOT COUNT MS\n");
    return 2;
  }
  const int count = atoi(argv[2]);
  const auto ahead = std::chrono::milliseconds(atoi(argv[3]));
  std::vector<double> past;
  for (int i = 0; i < count; ++i) {
    hostinfo::host::SensorOptions options;
    options.Root = argv[1];
    const auto deadline = std::chrono::steady_clock::now() + ahead;
    options.Deadline = deadline;
    const auto report = hostinfo::host::ReadSensors(options);
    const auto returned = std::chrono::steady_clock::now();
    past.push_back(std::chrono::duration<double, std::milli>(returned - deadline).count());
    if (report.Chips.empty()) {
      fprintf(stderr, "past_deadline: no chips under %s\n", argv[1]);
      return 1;
    }
  }
  std::sort(past.begin(), past.end());
  printf("%.2f %.2f\n", past.back(), past[past.size() / 2]);
  return 0;
}
