// One read for every scrape that comes while it runs, so that several
// scrapers never multiply the reads of the chips.
#ifndef HWTEMP_EXPORT_SHARED_PASS_H_
#define HWTEMP_EXPORT_SHARED_PASS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace hwtemp_export {

/// Runs a pass for the first caller, and gives every caller that comes
/// while it runs the same result, by the earliest of their deadlines.
/// Thread-safe.
///
/// Each pass runs under a stop of its own, which a caller that joins it
/// requests at its own deadline if the pass has not ended by then: the
/// pass ends early for all (as its reads end at a stop as at their
/// deadline), so that no caller waits past its deadline for a pass begun
/// with a later one, and no second pass is begun beside it. The joiner's
/// own thread, which waits anyway, makes the request: no timer is needed,
/// and a joiner whose deadline is later than the pass's never gets to ask,
/// the pass having ended by its own.
///
/// A pass's result is held by its callers alone: it goes once the last of
/// them lets it go, not at the next pass.
class SharedPass {
 public:
  /// The result of a pass.
  using Result = std::shared_ptr<const std::string>;
  /// What a pass does: its work, which ends soon after `stop` is requested.
  /// Its result may carry a deleter of its own, which runs once every
  /// caller of the pass has let the result go.
  using Pass = std::function<Result(std::stop_token stop)>;

  /// Every pass is stopped too once `stop` is requested.
  explicit SharedPass(std::stop_token stop = {});

  /// Returns the result of a pass: when none is running, runs `pass` on
  /// this thread (which is to end by `deadline` of itself); when one is, waits for it to end,
  /// asking it to stop at `deadline` if it runs past it, and returns its result (`pass` is not
  /// called); null when that pass threw. A caller that comes after a pass
  /// has ended starts a new one, so that no result is older than its
  /// request.
  Result Join(std::chrono::steady_clock::time_point deadline, const Pass& pass);

 private:
  // A pass, held by its callers.
  struct Run {
    std::stop_source cut;  // its stop
    bool ended = false;    // guarded by mu_, as is result
    Result result;
  };

  const std::stop_token stop_;
  std::mutex mu_;  // guards all below, and each Run's ended and result
  std::condition_variable ended_;
  std::shared_ptr<Run> running_;  // null when none runs
};

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_SHARED_PASS_H_
