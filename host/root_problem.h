// Why a sysfs root gave a scan nothing to read, for the commands to tell
// their users. Not installed: the commands' own, not the library's
// interface.
#ifndef HOSTINFO_HOST_ROOT_PROBLEM_H_
#define HOSTINFO_HOST_ROOT_PROBLEM_H_

#include <optional>
#include <string>
#include <string_view>

namespace hostinfo::host {

/// How a root names its directory.
enum class RootSyntax {
  kPattern,  ///< a search pattern, as `HOST_SYS` is: `*`, `?`, `[` and `\` act
  kLiteral,  ///< every byte stands for itself, as in `SensorsTemperaturesAt`
};

/// Returns what is wrong with `root` as a sysfs tree, or nothing when it
/// may be one (its `class/hwmon` holds no chip, or a chip that is there):
/// - the system's text for why it names no directory ("no such file or
///   directory", "not a directory"); a pattern that matches nothing gives
///   "no such file or directory";
/// - "no class/hwmon directory";
/// - "every chip link is dangling", when every `class/hwmon/hwmon*` entry
///   is a symbolic link to nothing (as where only `/sys/class` was copied
///   or mounted);
/// - for a malformed pattern, "syntax error in pattern" and how to write a
///   pattern character literally.
/// Where a pattern matches several directories, nothing when one of them
/// may be a tree, else the problem of the one that got furthest. An empty
/// `root` stands for "/sys". Reads the tree afresh: meant for after a scan
/// that found nothing, at no cost to one that found something.
[[nodiscard]] std::optional<std::string> RootProblem(std::string_view root, RootSyntax syntax);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_ROOT_PROBLEM_H_
