#include "host/sensors.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/celsius.h"
#include "host/chip_name.h"
#include "host/in_flight.h"
#include "host/scan.h"
#include "platform/glob.h"
#include "platform/match.h"
#include "platform/ordered_runner.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace hostinfo::host {
namespace {

using common::Error;

// The trimmed `name` file of the chip directory `dir`; empty when it cannot
// be read.
std::string NameOf(platform::TaskIo& io, const std::string& dir) {
  platform::FileBuffer buf;
  const std::string path = platform::JoinPath({dir, "name"});
  if (!io.Read(dir, AT_FDCWD, path.c_str(), &buf).ok()) return {};
  return std::string(platform::TrimSpace(buf.view()));
}

// Whether any of `patterns` matches `text`; malformed ones match nothing.
bool AnyMatches(const std::vector<platform::Pattern>& patterns, std::string_view text) {
  for (const platform::Pattern& p : patterns) {
    if (p.ok() && p.Matches(text)) return true;
  }
  return false;
}

// With filters, the share of the time left that the `name` reads for
// matching may take: a chip whose `name` is not in by then is timed out, so
// that one hung `name` leaves the other chips the rest of the time to be
// read in.
constexpr int kNamesShareOfTimeLeft = 2;  // a half

// The `name` files of the chip directories `dirs`, read within `limits`, the deadline cut to
// `kNamesShareOfTimeLeft`: a read that may wait (drivers serve one read of a device at a time) goes
// through the runner, so that the call returns in time. Gives each name, or, for one not read in
// time, its path in `*timed_out`.
std::vector<std::string> ReadNames(const std::vector<std::string>& dirs,
                                   const platform::RunLimits& limits,
                                   std::vector<std::string>* timed_out) {
  std::vector<std::string> names(dirs.size());
  timed_out->assign(dirs.size(), {});
  if (!limits.deadline && !limits.stop.stop_possible()) {
    for (size_t i = 0; i < dirs.size(); ++i) {
      names[i] = NameOf(limits.io ? *limits.io : platform::RealTaskIo(), dirs[i]);
    }
    return names;
  }
  struct Name {
    std::string text, refused;
  };
  auto consume = [&](size_t i, Name&& name) {
    if (name.refused.empty()) {
      names[i] = std::move(name.text);
    } else {
      (*timed_out)[i] = platform::JoinPath({dirs[i], name.refused});
    }
    return true;
  };
  platform::RunLimits names_limits = limits;
  if (limits.deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (*limits.deadline > now) {
      names_limits.deadline = now + (*limits.deadline - now) / kNamesShareOfTimeLeft;
    }
  }
  auto shared_dirs = std::make_shared<std::vector<std::string>>(dirs);
  const auto in_flight = std::make_shared<CallInFlight>(dirs);
  AbandonAtReturn abandon(in_flight.get());
  const platform::RunOutcome out = platform::RunInOrder<Name>(
      dirs.size(),
      [shared_dirs, in_flight](size_t i, platform::TaskIo& io) -> std::optional<Name> {
        Name name;
        InFlightIo chip_io(&io, &(*in_flight)[i]);
        if (!chip_io.BeginBlocking("name")) {
          name.refused = (*in_flight)[i].refused();
          return name;
        }
        const platform::EndBlockingAtExit end(chip_io);
        name.text = NameOf(chip_io, (*shared_dirs)[i]);
        return name;
      },
      consume, names_limits);
  for (const size_t u : out.unfinished) {
    (*timed_out)[u] = platform::JoinPath({dirs[u], "name"});
  }
  return names;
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
                                const std::shared_ptr<platform::TaskIo>& io) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<platform::Pattern> include, exclude;
  for (const std::string& p : options.IncludeChips) include.emplace_back(p);
  for (const std::string& p : options.ExcludeChips) exclude.emplace_back(p);
  const bool filtered = !include.empty() || !exclude.empty();

  // A chip's name depends on the others', so names are settled once every
  // chip's `name` is known, from what was read, with no read of their own.
  // With filters they are settled before any chip is read; without, every
  // chip reads its `name` first, in the run itself, within its limits.
  struct Found {
    std::vector<ChipDirectory> dirs;
    std::vector<std::string> names;      // read for a filter
    std::vector<std::string> timed_out;  // paths in flight, chips not read
    std::vector<ChipIdentity> ids;       // settled before the run, if filtered
  };
  auto found = std::make_shared<Found>();
  ScanRequest request;
  request.root = options.Root;
  request.mode = ScanMode::kKeepGoing;
  request.sensors = true;
  request.attributes = options.Attributes;
  request.deadline = options.Deadline;
  request.stop = options.Stop;
  request.io = io;
  platform::RunLimits limits;
  limits.deadline = options.Deadline;
  limits.stop = options.Stop;
  limits.io = io;
  request.plan = [found, &include, &exclude, filtered, &limits](const FoundLevel& level,
                                                                std::vector<bool>* left_out,
                                                                std::vector<bool>* name_first) {
    const std::vector<std::string>& dirs = level.level.dirs;
    // A level without chips keeps the names of the one before, whose
    // failed chips may then be handed over.
    if (dirs.empty()) return;
    Found& f = *found;
    f = {};
    f.dirs.resize(dirs.size());
    f.names.assign(dirs.size(), {});
    f.timed_out.assign(dirs.size(), {});
    for (size_t i = 0; i < dirs.size(); ++i) {
      // Below `device` (the second level), the chip is its parent.
      std::string_view hwmon = dirs[i];
      if (platform::BaseName(hwmon) == "device") hwmon = platform::DirName(hwmon);
      ChipDirectory& d = f.dirs[i];
      d.hwmon = platform::BaseName(hwmon);
      d.device = level.devices[i];
      d.root = level.resolved_root;
    }
    if (!filtered) {
      // Every chip reads its `name` first, so that one that does not finish
      // in time keeps it, and the stable name made from it.
      name_first->assign(dirs.size(), true);
      return;
    }
    f.names = ReadNames(dirs, limits, &f.timed_out);
    for (size_t i = 0; i < dirs.size(); ++i) f.dirs[i].name = f.names[i];
    f.ids = StableChipNames(f.dirs);
    for (size_t i = 0; i < dirs.size(); ++i) {
      if (!f.timed_out[i].empty()) {
        (*left_out)[i] = true;
        continue;
      }
      const std::string& stable = f.ids[i].chip;
      const std::string& name = f.names[i];
      const bool in = include.empty() || AnyMatches(include, stable) || AnyMatches(include, name);
      (*left_out)[i] = !in || AnyMatches(exclude, stable) || AnyMatches(exclude, name);
    }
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
  // Now every chip's name is known: settle the names, unless the filters
  // did.
  Found& f = *found;
  if (!filtered && f.dirs.size() == chips.size()) {
    for (size_t i = 0; i < f.dirs.size(); ++i) f.dirs[i].name = chips[i].name;
    f.ids = StableChipNames(f.dirs);
  }
  size_t count = 0;
  for (const ChipRecord& chip : chips) count += chip.readings.size();
  report.Readings.reserve(count);
  report.Chips.reserve(chips.size());
  for (size_t i = 0; i < chips.size(); ++i) {
    ChipRecord& chip = chips[i];
    ChipReport& c = report.Chips.emplace_back();
    if (i < f.ids.size()) {
      c.Chip = f.ids[i].chip;
      c.Device = f.ids[i].device;
    }
    c.Name = chip.name;
    if (c.Name.empty() && i < f.names.size()) c.Name = f.names[i];
    c.Duration = chip.duration;
    c.Errors = std::move(chip.errors);
    if (i < f.timed_out.size() && !f.timed_out[i].empty()) {
      chip.end = {ChipEnd::Kind::kNotInTime, f.timed_out[i]};
    }
    switch (chip.end.kind) {
      case ChipEnd::Kind::kNotInTime:
        c.Outcome = ChipOutcome::kTimedOut;
        c.Duration = std::chrono::steady_clock::now() - start;
        c.Errors.push_back(
            NotInTimeError(chip.end.in_flight, chip.end.refused, chip.end.no_thread));
        break;
      case ChipEnd::Kind::kLeftOut:
        c.Outcome = ChipOutcome::kLeftOut;
        break;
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
