#include "export/notices.h"

#include <optional>
#include <string_view>
#include <vector>

#include "host/root_problem.h"
#include "platform/match.h"

namespace hwtemp_export {
namespace {

bool MatchesAChip(std::string_view pattern, const hostinfo::host::SensorSnapshot& report) {
  const hostinfo::platform::Pattern p(pattern);
  for (const hostinfo::host::ChipReport& c : report.Chips()) {
    if (p.Matches(c.Chip) || (!c.Name.empty() && p.Matches(c.Name))) return true;
  }
  return false;
}

}  // namespace

void AppendNotices(std::string* out, const Options& options, const Root& root,
                   const hostinfo::host::SensorSnapshot& report) {
  if (report.ReadingCount() == 0) {
    const std::optional<std::string> problem =
        hostinfo::host::RootProblem(root.dir, hostinfo::host::RootSyntax::kLiteral);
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
