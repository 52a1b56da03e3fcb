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

  std::string line = "[";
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
