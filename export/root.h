// Where hwtemp-export reads: the directory of `--root`, taken literally;
// else the one that HOST_SYS names, read as hwtemp reads it; else /sys.
#ifndef HWTEMP_EXPORT_ROOT_H_
#define HWTEMP_EXPORT_ROOT_H_

#include <optional>
#include <string>

namespace hwtemp_export {

/// The directory to read, or why there is none.
struct Root {
  /// The directory, taken literally; empty when there is none.
  std::string dir;
  /// How the user named it, for messages: "root DIR" or "HOST_SYS VALUE".
  std::string named;
  /// Why there is no directory to read ("no such file or directory");
  /// empty when `dir` is set.
  std::string problem;
};

/// Returns the root: `root_option` (from `--root`) when given, taken
/// literally; else `HOST_SYS` when it is set and not empty, as a search
/// pattern, as `hwtemp` reads it; else "/sys". A pattern must name exactly
/// one directory: the library reads one root, and merging the readings of
/// several would give chips the same stable names. The directory must
/// exist.
[[nodiscard]] Root ResolveRoot(const std::optional<std::string>& root_option);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_ROOT_H_
