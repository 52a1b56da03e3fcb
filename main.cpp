// hwtemp: prints the hardware-monitoring temperature readings as one line of
// JSON objects, then the outcome of the scan ("<nil>" or the error).
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/root_problem.h"
#include "host/scan.h"
#include "internal/common/common.h"
#include "internal/common/write.h"

namespace {

// Writes one output line; on failure ends the process: by the broken-pipe
// signal for a closed pipe, whatever action was inherited for it, else with
// a message on standard error and status 1, so that a report that never
// arrived is not taken for success.
void WriteLine(std::string_view line) {
  const int errnum = hostinfo::common::WriteAll(STDOUT_FILENO, line);
  if (errnum == 0) return;
  if (errnum == EPIPE) {
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
    raise(SIGPIPE);
  }
  const std::string msg = "hwtemp: write error: " + hostinfo::common::ErrnoText(errnum) + "\n";
  (void)hostinfo::common::WriteAll(STDERR_FILENO, msg);
  _exit(1);
}

// After a scan that found nothing, or a malformed pattern: when the root
// (HOST_SYS, else /sys) names no sysfs tree, says so in one line on
// standard error, so that a wrong root or a machine without chips is not
// taken for one whose chips have no sensors. Standard output and the exit
// status stay those of the scan.
void ReportRootProblem() {
  const char* host_sys = getenv("HOST_SYS");
  const bool set = host_sys != nullptr && *host_sys != '\0';
  const std::string root = hostinfo::common::HostSys();
  const std::optional<std::string> problem =
      hostinfo::host::RootProblem(root, hostinfo::host::RootSyntax::kPattern);
  if (!problem) return;
  std::string msg = set ? "hwtemp: HOST_SYS " : "hwtemp: ";
  msg += root;
  msg += ": ";
  msg += *problem;
  msg.push_back('\n');
  (void)hostinfo::common::WriteAll(STDERR_FILENO, msg);
}

}  // namespace

int main() {
  // Each chip's readings are written into the line as the chip is read,
  // and none is kept.
  std::string line = "[";
  const auto [readings, err] = hostinfo::host::AppendTemperatures(&line);
  line += "]\n";
  WriteLine(line);

  line = err ? err->Message() : "<nil>";
  line.push_back('\n');
  WriteLine(line);
  // No file error: nothing was found, or the pattern is malformed.
  if (readings == 0 && (!err || err->FailedStep() == hostinfo::common::Error::Step::kNone)) {
    ReportRootProblem();
  }
  return 0;
}
