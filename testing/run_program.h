// Running a program from a test, every wait bounded.
#ifndef HOSTINFO_TESTING_RUN_PROGRAM_H_
#define HOSTINFO_TESTING_RUN_PROGRAM_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hostinfo::testing {

/// Changes to the test's environment for a child: each name set to its
/// value, or unset when there is none.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

/// The test's environment with `changes` made, as "NAME=VALUE" texts.
class ChildEnv {
 public:
  explicit ChildEnv(const EnvChanges& changes);
  /// The environment for posix_spawn, ending in a null pointer.
  char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

/// How `RunProgram` runs a program.
struct ProgramOptions {
  /// The arguments; the first is the program's path.
  std::vector<std::string> argv;
  /// Changes to the environment.
  EnvChanges env;
  /// The file to give as standard input; /dev/null when empty.
  std::string stdin_path;
  /// How long it may run before it is killed.
  std::chrono::milliseconds timeout{60000};
  /// For a program that runs until told to end: when set, called with the
  /// standard output so far after each read, until it returns true; then
  /// `then_signal` is sent, or without one, standard output is closed.
  std::function<bool(const std::string& out)> enough;
  /// The signal to send once `enough`; 0: close standard output.
  int then_signal = 0;
};

/// What one run did.
struct ProgramResult {
  /// Standard output and standard error.
  std::string out, err;
  /// The wait status; -1 when the program could not be started.
  int status = -1;
  /// Whether it was killed for running past its timeout.
  bool timed_out = false;
  /// From the start to the exit.
  std::chrono::steady_clock::duration elapsed{};
  /// From the moment `enough` returned true to the exit; zero if it never did.
  std::chrono::steady_clock::duration after_enough{};

  /// Returns whether it exited with `code`.
  bool exited(int code) const;
};

/// Runs a program to its end, or to its timeout, capturing both outputs.
ProgramResult RunProgram(const ProgramOptions& options);

/// Runs `binary` with `args` and the environment changed by `env`, for at
/// most 30 s.
ProgramResult RunArgs(const std::string& binary, const std::vector<std::string>& args,
                      const EnvChanges& env = {});

/// Starts a program in the background with its standard output and error
/// appended to a log file, and stops it when destroyed: SIGTERM, then
/// SIGKILL after 10 s.
class BackgroundProgram {
 public:
  /// Starts `argv` (the first is the program's path), logging to `log_path`;
  /// a failure to start is a test failure, and `pid()` is then -1.
  BackgroundProgram(const std::vector<std::string>& argv, const std::string& log_path,
                    const EnvChanges& env = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  /// The process, or -1.
  pid_t pid() const { return pid_; }
  /// Returns whether it is still running; when it is not, its log says why.
  bool running();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace hostinfo::testing

#endif  // HOSTINFO_TESTING_RUN_PROGRAM_H_
