#include "host/sensor_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host/chip_plan.h"
#include "host/chip_run.h"
#include "host/discovery.h"
#include "host/in_flight.h"
#include "host/reading_threads.h"
#include "host/runtime_status.h"
#include "host/scan.h"
#include "host/sensor_kind.h"
#include "host/snapshot_part.h"
#include "host/thermal_discovery.h"
#include "platform/dir.h"
#include "platform/ordered_runner.h"
#include "platform/parse_float.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/task_io.h"
#include "platform/text.h"

namespace hostinfo::host {
namespace {

using common::Error;
using platform::ReadStatus;
using std::chrono::steady_clock;

// Whether a read failed because its file is gone: the chip is to be found
// again.
bool Gone(const ReadStatus& status) {
  return !status.ok() && (status.errnum == ENODEV || status.errnum == ENOENT);
}

// What one task of a call gave: the listing of `class/hwmon` for task 0
// (and of `class/thermal` for task 1, with thermal zones), a chip for the
// others.
struct Pass {
  ChipsListing listing;
  ChipReport report;
  ChipRead read;
};

// What every task of a call shares.
struct Call {
  std::vector<std::shared_ptr<ChipPlan>> chips;
  std::string chips_dir, thermal_dir;
  // The task of the first chip: after the listings.
  size_t first = 1;
  bool read_suspended = false;
  steady_clock::duration refresh_interval{};
};

// Reads one chip of the plan; a task cut short gives what it read so far,
// which the call drops.
Pass ReadChip(ChipPlan& c, platform::TaskIo& io, const Call& call) {
  // A thread reads one chip at a time: a buffer for each, not for each chip.
  thread_local platform::FileBuffer buf;
  const auto start = steady_clock::now();
  Pass pass;
  pass.report.Chip = c.report.Chip;
  pass.report.Name = c.report.Name;
  pass.report.Device = c.report.Device;
  pass.report.Info = c.report.Info;
  pass.report.Zones = c.report.Zones;
  if (c.kind == ChipPlan::Kind::kLeftOut) {
    pass.report.Outcome = ChipOutcome::kLeftOut;
    return pass;
  }
  // Taken first, and the chip with it: the status path is the chip's state
  // too.
  if (!io.BeginBlocking(kRuntimeStatus)) {
    pass.read.cut = true;
    return pass;
  }
  const std::unique_lock lock(c.mu);
  if (c.kind == ChipPlan::Kind::kPending) {
    io.EndBlocking();
    pass.read.rediscover = true;
    return pass;
  }
  bool asleep = false;
  {
    const platform::EndBlockingAtExit end(io);
    if (!c.status_path.empty()) {
      const bool was_kept = c.status_fd.valid();
      const ReadStatus status = ReadKept(io, c.status_path, c.keep_status, &c.status_fd, &buf);
      if (status.ok()) {
        asleep = SaysSuspended(buf.view());
      } else if (was_kept && Gone(status)) {
        pass.read.rediscover = true;
        return pass;
      } else if (status.errnum == ENOENT) {
        c.status_path.clear();  // no runtime power management: none to come
        c.status_fd.reset();
      }
    }
  }
  if (c.kind == ChipPlan::Kind::kAsleep || (asleep && !call.read_suspended)) {
    // One planned asleep has no files in the plan: awake, it is found again.
    pass.read.rediscover = !asleep;
    pass.report.Outcome = ChipOutcome::kAsleep;
    return pass;
  }
  const auto now = steady_clock::now();
  const bool refresh = !c.refreshed || now - *c.refreshed >= call.refresh_interval;
  ReadPlan(c, io, nullptr, refresh, &pass.read);
  if (pass.read.cut || pass.read.rediscover) return pass;
  if (refresh) c.refreshed = now;
  pass.report.Errors = std::move(pass.read.errors);
  pass.report.Outcome = pass.report.Errors.empty() ? ChipOutcome::kRead : ChipOutcome::kFailed;
  pass.report.Duration = steady_clock::now() - start;
  return pass;
}

// The most descriptors a plan keeps: the caller's budget, else a share of
// the limit (see `kKeptDescriptorsShareOfLimit`).
size_t KeptDescriptorCap(const std::optional<size_t>& budget) {
  if (budget) return *budget;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return size_t{1} << 20;
  }
  return static_cast<size_t>(limit.rlim_cur) / kKeptDescriptorsShareOfLimit;
}

}  // namespace

struct SensorReader::State {
  SensorOptions options;
  steady_clock::duration refresh_interval;
  std::shared_ptr<platform::TaskIo> io;
  std::string chips_dir;
  // With thermal zones, `class/thermal`; else empty.
  std::string thermal_dir;
  // The plan; `planned` is false until one is whole.
  bool planned = false;
  std::vector<std::string> listing, thermal_listing;
  // What the plan's listing found of the root, told at every call.
  std::optional<Error> root_problem;
  HostInfo host;
  std::vector<Error> head_errors;  // the filters' pattern errors
  std::vector<std::shared_ptr<ChipPlan>> chips;

  // Makes the plan again from a pass, keeping the names of chips known
  // before; returns what that pass read.
  SensorSnapshot Discover(const std::optional<steady_clock::time_point>& deadline,
                          const std::stop_token& stop);
};

SensorSnapshot SensorReader::State::Discover(
    const std::optional<steady_clock::time_point>& deadline, const std::stop_token& stop) {
  SensorOptions o = options;
  o.Deadline = deadline;
  o.Stop = stop;
  PassResult pass = ReadPass(o, io, /*keep_file_table=*/true, /*keep_plans=*/true);
  std::vector<ChipReport>& reports = SnapshotAccess::Chips(pass.snapshot);

  // The names given before, to the chips still there with the same device;
  // a chip new to the reader takes the name the pass gave it, made unique.
  std::map<std::string_view, const ChipPlan*> before;
  for (const std::shared_ptr<ChipPlan>& c : chips) before.emplace(c->dir, c.get());
  std::vector<std::string> names(reports.size());
  std::set<std::string, std::less<>> taken;
  for (size_t i = 0; i < reports.size(); ++i) {
    const auto it = before.find(pass.plans[i]->dir);
    if (it == before.end()) continue;
    const ChipReport& was = it->second->report;
    // Without a device, only its `name` tells a chip from the next one
    // there; one that could not be read tells nothing.
    const std::string& name = reports[i].Name;
    if (was.Device != reports[i].Device ||
        (was.Device.empty() && !was.Name.empty() && !name.empty() && was.Name != name)) {
      continue;
    }
    names[i] = was.Chip;
    taken.insert(names[i]);
  }
  for (size_t i = 0; i < reports.size(); ++i) {
    if (!names[i].empty()) continue;
    const std::string& given = reports[i].Chip;
    names[i] = given;
    for (size_t k = 0; taken.contains(names[i]); ++k) names[i] = given + "_" + std::to_string(k);
    taken.insert(names[i]);
  }
  for (size_t i = 0; i < reports.size(); ++i) {
    ChipPlan& k = *pass.plans[i];
    reports[i].Chip = std::move(names[i]);
    k.report.Chip = reports[i].Chip;
    if (k.part) k.part->chip = k.report.Chip;
  }
  // Descriptors for the files read at every call, in order, up to the cap.
  size_t room = KeptDescriptorCap(options.KeptDescriptors);
  for (const std::shared_ptr<ChipPlan>& k : pass.plans) {
    if (!k->status_path.empty() && room > 0) {
      k->keep_status = true;
      --room;
    }
    for (PlanFile& f : k->files) {
      if (f.kind->state && room > 0) {
        f.keep = true;
        --room;
      }
    }
  }
  chips = std::move(pass.plans);
  planned = pass.whole;
  listing = std::move(pass.listing);
  thermal_listing = std::move(pass.thermal_listing);
  root_problem = pass.snapshot.RootProblem();
  host = pass.host;
  const std::vector<Error>& errors = SnapshotAccess::Errors(pass.snapshot);
  head_errors.assign(errors.begin(),
                     errors.begin() + static_cast<std::ptrdiff_t>(pass.head_errors));
  return std::move(pass.snapshot);
}

SensorReader::SensorReader(const SensorOptions& options,
                           std::chrono::steady_clock::duration refresh_interval)
    : SensorReader(options, refresh_interval, nullptr) {}

SensorReader::SensorReader(const SensorOptions& options,
                           std::chrono::steady_clock::duration refresh_interval,
                           std::shared_ptr<platform::TaskIo> io)
    : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->options.Deadline.reset();
  state_->options.Stop = {};
  state_->refresh_interval = refresh_interval;
  state_->io = std::move(io);
  const std::string root =
      options.Root.empty() ? std::string(kDefaultRoot) : platform::CleanPath(options.Root);
  state_->chips_dir = platform::JoinPath({root, kChipsDir});
  if (options.ThermalZones) state_->thermal_dir = platform::JoinPath({root, kThermalDir});
}

SensorReader::~SensorReader() = default;
SensorReader::SensorReader(SensorReader&&) noexcept = default;
SensorReader& SensorReader::operator=(SensorReader&&) noexcept = default;

SensorReport SensorReader::Read(std::optional<std::chrono::steady_clock::time_point> deadline,
                                const std::stop_token& stop) {
  return ReadSnapshot(deadline, stop).ToReport();
}

SensorSnapshot SensorReader::ReadSnapshot(
    std::optional<std::chrono::steady_clock::time_point> deadline, const std::stop_token& stop) {
  State& s = *state_;
  const auto start = steady_clock::now();
  auto call = std::make_shared<Call>();
  call->chips_dir = s.chips_dir;
  call->thermal_dir = s.thermal_dir;
  call->first = s.thermal_dir.empty() ? 1 : 2;
  call->read_suspended = s.options.ReadSuspended;
  call->refresh_interval = s.refresh_interval;
  if (s.planned) call->chips = s.chips;
  // The listing (task 0) and the chips, each a read in flight of its path.
  std::vector<std::string> keys;
  keys.reserve(call->first + call->chips.size());
  keys.push_back(s.chips_dir);
  if (!s.thermal_dir.empty()) keys.push_back(s.thermal_dir);
  for (const std::shared_ptr<ChipPlan>& c : call->chips) keys.push_back(c->dir);
  const CallLimits limits{deadline, stop, s.io, /*keep_file_table=*/true,
                          ReadingThreadsAccess::PoolOf(s.options)};
  std::vector<Slot<Pass>> slots = RunInFlight<Pass>(
      keys, limits,
      [call](size_t i, platform::TaskIo& io, TaskFlights flights) -> std::optional<Pass> {
        const auto run = [&](platform::TaskIo& task_io) {
          if (i < call->first) {
            Pass pass;
            // The entries alone, to be compared with the plan's; only
            // class/hwmon's root problem is told (below).
            pass.listing = i == 0 ? ListChipsIn(task_io, {}, call->chips_dir)
                                  : ListChipsIn(task_io, {}, call->thermal_dir,
                                                /*with_root_problem=*/false);
            return pass;
          }
          ChipPlan& chip = *call->chips[i - call->first];
          return ReadChip(chip, task_io, *call);
        };
        if (flights.own == nullptr) return run(io);
        if (i >= call->first) {
          // A later call that finds the chip refused gives it these.
          flights.own->SetName(call->chips[i - call->first]->report.Name);
          flights.own->SetDevice(call->chips[i - call->first]->naming.device);
        }
        InFlightIo flight_io(&io, flights.own);
        return run(flight_io);
      });
  bool rediscover = false;
  for (size_t i = call->first; i < slots.size(); ++i) {
    rediscover = rediscover || (slots[i].result && slots[i].result->read.rediscover);
  }
  for (size_t i = 0; i < call->first; ++i) {
    const std::optional<Pass>& listed = slots[i].result;
    const std::vector<std::string>& entries = i == 0 ? s.listing : s.thermal_listing;
    rediscover =
        rediscover || (listed && (listed->listing.failure || listed->listing.entries != entries));
    // A root that was missing or had no class/hwmon and now has, or the
    // other way round: told anew.
    if (i == 0 && listed) {
      const std::optional<Error>& now = listed->listing.root_problem;
      rediscover = rediscover || now.has_value() != s.root_problem.has_value() ||
                   (now && now->Message() != s.root_problem->Message());
    }
  }
  if (!s.planned || rediscover) {
    if (!slots[0].result && slots[0].late && slots[0].late->no_thread) {
      // No thread to list with until the limits: a pass now would not even
      // try, and could not tell why.
      SensorSnapshot snapshot;
      SnapshotAccess::Errors(snapshot).push_back(NotInTimeError(s.chips_dir, false, true));
      SnapshotAccess::SetRootFailed(snapshot);
      return snapshot;
    }
    return s.Discover(deadline, stop);
  }

  SensorSnapshot snapshot;
  std::vector<ChipReport>& chips = SnapshotAccess::Chips(snapshot);
  std::vector<Error>& errors = SnapshotAccess::Errors(snapshot);
  errors = s.head_errors;
  SnapshotAccess::Host(snapshot) = s.host;
  if (s.root_problem) SnapshotAccess::SetRootProblem(snapshot, *s.root_problem);
  size_t readings = 0;
  for (const Slot<Pass>& p : slots) readings += p.result ? p.result->read.readings : 0;
  SnapshotAccess::Reserve(snapshot, readings);
  chips.reserve(call->chips.size());
  for (size_t i = 0; i < call->chips.size(); ++i) {
    const ChipPlan& kept = *call->chips[i];
    Slot<Pass>& slot = slots[i + call->first];
    if (slot.late || !slot.result || slot.result->read.cut) {
      const Late late = slot.late ? *slot.late : Late::At(kept.dir);
      ChipReport& c = chips.emplace_back();
      c.Chip = kept.report.Chip;
      c.Name = kept.report.Name;
      c.Device = kept.report.Device;
      c.Outcome = ChipOutcome::kTimedOut;
      c.Duration = steady_clock::now() - start;
      c.Errors.push_back(NotInTimeError(late.in_flight, late.refused, late.no_thread));
      errors.push_back(c.Errors.back());
      continue;
    }
    Pass& p = *slot.result;
    // Its task is done with the chip: what it read is in the chip's files.
    if (p.read.readings > 0) AddReadings(kept, &snapshot);
    errors.insert(errors.end(), p.report.Errors.begin(), p.report.Errors.end());
    chips.push_back(std::move(p.report));
  }
  return snapshot;
}

}  // namespace hostinfo::host
