#include "platform/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/errno_text.h"

namespace hostinfo::platform {
namespace {

// Enough for a kernel attribute page and the read that finds its end.
constexpr size_t kInitialBuffer = 4096 + 1;

ssize_t ReadRetrying(int fd, char* buf, size_t n) {
  ssize_t got;
  do {
    got = read(fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

ReadStatus ReadOpened(int fd, std::string* out) {
  size_t len = 0;
  if (out->capacity() < kInitialBuffer) out->reserve(kInitialBuffer);
  out->resize(out->capacity());
  while (true) {
    if (len == out->size()) {
      if (len == kMaxFileSize) {
        out->resize(len);
        char probe;
        const ssize_t got = ReadRetrying(fd, &probe, 1);
        if (got == 0) return {};
        return {ReadStatus::Step::kRead, got > 0 ? EFBIG : errno};
      }
      out->resize(std::min(kMaxFileSize, 2 * len));
    }
    const ssize_t got = ReadRetrying(fd, out->data() + len, out->size() - len);
    if (got <= 0) {
      const int err = errno;
      out->resize(len);
      if (got == 0) return {};
      return {ReadStatus::Step::kRead, err};
    }
    len += static_cast<size_t>(got);
  }
}

}  // namespace

ReadStatus ReadFile(const std::string& path, std::string* out) {
  out->clear();
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {ReadStatus::Step::kOpen, errno};
  const ReadStatus status = ReadOpened(fd, out);
  close(fd);
  return status;
}

std::string ReadErrorMessage(const ReadStatus& status, std::string_view path) {
  std::string msg = status.failed == ReadStatus::Step::kOpen ? "open " : "read ";
  msg += path;
  msg += ": ";
  AppendErrnoText(&msg, status.errnum);
  return msg;
}

}  // namespace hostinfo::platform
