// What the long-running modes say of a failure that repeats pass after
// pass: a line when it starts, a count now and then, a line when it clears,
// so that a chip that keeps failing does not fill the log with one line a
// pass.
#ifndef HWTEMP_EXPORT_REPEATS_H_
#define HWTEMP_EXPORT_REPEATS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hwtemp_export {

/// How often a failure that goes on is said again, with its count.
inline constexpr std::chrono::minutes kRepeatSaidEvery(10);

/// One problem of a pass, as a run of its own would say it.
struct Problem {
  /// What stays the same while the failure goes on, whatever its text
  /// says of it from pass to pass: a file error's path, else its text.
  std::string key;
  /// The line, without "hwtemp-export: " and the line feed.
  std::string text;
};

/// Says the problems of pass after pass, each failure (by its key):
/// - when it starts, as its text;
/// - while it goes on, at most once every `every`, as its latest text
///   followed by " (again N times in S s)", N the passes it failed in since
///   its last line, S the seconds since then;
/// - once when it clears, as "cleared: " and its text, followed by
///   " (again N times in S s)" when some passes went unsaid.
/// One that comes back within `every` of its last line is counted, not
/// said again at once, and neither is its next clearing: so whatever a
/// failure does, it has at most one line of its count and one of its
/// clearing each `every`, besides its first. Its memory goes once it has
/// been quiet for `every`. Safe to call from several threads.
class RepeatLimiter {
 public:
  /// A limiter that says a failure again at most once every `every`.
  explicit RepeatLimiter(std::chrono::steady_clock::duration every = kRepeatSaidEvery)
      : every_(every) {}

  /// Takes the problems of one pass at `now` (a later time than any before;
  /// a key given twice counts once) and returns the lines to say, each
  /// without "hwtemp-export: " and the line feed: the new problems and
  /// counts in the order of `problems`, then the clearings in key order.
  [[nodiscard]] std::vector<std::string> Pass(std::chrono::steady_clock::time_point now,
                                              const std::vector<Problem>& problems);

 private:
  // What is known of one failure.
  struct Kept {
    std::string text;                            // its latest text
    std::chrono::steady_clock::time_point said;  // when its last line was said
    uint64_t unsaid = 0;                         // passes it failed in since then
    bool failing = false;                        // in the latest pass
    bool told_failing = false;                   // its last line says it fails
  };

  // Appends " (again N times in S s)" for `k`, at `now`, and counts anew.
  static std::string Count(Kept* k, std::chrono::steady_clock::time_point now);

  const std::chrono::steady_clock::duration every_;
  std::mutex mu_;  // guards kept_
  std::map<std::string, Kept> kept_;
};

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_REPEATS_H_
