// Replacing a file atomically in a directory that others may be able to
// write: readers see the old file or the new one, whole; nothing planted in
// the directory is followed; a write that fails or is ended by a signal
// leaves nothing behind.
#ifndef HWTEMP_EXPORT_REPLACE_FILE_H_
#define HWTEMP_EXPORT_REPLACE_FILE_H_

#include <sys/stat.h>

#include <functional>
#include <string_view>

namespace hwtemp_export {

/// Writes the whole of a text to the descriptor `fd`, as it is made.
/// Returns 0, or the error number of the write that failed.
using WriteText = std::function<int(int fd)>;

/// Replaces the entry `name` of the directory `dir_fd`, a regular file or
/// nothing, with a new file that holds `text`, flushed to the disk. `old` is
/// the entry's status, or null when there is none. The new file keeps the
/// permission bits of the old one and its owner where the process may set
/// it (all of it as root, the group as one of its members); a file that was
/// not there gets 0666 less the umask. Neither ever has the write bit for
/// others. The text goes into an unnamed file in the directory (O_TMPFILE),
/// which is named `.NAME.XXXXXX` (NAME cut so that the whole fits in 255
/// bytes) only to be renamed over `name`; where the file system has no
/// unnamed files, that name is made at once, with O_EXCL. Nothing in the
/// directory is followed. Returns 0, or the error number of the step that
/// failed; then the entry is as it was and the new file is gone.
[[nodiscard]] int ReplaceFile(int dir_fd, std::string_view name, const struct stat* old,
                              std::string_view text);

/// `ReplaceFile` with the text that `write` writes: the entry is replaced
/// only when it returns 0, and otherwise is as it was.
[[nodiscard]] int ReplaceFile(int dir_fd, std::string_view name, const struct stat* old,
                              const WriteText& write);

/// Removes the temporary name of a replacement in progress, if it has one
/// and the name is still its file's. Async-signal-safe: for a handler of a
/// signal that ends the process. SIGKILL leaves the name, which exists only
/// from the link to the rename with an unnamed file, and for the whole
/// write without one.
void RemoveUnfinishedReplacement() noexcept;

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_REPLACE_FILE_H_
