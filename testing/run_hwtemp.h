// Running the built hwtemp command from a test.
#ifndef HOSTINFO_TESTING_RUN_HWTEMP_H_
#define HOSTINFO_TESTING_RUN_HWTEMP_H_

#include <string>

namespace hostinfo::testing {

/// What one run of hwtemp did.
struct RunResult {
  /// Everything written to standard output.
  std::string out;
  /// The wait status.
  int status = -1;
  /// Peak resident size in KiB, of hwtemp alone; set only by
  /// `RunHwtempMeasured`.
  long max_rss_kb = 0;

  /// Returns whether the process exited with status 0.
  bool exited_zero() const;
};

/// Runs `binary` with HOST_SYS set to `host_sys` (unset when null), in the
/// directory `cwd` when given, with standard output captured.
RunResult RunCommand(const char* binary, const char* host_sys, const char* cwd = nullptr);

/// How `RunHwtempWith` starts hwtemp beyond what `RunHwtemp` sets.
struct RunOptions {
  /// HOST_SYS, or unset when null.
  const char* host_sys = nullptr;
  /// The descriptor to give hwtemp as standard output; -1 captures it, -2
  /// leaves standard output closed.
  int stdout_fd = -1;
  /// Whether hwtemp starts with SIGPIPE ignored; otherwise with its default
  /// action, whatever the test's own is.
  bool ignore_sigpipe = false;
  /// The limit on open descriptors, or 0 to keep the test's.
  int max_files = 0;
};

/// What `RunHwtempWith` saw: `RunResult` and standard error.
struct RunWithResult : RunResult {
  /// Everything written to standard error.
  std::string err;
};

/// Runs hwtemp as `options` say, capturing standard error. Forks: only for
/// tests that run no other threads meanwhile.
RunWithResult RunHwtempWith(const RunOptions& options);

/// `RunCommand` for the hwtemp built beside the tests.
RunResult RunHwtemp(const char* host_sys, const char* cwd = nullptr);

/// `RunHwtemp` through the small launcher `testing/peak_rss.c`, which gives
/// hwtemp's peak resident size: a child started straight from the test
/// runner counts the runner's resident size too.
RunResult RunHwtempMeasured(const char* host_sys);

/// Runs hwtemp on `host_sys` and expects exit status 0 and exactly the two
/// lines `line1` and `line2`, each with its line feed.
void ExpectOutput(const std::string& host_sys, const std::string& line1, const std::string& line2);

/// Returns the text form of a reading of `key` (as it stands in JSON) and
/// `value` (a JSON number): {"sensorKey":"KEY","sensorTemperature":VALUE}.
std::string Reading(const std::string& key, const std::string& value);

}  // namespace hostinfo::testing

#endif  // HOSTINFO_TESTING_RUN_HWTEMP_H_
