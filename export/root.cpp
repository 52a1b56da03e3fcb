#include "export/root.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "host/root_problem.h"
#include "internal/common/common.h"
#include "platform/match.h"

namespace hwtemp_export {
namespace {

// 0 when `path` is a directory, else why not.
int DirectoryErrno(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a directory counts as one.
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

Root ResolveRoot(const std::optional<std::string>& root_option) {
  Root r;
  const char* host_sys = getenv("HOST_SYS");
  const bool from_env = !root_option && host_sys != nullptr && *host_sys != '\0';
  const std::string given = root_option ? *root_option : hostinfo::common::HostSys();
  r.named = (from_env ? "HOST_SYS " : "root ") + given;
  std::vector<std::string> candidates{given};
  if (from_env && hostinfo::platform::HasMeta(given)) {
    std::optional<std::vector<std::string>> expanded = hostinfo::host::ExpandRoot(given);
    if (!expanded) {
      r.problem = hostinfo::host::BadPattern();
      return r;
    }
    candidates = std::move(*expanded);
  }
  std::vector<std::string> dirs;
  int first_errno = ENOENT;  // a pattern that matches nothing names no directory
  for (size_t i = 0; i < candidates.size(); ++i) {
    const int e = DirectoryErrno(candidates[i]);
    if (e == 0) dirs.push_back(candidates[i]);
    if (i == 0) first_errno = e;
  }
  if (dirs.size() == 1) {
    r.dir = dirs.front();
  } else if (dirs.empty()) {
    r.problem = hostinfo::common::ErrnoText(first_errno);
  } else {
    r.problem = "names " + std::to_string(dirs.size()) + " directories (";
    for (size_t i = 0; i < dirs.size(); ++i) r.problem += (i > 0 ? ", " : "") + dirs[i];
    r.problem += "); give one with --root";
  }
  return r;
}

}  // namespace hwtemp_export
