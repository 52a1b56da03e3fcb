#include "host/sensor_snapshot.h"

#include <utility>

#include "host/celsius.h"
#include "host/scan.h"
#include "host/snapshot_part.h"

namespace hostinfo::host {

std::string SensorView::Path() const {
  std::string path;
  path.reserve(Dir.size() + File.size());
  path.append(Dir).append(File);
  return path;
}

SensorSnapshot::SensorSnapshot() = default;
SensorSnapshot::~SensorSnapshot() = default;
SensorSnapshot::SensorSnapshot(const SensorSnapshot&) = default;
SensorSnapshot& SensorSnapshot::operator=(const SensorSnapshot&) = default;
SensorSnapshot::SensorSnapshot(SensorSnapshot&&) noexcept = default;
SensorSnapshot& SensorSnapshot::operator=(SensorSnapshot&&) noexcept = default;

SensorSnapshot::SensorSnapshot(const SensorReport& report)
    : chips_(report.Chips), errors_(report.Errors), root_failed_(report.RootFailed) {
  entries_.reserve(report.Readings.size());
  // One record for each run of readings of one chip.
  std::shared_ptr<Part> part;
  for (const SensorReading& r : report.Readings) {
    if (!part || part->chip != r.Chip) {
      part = std::make_shared<Part>();
      part->chip = r.Chip;
      parts_.push_back(part);
    }
    Part::File& f = part->files.emplace_back();
    const std::string_view path = r.Path;
    const size_t name_at = path.rfind('/') + 1;  // 0 without a '/'
    f.dir = part->Add(path.substr(0, name_at));
    f.file = part->Add(path.substr(name_at));
    f.sensor = part->Add(r.Sensor);
    f.attribute = part->Add(r.Attribute);
    f.labelled = r.Label.has_value();
    if (r.Label) f.label = part->Add(*r.Label);
    f.name = part->Add(r.Name);
    f.key = part->Add(r.Key);
    entries_.push_back(
        {part.get(), static_cast<uint32_t>(part->files.size() - 1), r.Plausible, r.Raw});
  }
}

SensorView SensorSnapshot::Reading(size_t i) const {
  const Entry& e = entries_[i];
  const Part& p = *e.part;
  const Part::File& f = p.files[e.file];
  SensorView v;
  v.Chip = p.chip;
  v.Name = p.View(f.name);
  v.Labelled = f.labelled;
  v.Label = p.View(f.label);
  v.Sensor = p.View(f.sensor);
  v.Attribute = p.View(f.attribute);
  v.Raw = e.raw;
  v.Value = e.raw / 1000.0;
  v.Plausible = e.plausible;
  v.Key = p.View(f.key);
  v.Dir = p.View(f.dir);
  v.File = p.View(f.file);
  return v;
}

SensorReport SensorSnapshot::ToReport() const {
  SensorReport report;
  report.Chips = chips_;
  report.Errors = errors_;
  report.RootFailed = root_failed_;
  report.Readings.reserve(entries_.size());
  for (const Entry& e : entries_) {
    const Part& p = *e.part;
    const Part::File& f = p.files[e.file];
    SensorReading& r = report.Readings.emplace_back();
    r.Chip = p.chip;
    r.Name = p.View(f.name);
    if (f.labelled) r.Label.emplace(p.View(f.label));
    r.Sensor = p.View(f.sensor);
    r.Attribute = p.View(f.attribute);
    r.Value = e.raw / 1000.0;
    r.Raw = e.raw;
    r.Plausible = e.plausible;
    r.Key = p.View(f.key);
    r.Path.reserve(f.dir.size + f.file.size);
    r.Path.append(p.View(f.dir)).append(p.View(f.file));
  }
  return report;
}

void SnapshotAccess::AddReading(SensorSnapshot& s, const Part& part, uint32_t file, double raw) {
  const std::string_view attribute = part.View(part.files[file].attribute);
  s.entries_.push_back({&part, file, IsPlausible(attribute, raw / 1000.0), raw});
}

SensorSnapshot ReadSensorSnapshot(const SensorOptions& options) {
  return ReadSnapshotThrough(options, {});
}

}  // namespace hostinfo::host
