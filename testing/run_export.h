// Running the built hwtemp-export from a test.
#ifndef HOSTINFO_TESTING_RUN_EXPORT_H_
#define HOSTINFO_TESTING_RUN_EXPORT_H_

#include <optional>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace hostinfo::testing {

/// Runs the hwtemp-export built beside the tests (HWTEMP_EXPORT_BINARY)
/// with `args`, and by default with HOST_SYS unset, so that the test's own
/// environment cannot choose the root.
inline ProgramResult RunExport(const std::vector<std::string>& args,
                               const EnvChanges& env = {{"HOST_SYS", std::nullopt}}) {
  return RunArgs(HWTEMP_EXPORT_BINARY, args, env);
}

}  // namespace hostinfo::testing

#endif  // HOSTINFO_TESTING_RUN_EXPORT_H_
