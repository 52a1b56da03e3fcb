/*
 * Reads the process's limit first and writes it back only when the soft value is below the hard
 * one.
 */
#include "export/descriptor_limit.h"

#include <sys/resource.h>

namespace hwtemp_export {

void RaiseDescriptorLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace hwtemp_export
