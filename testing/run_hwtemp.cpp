#include "testing/run_hwtemp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace hostinfo::testing {

bool RunResult::exited_zero() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

RunResult RunCommand(const char* binary, const char* host_sys, const char* cwd) {
  RunResult run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (host_sys != nullptr) {
      setenv("HOST_SYS", host_sys, 1);
    } else {
      unsetenv("HOST_SYS");
    }
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    execl(binary, "hwtemp", "ignored", "--args", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  struct rusage usage {};
  wait4(pid, &run.status, 0, &usage);
  run.max_rss_kb = usage.ru_maxrss;
  return run;
}

RunResult RunHwtemp(const char* host_sys, const char* cwd) {
  return RunCommand(HWTEMP_BINARY, host_sys, cwd);
}

void ExpectOutput(const std::string& host_sys, const std::string& line1, const std::string& line2) {
  const RunResult run = RunHwtemp(host_sys.c_str());
  EXPECT_TRUE(run.exited_zero()) << run.status;
  EXPECT_EQ(run.out, line1 + "\n" + line2 + "\n");
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace hostinfo::testing
