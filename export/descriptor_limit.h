// The long-running modes' limit of open descriptors.
#ifndef HWTEMP_EXPORT_DESCRIPTOR_LIMIT_H_
#define HWTEMP_EXPORT_DESCRIPTOR_LIMIT_H_

namespace hwtemp_export {

/// Raises the soft limit of open descriptors to the hard limit, as
/// long-running services do, so that the reads of a large tree are not cut
/// short by a default as low as systemd's 1,024. Failure leaves the limit
/// as it was.
void RaiseDescriptorLimit();

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_DESCRIPTOR_LIMIT_H_
