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
#include "host/reading_threads.h"
#include "host/scan.h"
#include "host/snapshot_part.h"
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

using Part = SnapshotAccess::Part;

Part::Span PartSpan(Reading::Span span) { return {span.at, span.size}; }

// Makes the part of chip `chip`, read whole or in part, and adds its
// readings to `*snapshot`; returns the part, whose stable name is not yet
// known, or null for a chip without readings, which needs none. Its texts
// are the chip's, with its files' directory and a '/' after them: the one
// allocation for them, at their length.
Part* AddChip(const ChipRecord& chip, size_t chips_in_level, SensorSnapshot* snapshot) {
  const size_t n = chip.readings.size();
  if (n == 0) return nullptr;
  auto part = std::make_shared<Part>();
  part->text.reserve(chip.text.size() + chip.files_dir.size() + 1);
  part->text.append(chip.text);
  Part::Span dir = part->Add(chip.files_dir);
  part->text.push_back('/');
  ++dir.size;
  part->files.reserve(n);
  if (snapshot->ReadingCount() == 0) {
    SnapshotAccess::Reserve(*snapshot, ReadingsGuess(n, chips_in_level));
  }
  for (const Reading& r : chip.readings) {
    Part::File& f = part->files.emplace_back();
    f.dir = dir;
    f.file = PartSpan(r.file);
    f.sensor = {r.file.at, r.sensor};
    f.attribute = {r.file.at + r.sensor + 1, r.file.size - r.sensor - 1};
    f.labelled = r.labelled;
    f.label = PartSpan(r.label);
    f.name = PartSpan(r.name);
    f.key = PartSpan(r.key_text);
  }
  Part* const made = part.get();
  SnapshotAccess::AddPart(*snapshot, std::move(part));
  for (size_t i = 0; i < n; ++i) {
    SnapshotAccess::AddReading(*snapshot, *made, static_cast<uint32_t>(i), chip.readings[i].raw);
  }
  return made;
}

}  // namespace

SensorReport ReadSensors(const SensorOptions& options) { return ReadSensorsThrough(options, {}); }

SensorReport ReadSensorsThrough(const SensorOptions& options,
                                const std::shared_ptr<platform::TaskIo>& io,
                                std::vector<std::string>* chip_dirs) {
  return ReadSnapshotThrough(options, io, chip_dirs).ToReport();
}

SensorSnapshot ReadSnapshotThrough(const SensorOptions& options,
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
  request.keys = options.Keys;
  request.deadline = options.Deadline;
  request.stop = options.Stop;
  request.io = io;
  request.pool = ReadingThreadsAccess::PoolOf(options);
  const bool filtered = !filter->include.empty() || !filter->exclude.empty();
  auto asleep = std::make_shared<Asleep>();
  request.plan = [filter = filtered ? std::shared_ptr<const ChipFilter>(filter) : nullptr,
                  read_suspended = options.ReadSuspended, asleep](const FoundLevel& found) {
    return Plan(filter, read_suspended, asleep, found);
  };

  SensorSnapshot snapshot;
  std::vector<common::Error>& errors = SnapshotAccess::Errors(snapshot);
  // A malformed pattern matches nothing: said, so that a typo in a filter
  // is not taken for chips that are not there.
  for (const auto& [what, patterns] :
       {std::pair{"include", &options.IncludeChips}, std::pair{"exclude", &options.ExcludeChips}}) {
    for (const std::string& p : *patterns) {
      if (!platform::Pattern(p).ok()) {
        errors.emplace_back(std::string(what) + " pattern " + p + ": " +
                            std::string(platform::kBadPatternMessage));
      }
    }
  }
  std::vector<ChipReport>& chips = SnapshotAccess::Chips(snapshot);
  // What each chip's stable name is made from, and its part (null for a
  // chip with none).
  std::vector<ChipDirectory> naming;
  std::vector<Part*> parts;
  std::vector<size_t> timed_out;  // their time runs to the return
  const auto take = [&](ChipRecord& chip, size_t chips_in_level) {
    if (chips.empty()) {
      chips.reserve(chips_in_level);
      naming.reserve(chips_in_level);
      parts.reserve(chips_in_level);
    }
    if (chip_dirs != nullptr) chip_dirs->push_back(chip.dir);
    naming.push_back(std::move(chip.naming));
    ChipReport& c = chips.emplace_back();
    c.Name = chip.name;
    c.Duration = chip.duration;
    c.Errors = std::move(chip.errors);
    Part* part = nullptr;
    switch (chip.end.kind) {
      case ChipEnd::Kind::kNotInTime:
        c.Outcome = ChipOutcome::kTimedOut;
        timed_out.push_back(chips.size() - 1);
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
        part = AddChip(chip, chips_in_level, &snapshot);
        break;
    }
    parts.push_back(part);
    errors.insert(errors.end(), c.Errors.begin(), c.Errors.end());
    // Its texts are the part's now.
    chip.readings = {};
    chip.text = {};
  };
  ScanResult scan = Scan(request, take);
  const auto returned = std::chrono::steady_clock::now();
  for (const size_t i : timed_out) chips[i].Duration = returned - start;
  // A chip's name depends on the others', so names are settled once every
  // chip's `name` is known, from what was read, with no read of their own.
  std::vector<ChipIdentity> ids = StableChipNames(naming);
  for (size_t i = 0; i < chips.size(); ++i) {
    if (parts[i] != nullptr) parts[i]->chip = ids[i].chip;
    chips[i].Chip = std::move(ids[i].chip);
    chips[i].Device = std::move(ids[i].device);
  }
  if (scan.root_failure) {
    SnapshotAccess::SetRootFailed(snapshot);
    errors.push_back(std::move(*scan.root_failure));
  }
  if (scan.root_problem) SnapshotAccess::SetRootProblem(snapshot, std::move(*scan.root_problem));
  return snapshot;
}

}  // namespace hostinfo::host
