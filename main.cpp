// hwtemp: prints the hardware-monitoring temperature readings as one line of
// JSON objects, then the outcome of the scan ("<nil>" or the error).
#include <errno.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "host/host_linux.h"

namespace {

// Hands `data` to `fd` in one write request, going on after partial writes
// and interruptions. Other failures are ignored: the report has nowhere to
// go.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int main() {
  const auto [temperatures, err] = hostinfo::host::SensorsTemperatures();

  // Room for every reading's usual text, so the line is built without
  // copying it as it grows; pages never written cost no memory.
  size_t room = 3;
  for (const auto& t : temperatures) room += t.SensorKey.size() + 64;
  std::string line;
  line.reserve(room);
  line.push_back('[');
  for (size_t i = 0; i < temperatures.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += temperatures[i].String();
  }
  line += "]\n";
  WriteAll(STDOUT_FILENO, line);

  line = err ? err->Message() : "<nil>";
  line.push_back('\n');
  WriteAll(STDOUT_FILENO, line);
  return 0;
}
