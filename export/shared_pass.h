// One read for every scrape that comes while it runs, so that several
// scrapers never multiply the reads of the chips, and no scrape waits on a
// thread of its own.
#ifndef HWTEMP_EXPORT_SHARED_PASS_H_
#define HWTEMP_EXPORT_SHARED_PASS_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace hwtemp_export {

/// Runs passes on one thread (`Serve`) for scrapes that come from any other
/// (`Add`), which never wait: each is answered when its pass ends.
/// Thread-safe.
///
/// A pass takes every scrape waiting when it begins and reads by the
/// earliest of their deadlines. A scrape that comes while its read runs
/// joins it: the read then ends at the joiner's deadline if that comes
/// first (its stop is requested then, by a thread of its own that watches
/// the deadlines, made once, when this is), so that no scrape is answered
/// past its deadline for a read begun with a later one, and no second read
/// is begun beside it. One that comes once the read has ended waits for the
/// next pass, so that no answer is older than its request.
class SharedPass {
 public:
  /// A scrape; the caller's own type derives from it.
  struct Scrape {
    virtual ~Scrape() = default;
    /// When it is to be answered.
    std::chrono::steady_clock::time_point deadline;
  };
  /// A pass's read, by `deadline` or soon after `cut` is requested.
  using Read = std::function<void(std::chrono::steady_clock::time_point deadline,
                                  const std::stop_token& cut)>;
  /// Answers the scrapes that shared the read just made, in the order they
  /// came.
  using Answer = std::function<void(const std::vector<Scrape*>& scrapes)>;

  /// Every read is cut too once `stop` is requested. Makes the thread that
  /// watches the deadlines; where none can be had, `failure` says why, and a
  /// read ends only by its own deadline or the stop.
  explicit SharedPass(std::stop_token stop = {});
  ~SharedPass();
  SharedPass(const SharedPass&) = delete;
  SharedPass& operator=(const SharedPass&) = delete;

  /// Why no thread watches the deadlines; empty when one does.
  [[nodiscard]] const std::string& failure() const { return failure_; }

  /// Adds `scrape`, which must live until it is answered. Returns false
  /// once `Serve` has returned: no pass will answer it.
  [[nodiscard]] bool Add(Scrape* scrape);

  /// Runs passes on the calling thread until the stop: `read`, then
  /// `answer` for the scrapes that shared it. Once stopped, the scrapes
  /// still waiting get a pass of their own, cut at once, and it returns.
  /// Neither function may throw.
  void Serve(const Read& read, const Answer& answer);

 private:
  void Watch();

  const std::stop_token stop_;
  std::string failure_;
  std::mutex mu_;                  // guards all below
  std::condition_variable work_;   // the serving thread's: scrapes waiting, or the stop
  std::condition_variable watch_;  // the watcher's: an earlier deadline, or the end
  std::vector<Scrape*> waiting_;   // for the next pass
  std::vector<Scrape*> joined_;    // the pass whose read runs
  bool reading_ = false;
  bool served_ = false;                            // `Serve` has returned
  bool destroyed_ = false;                         // the watcher ends
  std::chrono::steady_clock::time_point read_by_;  // the read's own deadline
  std::chrono::steady_clock::time_point cut_at_;   // the earliest deadline of `joined_`
  std::stop_source cut_;                           // the read's stop
  std::thread watcher_;                            // last: it starts once all above are made
};

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_SHARED_PASS_H_
