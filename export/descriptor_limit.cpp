#include "export/descriptor_limit.h"

#include <sys/resource.h>

#include "export/service_limits.h"

namespace hwtemp_export {

size_t RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // No process holds more than the kernel's own cap on a table.
  constexpr rlim_t kMost = rlim_t{1} << 30;
  const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? kMost : limit.rlim_cur;
  return soft > kReservedDescriptors ? static_cast<size_t>(soft) - kReservedDescriptors : 0;
}

}  // namespace hwtemp_export
