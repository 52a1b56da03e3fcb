#include "platform/task_io.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace hostinfo::platform {

UniqueFd TaskIo::OpenDir(const char* path) { return platform::OpenDir(path); }

Listing TaskIo::List(std::string_view /*path*/, int fd) { return Listing::Of(fd); }

ReadStatus TaskIo::Read(std::string_view /*dir*/, int dir_fd, const char* name, FileBuffer* out) {
  return ReadFileAt(dir_fd, name, out);
}

UniqueFd TaskIo::OpenToKeep(const char* path) { return OpenToReadAgain(path); }

ReadStatus TaskIo::ReadAgain(std::string_view /*path*/, int fd, FileBuffer* out) {
  return ReadAgainAt(fd, out);
}

std::string TaskIo::Resolve(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

std::optional<std::string> TaskIo::ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  if (n < 0) return std::nullopt;
  // A text that fills the buffer may have been cut: longer than any path.
  if (static_cast<size_t>(n) == sizeof buf) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  return std::string(buf, static_cast<size_t>(n));
}

bool TaskIo::BeginBlocking(std::string_view /*item*/) { return true; }

TaskIo& RealTaskIo() {
  // Never destroyed: threads still in an abandoned read may use it while
  // the process exits.
  static TaskIo* const io = new TaskIo;
  return *io;
}

}  // namespace hostinfo::platform
