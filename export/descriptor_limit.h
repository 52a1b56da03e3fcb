// The long-running modes' limit of open descriptors.
#ifndef HWTEMP_EXPORT_DESCRIPTOR_LIMIT_H_
#define HWTEMP_EXPORT_DESCRIPTOR_LIMIT_H_

#include <cstddef>

namespace hwtemp_export {

/// Raises the soft limit of open descriptors to the hard limit, as
/// long-running services do, so that the reads of a large tree are not cut
/// short by a default as low as systemd's 1,024, and returns the
/// descriptors the reader may keep open: the soft limit, raised or not,
/// less `kReservedDescriptors` (export/service_limits.h), or none when that
/// leaves nothing. Failure leaves the limit as it was.
[[nodiscard]] size_t RaiseDescriptorLimit();

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_DESCRIPTOR_LIMIT_H_
