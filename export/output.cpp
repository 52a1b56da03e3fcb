/*
 * Sends output to its destination and turns a failed step into a message, where no value means
 * success. The overloads that take text wrap it in a callback, so text and callbacks share one
 * path. WriteOutput settles standard output, an empty path and a trailing slash first, then opens
 * the parent directory and examines the entry; its kind selects replacing, writing into it or
 * refusing. Callbacks return 0 or an errno value.
 */
#include "export/output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/replace_file.h"
#include "internal/common/common.h"
#include "internal/common/write.h"
#include "platform/dir.h"

namespace hwtemp_export {
namespace {

using hostinfo::common::ErrnoText;

std::string Failed(const std::string& output, int errnum) {
  return "write " + output + ": " + ErrnoText(errnum);
}

std::string SymlinkTarget(int dir_fd, const char* name, const std::string& output) {
  char target[PATH_MAX];
  // The call adds no terminating null, so the string below is built from the returned length.
  const ssize_t n = readlinkat(dir_fd, name, target, sizeof target);
  if (n < 0) return Failed(output, errno);
  return output + " is a symbolic link to " + std::string(target, static_cast<size_t>(n)) +
         "; give the target itself";
}

// Writes into the FIFO or character device `name`, which `seen` describes.
// The open does not block (on a FIFO with no reader, or a device waiting
// for a carrier); the writes do, as on standard output.
std::optional<std::string> WriteInto(int dir_fd, const char* name, const struct stat& seen,
                                     const std::string& output, const WriteText& write) {
  const hostinfo::platform::UniqueFd node(
      openat(dir_fd, name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (node.get() < 0) {
    // ENXIO can also mean a device node with no device behind it, so the kind of node is checked
    // before blaming a missing reader.
    if (errno == ENXIO && S_ISFIFO(seen.st_mode)) {
      return "write " + output + ": the FIFO has no reader";
    }
    return Failed(output, errno);
  }
  struct stat st {};
  if (fstat(node.get(), &st) != 0) return Failed(output, errno);
  // The name may have come to mean another node between the look and the open; device and inode
  // together show whether this is still the one examined.
  if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino) {
    return "write " + output + ": replaced while it was opened";
  }
  const int flags = fcntl(node.get(), F_GETFL);
  // Left non-blocking, a write to a full pipe would fail with EAGAIN instead of waiting for the
  // reader.
  if (flags < 0 || fcntl(node.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Failed(output, errno);
  }
  const int errnum = write(node.get());
  if (errnum != 0) return Failed(output, errnum);
  return std::nullopt;
}

WriteText AllOf(std::string_view text) {
  // Captures the view, not a copy, so the text must outlive the callback.
  return [text](int fd) { return hostinfo::common::WriteAll(fd, text); };
}

// A path ending in '/' names a directory, or nothing that can be written.
std::string WithTrailingSlash(const std::string& output) {
  struct stat st {};
  if (stat(output.c_str(), &st) != 0) return Failed(output, errno);
  if (S_ISDIR(st.st_mode)) return output + ": is a directory; name a file in it";
  return Failed(output, ENOTDIR);
}

}  // namespace

std::optional<std::string> WriteStandardOutput(const WriteText& write) {
  const int errnum = write(STDOUT_FILENO);
  if (errnum == 0) return std::nullopt;
  return "write error: " + ErrnoText(errnum);
}

std::optional<std::string> WriteStandardOutput(std::string_view text) {
  return WriteStandardOutput(AllOf(text));
}

std::optional<std::string> WriteOutput(const std::string& output, std::string_view text) {
  return WriteOutput(output, AllOf(text));
}

std::optional<std::string> WriteOutput(const std::string& output, const WriteText& write) {
  if (output == "-" || output == "/dev/stdout") return WriteStandardOutput(write);
  // Must precede the slash test: for an empty path rfind gives npos and size() - 1 wraps to the
  // same value, so it would pass as a trailing slash.
  if (output.empty()) return Failed(output, ENOENT);
  const size_t slash = output.rfind('/');
  if (slash == output.size() - 1) return WithTrailingSlash(output);
  // Every step is taken in the directory as opened once, by the entry's
  // own name, so that no link planted in the path is followed.
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : output.substr(0, slash);
  // For example, a/b.prom splits into a and b.prom, /x into / and x, and plain x into . and x.
  const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
  const hostinfo::platform::UniqueFd dir_fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return Failed(output, errno);

  struct stat st {};
  const bool missing = fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
  if (missing && errno != ENOENT) return Failed(output, errno);
  if (missing || S_ISREG(st.st_mode)) {
    // A null pointer stands for no earlier file; otherwise st describes the one being replaced.
    const int errnum = ReplaceFile(dir_fd.get(), name, missing ? nullptr : &st, write);
    if (errnum != 0) return Failed(output, errnum);
    return std::nullopt;
  }
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    return WriteInto(dir_fd.get(), name.c_str(), st, output, write);
  }
  if (S_ISLNK(st.st_mode)) return SymlinkTarget(dir_fd.get(), name.c_str(), output);
  return output + ": not a regular file, FIFO or character device";
}

}  // namespace hwtemp_export
