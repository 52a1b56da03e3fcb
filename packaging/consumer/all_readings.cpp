// Prints every temperature reading that could be read, then each failure on
// a line of its own: one broken sensor does not hide the others.
#include <hostinfo/host/host_linux.h>

#include <cstdio>

int main(int argc, char** argv) {
  const hostinfo::host::TemperatureScan scan =
      hostinfo::host::ScanTemperatures(argc > 1 ? argv[1] : "/sys");
  for (const hostinfo::host::TemperatureStat& t : scan.Temperatures) {
    std::printf("%s %g\n", t.SensorKey.c_str(), t.Temperature);
  }
  for (const hostinfo::common::Error& e : scan.Errors) {
    std::printf("failed: %s\n", e.Message().c_str());
  }
  return 0;
}
