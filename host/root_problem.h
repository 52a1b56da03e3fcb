// Why a sysfs root gave a scan nothing to read, for the commands to tell
// their users. Not installed: the commands' own, not the library's
// interface.
#ifndef HOSTINFO_HOST_ROOT_PROBLEM_H_
#define HOSTINFO_HOST_ROOT_PROBLEM_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
/// - "no chip in class/hwmon", when it holds no `hwmon*` entry (a virtual
///   machine without sensors gives this or the one before);
/// - "every chip link is dangling", when every `class/hwmon/hwmon*` entry
///   is a symbolic link to nothing (as where only `/sys/class` was copied
///   or mounted);
/// - for a malformed pattern, `BadPattern()`.
/// Where a pattern matches several directories, nothing when one of them
/// may be a tree, else the problem of the one that got furthest. An empty
/// `root` stands for "/sys". Reads the tree afresh: meant for after a scan
/// that found nothing, at no cost to one that found something.
[[nodiscard]] std::optional<std::string> RootProblem(std::string_view root, RootSyntax syntax);

/// Returns the directories that the search pattern `root` names, as the
/// scan expands it (in sorted order, through symbolic links), or nothing
/// when it is malformed. An empty `root` stands for "/sys".
[[nodiscard]] std::optional<std::vector<std::string>> ExpandRoot(std::string_view root);

/// Returns what to say of a malformed pattern, a root's or a chip filter's
/// (their syntax is one): "syntax error in pattern" and how to write a
/// pattern character literally.
[[nodiscard]] std::string BadPattern();

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_ROOT_PROBLEM_H_
