// A fake file system for the scan's tests: the files of a real tree, some
// of them slow, hung until released, or failing with a chosen error.
#ifndef HOSTINFO_TESTING_FAKE_TASK_IO_H_
#define HOSTINFO_TESTING_FAKE_TASK_IO_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/task_io.h"

namespace hostinfo::testing {

/// Serves the real files, but for the paths given a rule: opening a
/// directory or a file, reading a file (again) or resolving or reading a
/// link there is slow, hangs until `Release`, or fails. Reading a directory
/// as a link fails at once with EINVAL, as the kernel answers it without
/// asking the file system, whatever the directory's rule. Safe to use from many threads; hold it
/// through a `std::shared_ptr`, since threads of a run that returned may still use it.
class FakeTaskIo : public platform::TaskIo {
 public:
  FakeTaskIo() { FilesAs(nullptr); }
  /// Releases what still hangs.
  ~FakeTaskIo() override;

  /// Makes every use of `path` wait `delay`, off the CPU, then go on.
  void Slow(const std::string& path, std::chrono::milliseconds delay);
  /// Makes every use of `path` wait until `Release`, then go on.
  void Hang(const std::string& path);
  /// Makes every use of `path` fail with `errnum` (at the open, or for a
  /// file with `at_read`, at the read); 0 ends the failures.
  void Fail(const std::string& path, int errnum, bool at_read = false);
  /// Lets every hung use go on, and those to come.
  void Release();

  /// Returns how many uses of `path` began.
  [[nodiscard]] int Uses(const std::string& path) const;
  /// Returns how many uses began, of every path.
  [[nodiscard]] int AllUses() const;
  /// Returns how many of them were reads again through a kept descriptor.
  [[nodiscard]] int ReadsAgain() const;
  /// Returns how many hung uses are waiting now.
  [[nodiscard]] int Hung() const;
  /// Returns the most slow or hung uses under way at once.
  [[nodiscard]] int MostAtOnce() const;

  platform::UniqueFd OpenDir(const char* path) override;
  platform::ReadStatus Read(std::string_view dir, int dir_fd, const char* name,
                            platform::FileBuffer* out) override;
  platform::UniqueFd OpenToKeep(const char* path) override;
  platform::ReadStatus ReadAgain(std::string_view path, int fd, platform::FileBuffer* out) override;
  std::string Resolve(const std::string& path) override;
  std::optional<std::string> ReadLink(const std::string& path) override;

 private:
  struct Rule {
    std::chrono::milliseconds delay{0};
    bool hang = false;
    int errnum = 0;
    bool at_read = false;
  };
  // Applies the rule of `path`, if any, and counts the use; returns it.
  Rule Use(const std::string& path);

  mutable std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::map<std::string, Rule, std::less<>> rules_;
  std::map<std::string, int, std::less<>> uses_;
  int all_uses_ = 0, reads_again_ = 0, hung_ = 0, at_once_ = 0, most_at_once_ = 0;
};

}  // namespace hostinfo::testing

#endif  // HOSTINFO_TESTING_FAKE_TASK_IO_H_
