// Shell-style file-name expansion over directory listings.
#ifndef HOSTINFO_PLATFORM_GLOB_H_
#define HOSTINFO_PLATFORM_GLOB_H_

#include <string>
#include <string_view>
#include <vector>

namespace hostinfo::platform {

/// The message of the one error an expansion reports.
inline constexpr std::string_view kBadPatternMessage = "syntax error in pattern";

/// What an expansion found.
struct GlobResult {
  /// The matching paths, in order.
  std::vector<std::string> paths;
  /// Set when an element was malformed; `paths` is then empty.
  bool bad_pattern = false;
};

/// Expands `pattern` (see `Pattern` for its syntax) one directory level at
/// a time. The levels before the first element with a pattern character are
/// used as they stand; at each later level the directory is listed, its
/// entries sorted in byte order and matched, and matches joined onto the
/// directory path. Directories are followed through symbolic links; one that
/// cannot be opened or is not a directory contributes nothing, and a listing
/// that fails part of the way contributes what it listed. A malformed element
/// is reported as soon as any entry is compared against it. A pattern with no
/// pattern character gives itself when something exists under that name.
GlobResult Glob(std::string_view pattern);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_GLOB_H_
