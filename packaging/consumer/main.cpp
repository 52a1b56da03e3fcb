// Prints every temperature reading on a line of its own, then the outcome
// of the scan. With an argument, scans that directory, taken literally,
// instead of /sys (or HOST_SYS), and tells a file error's path and code.
#include <hostinfo/host/host_linux.h>

#include <cstdio>

int main(int argc, char** argv) {
  const auto [temperatures, err] = argc > 1 ? hostinfo::host::SensorsTemperaturesAt(argv[1])
                                            : hostinfo::host::SensorsTemperatures();
  for (const hostinfo::host::TemperatureStat& t : temperatures) {
    std::puts(t.String().c_str());  // or use t.SensorKey and t.Temperature
  }
  std::puts(err ? err->Message().c_str() : "<nil>");
  if (argc > 1 && err && err->Code()) {
    const bool missing = err->Code() == std::errc::no_such_file_or_directory;
    std::printf("%s: errno %d%s\n", err->Path().c_str(), err->Code().value(),
                missing ? " (missing)" : "");
  }
  return 0;
}
