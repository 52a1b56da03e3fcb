// An agent's loop: reads only the current temperatures, within a deadline,
// and prints each reading by chip and label, then each chip's outcome.
// With an argument, reads that directory instead of /sys.
#include <hostinfo/sensors.h>
#include <hostinfo/version.h>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  hostinfo::SensorOptions options;
  if (argc > 1) options.Root = argv[1];
  options.Attributes = {"input"};
  options.Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const hostinfo::SensorReport report = hostinfo::ReadSensors(options);
  for (const hostinfo::SensorReading& r : report.Readings) {
    std::printf("%s %s %s %g\n", r.Chip.c_str(), r.Sensor.c_str(), r.Label ? r.Label->c_str() : "-",
                r.Value);
  }
  for (const hostinfo::ChipReport& c : report.Chips) {
    const std::string outcome(hostinfo::ChipOutcomeText(c.Outcome));
    std::printf("chip %s: %s in %.6f s\n", c.Chip.c_str(), outcome.c_str(),
                std::chrono::duration<double>(c.Duration).count());
    for (const hostinfo::Error& e : c.Errors) std::printf("  %s\n", e.Message().c_str());
  }
  const std::string version(hostinfo::Version());
  std::printf("hostinfo %s (headers %s)\n", version.c_str(), HOSTINFO_VERSION);
}
