#include "platform/read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/dir.h"
#include "platform/errno_text.h"

namespace hostinfo::platform {
namespace {

// The reads go through syscall(2) rather than glibc's wrappers: in a
// process with threads, those make every call a cancellation point, at a
// cost per call that rivals a page-cached read's, and nothing here is ever
// cancelled.

// A kernel attribute page and one byte more, so that such a file is read in
// one call and the next call finds its end.
constexpr size_t kInitialCapacity = 4096 + 1;

ssize_t ReadRetrying(int fd, char* buf, size_t n) {
  ssize_t got;
  do {
    got = syscall(SYS_read, fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

void FileBuffer::Grow(size_t capacity) {
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

ReadStatus ReadFileAt(int dir_fd, const char* path, FileBuffer* out) {
  out->size_ = 0;
  int opened;
  do {
    // Non-blocking, so that a FIFO cannot hold the scan: without a writer it
    // reads as empty, with a silent one the read fails with EAGAIN.
    opened = static_cast<int>(syscall(SYS_openat, dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return {ReadStatus::Step::kOpen, errno};
  const UniqueFd fd(opened);  // closed however the read ends, a failed Grow too
  if (out->capacity_ < kInitialCapacity) out->Grow(kInitialCapacity);

  ReadStatus status;
  while (true) {
    if (out->size_ == out->capacity_) {
      if (out->size_ == kMaxFileSize) {
        char probe;
        const ssize_t got = ReadRetrying(fd.get(), &probe, 1);
        if (got != 0) status = {ReadStatus::Step::kRead, got > 0 ? EFBIG : errno};
        break;
      }
      out->Grow(std::min(kMaxFileSize, 2 * out->capacity_));
    }
    const ssize_t got =
        ReadRetrying(fd.get(), out->data_.get() + out->size_, out->capacity_ - out->size_);
    if (got == 0) break;
    if (got < 0) {
      status = {ReadStatus::Step::kRead, errno};
      break;
    }
    out->size_ += static_cast<size_t>(got);
  }
  return status;
}

UniqueFd OpenToReadAgain(const char* path) {
  int opened;
  do {
    opened =
        static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  } while (opened < 0 && errno == EINTR);
  return UniqueFd(opened);
}

ReadStatus ReadAgainAt(int fd, FileBuffer* out) {
  out->size_ = 0;
  if (out->capacity_ < kInitialCapacity) out->Grow(kInitialCapacity);
  const auto pread_at = [fd](char* to, size_t n, size_t at) {
    ssize_t got;
    do {
      got = syscall(SYS_pread64, fd, to, n, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    return got;
  };
  while (true) {
    const size_t room = out->capacity_ - out->size_;
    const ssize_t got = pread_at(out->data_.get() + out->size_, room, out->size_);
    if (got < 0) return {ReadStatus::Step::kRead, errno};
    out->size_ += static_cast<size_t>(got);
    if (static_cast<size_t>(got) < room) return {};
    if (out->size_ == kMaxFileSize) {
      char probe;
      const ssize_t more = pread_at(&probe, 1, out->size_);
      if (more == 0) return {};
      return {ReadStatus::Step::kRead, more > 0 ? EFBIG : errno};
    }
    out->Grow(std::min(kMaxFileSize, 2 * out->capacity_));
  }
}

std::string ReadErrorMessage(const ReadStatus& status, std::string_view path) {
  std::string msg = status.failed == ReadStatus::Step::kOpen ? "open " : "read ";
  msg += path;
  msg += ": ";
  AppendErrnoText(&msg, status.errnum);
  return msg;
}

bool OutOfDescriptors(const ReadStatus& status) {
  return status.failed == ReadStatus::Step::kOpen &&
         (status.errnum == EMFILE || status.errnum == ENFILE);
}

}  // namespace hostinfo::platform
