#include "export/source.h"

#include <utility>

namespace hwtemp_export {

SensorSource::SensorSource(const Options& options, std::string root, Reads reads,
                           std::shared_ptr<hostinfo::host::ReadingThreads> threads,
                           std::optional<size_t> kept_descriptors) {
  options_.Root = std::move(root);
  options_.Threads = std::move(threads);
  options_.KeptDescriptors = kept_descriptors;
  options_.Classes = options.classes;  // empty: every class, as for the options
  options_.Attributes = options.attributes;
  options_.IncludeChips = options.include_chips;
  options_.ExcludeChips = options.exclude_chips;
  options_.ReadSuspended = options.read_suspended;
  options_.Identity = options.identity;
  options_.ThermalZones = options.thermal_zones;
  // Only JSON gives the keys.
  options_.Keys = options.format == Format::kJson;
  if (reads == Reads::kAgain) reader_.emplace(options_);
}

hostinfo::host::SensorSnapshot SensorSource::Read(std::chrono::steady_clock::time_point deadline,
                                                  std::stop_token stop) {
  const std::lock_guard lock(mu_);
  if (reader_) return reader_->ReadSnapshot(deadline, stop);
  options_.Deadline = deadline;
  options_.Stop = std::move(stop);
  return hostinfo::host::ReadSensorSnapshot(options_);
}

}  // namespace hwtemp_export
