// The readings of one read held compactly, each given as views: for an
// agent that writes them out at once and needs no string of its own for
// every field of every reading.
#ifndef HOSTINFO_HOST_SENSOR_SNAPSHOT_H_
#define HOSTINFO_HOST_SENSOR_SNAPSHOT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sensors.h"

namespace hostinfo::host {

/// One reading of a `SensorSnapshot`: the fields of `SensorReading`, as
/// views into the snapshot, valid while it is.
struct SensorView {
  /// As `SensorReading::Chip` and `SensorReading::Name`.
  std::string_view Chip, Name;
  /// Whether the sensor has a label file; `Label` is its text when it has.
  bool Labelled = false;
  std::string_view Label;
  /// As `SensorReading::Sensor` and `SensorReading::Attribute`.
  std::string_view Sensor, Attribute;
  /// The attribute's kind in the table (its class, unit, scale, whether a
  /// counter or state), never null; `Class` and `Unit` are its own, as
  /// `SensorReading::Class` and `SensorReading::Unit`.
  const SensorKind* Kind = nullptr;
  SensorClass Class = SensorClass::kTemp;
  SensorUnit Unit = SensorUnit::kCelsius;
  /// As `SensorReading::Value`, `SensorReading::Raw` and
  /// `SensorReading::Plausible`.
  double Value = 0, Raw = 0;
  bool Plausible = true;
  /// As `SensorReading::Key`.
  std::string_view Key;
  /// The attribute file's path, `SensorReading::Path`, in two parts: its
  /// directory with the '/' that ends it, and its name.
  std::string_view Dir, File;

  /// The attribute file's path: `Dir` then `File`.
  [[nodiscard]] std::string Path() const;
};

/// Whether `a` and `b` are the same text: at once when they are the same
/// view, as the views of one chip's readings are of the texts they share
/// (its stable name, its `name` file, a sensor's label).
[[nodiscard]] inline bool SameText(std::string_view a, std::string_view b) {
  return (a.data() == b.data() && a.size() == b.size()) || a == b;
}

/// What one read found, as a `SensorReport` holds it, with the readings
/// kept in one compact record per chip and given one at a time as
/// `SensorView`s. Copies share the chips' records, which never change.
class SensorSnapshot {
 public:
  /// No chips and no readings.
  SensorSnapshot();
  /// A snapshot of `report`'s readings, chips and errors.
  explicit SensorSnapshot(const SensorReport& report);
  ~SensorSnapshot();
  SensorSnapshot(const SensorSnapshot&);
  SensorSnapshot& operator=(const SensorSnapshot&);
  SensorSnapshot(SensorSnapshot&&) noexcept;
  SensorSnapshot& operator=(SensorSnapshot&&) noexcept;

  /// The number of readings.
  [[nodiscard]] size_t ReadingCount() const { return entries_.size(); }
  /// Reading `i` (below `ReadingCount()`), in scan order.
  [[nodiscard]] SensorView Reading(size_t i) const;
  /// `Reading(i).Plausible`, at a fraction of the cost.
  [[nodiscard]] bool Plausible(size_t i) const { return entries_[i].plausible; }
  /// As `SensorReport::Chips`, `SensorReport::Errors`,
  /// `SensorReport::RootFailed` and `SensorReport::RootProblem`.
  [[nodiscard]] const std::vector<ChipReport>& Chips() const { return chips_; }
  [[nodiscard]] const std::vector<common::Error>& Errors() const { return errors_; }
  [[nodiscard]] bool RootFailed() const { return root_failed_; }
  [[nodiscard]] const std::optional<common::Error>& RootProblem() const { return root_problem_; }
  /// As `SensorReport::Host`.
  [[nodiscard]] const HostInfo& Host() const { return host_; }

  /// The same readings, chips and errors as a `SensorReport`, each reading
  /// with strings of its own.
  [[nodiscard]] SensorReport ToReport() const;

 private:
  friend struct SnapshotAccess;  // the readers that fill it (internal)
  struct Part;                   // one chip's record (host/snapshot_part.h)
  struct Entry {
    const Part* part = nullptr;  // owned by `parts_`
    uint32_t file = 0;           // its file in `part`
    bool plausible = true;
    double raw = 0;
  };
  std::vector<std::shared_ptr<const Part>> parts_;
  std::vector<Entry> entries_;
  std::vector<ChipReport> chips_;
  std::vector<common::Error> errors_;
  bool root_failed_ = false;
  std::optional<common::Error> root_problem_;
  HostInfo host_;
};

/// `ReadSensors(options)`, with the readings held as a snapshot: the same
/// readings, chips and errors, and the same reads.
[[nodiscard]] SensorSnapshot ReadSensorSnapshot(const SensorOptions& options);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_SENSOR_SNAPSHOT_H_
