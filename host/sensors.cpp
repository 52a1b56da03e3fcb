#include "host/sensors.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/chip_info.h"
#include "host/chip_name.h"
#include "host/chip_plan.h"
#include "host/chip_run.h"
#include "host/discovery.h"
#include "host/reading_threads.h"
#include "host/scan.h"
#include "host/sensor_kind.h"
#include "host/snapshot_part.h"
#include "host/thermal_discovery.h"
#include "host/thermal_plan.h"
#include "platform/glob.h"
#include "platform/match.h"
#include "platform/path.h"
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

using Part = SnapshotAccess::Part;

// The classes of `options` as bits, 1 << SensorClass.
uint32_t ClassBits(const std::vector<SensorClass>& classes) {
  if (classes.empty()) return (uint32_t{1} << Classes().size()) - 1;
  uint32_t bits = 0;
  for (const SensorClass c : classes) bits |= uint32_t{1} << static_cast<unsigned>(c);
  return bits;
}

// What a pass that keeps no plans takes of a chip's plan, all that its
// snapshot and the names need: its kind, naming, part and readings (each
// file's index in the part and number).
struct Taken {
  ChipPlan::Kind kind = ChipPlan::Kind::kRead;
  ChipDirectory naming;
  std::shared_ptr<Part> part;
  std::vector<std::pair<uint32_t, double>> readings;
  // What the plan tells of the chip beside its readings, where it tells
  // anything (identity and zones are asked for apart).
  struct Told {
    ChipInfo info;
    std::vector<ThermalZone> zones;
  };
  std::unique_ptr<Told> told;
};

// What chip `i` of a pass gave: its plan, read once, or why not; in a pass
// that keeps no plans, what it took of the plan, which went as its task
// ended (held apart: a pass holds a result for every chip).
struct ChipPass {
  std::shared_ptr<ChipPlan> plan;
  ChipRead read;
  std::unique_ptr<Taken> taken;
};

// `AddReadings` for what a pass that keeps no plans took of a chip.
void AddTaken(const Taken& chip, SensorSnapshot* s) {
  if (chip.readings.empty()) return;
  SnapshotAccess::AddPart(*s, chip.part);
  for (const auto& [file, raw] : chip.readings)
    SnapshotAccess::AddReading(*s, *chip.part, file, raw);
}

// Takes of `p`'s plan what a pass that keeps none needs, and lets it go.
void TakeOfPlan(ChipPass* p) {
  ChipPlan& plan = *p->plan;
  auto taken = std::make_unique<Taken>();
  taken->kind = plan.kind;
  taken->naming = std::move(plan.naming);
  taken->part = std::move(plan.part);
  if (plan.report.Info != ChipInfo{} || !plan.report.Zones.empty()) {
    taken->told = std::make_unique<Taken::Told>(
        Taken::Told{std::move(plan.report.Info), std::move(plan.report.Zones)});
  }
  size_t n = 0;
  for (const PlanFile& f : plan.files) n += f.has_reading ? 1 : 0;
  taken->readings.reserve(n);
  for (const PlanFile& f : plan.files) {
    if (f.has_reading) taken->readings.emplace_back(f.file, f.raw);
  }
  p->taken = std::move(taken);
  p->plan.reset();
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
  PassResult pass = ReadPass(options, io, /*keep_file_table=*/false, /*keep_plans=*/false);
  if (chip_dirs != nullptr) {
    const size_t n = pass.snapshot.Chips().size();
    chip_dirs->assign(pass.dirs->begin(), pass.dirs->begin() + static_cast<std::ptrdiff_t>(n));
  }
  return std::move(pass.snapshot);
}

PassResult ReadPass(const SensorOptions& options, const std::shared_ptr<platform::TaskIo>& io,
                    bool keep_file_table, bool keep_plans) {
  const auto start = std::chrono::steady_clock::now();
  ChipFilter filter;
  for (const std::string& p : options.IncludeChips) filter.include.emplace_back(p);
  for (const std::string& p : options.ExcludeChips) filter.exclude.emplace_back(p);
  const bool filtered = !filter.include.empty() || !filter.exclude.empty();

  PassResult pass;
  SensorSnapshot& snapshot = pass.snapshot;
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
  pass.head_errors = errors.size();
  const CallLimits limits{options.Deadline, options.Stop, io, keep_file_table,
                          ReadingThreadsAccess::PoolOf(options)};
  const std::string base =
      options.Root.empty() ? std::string(kDefaultRoot) : platform::CleanPath(options.Root);
  ChipsListing listing = ListChips(base, platform::JoinPath({base, kChipsDir}), limits);
  pass.listing = std::move(listing.entries);
  pass.listing_failed = listing.failure.has_value();
  // The chips' directories, shared with their tasks rather than copied.
  const auto shared_dirs =
      std::make_shared<const std::vector<std::string>>(std::move(listing.dirs));
  const std::vector<std::string>& dirs = *shared_dirs;
  // The zones first, so that each hwmon chip knows the zones it reports.
  auto beside = std::make_shared<BesideChips>();
  if (options.ThermalZones || options.Identity) {
    // Within half the time left, so that one that hangs leaves the chips
    // the other half.
    CallLimits half = limits;
    if (half.deadline) {
      const auto now = std::chrono::steady_clock::now();
      if (*half.deadline > now) half.deadline = now + (*half.deadline - now) / 2;
    }
    *beside = ReadBesideChips(base, options.ThermalZones, options.Identity, half);
  }
  const auto zones_of = std::make_shared<const decltype(ZonesOfChips(beside->thermal))>(
      ZonesOfChips(beside->thermal));

  // With filters, each chip is matched in its own task, once its `name` is
  // read, on its stable name as its own `name` settles it (`OwnStableName`),
  // which needs every chip's device: those are resolved first.
  std::shared_ptr<const std::vector<std::optional<std::string>>> devices;
  auto bases = std::make_shared<std::map<std::string, int, std::less<>>>();
  if (filtered) {
    devices = std::make_shared<const std::vector<std::optional<std::string>>>(
        ResolveLinks(dirs, listing.links, limits));
    std::vector<ChipDirectory> namings(dirs.size());
    for (size_t i = 0; i < dirs.size(); ++i)
      namings[i].device = (*devices)[i].value_or(std::string());
    *bases = DeviceBases(namings);
  }
  auto ask = std::make_shared<PlanAsk>();
  ask->classes = ClassBits(options.Classes);
  ask->attributes = options.Attributes;
  ask->keys = options.Keys;
  const std::shared_ptr<const ChipFilter> keep_filter =
      filtered ? std::make_shared<const ChipFilter>(std::move(filter)) : nullptr;
  std::vector<std::string> links = LinkPaths(dirs);
  std::vector<Slot<ChipPass>> slots = RunInFlight<ChipPass>(
      dirs, limits,
      [shared_dirs, root = listing.root, links = listing.links, devices, bases, keep_filter, ask,
       zones_of, identity = options.Identity, read_suspended = options.ReadSuspended,
       keep_plans](size_t i, platform::TaskIo& io, TaskFlights flights) -> std::optional<ChipPass> {
        ChipPass out;
        // A fresh plan at each try: one run again alone starts anew.
        out.plan = std::make_shared<ChipPlan>();
        ChipPlan& plan = *out.plan;
        plan.dir = (*shared_dirs)[i];
        plan.naming.hwmon = platform::BaseName(plan.dir);
        plan.naming.root = root;
        // Once its `name` is read (so that one whose link hangs keeps it), its
        // discovery, as a read in flight of its link; then the filter, and
        // its sleep.
        const PlanKeep keep = [&](std::string_view name, bool* asleep) {
          const std::string* device = nullptr;
          if (devices) {
            if (!(*devices)[i]) {
              out.read.cut = true;  // its link was not resolved in time
              return false;
            }
            device = &*(*devices)[i];
          }
          FoundChip found;
          std::optional<InFlightIo> link_io;
          if (flights.second != nullptr) {
            flights.second->SetName(name);
            link_io.emplace(&io, flights.second);
          }
          platform::TaskIo& device_io = link_io ? *link_io : io;
          found = FindChip(device_io, plan.dir, root, links, device);
          if (!found.in_time || (identity && !found.naming.device.empty() &&
                                 !ReadChipInfoOf(device_io, plan.dir, &plan.report.Info))) {
            out.read.cut = true;
            return false;
          }
          found.naming.name = plan.naming.name;
          plan.naming = std::move(found.naming);
          plan.status_path = std::move(found.status_path);
          if (flights.own != nullptr) flights.own->SetDevice(plan.naming.device);
          if (keep_filter && !keep_filter->Keeps(OwnStableName(plan.naming, name, *bases), name)) {
            return false;
          }
          *asleep = found.asleep && !read_suspended;
          return !*asleep;
        };
        // The zones it reports, as the thermal core made it for them.
        const PlanMore more = [&](ChipPlan& p, platform::TaskIo& more_io) {
          const auto zones = zones_of->find(platform::BaseName(p.dir));
          return zones == zones_of->end() || AddReportedZones(&p, zones->second, *ask, more_io);
        };
        const bool made =
            flights.own == nullptr
                ? MakePlan(&plan, *ask, keep, io, nullptr, &out.read, more)
                : [&] {
                    InFlightIo chip_io(&io, flights.own);
                    return MakePlan(&plan, *ask, keep, chip_io, flights.own, &out.read, more);
                  }();
        if (!made) return std::nullopt;
        if (plan.kind == ChipPlan::Kind::kLeftOut) plan.status_path.clear();
        if (!keep_plans) TakeOfPlan(&out);
        return out;
      },
      /*inline_without_limits=*/false, nullptr, &links);
  links = {};
  const auto returned = std::chrono::steady_clock::now();
  // The level is the chips' only where one of them has a file asked for (or
  // did not end in time); else there are none, unless one failed, and then
  // its failure is what there is to tell.
  bool matched = false, failed = false;
  for (const Slot<ChipPass>& slot : slots) {
    matched =
        matched || !slot.result || slot.late || slot.result->read.matched || slot.result->read.cut;
    failed = failed || (slot.result && !slot.result->read.errors.empty());
  }
  const size_t n = matched || failed ? dirs.size() : 0;

  std::vector<ChipReport>& chips = SnapshotAccess::Chips(snapshot);
  chips.reserve(n);
  std::vector<ChipDirectory> naming;
  naming.reserve(n);
  std::vector<Part*> parts(n, nullptr);
  if (keep_plans) pass.plans.reserve(n);
  size_t readings = 0;
  for (const Slot<ChipPass>& slot : slots) readings += slot.result ? slot.result->read.readings : 0;
  SnapshotAccess::Reserve(snapshot, readings);
  for (size_t i = 0; i < n; ++i) {
    ChipReport& c = chips.emplace_back();
    std::optional<Late> late;
    if (slots[i].late) late = std::move(*slots[i].late);
    if (!late && devices && !(*devices)[i])
      late = Late::At(platform::JoinPath({dirs[i], "device"}));
    if (!late && (!slots[i].result || slots[i].result->read.cut)) late = Late::At(dirs[i]);
    std::shared_ptr<ChipPlan> plan;
    if (late) {
      // What discovery gave it stays its own.
      ChipDirectory& d = naming.emplace_back();
      d.hwmon = platform::BaseName(dirs[i]);
      d.root = listing.root;
      d.device = late->device;
      if (late->device.empty() && devices && (*devices)[i]) d.device = *(*devices)[i];
      d.name = late->name;
      if (keep_plans) {
        plan = std::make_shared<ChipPlan>();
        plan->dir = dirs[i];
        plan->naming = d;
        plan->kind = ChipPlan::Kind::kPending;
      }
      c.Name = late->name;
      c.Outcome = ChipOutcome::kTimedOut;
      c.Duration = returned - start;
      c.Errors.push_back(NotInTimeError(late->in_flight, late->refused, late->no_thread));
    } else {
      ChipPass& p = *slots[i].result;
      plan = std::move(p.plan);
      const ChipPlan::Kind kind = plan ? plan->kind : p.taken->kind;
      if (plan) {
        naming.push_back(plan->naming);
        parts[i] = plan->part.get();
        c.Info = plan->report.Info;
        c.Zones = plan->report.Zones;
      } else {
        naming.push_back(std::move(p.taken->naming));
        if (p.taken->told) {
          c.Info = std::move(p.taken->told->info);
          c.Zones = std::move(p.taken->told->zones);
        }
      }
      c.Name = naming.back().name;
      if (SetOutcome(kind, &p.read, &c)) {
        if (plan) {
          AddReadings(*plan, &snapshot);
          pass.whole = pass.whole && !plan->partial;
        } else {
          AddTaken(*p.taken, &snapshot);
          // Held past this loop by the snapshot alone, where it has
          // readings.
          if (!p.taken->readings.empty()) parts[i] = p.taken->part.get();
        }
      }
      // What the snapshot holds of it is all that is left of it.
      if (!plan) slots[i].result.reset();
    }
    errors.insert(errors.end(), c.Errors.begin(), c.Errors.end());
    if (keep_plans) pass.plans.push_back(std::move(plan));
  }
  // What the tasks gave is all taken.
  std::vector<Slot<ChipPass>>().swap(slots);
  // A chip's name depends on the others', so names are settled once every
  // chip's `name` is known, from what was read, with no read of their own.
  std::vector<ChipIdentity> ids = StableChipNames(naming);
  naming = {};
  for (size_t i = 0; i < n; ++i) {
    if (parts[i] != nullptr) parts[i]->chip = ids[i].chip;
    chips[i].Chip = std::move(ids[i].chip);
    chips[i].Device = std::move(ids[i].device);
    if (!keep_plans) continue;
    ChipPlan& plan = *pass.plans[i];
    plan.report.Chip = chips[i].Chip;
    plan.report.Name = chips[i].Name;
    plan.report.Device = chips[i].Device;
  }
  if (options.ThermalZones) {
    // The thermal core's chips that no hwmon chip reports, after those.
    ThermalAsk thermal{ask.get(), nullptr, options.Identity, options.ReadSuspended};
    if (keep_filter) {
      thermal.keeps = [keep_filter](std::string_view stable, std::string_view name) {
        return keep_filter->Keeps(stable, name);
      };
    }
    std::vector<std::string> taken;
    taken.reserve(chips.size());
    for (const ChipReport& c : chips) taken.push_back(c.Chip);
    for (ThermalChip& t : ReadThermalChips(beside->thermal, thermal, limits, start, taken)) {
      AddReadings(*t.plan, &snapshot);
      pass.whole = pass.whole && !t.plan->partial && t.plan->kind != ChipPlan::Kind::kPending;
      errors.insert(errors.end(), t.report.Errors.begin(), t.report.Errors.end());
      chips.push_back(std::move(t.report));
      pass.plans.push_back(std::move(t.plan));
    }
  }
  if (listing.failure) {
    SnapshotAccess::SetRootFailed(snapshot);
    errors.push_back(std::move(*listing.failure));
    pass.whole = false;
  }
  if (listing.root_problem) {
    // A reader keeps it with its plan, and tells it at every call until its
    // listing of class/hwmon finds otherwise.
    SnapshotAccess::SetRootProblem(snapshot, std::move(*listing.root_problem));
  }
  for (std::optional<common::Error>* failure : {&beside->thermal.failure, &beside->host_failure}) {
    if (!*failure) continue;
    errors.push_back(std::move(**failure));
    pass.whole = false;
  }
  pass.thermal_listing = std::move(beside->thermal.entries);
  pass.host = std::move(beside->host);
  SnapshotAccess::Host(snapshot) = pass.host;
  pass.dirs = shared_dirs;
  return pass;
}

void AddReadings(const ChipPlan& chip, SensorSnapshot* s) {
  bool held = false;
  for (const PlanFile& f : chip.files) {
    if (!f.has_reading) continue;
    if (!held) SnapshotAccess::AddPart(*s, chip.part);
    held = true;
    SnapshotAccess::AddReading(*s, *chip.part, f.file, f.raw);
  }
}

}  // namespace hostinfo::host
