// What hwtemp-export says on standard error about a run that found less
// than its user may have meant: a root that is no sysfs tree, a chip
// pattern that matched no chip.
#ifndef HWTEMP_EXPORT_NOTICES_H_
#define HWTEMP_EXPORT_NOTICES_H_

#include <string>

#include "export/options.h"
#include "export/root.h"
#include "host/sensor_snapshot.h"

namespace hwtemp_export {

/// Appends to `*out` one line, led by "hwtemp-export: ", for each of these:
/// - when `report` holds no reading and `root` is no sysfs tree, why
///   ("root /srv: no class/hwmon directory", as `RootProblem` in
///   host/root_problem.h words it), from what the pass that gave `report`
///   found: nothing here reads the tree;
/// - otherwise, for each of `options`' chip patterns that matches no chip
///   of `report` by its stable name or its `name` file (where that was
///   read), the option and the pattern ("--include-chips 'nvme*' matches no
///   chip").
void AppendNotices(std::string* out, const Options& options, const Root& root,
                   const hostinfo::host::SensorSnapshot& report);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_NOTICES_H_
