#include "testing/run_hwtemp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

extern char** environ;

namespace hostinfo::testing {

namespace {

// The environment for a child: this process's, with HOST_SYS set to
// `host_sys` or unset when null. Made before the child starts, which must
// not allocate.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const char* host_sys) {
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "HOST_SYS=", 9) != 0) strings_.emplace_back(*e);
    }
    if (host_sys != nullptr) strings_.push_back(std::string("HOST_SYS=") + host_sys);
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Reads `fd` to its end and closes it.
std::string Drain(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

// Starts `path` with the arguments `argv` and HOST_SYS set to `host_sys`
// (unset when null), in the directory `cwd` when given, with standard output
// captured and, when `report_fd` is not -1, `report_fd` as descriptor 3.
// Returns the output and the wait status.
RunResult Spawn(const char* path, char* const argv[], const char* host_sys, const char* cwd,
                int report_fd) {
  RunResult run;
  // Everything the child needs is made here: tests run this from several
  // threads at once.
  ChildEnvironment env(host_sys);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (report_fd != -1) posix_spawn_file_actions_adddup2(&actions, report_fd, 3);
  if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&actions, cwd);
  pid_t pid;
  const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, env.envp());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return run;
  }
  run.out = Drain(fds[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

}  // namespace

bool RunResult::exited_zero() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

RunResult RunCommand(const char* binary, const char* host_sys, const char* cwd) {
  char arg0[] = "hwtemp", arg1[] = "ignored", arg2[] = "--args";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  return Spawn(binary, argv, host_sys, cwd, -1);
}

RunResult RunHwtemp(const char* host_sys, const char* cwd) {
  return RunCommand(HWTEMP_BINARY, host_sys, cwd);
}

RunResult RunHwtempMeasured(const char* host_sys) {
  char arg0[] = "peak_rss", arg1[] = HWTEMP_BINARY;
  char* argv[] = {arg0, arg1, nullptr};
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return {};
  const RunResult launcher = Spawn(HWTEMP_PEAK_RSS, argv, host_sys, nullptr, report[1]);
  close(report[1]);
  RunResult run;
  run.out = launcher.out;
  const std::string figures = Drain(report[0]);
  if (!launcher.exited_zero() ||
      std::sscanf(figures.c_str(), "%d %ld", &run.status, &run.max_rss_kb) != 2) {
    ADD_FAILURE() << "peak_rss failed: status " << launcher.status << ", report '" << figures
                  << "'";
  }
  return run;
}

RunWithResult RunHwtempWith(const RunOptions& options) {
  RunWithResult run;
  ChildEnvironment env(options.host_sys);
  char arg0[] = "hwtemp";
  char* argv[] = {arg0, nullptr};
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (options.max_files > 0) {
      const rlimit limit{static_cast<rlim_t>(options.max_files),
                         static_cast<rlim_t>(options.max_files)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    dup2(err[1], STDERR_FILENO);
    if (options.stdout_fd == -2) {
      close(STDOUT_FILENO);
    } else {
      dup2(options.stdout_fd == -1 ? out[1] : options.stdout_fd, STDOUT_FILENO);
    }
    // Nothing inherited from the test runner counts against the limit.
    close_range(3, ~0U, 0);
    execve(HWTEMP_BINARY, argv, env.envp());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return run;
  }
  run.out = Drain(out[0]);
  run.err = Drain(err[0]);
  waitpid(pid, &run.status, 0);
  return run;
}

void ExpectOutput(const std::string& host_sys, const std::string& line1, const std::string& line2) {
  const RunResult run = RunHwtemp(host_sys.c_str());
  EXPECT_TRUE(run.exited_zero()) << run.status;
  EXPECT_EQ(run.out, line1 + "\n" + line2 + "\n");
}

std::string Reading(const std::string& key, const std::string& value) {
  return R"({"sensorKey":")" + key + R"(","sensorTemperature":)" + value + "}";
}

}  // namespace hostinfo::testing
