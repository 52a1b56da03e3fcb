// Shell-style file-name expansion over directory listings.
#ifndef HOSTINFO_PLATFORM_GLOB_H_
#define HOSTINFO_PLATFORM_GLOB_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/task_io.h"

namespace hostinfo::platform {

/// The message of the one error an expansion reports.
inline constexpr std::string_view kBadPatternMessage = "syntax error in pattern";

/// The directories at a pattern's last level, and that level's element.
struct LastLevel {
  /// The directories whose entries are to be matched against `element`,
  /// cleaned, in expansion order.
  std::vector<std::string> dirs;
  /// The pattern's last element (see `Pattern`); well formed, or `dirs` is
  /// empty.
  std::string element;
  /// Whether an element was malformed and an entry was compared against it.
  bool bad_pattern = false;
  /// The directory the expansion lists first, when it could not be opened:
  /// its path and why; else empty and 0.
  std::string unlisted;
  /// See `unlisted`.
  int unlisted_errno = 0;
};

/// Expands every element of `pattern` but the last, one directory level at
/// a time, below `base` when it is not empty (taken literally, pattern
/// characters and all) or from the pattern's own start. The levels before
/// the first element with a pattern character are used as they stand; at
/// each later level the directory is listed, its entries sorted in byte
/// order and matched, and matches joined onto the directory path.
/// Directories are followed through symbolic links; one that cannot be
/// opened or is not a directory contributes nothing. A malformed element is
/// reported as soon as any entry is compared against it (at the last level
/// too). A pattern with no pattern character has no level to list: it gives
/// nothing. Directories are opened and listed through `io`.
[[nodiscard]] LastLevel ExpandToLastLevel(std::string_view base, std::string_view pattern,
                                          TaskIo& io = RealTaskIo());

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_GLOB_H_
