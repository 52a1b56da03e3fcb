#include "host/sensors.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/celsius.h"
#include "host/chip_name.h"
#include "host/scan.h"
#include "platform/match.h"
#include "platform/text.h"

namespace hostinfo::host {
namespace {

// Whether any of `patterns` matches `text`; malformed ones match nothing.
bool AnyMatches(const std::vector<platform::Pattern>& patterns, std::string_view text) {
  for (const platform::Pattern& p : patterns) {
    if (p.ok() && p.Matches(text)) return true;
  }
  return false;
}

// The chips to read: those that match one of `include` (when there are
// any) and none of `exclude`, on their stable names or their `name` files.
struct ChipFilter {
  std::vector<platform::Pattern> include, exclude;

  bool Keeps(std::string_view stable, std::string_view name) const {
    const bool in = include.empty() || AnyMatches(include, stable) || AnyMatches(include, name);
    return in && !AnyMatches(exclude, stable) && !AnyMatches(exclude, name);
  }
};

// The chips found asleep (their directories), that the filter kept: told
// apart from those it left out. Written on the chips' threads.
struct Asleep {
  std::mutex mu;
  std::set<std::string, std::less<>> dirs;  // guarded by mu
};

// What decides, in each chip's task of `found`, whether the chip is read:
// `filter` (null for none) on its stable name as its own `name` settles it
// (see `OwnStableName`), so that no chip waits on another's `name`; then a
// chip whose device is suspended is not read (noted in `asleep`), unless
// `read_suspended`. None when every chip is read.
ChipKeep Plan(const std::shared_ptr<const ChipFilter>& filter, bool read_suspended,
              const std::shared_ptr<Asleep>& asleep, const FoundLevel& found) {
  auto sleeping = std::make_shared<std::vector<std::string>>(found.chips.size());
  bool any_asleep = false;
  for (size_t i = 0; i < found.asleep.size() && !read_suspended; ++i) {
    if (found.asleep[i]) (*sleeping)[i] = found.level.dirs[i];
    any_asleep = any_asleep || found.asleep[i];
  }
  if (!filter && !any_asleep) return {};
  auto chips = std::make_shared<const std::vector<ChipDirectory>>(found.chips);
  auto bases =
      filter ? std::make_shared<const std::map<std::string, int, std::less<>>>(DeviceBases(*chips))
             : nullptr;
  return [filter, chips, bases, sleeping, asleep](size_t i, std::string_view name) {
    if (filter && !filter->Keeps(OwnStableName((*chips)[i], name, *bases), name)) return false;
    if ((*sleeping)[i].empty()) return true;
    const std::lock_guard lock(asleep->mu);
    asleep->dirs.insert((*sleeping)[i]);
    return false;
  };
}

// Makes `r`, of chip `chip` with stable name `stable`, a `SensorReading`
// at the end of `*out`.
void AddReading(const ChipRecord& chip, const std::string& stable, Reading& r,
                std::vector<SensorReading>* out) {
  SensorReading& reading = out->emplace_back();
  const std::string_view file = chip.View(r.file);
  const std::string_view attribute = file.substr(r.sensor + 1);
  reading.Chip = stable;
  reading.Name = chip.View(r.name);
  if (r.labelled) reading.Label = std::string(chip.View(r.label));
  reading.Sensor = file.substr(0, r.sensor);
  reading.Attribute = attribute;
  reading.Value = r.raw / 1000.0;
  reading.Raw = r.raw;
  reading.Plausible = IsPlausible(attribute, reading.Value);
  reading.Key = std::move(r.key);
  // The directory is clean and `file` one entry: the join is a concatenation.
  reading.Path.reserve(chip.files_dir.size() + 1 + file.size());
  reading.Path.append(chip.files_dir).append(1, '/').append(file);
}

}  // namespace

SensorReport ReadSensors(const SensorOptions& options) { return ReadSensorsThrough(options, {}); }

SensorReport ReadSensorsThrough(const SensorOptions& options,
                                const std::shared_ptr<platform::TaskIo>& io,
                                std::vector<std::string>* chip_dirs) {
  if (chip_dirs != nullptr) chip_dirs->clear();
  const auto start = std::chrono::steady_clock::now();
  auto filter = std::make_shared<ChipFilter>();
  for (const std::string& p : options.IncludeChips) filter->include.emplace_back(p);
  for (const std::string& p : options.ExcludeChips) filter->exclude.emplace_back(p);
  ScanRequest request;
  request.root = options.Root;
  request.mode = ScanMode::kKeepGoing;
  request.sensors = true;
  request.attributes = options.Attributes;
  request.deadline = options.Deadline;
  request.stop = options.Stop;
  request.io = io;
  const bool filtered = !filter->include.empty() || !filter->exclude.empty();
  auto asleep = std::make_shared<Asleep>();
  request.plan = [filter = filtered ? std::shared_ptr<const ChipFilter>(filter) : nullptr,
                  read_suspended = options.ReadSuspended, asleep](const FoundLevel& found) {
    return Plan(filter, read_suspended, asleep, found);
  };

  SensorReport report;
  // A malformed pattern matches nothing: said, so that a typo in a filter
  // is not taken for chips that are not there.
  for (const auto& [what, patterns] :
       {std::pair{"include", &options.IncludeChips}, std::pair{"exclude", &options.ExcludeChips}}) {
    for (const std::string& p : *patterns) {
      if (!platform::Pattern(p).ok()) {
        report.Errors.emplace_back(std::string(what) + " pattern " + p + ": " +
                                   std::string(platform::kBadPatternMessage));
      }
    }
  }
  ScanResult scan = Scan(request);
  std::vector<ChipRecord>& chips = scan.chips;
  // A chip's name depends on the others', so names are settled once every
  // chip's `name` is known, from what was read, with no read of their own.
  std::vector<ChipDirectory> naming;
  naming.reserve(chips.size());
  for (const ChipRecord& chip : chips) naming.push_back(chip.naming);
  const std::vector<ChipIdentity> ids = StableChipNames(naming);
  size_t count = 0;
  for (const ChipRecord& chip : chips) count += chip.readings.size();
  report.Readings.reserve(count);
  report.Chips.reserve(chips.size());
  for (size_t i = 0; i < chips.size(); ++i) {
    ChipRecord& chip = chips[i];
    if (chip_dirs != nullptr) chip_dirs->push_back(chip.dir);
    ChipReport& c = report.Chips.emplace_back();
    c.Chip = ids[i].chip;
    c.Device = ids[i].device;
    c.Name = chip.name;
    c.Duration = chip.duration;
    c.Errors = std::move(chip.errors);
    switch (chip.end.kind) {
      case ChipEnd::Kind::kNotInTime:
        c.Outcome = ChipOutcome::kTimedOut;
        c.Duration = std::chrono::steady_clock::now() - start;
        c.Errors.push_back(
            NotInTimeError(chip.end.in_flight, chip.end.refused, chip.end.no_thread));
        break;
      case ChipEnd::Kind::kLeftOut: {
        const std::lock_guard lock(asleep->mu);
        c.Outcome = asleep->dirs.contains(chip.dir) ? ChipOutcome::kAsleep : ChipOutcome::kLeftOut;
        break;
      }
      case ChipEnd::Kind::kRead:
        c.Outcome = c.Errors.empty() ? ChipOutcome::kRead : ChipOutcome::kFailed;
        for (Reading& r : chip.readings) AddReading(chip, c.Chip, r, &report.Readings);
        break;
    }
    report.Errors.insert(report.Errors.end(), c.Errors.begin(), c.Errors.end());
  }
  if (scan.root_failure) {
    report.RootFailed = true;
    report.Errors.push_back(std::move(*scan.root_failure));
  }
  return report;
}

}  // namespace hostinfo::host
