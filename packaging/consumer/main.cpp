// Prints every temperature reading on a line of its own, then the outcome
// of the scan.
#include <hostinfo/host/host_linux.h>

#include <cstdio>

int main() {
  const auto [temperatures, err] = hostinfo::host::SensorsTemperatures();
  for (const hostinfo::host::TemperatureStat& t : temperatures) {
    std::puts(t.String().c_str());
  }
  std::puts(err ? err->Message().c_str() : "<nil>");
  return 0;
}
