/*
 * Starts child programs with posix_spawn and collects what they did. `RunProgram` reads both
 * output pipes in one poll loop, then reaps the child against the same deadline; `RunArgs` only
 * fills in its options. `BackgroundProgram` sends output to a log instead and keeps the process
 * id, so that `running` and the destructor can reap it later. Both get their environment from
 * `ChildEnv` and their arguments from `Pointers`, whose results point into strings that must
 * outlive the spawn call.
 */
#include "testing/run_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace hostinfo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The arguments for posix_spawn, pointing into `argv`.
std::vector<char*> Pointers(const std::vector<std::string>& argv) {
  std::vector<char*> p;
  for (const std::string& a : argv) p.push_back(const_cast<char*>(a.c_str()));
  p.push_back(nullptr);
  return p;
}

// Waits for `pid` until `deadline`; true when it was reaped into `*status`.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int* status) {
  while (true) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    // A result of 0 means the child still runs. An error other than EINTR also gives false, so
    // false does not prove that the deadline passed. The deadline is checked after this, so a
    // child that has already ended is reaped even when time is up.
    if (r == pid || (r < 0 && errno != EINTR)) return r == pid;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

ChildEnv::ChildEnv(const EnvChanges& changes) {
  for (char** e = environ; *e != nullptr; ++e) {
    bool changed = false;
    for (const auto& [name, value] : changes) {
      // The test for '=' keeps a change to PATH from also dropping PATH_EXTRA. Indexing is within
      // bounds because an equal prefix means the entry is at least as long as the name.
      changed =
          changed || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
    }
    if (!changed) strings_.emplace_back(*e);
  }
  for (const auto& [name, value] : changes) {
    if (value) strings_.push_back(name + "=" + *value);
  }
  // Pointers are taken only once `strings_` is complete: growing the vector moves its strings, and
  // short ones hold their text inside themselves.
  for (std::string& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

bool ProgramResult::exited(int code) const {
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

ProgramResult RunProgram(const ProgramOptions& options) {
  ProgramResult run;
  ChildEnv env(options.env);
  std::vector<char*> argv = Pointers(options.argv);
  int out[2], err[2];
  // Close-on-exec leaves the child only the copies that dup2 makes as descriptors 1 and 2.
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string in = options.stdin_path.empty() ? "/dev/null" : options.stdin_path;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const Clock::time_point start = Clock::now(), deadline = start + options.timeout;
  pid_t pid;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.envp());
  posix_spawn_file_actions_destroy(&actions);
  // While the test held a write end itself, the pipe would never report end of file and the loop
  // below would run to the deadline.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  std::optional<Clock::time_point> enough;
  while (spawned == 0 && open_pipes > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // The cast cuts off fractions, so 5.9 ms left becomes 5; adding 1 makes poll wait 6 and not
    // wake just short of the deadline.
    if (poll(fds, 2, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        // Asked only after standard output grows, and never again once true, so the signal is sent
        // at most once. After a signal the loop reads on, keeping what the program writes while it
        // ends.
        if (i == 0 && options.enough && !enough && options.enough(run.out)) {
          enough = Clock::now();
          if (options.then_signal != 0) {
            kill(pid, options.then_signal);
          } else {
            close(fds[0].fd);
            fds[0].fd = -1;
            --open_pipes;
          }
        }
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  if (spawned != 0) return run;
  // End of file on both pipes does not mean the program ended, since it may close its outputs and
  // run on. SIGKILL cannot be caught, so the wait after it needs no deadline.
  if (!WaitUntil(pid, deadline, &run.status)) {
    run.timed_out = true;
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  run.elapsed = Clock::now() - start;
  if (enough) run.after_enough = Clock::now() - *enough;
  return run;
}

ProgramResult RunArgs(const std::string& binary, const std::vector<std::string>& args,
                      const EnvChanges& env) {
  ProgramOptions o;
  o.argv = {binary};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = env;
  o.timeout = std::chrono::seconds(30);
  return RunProgram(o);
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::string& log_path, const EnvChanges& env) {
  ChildEnv child_env(env);
  std::vector<char*> args = Pointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // This must follow the open above: it copies the log's descriptor, so both streams share one
  // open file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), child_env.envp()) != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

BackgroundProgram::~BackgroundProgram() {
  // A reaped process's id may be given to another process, which the signals below would then hit.
  if (pid_ < 0 || reaped_) return;
  int status;
  kill(pid_, SIGTERM);
  if (!WaitUntil(pid_, Clock::now() + std::chrono::seconds(10), &status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

bool BackgroundProgram::running() {
  if (pid_ < 0 || reaped_) return false;
  int status;
  // Reaping here discards the wait status, and `reaped_` records it so that the id is not used
  // again.
  reaped_ = waitpid(pid_, &status, WNOHANG) == pid_;
  return !reaped_;
}

}  // namespace hostinfo::testing
