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

#include "host/celsius.h"
#include "host/in_flight.h"
#include "host/reading_threads.h"
#include "host/runtime_status.h"
#include "host/scan.h"
#include "host/snapshot_part.h"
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

// Inputs and alarms are state, read at every call; the rest are limits.
bool IsState(std::string_view attribute) { return attribute == "input" || IsAlarm(attribute); }

// Whether a read failed because its file is gone: the chip is to be found
// again.
bool Gone(const ReadStatus& status) {
  return !status.ok() && (status.errnum == ENODEV || status.errnum == ENOENT);
}

using Part = SnapshotAccess::Part;

// A file of the plan and what its last read gave; its strings are in its
// chip's part.
struct KeptFile {
  double raw = 0;                // the number its last read gave, if `has_reading`
  std::unique_ptr<Error> error;  // its last read's failure; null for none
  uint32_t file = 0;             // its file in the part
  platform::UniqueFd fd;
  bool state = false;        // read at every call
  bool keep = false;         // may keep a descriptor
  bool has_reading = false;  // whether the last read gave a number
  bool unknown = false;      // failed when the plan was made: no label nor key known
};

// A descriptor kept, or none, for the file at `path`: read again from its
// start, or read whole by path when it may not be kept or cannot be.
ReadStatus ReadKept(platform::TaskIo& io, const std::string& path, bool keep,
                    platform::UniqueFd* fd, platform::FileBuffer* buf) {
  if (keep && !fd->valid()) {
    *fd = io.OpenToKeep(path.c_str());
    const ReadStatus opened{ReadStatus::Step::kOpen, errno};
    if (!fd->valid() && !platform::OutOfDescriptors(opened)) return opened;
  }
  if (fd->valid()) return io.ReadAgain(path, fd->get(), buf);
  return io.Read(platform::DirName(path), AT_FDCWD, path.c_str(), buf);
}

// A chip of the plan. Its task holds `mu` while it reads, so that a task
// of a call that left it in a read, once that read has ended, is done with
// the chip before the next call's task uses it.
struct KeptChip {
  // kPending: timed out when the plan was made, so nothing is known of its
  // files; refused while that read is in flight, found again once it ends.
  enum class Kind { kRead, kLeftOut, kAsleep, kPending };
  std::string dir;    // as the scan names it (and the in-flight registry)
  ChipReport report;  // its names and device
  Kind kind = Kind::kRead;
  std::vector<Error> lasting_errors;  // its `name` file's failure, found once
  std::shared_ptr<const Part> part;   // its files' strings, for a chip read
  std::vector<KeptFile> files;
  std::string status_path;  // its device's runtime status; empty when it has none
  bool keep_status = false;
  std::mutex mu;
  platform::UniqueFd status_fd;
  std::optional<steady_clock::time_point> refreshed;  // when limits were last read
  std::string path;  // that of the file in hand, made again in place for each
};

// Adds the readings of `chip`'s last read to `*s`, and its part when it
// has one.
void AddReadings(const KeptChip& chip, SensorSnapshot* s) {
  bool held = false;
  for (const KeptFile& f : chip.files) {
    if (!f.has_reading) continue;
    if (!held) SnapshotAccess::AddPart(*s, chip.part);
    held = true;
    SnapshotAccess::AddReading(*s, *chip.part, f.file, f.raw);
  }
}

// What one task of a call gave: the listing of `class/hwmon` for task 0,
// a chip for the others.
struct Pass {
  std::vector<std::string> listing;
  bool listing_failed = false;
  ChipReport report;
  size_t readings = 0;      // the files that gave a number
  bool rediscover = false;  // a file is gone or the chip woke: find it again
  bool cut = false;         // cut short or refused: its result is none
};

// What every task of a call shares.
struct Call {
  std::vector<std::shared_ptr<KeptChip>> chips;
  std::string chips_dir;
  bool read_suspended = false;
  steady_clock::duration refresh_interval{};
};

Pass ListChips(platform::TaskIo& io, const std::string& chips_dir) {
  Pass pass;
  if (!io.BeginBlocking(".")) {
    pass.cut = true;  // or refused: an earlier call's listing is in flight
    return pass;
  }
  const platform::EndBlockingAtExit end(io);
  const platform::UniqueFd fd = io.OpenDir(chips_dir.c_str());
  if (!fd.valid()) {
    pass.listing_failed = errno != ENOENT;
    return pass;
  }
  const platform::Listing listing = io.List(chips_dir, fd.get());
  pass.listing.reserve(listing.entries().size());
  for (const platform::Listing::Entry& e : listing.entries()) pass.listing.emplace_back(e.name);
  return pass;
}

// The file at `path`, of the chip directory `dir`, as the chip's reads
// name it: its path below `dir`, or its name where it is not below.
std::string_view Item(std::string_view path, std::string_view dir) {
  if (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/') {
    return path.substr(dir.size() + 1);
  }
  return platform::BaseName(path);
}

// Reads one chip of the plan; a task cut short gives what it read so far,
// which the call drops.
Pass ReadChip(KeptChip& c, platform::TaskIo& io, const Call& call) {
  // A thread reads one chip at a time: a buffer for each, not for each chip.
  thread_local platform::FileBuffer buf;
  const auto start = steady_clock::now();
  Pass pass;
  pass.report.Chip = c.report.Chip;
  pass.report.Name = c.report.Name;
  pass.report.Device = c.report.Device;
  if (c.kind == KeptChip::Kind::kLeftOut) {
    pass.report.Outcome = ChipOutcome::kLeftOut;
    return pass;
  }
  std::unique_lock lock(c.mu, std::defer_lock);
  // Marks a read that may block, as the scan does, and takes the chip.
  const auto begin = [&](std::string_view item) {
    if (!io.BeginBlocking(item)) return false;
    if (!lock.owns_lock()) lock.lock();
    io.Reading(item);
    return true;
  };
  bool asleep = false;
  // Taken first: the status path is the chip's state too.
  if (!begin(kRuntimeStatus)) {
    pass.cut = true;
    return pass;
  }
  if (c.kind == KeptChip::Kind::kPending) {
    io.EndBlocking();
    pass.rediscover = true;
    return pass;
  }
  {
    const platform::EndBlockingAtExit end(io);
    if (!c.status_path.empty()) {
      const bool was_kept = c.status_fd.valid();
      const ReadStatus status = ReadKept(io, c.status_path, c.keep_status, &c.status_fd, &buf);
      if (status.ok()) {
        asleep = SaysSuspended(buf.view());
      } else if (was_kept && Gone(status)) {
        pass.rediscover = true;
        return pass;
      } else if (status.errnum == ENOENT) {
        c.status_path.clear();  // no runtime power management: none to come
        c.status_fd.reset();
      }
    }
  }
  if (c.kind == KeptChip::Kind::kAsleep || (asleep && !call.read_suspended)) {
    // One planned asleep has no files in the plan: awake, it is found again.
    pass.rediscover = !asleep;
    pass.report.Outcome = ChipOutcome::kAsleep;
    return pass;
  }
  const auto now = steady_clock::now();
  const bool refresh = !c.refreshed || now - *c.refreshed >= call.refresh_interval;
  pass.report.Errors = c.lasting_errors;
  for (KeptFile& f : c.files) {
    if (f.state || refresh) {
      const Part::File& file = c.part->files[f.file];
      c.path.assign(c.part->View(file.dir)).append(c.part->View(file.file));
      if (!begin(Item(c.path, c.dir))) {
        pass.cut = true;
        return pass;
      }
      const platform::EndBlockingAtExit end(io);
      const ReadStatus status = ReadKept(io, c.path, f.keep, &f.fd, &buf);
      if (Gone(status)) {
        pass.rediscover = true;
        return pass;
      }
      f.has_reading = false;
      f.error.reset();
      if (!status.ok()) {
        f.error = std::make_unique<Error>(FileError(status, c.path));
      } else if (const std::optional<double> raw =
                     platform::ParseFloat(platform::TrimSpace(buf.view()))) {
        if (f.unknown) {
          pass.rediscover = true;  // a reading at last, whose key the plan lacks
          return pass;
        }
        f.has_reading = true;
        f.raw = *raw;
      }
    }
    if (f.error) pass.report.Errors.push_back(*f.error);
    pass.readings += f.has_reading ? 1 : 0;
  }
  if (refresh) c.refreshed = now;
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
  // The plan; `planned` is false until one is whole.
  bool planned = false;
  std::vector<std::string> listing;
  std::vector<Error> head_errors;  // the filters' pattern errors
  std::vector<std::shared_ptr<KeptChip>> chips;

  // Runs the listing (task 0) and the reads of `chips` (the others), each
  // through `consume`, within the limits.
  // With limits, `listing` holds the listing's read in flight, `flight`
  // the chips'.
  template <typename Consume>
  platform::RunOutcome Run(const std::shared_ptr<const Call>& call,
                           const std::optional<steady_clock::time_point>& deadline,
                           const std::stop_token& stop,
                           const std::shared_ptr<CallInFlight>& listing,
                           const std::shared_ptr<CallInFlight>& flight, Consume& consume) {
    platform::RunLimits limits;
    limits.deadline = deadline;
    limits.stop = stop;
    limits.io = io;
    limits.keep_file_table = true;
    limits.pool = ReadingThreadsAccess::PoolOf(options);
    return platform::RunInOrder<Pass>(
        1 + call->chips.size(),
        [call, listing, flight](size_t i, platform::TaskIo& task_io) -> std::optional<Pass> {
          if (i == 0) {
            if (!listing) return ListChips(task_io, call->chips_dir);
            // One hung listing holds one thread: later calls list nothing.
            InFlightIo listing_io(&task_io, &(*listing)[0]);
            return ListChips(listing_io, call->chips_dir);
          }
          KeptChip& chip = *call->chips[i - 1];
          if (!flight) return ReadChip(chip, task_io, *call);
          // A later call that finds the chip refused gives it this name.
          (*flight)[i - 1].SetName(chip.report.Name);
          InFlightIo chip_io(&task_io, &(*flight)[i - 1]);
          return ReadChip(chip, chip_io, *call);
        },
        consume, limits);
  }

  // Makes the plan again from a pass of `ReadSensors`, keeping the names of
  // chips known before; returns what that pass read, from the new plan.
  SensorSnapshot Discover(const std::optional<steady_clock::time_point>& deadline,
                          const std::stop_token& stop, Pass&& listed);
};

SensorSnapshot SensorReader::State::Discover(
    const std::optional<steady_clock::time_point>& deadline, const std::stop_token& stop,
    Pass&& listed) {
  SensorOptions o = options;
  o.Deadline = deadline;
  o.Stop = stop;
  std::vector<std::string> dirs;
  SensorReport report = ReadSensorsThrough(o, io, &dirs);

  // The names given before, to the chips still there with the same device;
  // a chip new to the reader takes the name the pass gave it, made unique.
  std::map<std::string_view, const KeptChip*> before;
  for (const std::shared_ptr<KeptChip>& c : chips) before.emplace(c->dir, c.get());
  std::vector<std::string> names(report.Chips.size());
  std::set<std::string, std::less<>> taken;
  for (size_t i = 0; i < report.Chips.size() && i < dirs.size(); ++i) {
    const auto it = before.find(dirs[i]);
    if (it == before.end()) continue;
    const ChipReport& was = it->second->report;
    // Without a device, only its `name` tells a chip from the next one
    // there; one that could not be read tells nothing.
    const std::string& name = report.Chips[i].Name;
    if (was.Device != report.Chips[i].Device ||
        (was.Device.empty() && !was.Name.empty() && !name.empty() && was.Name != name)) {
      continue;
    }
    names[i] = it->second->report.Chip;
    taken.insert(names[i]);
  }
  for (size_t i = 0; i < report.Chips.size(); ++i) {
    if (!names[i].empty()) continue;
    const std::string& given = report.Chips[i].Chip;
    names[i] = given;
    for (size_t k = 0; taken.contains(names[i]); ++k) names[i] = given + "_" + std::to_string(k);
    taken.insert(names[i]);
  }
  size_t r = 0;  // the chip's first reading
  std::vector<std::shared_ptr<KeptChip>> plan;
  plan.reserve(report.Chips.size());
  // A root without class/hwmon is looked at again at every call, so that
  // each says so, and one that gets it is read.
  bool whole = !report.RootFailed && !report.RootProblem && !listed.listing_failed &&
               dirs.size() == report.Chips.size();
  size_t chip_errors = 0;
  for (size_t i = 0; i < report.Chips.size(); ++i) {
    ChipReport& c = report.Chips[i];
    chip_errors += c.Errors.size();
    const size_t first = r;
    while (r < report.Readings.size() && report.Readings[r].Chip == c.Chip) ++r;
    c.Chip = std::move(names[i]);
    // Kept even when the plan is not whole, for the names it gives later.
    if (i >= dirs.size()) continue;
    auto k = std::make_shared<KeptChip>();
    k->dir = dirs[i];
    k->report.Chip = c.Chip;
    k->report.Name = c.Name;
    k->report.Device = c.Device;
    if (!c.Device.empty()) {
      // Below `device` (the old layout), the chip is its parent.
      std::string_view hwmon = k->dir;
      if (platform::BaseName(hwmon) == "device") hwmon = platform::DirName(hwmon);
      k->status_path = platform::JoinPath({hwmon, kRuntimeStatus});
    }
    switch (c.Outcome) {
      case ChipOutcome::kLeftOut:
        k->kind = KeptChip::Kind::kLeftOut;
        k->status_path.clear();
        break;
      case ChipOutcome::kAsleep:
        k->kind = KeptChip::Kind::kAsleep;
        break;
      case ChipOutcome::kTimedOut:
        k->kind = KeptChip::Kind::kPending;
        break;
      case ChipOutcome::kRead:
      case ChipOutcome::kFailed: {
        // The `name` file's failure stays as found. A file that failed
        // stays in the plan with its error; its label and key are not in the
        // report, so once it gives a number the plan is made again. One that
        // was not there (ENOENT, ENODEV: a dangling link, or gone) and a
        // chip directory that failed make the plan again at the next call.
        // The `name` read is the one beside the files: in `device` for the
        // old layout.
        const std::string name_path = platform::JoinPath({k->dir, "name"});
        const std::string device_name_path = platform::JoinPath({k->dir, "device", "name"});
        const std::string files_prefix = k->dir + "/";
        std::vector<const Error*> failed;
        for (const Error& e : c.Errors) {
          const int errnum = e.Code().value();
          if (e.Path() == name_path || e.Path() == device_name_path) {
            k->lasting_errors.push_back(e);
          } else if (e.Path().starts_with(files_prefix) && errnum != ENOENT && errnum != ENODEV) {
            failed.push_back(&e);
          } else {
            whole = false;
          }
        }
        const size_t files = r - first + failed.size();
        k->files.reserve(files);
        PartMaker part(c.Chip, files);
        // In scan order: the readings' files and the failed ones, merged by
        // path, as the scan lists them (byte order).
        size_t next_failed = 0;
        const auto add_failed = [&](const Error& e) {
          KeptFile& f = k->files.emplace_back();
          const std::string_view base = platform::BaseName(e.Path());
          const size_t underscore = base.find('_');
          const std::string_view attribute = base.substr(underscore + 1);
          f.file = part.Add(e.Path(), base.substr(0, underscore), attribute, std::nullopt, {}, {});
          f.state = IsState(attribute);
          f.error = std::make_unique<Error>(e);
          f.unknown = true;
        };
        for (size_t j = first; j < r; ++j) {
          const SensorReading& reading = report.Readings[j];
          while (next_failed < failed.size() && failed[next_failed]->Path() < reading.Path) {
            add_failed(*failed[next_failed++]);
          }
          KeptFile& f = k->files.emplace_back();
          f.file = part.Add(reading.Path, reading.Sensor, reading.Attribute, reading.Label,
                            reading.Name, reading.Key);
          f.state = IsState(reading.Attribute);
          f.raw = reading.Raw;
          f.has_reading = true;
        }
        while (next_failed < failed.size()) add_failed(*failed[next_failed++]);
        k->part = part.Done();
        k->refreshed = steady_clock::now();
        break;
      }
    }
    plan.push_back(std::move(k));
  }
  // Descriptors for the files read at every call, in order, up to the cap.
  size_t room = KeptDescriptorCap(options.KeptDescriptors);
  for (const std::shared_ptr<KeptChip>& k : plan) {
    if (!k->status_path.empty() && room > 0) {
      k->keep_status = true;
      --room;
    }
    for (KeptFile& f : k->files) {
      if (f.state && room > 0) {
        f.keep = true;
        --room;
      }
    }
  }
  chips = std::move(plan);
  planned = whole;
  listing = std::move(listed.listing);
  // The report's errors begin with the filters' own.
  const size_t tail = chip_errors + (report.RootFailed ? 1 : 0);
  const size_t head = report.Errors.size() > tail ? report.Errors.size() - tail : 0;
  head_errors.assign(report.Errors.begin(),
                     report.Errors.begin() + static_cast<std::ptrdiff_t>(head));

  // What the pass read, from the plan, whose parts hold its strings.
  SensorSnapshot snapshot;
  SnapshotAccess::Reserve(snapshot, report.Readings.size());
  for (const std::shared_ptr<KeptChip>& k : chips) AddReadings(*k, &snapshot);
  SnapshotAccess::Chips(snapshot) = std::move(report.Chips);
  SnapshotAccess::Errors(snapshot) = std::move(report.Errors);
  if (report.RootFailed) SnapshotAccess::SetRootFailed(snapshot);
  if (report.RootProblem) SnapshotAccess::SetRootProblem(snapshot, std::move(*report.RootProblem));
  return snapshot;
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
  call->read_suspended = s.options.ReadSuspended;
  call->refresh_interval = s.refresh_interval;
  if (s.planned) call->chips = s.chips;
  const bool limited = deadline.has_value() || stop.stop_possible();
  std::shared_ptr<CallInFlight> flight;
  if (limited && !call->chips.empty()) {
    std::vector<std::string> dirs;
    dirs.reserve(call->chips.size());
    for (const std::shared_ptr<KeptChip>& c : call->chips) dirs.push_back(c->dir);
    flight = std::make_shared<CallInFlight>(dirs);
  }
  const AbandonAtReturn abandon(flight.get());
  const auto listing =
      limited ? std::make_shared<CallInFlight>(std::vector<std::string>{s.chips_dir}) : nullptr;
  const AbandonAtReturn abandon_listing(listing.get());

  Pass listed;
  bool listed_in_time = false, rediscover = false;
  std::vector<std::optional<Pass>> passes(call->chips.size());
  auto consume = [&](size_t i, Pass&& pass) {
    if (i == 0) {
      listed_in_time = !pass.cut;
      listed = std::move(pass);
    } else {
      rediscover = rediscover || pass.rediscover;
      passes[i - 1] = std::move(pass);
    }
    return true;
  };
  const platform::RunOutcome out = s.Run(call, deadline, stop, listing, flight, consume);
  if (flight) flight->AbandonAll();
  if (listing) listing->AbandonAll();
  if (!s.planned || rediscover ||
      (listed_in_time && (listed.listing_failed || listed.listing != s.listing))) {
    if (!listed_in_time) listed.listing_failed = true;  // not known: the next call looks again
    if (out.cut_short && out.no_thread && !listed_in_time) {
      // No thread to list with until the limits: a pass now would not even
      // try, and could not tell why.
      SensorSnapshot snapshot;
      SnapshotAccess::Errors(snapshot).push_back(NotInTimeError(s.chips_dir, false, true));
      SnapshotAccess::SetRootFailed(snapshot);
      return snapshot;
    }
    return s.Discover(deadline, stop, std::move(listed));
  }

  SensorSnapshot snapshot;
  std::vector<ChipReport>& chips = SnapshotAccess::Chips(snapshot);
  std::vector<Error>& errors = SnapshotAccess::Errors(snapshot);
  errors = s.head_errors;
  size_t readings = 0;
  for (const std::optional<Pass>& p : passes) readings += p ? p->readings : 0;
  SnapshotAccess::Reserve(snapshot, readings);
  chips.reserve(call->chips.size());
  std::vector<bool> unfinished(call->chips.size(), false);
  for (const size_t u : out.unfinished) {
    if (u > 0) unfinished[u - 1] = true;
  }
  for (size_t i = 0; i < call->chips.size(); ++i) {
    const KeptChip& kept = *call->chips[i];
    const std::string refused = flight ? (*flight)[i].refused() : std::string();
    if (unfinished[i] || !refused.empty() || !passes[i] || passes[i]->cut) {
      ChipReport& c = chips.emplace_back();
      c.Chip = kept.report.Chip;
      c.Name = kept.report.Name;
      c.Device = kept.report.Device;
      c.Outcome = ChipOutcome::kTimedOut;
      c.Duration = steady_clock::now() - start;
      std::string item = refused.empty() && flight ? (*flight)[i].item() : refused;
      const std::string path = item.empty() ? kept.dir : platform::JoinPath({kept.dir, item});
      c.Errors.push_back(NotInTimeError(path, !refused.empty(), item.empty() && out.no_thread));
      errors.push_back(c.Errors.back());
      continue;
    }
    Pass& p = *passes[i];
    // Its task is done with the chip: what it read is in the chip's files.
    if (p.readings > 0) AddReadings(kept, &snapshot);
    errors.insert(errors.end(), p.report.Errors.begin(), p.report.Errors.end());
    chips.push_back(std::move(p.report));
  }
  return snapshot;
}

}  // namespace hostinfo::host
