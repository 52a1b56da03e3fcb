#include "export/listen_helper.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <bit>
#include <string>

#include "internal/common/common.h"
#include "internal/common/write.h"

namespace hwtemp_export {
namespace {

// Sets `*self` to this program's path, resolved, and returns 0: from /proc,
// or where /proc is not mounted, from the path it was run by (never
// `argv[0]`, which its caller chooses). Else returns why /proc gave none.
int OwnPath(std::string* self) {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n > 0 && static_cast<size_t>(n) < sizeof buf && buf[0] == '/') {
    self->assign(buf, static_cast<size_t>(n));
    return 0;
  }
  const int errnum = n < 0 ? errno : ENAMETOOLONG;
  // The kernel's pointer to the path, given as a number.
  const auto* run_as = std::bit_cast<const char*>(getauxval(AT_EXECFN));
  if (run_as != nullptr && realpath(run_as, buf) != nullptr) {
    self->assign(buf);
    return 0;
  }
  return errnum;
}

}  // namespace

int RunInstead(const char* name, char** argv) {
  std::string path;
  int errnum = OwnPath(&path);
  if (errnum == 0) {
    // Never a name of the working directory: this program's own, or none.
    const std::string dir = path.erase(path.rfind('/') + 1);
    for (const std::string& in : {dir, dir + HWTEMP_BIN_TO_HELPER "/"}) {
      path = in + name;
      execv(path.c_str(), argv);
      errnum = errno;
      if (errnum != ENOENT) break;
    }
  } else {
    path = "/proc/self/exe";
  }
  (void)hostinfo::common::WriteAll(STDERR_FILENO, "hwtemp-export: --listen: cannot run " + path +
                                                      ": " + hostinfo::common::ErrnoText(errnum) +
                                                      "\n");
  return 1;
}

}  // namespace hwtemp_export
