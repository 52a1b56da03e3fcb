// One read for every scrape that comes while it runs, so that several
// scrapers never multiply the reads of the chips.
#ifndef HWTEMP_EXPORT_SHARED_PASS_H_
#define HWTEMP_EXPORT_SHARED_PASS_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace hwtemp_export {

/// Runs a pass for the first caller, and gives every caller that comes
/// while it runs the same result. Thread-safe.
class SharedPass {
 public:
  /// Returns the result of a pass: when none is running, runs `pass` on
  /// this thread; when one is, waits for it to end and returns its result
  /// (`pass` is not called); null when that pass threw. A caller that comes after a pass has ended
  /// starts a new one, so that no result is older than its request.
  std::shared_ptr<const std::string> Join(const std::function<std::string()>& pass);

 private:
  std::mutex mu_;  // guards all below
  std::condition_variable ended_;
  bool running_ = false;
  uint64_t passes_ = 0;  // passes ended
  std::shared_ptr<const std::string> last_;
};

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_SHARED_PASS_H_
