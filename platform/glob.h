// Shell-style file-name expansion over directory listings.
#ifndef HOSTINFO_PLATFORM_GLOB_H_
#define HOSTINFO_PLATFORM_GLOB_H_

#include <functional>
#include <string>
#include <string_view>

namespace hostinfo::platform {

/// The message of the one error an expansion reports.
inline constexpr std::string_view kBadPatternMessage = "syntax error in pattern";

/// How a `ForEachMatch` ended.
enum class GlobEnd {
  kDone,        ///< every match was visited
  kStopped,     ///< the visitor asked to stop
  kBadPattern,  ///< an element was malformed; nothing was visited
};

/// Called for every match, in order, with the directory listed (its path
/// cleaned, and a descriptor open on it for the call's length) and the
/// matching entry's name. Returns false to stop the expansion.
using GlobVisitor =
    std::function<bool(const std::string& dir, int dir_fd, std::string_view name)>;

/// Expands `pattern` (see `Pattern` for its syntax) one directory level at
/// a time. The levels before the first element with a pattern character are
/// used as they stand; at each later level the directory is listed, its
/// entries sorted in byte order and matched, and matches joined onto the
/// directory path. Directories are followed through symbolic links; one that
/// cannot be opened or is not a directory contributes nothing, and a listing
/// that fails part of the way contributes what it listed. A malformed element
/// is reported as soon as any entry is compared against it. The matches of the
/// last element go to `visit` as each directory of that level is listed.
/// A pattern with no pattern character has no level to list: it gives
/// nothing.
GlobEnd ForEachMatch(std::string_view pattern, const GlobVisitor& visit);

}  // namespace hostinfo::platform

#endif  // HOSTINFO_PLATFORM_GLOB_H_
