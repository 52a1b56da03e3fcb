#include "export/notices.h"

#include <optional>
#include <string_view>
#include <vector>

#include "internal/common/common.h"
#include "platform/match.h"
#include "platform/path.h"

namespace hwtemp_export {
namespace {

bool MatchesAChip(std::string_view pattern, const hostinfo::host::SensorSnapshot& report) {
  const hostinfo::platform::Pattern p(pattern);
  for (const hostinfo::host::ChipReport& c : report.Chips()) {
    if (p.Matches(c.Chip) || (!c.Name.empty() && p.Matches(c.Name))) return true;
  }
  return false;
}

// Why the pass that gave `report`, which holds no reading, read nothing of
// the root `dir` (as the library cleans it), told as `RootProblem`
// (host/root_problem.h) tells it; nothing when it may be a tree. Only from
// what the pass found: a second look at a tree that hangs would hang.
std::optional<std::string> RootProblemOf(const std::string& dir,
                                         const hostinfo::host::SensorSnapshot& report) {
  if (const std::optional<hostinfo::common::Error>& problem = report.RootProblem()) {
    if (!problem->Code()) return "no chip in class/hwmon";
    if (problem->Path() == dir) return hostinfo::common::ErrnoText(problem->Code().value());
    return "no class/hwmon directory";
  }
  if (report.RootFailed()) {
    // Listed in vain: that is told already, but for a listing refused.
    const hostinfo::common::Error& failed = report.Errors().back();
    if (failed.Code() == std::errc::timed_out) return std::nullopt;
    return "class/hwmon: " + hostinfo::common::ErrnoText(failed.Code().value());
  }
  const std::vector<hostinfo::host::ChipReport>& chips = report.Chips();
  if (chips.empty()) return std::nullopt;  // chips without temperatures
  // A chip link that dangles fails first to open the chip directory, which
  // is in class/hwmon itself.
  const std::string hwmon = dir + "/class/hwmon/";
  for (const hostinfo::host::ChipReport& c : chips) {
    if (c.Errors.empty()) return std::nullopt;
    const hostinfo::common::Error& e = c.Errors.front();
    const std::string& path = e.Path();
    if (e.Code() != std::errc::no_such_file_or_directory || !path.starts_with(hwmon) ||
        path.find('/', hwmon.size()) != std::string::npos) {
      return std::nullopt;
    }
  }
  return "every chip link is dangling";
}

}  // namespace

void AppendNotices(std::string* out, const Options& options, const Root& root,
                   const hostinfo::host::SensorSnapshot& report) {
  if (report.ReadingCount() == 0) {
    const std::optional<std::string> problem = RootProblemOf(
        hostinfo::platform::CleanPath(root.dir.empty() ? std::string("/sys") : root.dir), report);
    if (problem) {
      out->append("hwtemp-export: ").append(root.named).append(": ").append(*problem);
      out->push_back('\n');
      return;  // nothing for a filter to match
    }
  }
  const auto check = [&](std::string_view option, const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
      if (MatchesAChip(pattern, report)) continue;
      out->append("hwtemp-export: ").append(option).append(" '").append(pattern);
      out->append("' matches no chip\n");
    }
  };
  check("--include-chips", options.include_chips);
  check("--exclude-chips", options.exclude_chips);
}

}  // namespace hwtemp_export
