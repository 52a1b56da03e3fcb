// Where the long-running modes get each pass's readings from: one seam, so
// that how the chips are read can change in one place.
#ifndef HWTEMP_EXPORT_SOURCE_H_
#define HWTEMP_EXPORT_SOURCE_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "export/options.h"
#include "host/sensor_reader.h"
#include "host/sensor_snapshot.h"
#include "host/sensors.h"

namespace hwtemp_export {

/// Reads the chips, pass after pass.
class Source {
 public:
  virtual ~Source() = default;
  /// Returns the readings of one pass, by `deadline` or a stop request,
  /// whichever comes first (see `hostinfo::host::ReadSensorSnapshot`).
  virtual hostinfo::host::SensorSnapshot Read(std::chrono::steady_clock::time_point deadline,
                                              std::stop_token stop) = 0;
};

/// How a `SensorSource` reads.
enum class Reads {
  kOnce,   ///< one pass: `hostinfo::host::ReadSensorSnapshot`
  kAgain,  ///< pass after pass: one `hostinfo::host::SensorReader`, which
           ///< keeps what does not change
};

/// Reads the root `root`, taken literally (see `ResolveRoot`), as
/// `options` asks (attributes, chips, sleeping chips), on `threads` when
/// given (see `hostinfo::host::ReadingThreads`), keeping at most
/// `kept_descriptors` open when given (see
/// `hostinfo::host::SensorOptions::KeptDescriptors`). Passes run one at a
/// time (a second waits for the first).
class SensorSource final : public Source {
 public:
  SensorSource(const Options& options, std::string root, Reads reads = Reads::kOnce,
               std::shared_ptr<hostinfo::host::ReadingThreads> threads = nullptr,
               std::optional<size_t> kept_descriptors = std::nullopt);
  hostinfo::host::SensorSnapshot Read(std::chrono::steady_clock::time_point deadline,
                                      std::stop_token stop) override;

 private:
  hostinfo::host::SensorOptions options_;
  std::mutex mu_;  // guards reader_ and options_
  std::optional<hostinfo::host::SensorReader> reader_;
};

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_SOURCE_H_
