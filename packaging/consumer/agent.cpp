// An agent's loop: reads only the current temperatures, within a deadline,
// and prints each reading by chip and label, then each chip's outcome.
// With an argument, reads that directory instead of /sys.
#include <hostinfo/host/sensors.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  using hostinfo::host::ChipOutcome;
  hostinfo::host::SensorOptions options;
  if (argc > 1) options.Root = argv[1];
  options.Attributes = {"input"};
  options.Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const hostinfo::host::SensorReport report = hostinfo::host::ReadSensors(options);
  for (const hostinfo::host::SensorReading& r : report.Readings) {
    std::printf("%s %s %s %g\n", r.Chip.c_str(), r.Sensor.c_str(), r.Label ? r.Label->c_str() : "-",
                r.Value);
  }
  for (const hostinfo::host::ChipReport& c : report.Chips) {
    const char* outcome = c.Outcome == ChipOutcome::kRead       ? "read"
                          : c.Outcome == ChipOutcome::kFailed   ? "failed"
                          : c.Outcome == ChipOutcome::kTimedOut ? "timed out"
                          : c.Outcome == ChipOutcome::kAsleep   ? "asleep"
                                                                : "left out";
    std::printf("chip %s: %s in %.6f s\n", c.Chip.c_str(), outcome,
                std::chrono::duration<double>(c.Duration).count());
    for (const hostinfo::common::Error& e : c.Errors) std::printf("  %s\n", e.Message().c_str());
  }
}
