// Reading a whole file, with the error in the system's words.
#ifndef HOSTINFO_PLATFORM_READ_FILE_H_
#define HOSTINFO_PLATFORM_READ_FILE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace hostinfo::platform {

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

/// Reads the file at `path` to its end into `*out`, replacing what it held.
/// The file is opened read-only and closed before returning; interrupted
/// calls are retried. When a read fails, `*out` holds the bytes read before
/// the failure. A file with more than `kMaxFileSize` bytes fails with EFBIG
/// after its first `kMaxFileSize` bytes.
ReadStatus ReadFile(const std::string& path, std::string* out);

/// Returns the message of a failed read: "open PATH: TEXT" or
/// "read PATH: TEXT", TEXT being the system's text for the error number.
std::string ReadErrorMessage(const ReadStatus& status, std::string_view path);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_READ_FILE_H_
