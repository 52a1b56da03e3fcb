#include "export/plausible.h"

namespace hwtemp_export {

std::vector<std::pair<std::string_view, size_t>> ImplausibleCounts(
    const hostinfo::host::SensorSnapshot& report) {
  std::vector<std::pair<std::string_view, size_t>> counts;
  for (size_t i = 0; i < report.ReadingCount(); ++i) {
    if (report.Plausible(i)) continue;
    const std::string_view chip = report.Reading(i).Chip;
    // A chip's readings are together: its count is the last one, if any.
    if (counts.empty() || counts.back().first != chip) counts.emplace_back(chip, 0);
    ++counts.back().second;
  }
  return counts;
}

}  // namespace hwtemp_export
