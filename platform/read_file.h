// Reading a whole file, with the error in the system's words.
#ifndef HOSTINFO_PLATFORM_READ_FILE_H_
#define HOSTINFO_PLATFORM_READ_FILE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace hostinfo::platform {

class UniqueFd;

/// The most bytes a file may hold: kernel attribute files hold one page, so
/// anything past this is no such file and is refused rather than read into
/// memory without end.
inline constexpr size_t kMaxFileSize = size_t{1} << 20;

/// How a read ended.
struct ReadStatus {
  /// Which step failed, if any.
  enum class Step { kNone, kOpen, kRead };
  Step failed = Step::kNone;
  /// The error number of the failure.
  int errnum = 0;

  /// Returns whether the whole file was read.
  bool ok() const { return failed == Step::kNone; }
  /// Returns whether the file could be opened (its read may still have
  /// failed).
  bool opened() const { return failed != Step::kOpen; }
};

/// Holds the bytes of the last file read into it. Reused across reads, it
/// allocates only when a file is larger than any before.
class FileBuffer {
 public:
  /// The bytes read by the last `ReadFileAt` into this buffer.
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  friend ReadStatus ReadFileAt(int dir_fd, const char* path, FileBuffer* out);
  friend ReadStatus ReadAgainAt(int fd, FileBuffer* out);
  void Grow(size_t capacity);

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

/// Reads the file at `path` (relative to the directory `dir_fd`, or to the
/// working directory for AT_FDCWD) to its end into `*out`. The file is opened
/// read-only and closed before returning; interrupted calls are retried.
/// When a read fails, `*out` holds the bytes read before the failure. A file
/// with more than `kMaxFileSize` bytes fails with EFBIG after its first
/// `kMaxFileSize` bytes.
[[nodiscard]] ReadStatus ReadFileAt(int dir_fd, const char* path, FileBuffer* out);

/// Opens the file at `path` as `ReadFileAt` does (read-only, close-on-exec,
/// non-blocking), to be read again and again with `ReadAgainAt`; none, with
/// errno set, when it cannot be opened.
[[nodiscard]] UniqueFd OpenToReadAgain(const char* path);

/// Reads the file open on `fd` from its start into `*out`, with pread(2)
/// at offset 0, which a kernel attribute file answers with a fresh value:
/// one call for a file shorter than the buffer, since a read that gives
/// less than it asked for has reached the end. Otherwise as `ReadFileAt`
/// (retries, the size bound); a failed read is `Step::kRead`.
[[nodiscard]] ReadStatus ReadAgainAt(int fd, FileBuffer* out);

/// Returns the message of a failed read: "open PATH: TEXT" or
/// "read PATH: TEXT", TEXT being the system's text for the error number.
[[nodiscard]] std::string ReadErrorMessage(const ReadStatus& status, std::string_view path);

/// Returns whether `status` failed to open its file for want of a
/// descriptor (EMFILE, ENFILE): a failure of the moment, not of the file.
[[nodiscard]] bool OutOfDescriptors(const ReadStatus& status);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_READ_FILE_H_
