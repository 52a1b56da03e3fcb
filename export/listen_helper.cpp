#include "export/listen_helper.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "internal/common/common.h"
#include "internal/common/write.h"

namespace hwtemp_export {

int RunInstead(const char* name, char** argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  int errnum = errno;
  std::string path = "/proc/self/exe";
  if (n > 0 && static_cast<size_t>(n) < sizeof self && self[0] == '/') {
    // Never a name of the working directory: this program's own, or none.
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    for (const std::string& in : {dir, dir + HWTEMP_BIN_TO_HELPER "/"}) {
      path = in + name;
      execv(path.c_str(), argv);
      errnum = errno;
      if (errnum != ENOENT) break;
    }
  }
  (void)hostinfo::common::WriteAll(STDERR_FILENO, "hwtemp-export: --listen: cannot run " + path +
                                                      ": " + hostinfo::common::ErrnoText(errnum) +
                                                      "\n");
  return 1;
}

}  // namespace hwtemp_export
