#include "host/sensor_snapshot.h"

#include <optional>
#include <utility>

#include "host/scan.h"
#include "host/sensor_kind.h"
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
    : chips_(report.Chips),
      errors_(report.Errors),
      root_failed_(report.RootFailed),
      root_problem_(report.RootProblem),
      host_(report.Host) {
  entries_.reserve(report.Readings.size());
  // One record for each run of readings of one chip.
  std::optional<PartMaker> part;
  for (const SensorReading& r : report.Readings) {
    if (!part || part->part().chip != r.Chip) {
      if (part) parts_.push_back(part->Done());
      part.emplace(r.Chip, 0);
    }
    const uint32_t file = part->Add(r.Path, r.Class, r.Sensor, r.Attribute, r.Label, r.Name, r.Key);
    entries_.push_back({&part->part(), file, r.Plausible, r.Raw});
  }
  if (part) parts_.push_back(part->Done());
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
  v.Kind = f.kind;
  v.Class = f.kind->cls;
  v.Unit = f.kind->unit;
  v.Raw = e.raw;
  v.Value = e.raw / f.kind->divisor;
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
  report.RootProblem = root_problem_;
  report.Host = host_;
  report.Readings.reserve(entries_.size());
  // Field by field from the part rather than through `Reading`: a view
  // made only to be copied costs ReadSensors about 0.5% more.
  for (const Entry& e : entries_) {
    const Part& p = *e.part;
    const Part::File& f = p.files[e.file];
    SensorReading& r = report.Readings.emplace_back();
    r.Chip = p.chip;
    r.Name = p.View(f.name);
    if (f.labelled) r.Label.emplace(p.View(f.label));
    r.Sensor = p.View(f.sensor);
    r.Attribute = p.View(f.attribute);
    r.Class = f.kind->cls;
    r.Unit = f.kind->unit;
    r.Value = e.raw / f.kind->divisor;
    r.Raw = e.raw;
    r.Plausible = e.plausible;
    r.Key = p.View(f.key);
    r.Path.reserve(f.dir.size + f.file.size);
    r.Path.append(p.View(f.dir)).append(p.View(f.file));
  }
  return report;
}

void SnapshotAccess::AddReading(SensorSnapshot& s, const Part& part, uint32_t file, double raw) {
  const SensorKind& kind = *part.files[file].kind;
  s.entries_.push_back({&part, file, IsPlausibleValue(kind, raw / kind.divisor), raw});
}

PartMaker::PartMaker(std::string_view chip, size_t files) : part_(std::make_shared<Part>()) {
  part_->chip = chip;
  part_->files.reserve(files);
}

uint32_t PartMaker::Add(std::string_view path, SensorClass cls, std::string_view sensor,
                        std::string_view attribute, const std::optional<std::string>& label,
                        std::string_view name, std::string_view key) {
  Part::File& f = part_->files.emplace_back();
  f.kind = &KindOf(cls, attribute);
  const size_t name_at = path.rfind('/') + 1;  // 0 without a '/'
  f.dir = Shared(path.substr(0, name_at), &dir_);
  const std::string_view file = path.substr(name_at);
  f.file = part_->Add(file);
  if (file.size() == sensor.size() + 1 + attribute.size() && file.starts_with(sensor) &&
      file.ends_with(attribute)) {
    f.sensor = {f.file.at, static_cast<uint32_t>(sensor.size())};
    f.attribute = {f.file.at + f.sensor.size + 1, static_cast<uint32_t>(attribute.size())};
  } else {
    f.sensor = part_->Add(sensor);
    f.attribute = part_->Add(attribute);
  }
  f.labelled = label.has_value();
  if (label) f.label = Shared(*label, &label_);
  f.name = Shared(name, &name_);
  f.key = part_->Add(key);
  return static_cast<uint32_t>(part_->files.size() - 1);
}

std::shared_ptr<const PartMaker::Part> PartMaker::Done() {
  part_->text.shrink_to_fit();
  return std::move(part_);
}

PartMaker::Part::Span PartMaker::Shared(std::string_view s, Part::Span* last) {
  if (last->size != s.size() || part_->View(*last) != s) *last = part_->Add(s);
  return *last;
}

SensorSnapshot ReadSensorSnapshot(const SensorOptions& options) {
  return ReadSnapshotThrough(options, {});
}

}  // namespace hostinfo::host
