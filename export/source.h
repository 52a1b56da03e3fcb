// Where the long-running modes get each pass's readings from: one seam, so
// that how the chips are read can change in one place.
#ifndef HWTEMP_EXPORT_SOURCE_H_
#define HWTEMP_EXPORT_SOURCE_H_

#include <chrono>
#include <stop_token>
#include <string>

#include "export/options.h"
#include "host/sensors.h"

namespace hwtemp_export {

/// Reads the chips, pass after pass.
class Source {
 public:
  virtual ~Source() = default;
  /// Returns the readings of one pass, by `deadline` or a stop request,
  /// whichever comes first (see `hostinfo::host::ReadSensors`).
  virtual hostinfo::host::SensorReport Read(std::chrono::steady_clock::time_point deadline,
                                            std::stop_token stop) = 0;
};

/// Reads the root `root`, taken literally (see `ResolveRoot`), as
/// `options` asks (attributes, chips, sleeping chips), with `hostinfo::host::ReadSensors`
/// at each pass.
class SensorSource final : public Source {
 public:
  SensorSource(const Options& options, std::string root);
  hostinfo::host::SensorReport Read(std::chrono::steady_clock::time_point deadline,
                                    std::stop_token stop) override;

 private:
  hostinfo::host::SensorOptions options_;
};

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_SOURCE_H_
