// The kept reading threads of `SensorOptions::Threads`, as the scans hand
// them to the runner. Internal; not installed.
#ifndef HOSTINFO_HOST_READING_THREADS_H_
#define HOSTINFO_HOST_READING_THREADS_H_

#include <memory>

#include "host/sensors.h"

namespace hostinfo::host {

/// What the scans see of `ReadingThreads`.
struct ReadingThreadsAccess {
  /// The pool of `options.Threads`; null without them.
  [[nodiscard]] static std::shared_ptr<platform::ReadingPool> PoolOf(const SensorOptions& options);
};

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_READING_THREADS_H_
