#include "host/thermal_plan.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "host/chip_info.h"
#include "host/chip_name.h"
#include "host/chip_run.h"
#include "host/scan.h"
#include "platform/dir.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace hostinfo::host {
namespace {

using common::Error;
using platform::ReadStatus;
using Part = SnapshotAccess::Part;

constexpr std::string_view kTripPrefix = "trip_point_", kTypeSuffix = "_type";

bool Wanted(const PlanAsk& ask, std::string_view attribute) {
  const std::vector<std::string>& a = ask.attributes;
  return a.empty() || std::find(a.begin(), a.end(), attribute) != a.end();
}

bool Asks(const PlanAsk& ask, SensorClass cls) {
  return (ask.classes & (uint32_t{1} << static_cast<unsigned>(cls))) != 0;
}

// Adds a file of the directory `dir` to the plan: `name`, of listed type
// `type`, as attribute `attribute` (its whole name when empty) of `sensor`,
// class `cls`, with its label when `label` is not null.
void AddFile(ChipPlan* plan, Part::Span dir, Part::Span chip_name, Part::Span sensor,
             std::string_view name, int type, SensorClass cls, std::string_view attribute,
             const Part::Span* label, bool elsewhere) {
  Part& part = *plan->part;
  Part::File& file = part.files.emplace_back();
  file.dir = dir;
  file.file = part.Add(name);
  part.text.push_back('\0');  // read by name through the directory
  file.sensor = sensor;
  file.attribute = attribute.empty() ? file.file : part.Add(attribute);
  file.kind = &KindOf(cls, part.View(file.attribute));
  file.labelled = label != nullptr;
  if (label != nullptr) file.label = *label;
  file.name = chip_name;
  file.key = {static_cast<uint32_t>(part.text.size()), 0};
  PlanFile& p = plan->files.emplace_back();
  p.file = static_cast<uint32_t>(part.files.size() - 1);
  p.kind = file.kind;
  p.type = type;
  p.elsewhere = elsewhere;
}

// Adds the trip points of the zone directory `dir` (its text as `dir_span`
// in the part), listed as `listing`, as files of `sensor`, each labelled by
// its type file, read through `io`, each read named by `item_of`. False
// when cut.
template <typename ItemOf>
bool AddTrips(ChipPlan* plan, const std::string& dir, Part::Span dir_span, Part::Span chip_name,
              Part::Span sensor, const platform::Listing& listing, const PlanAsk& ask,
              bool elsewhere, platform::TaskIo& io, ItemOf item_of) {
  platform::FileBuffer buf;
  std::string path, type_name;
  for (const platform::Listing::Entry& e : listing.entries()) {
    const std::string_view name = e.name;
    if (!name.starts_with(kTripPrefix) || name.ends_with(kTypeSuffix)) continue;
    const SensorKind& kind = KindOf(SensorClass::kTrip, name);
    if (!kind.known || !Wanted(ask, name)) continue;
    // trip_point_<j>_temp and _hyst, labelled by trip_point_<j>_type.
    type_name.assign(name.substr(0, name.rfind('_'))).append(kTypeSuffix);
    std::optional<Part::Span> label;
    if (listing.TypeOf(type_name) != -1) {
      if (!io.BeginBlocking(item_of(type_name))) return false;
      const platform::EndBlockingAtExit end(io);
      path = platform::JoinPath({dir, type_name});
      if (io.Read(dir, AT_FDCWD, path.c_str(), &buf).ok()) {
        label = plan->part->Add(platform::TrimSpace(buf.view()));
      }
    }
    AddFile(plan, dir_span, chip_name, sensor, name, e.type, SensorClass::kTrip, {},
            label ? &*label : nullptr, elsewhere);
  }
  return true;
}

// The part's span of `dir` and its final '/'.
Part::Span AddDir(Part& part, std::string_view dir) {
  Part::Span span = part.Add(dir);
  part.text.push_back('/');
  ++span.size;
  return span;
}

}  // namespace

bool MakeThermalPlan(ChipPlan* plan, const ThermalEntry& entry, bool cooling, const PlanAsk& ask,
                     const PlanKeep& keep, platform::TaskIo& io, ChipInFlight* in_flight,
                     ChipRead* read) {
  if (io.Cut()) {
    read->cut = true;
    return true;
  }
  const auto start = std::chrono::steady_clock::now();
  plan->files_dir = plan->dir;
  platform::UniqueFd dir_fd;
  std::optional<platform::Listing> listing;
  {
    if (!io.BeginBlocking(".")) {
      read->cut = true;
      return true;
    }
    const platform::EndBlockingAtExit end(io);
    dir_fd = io.OpenDir(plan->dir.c_str());
    const ReadStatus opened{ReadStatus::Step::kOpen, errno};
    if (!dir_fd.valid()) {
      if (platform::OutOfDescriptors(opened) && !io.RunsAlone()) return false;
      read->errors.emplace_back(platform::ReadErrorMessage(opened, plan->dir), Error::Step::kOpen,
                                plan->dir, std::error_code(opened.errnum, std::system_category()));
      plan->partial = true;
      return true;
    }
    listing.emplace(io.List(plan->dir, dir_fd.get()));
  }
  plan->naming.name = entry.type;
  if (in_flight != nullptr) in_flight->SetName(entry.type);
  bool asleep = false;
  if (keep && !keep(entry.type, &asleep)) {
    plan->kind = asleep ? ChipPlan::Kind::kAsleep : ChipPlan::Kind::kLeftOut;
    return true;
  }
  plan->part = std::make_shared<Part>();
  Part& part = *plan->part;
  const Part::Span dir = AddDir(part, plan->dir);
  const Part::Span name = part.Add(entry.type);
  if (cooling) {
    const Part::Span sensor = part.Add("cooling1");
    for (const std::string_view file : {"cur_state", "max_state"}) {
      if (listing->TypeOf(file) == -1 || !Wanted(ask, file)) continue;
      AddFile(plan, dir, name, sensor, file, listing->TypeOf(file), SensorClass::kCooling, {},
              nullptr, false);
    }
  } else if (Asks(ask, SensorClass::kTemp)) {
    const Part::Span sensor = part.Add("temp1");
    if (listing->TypeOf("temp") != -1 && Wanted(ask, "input")) {
      AddFile(plan, dir, name, sensor, "temp", listing->TypeOf("temp"), SensorClass::kTemp, "input",
              nullptr, false);
    }
    if (!AddTrips(plan, plan->dir, dir, name, sensor, *listing, ask, false, io,
                  [](std::string_view file) { return file; })) {
      read->cut = true;
      return true;
    }
  }
  read->matched = !plan->files.empty();
  ReadPlan(*plan, io, &dir_fd, /*refresh=*/true, read);
  if (read->starved) return false;
  plan->refreshed = std::chrono::steady_clock::now();
  read->duration = *plan->refreshed - start;
  return true;
}

bool AddReportedZones(ChipPlan* plan, std::span<const ThermalEntry* const> zones,
                      const PlanAsk& ask, platform::TaskIo& io) {
  if (!plan->part) return true;
  Part& part = *plan->part;
  const Part::Span name =
      part.files.empty() ? part.Add(plan->naming.name) : part.files.front().name;
  std::string item;
  for (size_t i = 0; i < zones.size(); ++i) {
    const ThermalEntry& zone = *zones[i];
    const std::string sensor_name = "temp" + std::to_string(i + 1);
    plan->report.Zones.push_back(
        {std::string(platform::BaseName(zone.dir)), zone.type, sensor_name});
    if (!Asks(ask, SensorClass::kTemp)) continue;
    const auto item_of = [&](std::string_view file) -> std::string_view {
      return ItemElsewhere(zone.dir, file, &item);
    };
    std::optional<platform::Listing> listing;
    {
      if (!io.BeginBlocking(item_of("."))) return false;
      const platform::EndBlockingAtExit end(io);
      const platform::UniqueFd fd = io.OpenDir(zone.dir.c_str());
      if (!fd.valid()) continue;  // gone: the zone is told, without its trips
      listing.emplace(io.List(zone.dir, fd.get()));
    }
    const Part::Span dir = AddDir(part, zone.dir);
    const Part::Span sensor = part.Add(sensor_name);
    if (!AddTrips(plan, zone.dir, dir, name, sensor, *listing, ask, true, io, item_of)) {
      return false;
    }
  }
  return true;
}

std::vector<ThermalChip> ReadThermalChips(const ThermalListing& listing, const ThermalAsk& ask,
                                          const CallLimits& limits,
                                          std::chrono::steady_clock::time_point start,
                                          const std::vector<std::string>& taken) {
  auto entries = std::make_shared<std::vector<const ThermalEntry*>>();
  std::vector<std::string_view> prefixes;
  for (const ThermalEntry& z : listing.zones) {
    if (HasChip(listing, z)) continue;
    entries->push_back(&z);
    prefixes.push_back("thermal");
  }
  for (const ThermalEntry& c : listing.cooling) {
    entries->push_back(&c);
    prefixes.push_back("cooling");
  }
  const std::vector<std::string> names = ThermalChipNames(*entries, prefixes, taken);
  std::vector<std::string> dirs;
  dirs.reserve(entries->size());
  for (const ThermalEntry* e : *entries) dirs.push_back(e->dir);
  const std::vector<std::string> links = LinkPaths(dirs);
  const size_t zones = entries->size() - listing.cooling.size();
  auto own_names = std::make_shared<const std::vector<std::string>>(names);
  // What the tasks read stays theirs: copies, as a task may outlive the call.
  auto copies = std::make_shared<std::vector<ThermalEntry>>();
  copies->reserve(entries->size());
  for (const ThermalEntry* e : *entries) copies->push_back(*e);
  auto shared_ask = std::make_shared<const PlanAsk>(*ask.ask);
  std::vector<Slot<ThermalChip>> slots = RunInFlight<ThermalChip>(
      dirs, limits,
      [copies, zones, own_names, shared_ask, root = listing.root, keeps = ask.keeps,
       identity = ask.identity, read_suspended = ask.read_suspended](
          size_t i, platform::TaskIo& io, TaskFlights flights) -> std::optional<ThermalChip> {
        ThermalChip out;
        out.plan = std::make_shared<ChipPlan>();
        ChipPlan& plan = *out.plan;
        const ThermalEntry& entry = (*copies)[i];
        plan.dir = entry.dir;
        plan.naming.hwmon = platform::BaseName(plan.dir);
        plan.naming.root = root;
        ChipRead read;
        const PlanKeep keep = [&](std::string_view name, bool* asleep) {
          std::optional<InFlightIo> link_io;
          if (flights.second != nullptr) {
            flights.second->SetName(name);
            link_io.emplace(&io, flights.second);
          }
          platform::TaskIo& device_io = link_io ? *link_io : io;
          // A thermal entry's `device` by full resolution: its links are
          // not those of class/hwmon.
          FoundChip found = FindChip(device_io, plan.dir, root, LinkBase{});
          if (!found.in_time || !device_io.BeginBlocking(".")) {
            read.cut = true;
            return false;
          }
          {
            // The chip is the zone or cooling device itself, wherever its
            // type puts it: its directory, resolved (class/thermal's
            // entries are links).
            const platform::EndBlockingAtExit end(device_io);
            plan.naming.device = device_io.Resolve(plan.dir);
            if (identity) plan.report.Info = ReadChipInfo(device_io, plan.dir);
          }
          plan.status_path = std::move(found.status_path);
          if (keeps && !keeps((*own_names)[i], name)) return false;
          *asleep = found.asleep && !read_suspended;
          return !*asleep;
        };
        const bool made = [&] {
          if (flights.own == nullptr) {
            return MakeThermalPlan(&plan, entry, i >= zones, *shared_ask, keep, io, nullptr, &read);
          }
          InFlightIo chip_io(&io, flights.own);
          return MakeThermalPlan(&plan, entry, i >= zones, *shared_ask, keep, chip_io, flights.own,
                                 &read);
        }();
        if (!made) return std::nullopt;
        if (plan.kind == ChipPlan::Kind::kLeftOut) plan.status_path.clear();
        ChipReport& c = out.report;
        c.Name = entry.type;
        c.Info = plan.report.Info;
        if (read.cut) {
          c.Outcome = ChipOutcome::kTimedOut;
          return out;
        }
        if (SetOutcome(plan.kind, &read, &c) && i < zones) {
          c.Zones.push_back({plan.naming.hwmon, entry.type, "temp1"});
        }
        return out;
      },
      /*inline_without_limits=*/false, nullptr, &links);
  const auto returned = std::chrono::steady_clock::now();
  std::vector<ThermalChip> chips(entries->size());
  for (size_t i = 0; i < chips.size(); ++i) {
    ThermalChip& chip = chips[i];
    const bool late = !slots[i].result || slots[i].late ||
                      slots[i].result->report.Outcome == ChipOutcome::kTimedOut;
    if (!late) {
      chip = std::move(*slots[i].result);
    } else {
      const Late why = slots[i].late ? *slots[i].late : Late::At(dirs[i]);
      chip.plan = std::make_shared<ChipPlan>();
      chip.plan->dir = dirs[i];
      chip.plan->naming.hwmon = platform::BaseName(dirs[i]);
      chip.plan->naming.name = (*entries)[i]->type;
      chip.plan->kind = ChipPlan::Kind::kPending;
      chip.report.Name = (*entries)[i]->type;
      chip.report.Outcome = ChipOutcome::kTimedOut;
      chip.report.Duration = returned - start;
      chip.report.Errors.push_back(NotInTimeError(why.in_flight, why.refused, why.no_thread));
    }
    chip.report.Chip = names[i];
    ChipPlan& plan = *chip.plan;
    chip.report.Device = DeviceBelow(plan.naming.device, listing.root);
    plan.report.Chip = chip.report.Chip;
    plan.report.Name = chip.report.Name;
    plan.report.Device = chip.report.Device;
    plan.report.Info = chip.report.Info;
    plan.report.Zones = chip.report.Zones;
    if (plan.part) plan.part->chip = chip.report.Chip;
  }
  return chips;
}

}  // namespace hostinfo::host
