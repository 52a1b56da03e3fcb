#include "export/plausible.h"

namespace hwtemp_export {

std::vector<std::pair<std::string_view, size_t>> ImplausibleCounts(
    const hostinfo::host::SensorSnapshot& report) {
  std::vector<std::pair<std::string_view, size_t>> counts;
  for (size_t i = 0; i < report.ReadingCount(); ++i) {
    const hostinfo::host::SensorView r = report.Reading(i);
    if (r.Plausible) continue;
    // A chip's readings are together: its count is the last one, if any.
    if (counts.empty() || counts.back().first != r.Chip) counts.emplace_back(r.Chip, 0);
    ++counts.back().second;
  }
  return counts;
}

}  // namespace hwtemp_export
