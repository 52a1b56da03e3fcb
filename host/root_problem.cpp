#include "host/root_problem.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/dir.h"
#include "platform/errno_text.h"
#include "platform/glob.h"
#include "platform/match.h"
#include "platform/path.h"

namespace hostinfo::host {
namespace {

// How far a directory got towards being a sysfs tree, in that order.
enum class Stage { kNoDirectory, kNoHwmon, kNoChip, kEveryChipDangles, kMayBeTree };

struct Finding {
  Stage stage;
  int errnum = 0;  // kNoDirectory and kNoHwmon: why
};

Finding Examine(const std::string& dir) {
  const platform::UniqueFd root = platform::OpenDir(dir.c_str());
  if (!root.valid()) return {Stage::kNoDirectory, errno};
  const platform::UniqueFd hwmon(
      openat(root.get(), "class/hwmon", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result copies errno before the destructor of `root` closes its descriptor, which could
  // change it.
  if (!hwmon.valid()) return {Stage::kNoHwmon, errno};
  const platform::Listing listing = platform::Listing::Of(hwmon.get());
  size_t chips = 0, dangling = 0;
  for (const platform::Listing::Entry& e : listing.entries()) {
    if (!e.name.starts_with("hwmon")) continue;
    ++chips;
    // The stat follows links, so a link to nothing gives ENOENT. Other failures, such as a link
    // loop, do not count as dangling.
    struct stat st;
    // The name is followed by a NUL in the listing.
    if (fstatat(hwmon.get(), e.name.data(), &st, 0) != 0 && errno == ENOENT) ++dangling;
  }
  // Must come before the next test, which would also hold for 0 of 0 chips.
  if (chips == 0) return {Stage::kNoChip};
  if (dangling == chips) return {Stage::kEveryChipDangles};
  return {Stage::kMayBeTree};
}

// Returns whether every element of the pattern `root` is well formed.
bool WellFormed(std::string_view root) {
  // With `<=`, the empty element of an empty root or after a final slash is checked too. For
  // "a/[b" the elements start at 0 and 2, and the next start, 5, ends the loop.
  for (size_t start = 0; start <= root.size();) {
    size_t slash = root.find('/', start);
    if (slash == std::string_view::npos) slash = root.size();
    if (!platform::Pattern(root.substr(start, slash - start)).ok()) return false;
    start = slash + 1;
  }
  return true;
}

std::string Describe(const Finding& f) {
  std::string text;
  switch (f.stage) {
    case Stage::kNoDirectory:
      platform::AppendErrnoText(&text, f.errnum);
      break;
    case Stage::kNoHwmon:
      // Missing and not a directory read the same to a user; other causes, such as denied
      // permission, keep the system's text.
      if (f.errnum == ENOENT || f.errnum == ENOTDIR) {
        text = "no class/hwmon directory";
      } else {
        text = "class/hwmon: ";
        platform::AppendErrnoText(&text, f.errnum);
      }
      break;
    case Stage::kNoChip:
      text = "no chip in class/hwmon";
      break;
    case Stage::kEveryChipDangles:
      text = "every chip link is dangling";
      break;
    case Stage::kMayBeTree:
      break;
  }
  return text;
}

}  // namespace

std::optional<std::vector<std::string>> ExpandRoot(std::string_view root) {
  // Malformed even where the scan had no entry to compare with it.
  if (!WellFormed(root)) return std::nullopt;
  // The added "*" takes the last level, so the directories returned are the matches of the root
  // itself.
  return platform::ExpandToLastLevel("", platform::JoinPath({root.empty() ? "/sys" : root, "*"}))
      .dirs;
}

std::string BadPattern() {
  return std::string(platform::kBadPatternMessage) + " (" + std::string(platform::kLiteralHint) +
         ")";
}

std::optional<std::string> RootProblem(std::string_view root, RootSyntax syntax) {
  std::vector<std::string> dirs;
  if (syntax == RootSyntax::kLiteral) {
    dirs.push_back(root.empty() ? std::string("/sys") : platform::CleanPath(root));
  } else {
    std::optional<std::vector<std::string>> expanded = ExpandRoot(root);
    if (!expanded) return BadPattern();
    dirs = std::move(*expanded);
  }
  std::optional<Finding> furthest;
  for (const std::string& dir : dirs) {
    const Finding f = Examine(dir);
    if (f.stage == Stage::kMayBeTree) return std::nullopt;
    if (!furthest || f.stage > furthest->stage) furthest = f;
  }
  // A pattern that matches nothing names no directory, as a missing one.
  return Describe(furthest.value_or(Finding{Stage::kNoDirectory, ENOENT}));
}

}  // namespace hostinfo::host
