#include "testing/slow_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

extern char** environ;

namespace hostinfo::testing {
namespace {

// Whether `dir` is the root of a file system other than its parent's.
bool IsMountPoint(const std::string& dir) {
  struct stat self {
  }, parent{};
  if (stat(dir.c_str(), &self) != 0) return false;
  if (stat((dir + "/..").c_str(), &parent) != 0) return false;
  return self.st_dev != parent.st_dev;
}

// The file at the mount's root that slowfs answers with the count, and
// never lists.
constexpr const char* kMostReadsFile = "/.most_reads_at_once";

// The file at the mount's root that slowfs answers with "COUNT PATH" lines,
// and never lists.
constexpr const char* kReadsFile = "/.reads";

// The file at the mount's root whose writes release slowfs's hangs.
constexpr const char* kReleaseFile = "/.release_hangs";

// The file at the mount's root whose writes end every delay and failure.
constexpr const char* kRecoverFile = "/.recover";

void SleepMs(long ms) {
  const timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

}  // namespace

std::string SlowMount::Unavailable() {
#ifndef HWTEMP_SLOWFS
  return "slowfs was not built: libfuse3 (Debian libfuse3-dev) was missing at configure time";
#else
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing or not usable";
  return "";
#endif
}

SlowMount::SlowMount(const std::string& source, const std::string& mount_point,
                     const std::string& delays)
    : mount_point_(mount_point), delays_file_(mount_point + ".delays") {
#ifdef HWTEMP_SLOWFS
  std::filesystem::create_directories(mount_point_);
  std::ofstream(delays_file_) << delays;
  std::string bin = HWTEMP_SLOWFS;
  std::string src = source, mnt = mount_point_, dly = delays_file_;
  char* argv[] = {bin.data(), src.data(), mnt.data(), dly.data(), nullptr};
  if (posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, argv, environ) != 0) {
    ADD_FAILURE() << "cannot start " << bin;
    pid_ = -1;
    return;
  }
  for (int i = 0; i < 500 && !IsMountPoint(mount_point_); ++i) SleepMs(10);
  mounted_ = IsMountPoint(mount_point_);
  if (!mounted_) ADD_FAILURE() << "slowfs did not mount " << mount_point_;
#else
  (void)source;
  (void)delays;
  ADD_FAILURE() << Unavailable();
#endif
}

SlowMount::~SlowMount() {
  if (pid_ > 0) {
    // Killed rather than asked to end: it would wait for a read that
    // answers late, and its end fails every read in flight at once.
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  // Once its server is gone the mount answers "transport endpoint is not
  // connected" and no longer looks like one: detach it all the same.
  if (mounted_ || IsMountPoint(mount_point_)) umount2(mount_point_.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove(delays_file_, ec);
}

std::optional<std::string> SlowMount::ReadControl(const char* file) const {
  const std::string path = mount_point_ + file;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  if (n < 0) {
    ADD_FAILURE() << "cannot read " << path;
    return std::nullopt;
  }
  return text;
}

void SlowMount::WriteControl(const char* file) const {
  const std::string path = mount_point_ + file;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || write(fd, "0\n", 2) != 2) ADD_FAILURE() << "cannot write " << path;
  if (fd >= 0) close(fd);
}

int SlowMount::MostReadsAtOnce() const {
  const std::optional<std::string> text = ReadControl(kMostReadsFile);
  if (!text) return -1;
  if (text->empty()) {
    ADD_FAILURE() << "no count in " << mount_point_ << kMostReadsFile;
    return -1;
  }
  return std::atoi(text->c_str());
}

void SlowMount::ResetMostReadsAtOnce() const { WriteControl(kMostReadsFile); }

std::map<std::string, long> SlowMount::ReadCounts() const {
  std::map<std::string, long> counts;
  const std::optional<std::string> text = ReadControl(kReadsFile);
  if (!text) return counts;
  for (size_t at = 0; at < text->size();) {
    const size_t end = text->find('\n', at);
    const size_t space = text->find(' ', at);
    if (end == std::string::npos || space == std::string::npos || space > end) {
      ADD_FAILURE() << "bad line in " << mount_point_ << kReadsFile << ": " << text->substr(at);
      return {};
    }
    counts[text->substr(space + 1, end - space - 1)] = std::atol(text->c_str() + at);
    at = end + 1;
  }
  return counts;
}

long SlowMount::TotalReads() const {
  long total = 0;
  for (const auto& [path, n] : ReadCounts()) total += n;
  return total;
}

void SlowMount::ResetReads() const { WriteControl(kReadsFile); }

void SlowMount::ReleaseHangs() const { WriteControl(kReleaseFile); }

void SlowMount::Recover() const { WriteControl(kRecoverFile); }

}  // namespace hostinfo::testing
