#include "testing/fake_task_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "platform/path.h"

namespace hostinfo::testing {

FakeTaskIo::~FakeTaskIo() { Release(); }

void FakeTaskIo::Slow(const std::string& path, std::chrono::milliseconds delay) {
  const std::lock_guard<std::mutex> lock(mu_);
  rules_[path].delay = delay;
}

void FakeTaskIo::Hang(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mu_);
  rules_[path].hang = true;
}

void FakeTaskIo::Fail(const std::string& path, int errnum, bool at_read) {
  const std::lock_guard<std::mutex> lock(mu_);
  Rule& r = rules_[path];
  r.errnum = errnum;
  r.at_read = at_read;
}

void FakeTaskIo::Release() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  released_cv_.notify_all();
}

int FakeTaskIo::Uses(const std::string& path) const {
  const std::lock_guard<std::mutex> lock(mu_);
  const auto it = uses_.find(path);
  return it == uses_.end() ? 0 : it->second;
}

int FakeTaskIo::AllUses() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return all_uses_;
}

int FakeTaskIo::ReadsAgain() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return reads_again_;
}

int FakeTaskIo::Hung() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return hung_;
}

int FakeTaskIo::MostAtOnce() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return most_at_once_;
}

FakeTaskIo::Rule FakeTaskIo::Use(const std::string& path) {
  std::unique_lock<std::mutex> lock(mu_);
  ++uses_[path];
  ++all_uses_;
  const auto it = rules_.find(path);
  if (it == rules_.end()) return {};
  const Rule rule = it->second;
  if (rule.delay.count() == 0 && !rule.hang) return rule;
  most_at_once_ = std::max(most_at_once_, ++at_once_);
  if (rule.hang) {
    ++hung_;
    released_cv_.wait(lock, [this] { return released_; });
    --hung_;
  }
  if (rule.delay.count() > 0) {
    lock.unlock();
    std::this_thread::sleep_for(rule.delay);
    lock.lock();
  }
  --at_once_;
  return rule;
}

platform::UniqueFd FakeTaskIo::OpenDir(const char* path) {
  const Rule rule = Use(path);
  if (rule.errnum != 0) {
    errno = rule.errnum;
    return platform::UniqueFd();
  }
  return TaskIo::OpenDir(path);
}

platform::ReadStatus FakeTaskIo::Read(std::string_view dir, int dir_fd, const char* name,
                                      platform::FileBuffer* out) {
  const Rule rule = Use(dir_fd == AT_FDCWD ? std::string(name) : platform::JoinPath({dir, name}));
  using Step = platform::ReadStatus::Step;
  if (rule.errnum != 0) return {rule.at_read ? Step::kRead : Step::kOpen, rule.errnum};
  return TaskIo::Read(dir, dir_fd, name, out);
}

platform::UniqueFd FakeTaskIo::OpenToKeep(const char* path) {
  const Rule rule = Use(path);
  if (rule.errnum != 0 && !rule.at_read) {
    errno = rule.errnum;
    return platform::UniqueFd();
  }
  return TaskIo::OpenToKeep(path);
}

platform::ReadStatus FakeTaskIo::ReadAgain(std::string_view path, int fd,
                                           platform::FileBuffer* out) {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    ++reads_again_;
  }
  const Rule rule = Use(std::string(path));
  if (rule.errnum != 0) return {platform::ReadStatus::Step::kRead, rule.errnum};
  return TaskIo::ReadAgain(path, fd, out);
}

std::string FakeTaskIo::Resolve(const std::string& path) {
  const Rule rule = Use(path);
  if (rule.errnum != 0) return {};
  return TaskIo::Resolve(path);
}

std::optional<std::string> FakeTaskIo::ReadLink(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  const Rule rule = Use(path);
  if (rule.errnum != 0) {
    errno = rule.errnum;
    return std::nullopt;
  }
  return TaskIo::ReadLink(path);
}

}  // namespace hostinfo::testing
