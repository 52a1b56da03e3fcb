#include "host/host_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/celsius.h"
#include "host/in_flight.h"
#include "host/runtime_status.h"
#include "host/scan.h"
#include "host/sensor_key.h"
#include "internal/common/common.h"
#include "platform/dir.h"
#include "platform/glob.h"
#include "platform/match.h"
#include "platform/ordered_runner.h"
#include "platform/parse_float.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/task_io.h"
#include "platform/text.h"

namespace hostinfo::host {
namespace {

using common::Error;
using platform::FileBuffer;
using platform::OutOfDescriptors;
using platform::ReadStatus;

constexpr std::string_view kChipFiles = "/class/hwmon/hwmon*/temp*_*";
constexpr std::string_view kDeviceFiles = "/class/hwmon/hwmon*/device/temp*_*";

// Whether the chips are read off the calling thread, which only watches:
// with a deadline, a stop, or kept threads to read on.
bool Limited(const ScanRequest& request) {
  return request.deadline.has_value() || request.stop.stop_possible() || request.pool != nullptr;
}

// What the tasks of one level share; owned by them, since a run with
// limits may return while one is still reading.
struct Level {
  explicit Level(FoundLevel f) : found(std::move(f)), element(level.element) {}
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  FoundLevel found;
  platform::LastLevel& level = found.level;
  platform::Pattern element;
  ScanMode mode;
  bool sensors;
  bool keys = true;              // see `ScanRequest::keys`
  bool device_fallback = false;  // a chip without files of its own is read from `device`
  std::vector<std::string> attributes;
  ChipKeep keep;  // see `ScanRequest::plan`
};

// Reads one chip directory into a result.
class ChipReader {
 public:
  // With limits, `in_flight` keeps what the call needs of the chip even
  // when it does not finish in time; null without.
  ChipReader(const Level& level, size_t index, platform::TaskIo& io, ChipInFlight* in_flight)
      : level_(level),
        index_(index),
        io_(io),
        in_flight_(in_flight),
        dir_(&level.level.dirs[index]) {
    SetDir(*dir_);
  }
  ChipReader(const ChipReader&) = delete;
  ChipReader& operator=(const ChipReader&) = delete;

  // Reads the chip; nothing when it ran out of descriptors while other
  // threads may hold some, so that it is to be read again alone. For an
  // agent, its `name` is read before anything else, and then the level's
  // `keep` may leave it out.
  std::optional<ChipRecord> ReadChip();

 private:
  enum class Got { kOk, kFailed, kStarved };
  // How the reading of one directory ended: every entry taken, ended early
  // with what the result holds, or out of descriptors (see `ReadChip`).
  enum class Listed { kRead, kEnded, kStarved };

  // Reads the chip's files from `*dir_`; with `quiet`, a directory that
  // cannot be opened is no failure.
  Listed ReadDirectory(bool name_first, bool quiet);
  bool LeftOut() const { return result_.end.kind == ChipEnd::Kind::kLeftOut; }
  // Reads the chip's files from `dir` from here on.
  void SetDir(const std::string& dir) {
    dir_ = &dir;
    name_room_ = dir.size() + 1 >= PATH_MAX ? 0 : PATH_MAX - dir.size() - 1;
  }
  // The item that names the read of file `name` (or "." for the directory
  // read) below the chip's directory, as in-flight reads are named.
  std::string_view Item(std::string_view name) {
    if (dir_ != &device_dir_) return name;
    item_.assign("device");
    if (name != ".") item_.append(1, '/').append(name);
    return item_;
  }

  // Reads the chip's file `name`, of listed type `type` (-1: not listed),
  // as a read of the path dir/name would: through the directory's
  // descriptor, which spares the kernel the walk down the whole path, but
  // by the whole path where the file is a link (or may be one), whose
  // resolution counts the directory part's links, or where descriptors ran
  // out. `name` is followed by a NUL in memory.
  ReadStatus ReadAt(std::string_view name, int type, FileBuffer* buf);
  // `ReadAt`, named as the read now in flight, and what the outcome means
  // here. Within a scope marked as reads that may block (see `Visit`).
  [[gnu::always_inline]] Got Read(std::string_view name, int type, FileBuffer* buf,
                                  ReadStatus* status) {
    io_.Reading(Item(name));
    // A plain file read through the directory, as nearly every read is,
    // in as few steps as can be; anything else the long way.
    if (dir_fd_.valid() && type != DT_LNK && type != DT_UNKNOWN && name.size() < name_room_) {
      *status = io_.Direct() ? platform::ReadFileAt(dir_fd_.get(), name.data(), buf)
                             : io_.Read(*dir_, dir_fd_.get(), name.data(), buf);
      if (status->ok()) return Got::kOk;
      if (!OutOfDescriptors(*status)) return Got::kFailed;
    }
    return ReadTheLongWay(name, type, buf, status);
  }
  // `Read` for the rest: by path, or short of descriptors.
  [[gnu::noinline]] Got ReadTheLongWay(std::string_view name, int type, FileBuffer* buf,
                                       ReadStatus* status);
  // Takes one attribute file `base` of listed type `type`; returns false
  // when the chip ends.
  bool Visit(std::string_view base, int type);
  // The error of a failed read of the chip's file `name`.
  // Keeps `text` in the chip's texts.
  Reading::Span Keep(std::string_view text) {
    const Reading::Span span{static_cast<uint32_t>(result_.text.size()),
                             static_cast<uint32_t>(text.size())};
    result_.text.append(text);
    return span;
  }
  // `Keep`, unless `text` is what `*last` holds already.
  Reading::Span KeepOnce(std::string_view text, std::optional<Reading::Span>* last) {
    if (!*last || result_.View(**last) != text) *last = Keep(text);
    return **last;
  }
  bool Wanted(std::string_view attribute) const {
    const std::vector<std::string>& a = level_.attributes;
    return a.empty() || std::find(a.begin(), a.end(), attribute) != a.end();
  }

  const Level& level_;
  const size_t index_;
  platform::TaskIo& io_;
  ChipInFlight* const in_flight_;
  const std::string* dir_;     // the directory read: the chip's, or its `device`
  size_t name_room_ = 0;       // file names this long or longer make a path too long
  std::string device_dir_;     // where the chip's files are read from `device`
  platform::UniqueFd dir_fd_;  // the chip directory, while it is held
  const platform::Listing* listing_ = nullptr;
  int name_type_ = -1;
  bool may_have_links_ = true;
  bool starved_ = false;
  bool name_failed_ = false;  // for an agent: told once, read no more
  // The last label and name kept: a sensor's files share the one, a
  // chip's the other.
  std::optional<Reading::Span> last_label_, last_name_;
  ChipRecord result_;

  FileBuffer label_buf_, name_buf_, value_buf_;
  std::string path_;  // the whole path, when needed
  std::string item_;  // what `Item` gives below `device`
  SensorKeyScratch key_scratch_;
  // "temp<i>_label" and its NUL; entry names, and so prefixes, are shorter
  // than NAME_MAX.
  char label_name_[NAME_MAX + sizeof "_label"];
};

ReadStatus ChipReader::ReadAt(std::string_view name, int type, FileBuffer* buf) {
  // Fails as the whole path would, when that is too long.
  if (name.size() >= name_room_) return {ReadStatus::Step::kOpen, ENAMETOOLONG};
  const bool maybe_link = type == DT_LNK || type == DT_UNKNOWN;
  if (dir_fd_.valid() && !maybe_link) {
    const ReadStatus status = io_.Read(*dir_, dir_fd_.get(), name.data(), buf);
    if (!OutOfDescriptors(status)) return status;
  }
  path_ = platform::JoinPath({*dir_, name});
  ReadStatus status = io_.Read(*dir_, AT_FDCWD, path_.c_str(), buf);
  if (OutOfDescriptors(status) && dir_fd_.valid()) {
    // Reading by path needs one descriptor: hold one at a time from here on.
    dir_fd_.reset();
    status = io_.Read(*dir_, AT_FDCWD, path_.c_str(), buf);
  }
  if (OutOfDescriptors(status)) dir_fd_.reset();
  return status;
}

ChipReader::Got ChipReader::ReadTheLongWay(std::string_view name, int type, FileBuffer* buf,
                                           ReadStatus* status) {
  *status = ReadAt(name, type, buf);
  if (status->ok()) return Got::kOk;
  // Out of descriptors while another thread may hold some: alone, with one
  // descriptor at a time, the read may well succeed.
  if (OutOfDescriptors(*status) && !io_.RunsAlone()) {
    starved_ = true;
    return Got::kStarved;
  }
  return Got::kFailed;
}

bool ChipReader::Visit(std::string_view base, int type) {
  // "temp1_crit_alarm": prefix "temp1", attribute pieces "crit", "alarm".
  size_t underscore = 0;
  while (underscore < base.size() && base[underscore] != '_') ++underscore;
  if (underscore == base.size()) return true;  // not from the pattern
  const std::string_view prefix = base.substr(0, underscore);
  const std::string_view attribute = base.substr(underscore + 1);
  if (attribute.starts_with("label") && (attribute.size() == 5 || attribute[5] == '_')) {
    return true;
  }
  if (!Wanted(attribute)) return true;
  // The three reads of one attribute file are marked as one, at a third of
  // the cost: a page-cached file takes microseconds.
  if (!io_.BeginBlocking(Item(base))) return false;
  const platform::EndBlockingAtExit end(io_);

  // The label: lower-cased, trimmed, blanks removed, "_" appended; nothing
  // when the file cannot be opened, but what was read when a read failed.
  constexpr std::string_view kLabel = "_label";
  std::copy(prefix.begin(), prefix.end(), label_name_);
  std::copy(kLabel.begin(), kLabel.end(), label_name_ + prefix.size());
  label_name_[prefix.size() + kLabel.size()] = '\0';
  const std::string_view label_name(label_name_, prefix.size() + kLabel.size());
  ReadStatus status;
  const int label_type = may_have_links_ ? listing_->TypeOf(label_name) : DT_REG;
  Got got = Read(label_name, label_type, &label_buf_, &status);
  if (got == Got::kStarved) return false;
  const bool labelled = status.opened();

  if (!name_failed_) got = Read("name", name_type_, &name_buf_, &status);
  if (!name_failed_ && got != Got::kOk) {
    if (got != Got::kFailed) return false;
    result_.errors.push_back(FileError(status, platform::JoinPath({*dir_, "name"})));
    // For the command, a chip without its name gives no readings; for an
    // agent, it keeps them, under no name, and its failure is told once.
    if (!level_.sensors) {
      result_.readings.clear();
      result_.text.clear();
      if (level_.mode == ScanMode::kStopAtFirst) io_.EndRunAfterThisTask();
      return false;
    }
    name_failed_ = true;
  }
  const std::string_view name_file = name_failed_ ? std::string_view() : name_buf_.view();
  got = Read(base, type, &value_buf_, &status);
  if (got != Got::kOk) {
    if (got != Got::kFailed) return false;
    result_.errors.push_back(FileError(status, platform::JoinPath({*dir_, base})));
    if (level_.mode == ScanMode::kStopAtFirst) {
      io_.EndRunAfterThisTask();
      return false;
    }
    return true;
  }
  const std::optional<double> temperature =
      platform::ParseFloat(platform::TrimSpace(value_buf_.view()));
  if (!temperature) return true;

  Reading& reading = result_.readings.emplace_back();
  const std::string_view label_file = label_buf_.view();
  const std::string_view* const label = labelled ? &label_file : nullptr;
  reading.raw = *temperature;
  if (!level_.sensors) {
    AppendSensorKey(&reading.key, name_file, label, attribute, &key_scratch_);
    return true;
  }
  // An agent's texts go into the chip's, the key too, the name once while
  // it stays the same.
  const size_t key_at = result_.text.size();
  if (level_.keys) AppendSensorKey(&result_.text, name_file, label, attribute, &key_scratch_);
  reading.key_text = {static_cast<uint32_t>(key_at),
                      static_cast<uint32_t>(result_.text.size() - key_at)};
  reading.file = Keep(base);
  reading.sensor = static_cast<uint32_t>(prefix.size());
  reading.labelled = labelled;
  if (labelled) reading.label = KeepOnce(platform::TrimSpace(label_file), &last_label_);
  const std::string_view name = platform::TrimSpace(name_file);
  if (result_.name != name) result_.name = name;
  reading.name = KeepOnce(name, &last_name_);
  return true;
}

ChipReader::Listed ChipReader::ReadDirectory(bool name_first, bool quiet) {
  std::optional<platform::Listing> listing;
  {
    if (!io_.BeginBlocking(Item("."))) return Listed::kEnded;
    const platform::EndBlockingAtExit end(io_);
    dir_fd_ = io_.OpenDir(dir_->c_str());
    const ReadStatus opened{ReadStatus::Step::kOpen, errno};
    // A directory that cannot be opened, or is none (a dangling chip
    // link), contributes nothing to the command; an agent is told why.
    if (!dir_fd_.valid()) {
      if (OutOfDescriptors(opened) && !io_.RunsAlone()) return Listed::kStarved;
      if (level_.sensors && !quiet) {
        result_.errors.emplace_back(platform::ReadErrorMessage(opened, *dir_), Error::Step::kOpen,
                                    *dir_, std::error_code(opened.errnum, std::system_category()));
      }
      return Listed::kEnded;
    }
    listing.emplace(io_.List(*dir_, dir_fd_.get()));
  }
  listing_ = &*listing;
  // Whether a label or the name may be a link; real chips have none, and
  // then nothing needs looking up.
  may_have_links_ = false;
  for (const platform::Listing::Entry& e : listing->entries()) {
    if ((e.type == DT_LNK || e.type == DT_UNKNOWN) &&
        (e.name.starts_with("temp") || e.name == "name")) {
      may_have_links_ = true;
      break;
    }
  }
  name_type_ = may_have_links_ ? listing->TypeOf("name") : DT_REG;
  if (name_first) {
    if (!io_.BeginBlocking("name")) return Listed::kEnded;
    const platform::EndBlockingAtExit end(io_);
    ReadStatus status;
    const Got got = Read("name", name_type_, &name_buf_, &status);
    if (got == Got::kStarved) return Listed::kStarved;
    if (got == Got::kOk) {
      result_.name = platform::TrimSpace(name_buf_.view());
      if (in_flight_ != nullptr) in_flight_->SetName(result_.name);
    }
    if (level_.keep && !level_.keep(index_, result_.name)) {
      result_.end.kind = ChipEnd::Kind::kLeftOut;
    }
  }
  const bool left_out = LeftOut();
  // Room for a reading from every entry, rather than growing by steps.
  if (!left_out) {
    result_.readings.reserve(listing->entries().size());
    // An entry's name and a label for an agent, mostly.
    if (level_.sensors) result_.text.reserve(listing->entries().size() * 24);
  }
  for (const platform::Listing::Entry& e : listing->entries()) {
    if (!level_.element.MatchesEntry(e.name)) continue;
    result_.matched = true;
    // A chip left out is listed, to tell which level is read, but none of
    // its files is opened.
    if (left_out) break;
    if (!Visit(e.name, e.type)) break;
  }
  dir_fd_.reset();
  listing_ = nullptr;
  return starved_ ? Listed::kStarved : Listed::kRead;
}

std::optional<ChipRecord> ChipReader::ReadChip() {
  result_.dir = *dir_;
  if (io_.Cut()) return std::move(result_);
  const auto start = std::chrono::steady_clock::now();
  Listed listed = ReadDirectory(/*name_first=*/level_.sensors, /*quiet=*/false);
  // The old layout keeps a chip's files in its `device` directory: read
  // them from there, chip by chip, where the level allows it. One without
  // such a directory is no failure.
  if (listed == Listed::kRead && level_.device_fallback && !result_.matched && !LeftOut()) {
    device_dir_ = platform::JoinPath({*dir_, "device"});
    SetDir(device_dir_);
    listed = ReadDirectory(/*name_first=*/false, /*quiet=*/true);
  }
  if (listed == Listed::kStarved) return std::nullopt;
  if (listed == Listed::kEnded) return std::move(result_);
  if (level_.sensors && !LeftOut()) {
    result_.files_dir = *dir_;
    result_.duration = std::chrono::steady_clock::now() - start;
  }
  return std::move(result_);
}

// Scans the chips of one level, handing them to `take` in order, each as
// soon as it and those before it are done (for a run with limits, which
// may leave some unfinished, those after the first unfinished at the end).
// For a scan of sensors, the chips of the first level without files of
// their own are read from their `device` directories.
void ScanLevel(const ScanRequest& request, FoundLevel found, bool first_level,
               const std::function<void(ChipRecord&&)>& take, bool* cut_short) {
  auto level = std::make_shared<Level>(std::move(found));
  level->mode = request.mode;
  level->sensors = request.sensors;
  level->keys = request.keys;
  level->device_fallback = request.sensors && first_level;
  level->attributes = request.attributes;
  const size_t n = level->level.dirs.size();
  if (request.plan) level->keep = request.plan(level->found);

  const bool limited = Limited(request);
  // With limits, the chips done after one left unfinished, until the end.
  std::vector<std::optional<ChipRecord>> held(limited ? n : 0);
  size_t taken = 0;  // the chips handed to `take`, in order
  // With limits, each chip's read in flight, for the call's return.
  const auto in_flight = limited ? std::make_shared<CallInFlight>(level->level.dirs) : nullptr;
  AbandonAtReturn abandon(in_flight.get());
  auto consume = [&](size_t i, ChipRecord&& chip) {
    if (in_flight) {
      std::string refused = (*in_flight)[i].refused();
      if (!refused.empty()) {
        chip.name = (*in_flight)[i].name();
        chip.end = {ChipEnd::Kind::kNotInTime, platform::JoinPath({chip.dir, refused}), true};
      }
    }
    const bool failed = !chip.errors.empty();
    if (request.sensors) {
      chip.naming = level->found.chips[i];
      chip.naming.name = chip.name;
    }
    if (!limited || i == taken) {
      ++taken;
      take(std::move(chip));
    } else {
      held[i] = std::move(chip);
    }
    return !(request.mode == ScanMode::kStopAtFirst && failed);
  };
  platform::RunLimits limits;
  limits.deadline = request.deadline;
  limits.stop = request.stop;
  limits.io = request.io;
  limits.pool = request.pool;
  const platform::RunOutcome out = platform::RunInOrder<ChipRecord>(
      n,
      [level, in_flight](size_t i, platform::TaskIo& io) -> std::optional<ChipRecord> {
        if (!in_flight) return ChipReader(*level, i, io, nullptr).ReadChip();
        InFlightIo chip_io(&io, &(*in_flight)[i]);
        return ChipReader(*level, i, chip_io, &(*in_flight)[i]).ReadChip();
      },
      consume, limits);
  if (in_flight) in_flight->AbandonAll();
  *cut_short = out.cut_short;
  for (const size_t u : out.unfinished) {
    ChipRecord& chip = held[u].emplace();
    chip.dir = level->level.dirs[u];
    // What discovery gave it stays its own.
    chip.name = (*in_flight)[u].name();
    if (request.sensors) {
      chip.naming = level->found.chips[u];
      chip.naming.name = chip.name;
    }
    const std::string item = (*in_flight)[u].item();
    chip.end.kind = ChipEnd::Kind::kNotInTime;
    chip.end.in_flight =
        item.empty() || item == "." ? chip.dir : platform::JoinPath({chip.dir, item});
    chip.end.no_thread = item.empty() && out.no_thread;
  }
  for (size_t i = taken; i < held.size(); ++i) {
    if (held[i]) take(std::move(*held[i]));
  }
}

}  // namespace

namespace {

// Finds the chips of `pattern` below `base` through `io`: the level's
// directories, and for a scan of sensors each chip's device, which the
// hwmon core serves without calling into the driver.
FoundLevel Find(platform::TaskIo& io, const std::string& base, const std::string& pattern,
                bool sensors) {
  FoundLevel found;
  found.level = platform::ExpandToLastLevel(base, pattern, io);
  const int unlisted = found.level.unlisted_errno;
  if (sensors && !found.level.unlisted.empty() && (unlisted == ENOENT || unlisted == ENOTDIR)) {
    // No class/hwmon: the root itself may be what is missing.
    const std::string root = base.empty() ? std::string(kDefaultRoot) : base;
    const bool root_there = io.OpenDir(root.c_str()).valid();
    const int errnum = root_there ? unlisted : errno;
    const std::string& path = root_there ? found.level.unlisted : root;
    found.root_problem.emplace(platform::ReadErrorMessage({ReadStatus::Step::kOpen, errnum}, path),
                               Error::Step::kOpen, path,
                               std::error_code(errnum, std::system_category()));
  } else if (sensors && found.level.unlisted.empty() && found.level.dirs.empty()) {
    std::string hwmon = platform::JoinPath({base.empty() ? kDefaultRoot : base, kChipsDir});
    found.root_problem.emplace(hwmon + ": no chip", Error::Step::kNone, hwmon, std::error_code());
  }
  if (!sensors || found.level.dirs.empty()) return found;
  const std::string root = io.Resolve(base.empty() ? std::string(kDefaultRoot) : base);
  found.chips.reserve(found.level.dirs.size());
  found.asleep.reserve(found.level.dirs.size());
  for (const std::string& dir : found.level.dirs) {
    // Below `device` (the second level), the chip is its parent.
    std::string_view hwmon = dir;
    if (platform::BaseName(hwmon) == "device") hwmon = platform::DirName(hwmon);
    ChipDirectory& chip = found.chips.emplace_back();
    chip.hwmon = platform::BaseName(hwmon);
    chip.device = io.Resolve(platform::JoinPath({hwmon, "device"}));
    chip.root = root;
    found.asleep.push_back(!chip.device.empty() && Suspended(io, hwmon));
  }
  return found;
}

// `Find` through the request's file calls; with limits, as a task of its
// own, so that a listing or a link that hangs holds the call no longer than
// they allow, and as a read of `class/hwmon` in flight (see
// host/in_flight.h), so that one that hangs holds one thread, not one per
// call: later calls read nothing while it is in flight. Nothing when it
// did not end in time, and then `*no_thread` says whether no thread could
// be had for it and `*refused` whether an earlier call's is in flight.
std::optional<FoundLevel> Expand(const ScanRequest& request, const std::string& base,
                                 const std::string& pattern, bool* no_thread, bool* refused) {
  if (!Limited(request)) {
    return Find(request.io ? *request.io : platform::RealTaskIo(), base, pattern, request.sensors);
  }
  const auto flight = std::make_shared<CallInFlight>(std::vector<std::string>{
      platform::JoinPath({base.empty() ? kDefaultRoot : base, kChipsDir})});
  const AbandonAtReturn abandon(flight.get());
  std::optional<FoundLevel> out;
  auto consume = [&out](size_t /*i*/, std::optional<FoundLevel>&& found) {
    out = std::move(found);  // none: refused
    return true;
  };
  platform::RunLimits limits;
  limits.deadline = request.deadline;
  limits.stop = request.stop;
  limits.io = request.io;
  limits.pool = request.pool;
  const bool sensors = request.sensors;
  *no_thread =
      platform::RunInOrder<std::optional<FoundLevel>>(
          1,
          [base, pattern, sensors, flight](
              size_t /*i*/, platform::TaskIo& io) -> std::optional<std::optional<FoundLevel>> {
            InFlightIo listing_io(&io, &(*flight)[0]);
            if (!listing_io.BeginBlocking(".")) return std::optional<FoundLevel>();
            const platform::EndBlockingAtExit end(listing_io);
            return Find(listing_io, base, pattern, sensors);
          },
          consume, limits)
          .no_thread;
  flight->AbandonAll();
  *refused = !(*flight)[0].refused().empty();
  if (*refused) *no_thread = false;
  return out;
}

// The failure of a level whose chip directory could not be listed, or not
// in time (`level` none); none when it was listed or is not there at all.
std::optional<Error> UnlistedError(const std::optional<FoundLevel>& found, const std::string& base,
                                   bool no_thread, bool refused) {
  if (!found) return NotInTimeError(platform::JoinPath({base, kChipsDir}), refused, no_thread);
  const platform::LastLevel* const level = &found->level;
  if (level->unlisted.empty() || level->unlisted_errno == ENOENT) return std::nullopt;
  return Error(
      platform::ReadErrorMessage({ReadStatus::Step::kOpen, level->unlisted_errno}, level->unlisted),
      Error::Step::kOpen, level->unlisted,
      std::error_code(level->unlisted_errno, std::system_category()));
}

}  // namespace

Error FileError(const ReadStatus& status, std::string path) {
  std::string message = platform::ReadErrorMessage(status, path);
  return Error(std::move(message),
               status.failed == ReadStatus::Step::kOpen ? Error::Step::kOpen : Error::Step::kRead,
               std::move(path), std::error_code(status.errnum, std::system_category()));
}

Error NotInTimeError(const std::string& path, bool refused, bool no_thread) {
  std::string message = "read " + path + ": timed out";
  if (refused) message += " (an earlier read is still in flight)";
  if (no_thread) message += " (no thread was free to read it)";
  return Error(std::move(message), Error::Step::kRead, path,
               std::make_error_code(std::errc::timed_out));
}

namespace {

ScanResult BadPattern() {
  ScanResult result;
  result.bad_pattern = true;
  return result;
}

}  // namespace

ScanResult Scan(const ScanRequest& request,
                const std::function<void(ChipRecord&, size_t)>& on_chip) {
  std::string base;
  std::string first, second;
  if (request.literal_root) {
    base = request.root.empty() ? std::string(kDefaultRoot) : platform::CleanPath(request.root);
    first = kChipFiles;
    second = kDeviceFiles;
  } else {
    first = common::HostSys(kChipFiles);
    second = common::HostSys(kDeviceFiles);
  }
  ScanResult result;
  size_t first_size = 0, level_size = 0;  // chips in the first level, in the level handed over
  const auto deliver = [&](ChipRecord&& chip) {
    if (on_chip) {
      on_chip(chip, level_size);
    } else {
      result.chips.push_back(std::move(chip));
    }
  };
  // The first level's chips wait until one of them has matched: only then
  // is that level the one read.
  std::vector<ChipRecord> waiting;
  bool decided = false;
  const auto first_level = [&](ChipRecord&& chip) {
    if (!decided && !chip.matched && chip.end.kind != ChipEnd::Kind::kNotInTime) {
      waiting.push_back(std::move(chip));
      return;
    }
    if (!decided) {
      decided = true;
      for (ChipRecord& w : waiting) deliver(std::move(w));
      waiting.clear();
    }
    deliver(std::move(chip));
  };
  const auto flush = [&] {
    level_size = first_size;
    for (ChipRecord& w : waiting) deliver(std::move(w));
  };
  bool no_thread = false, refused = false;
  std::optional<FoundLevel> level = Expand(request, base, first, &no_thread, &refused);
  if (level && level->level.bad_pattern) return BadPattern();
  result.root_failure = UnlistedError(level, base, no_thread, refused);
  if (!level) return result;
  result.root_problem = std::move(level->root_problem);
  first_size = level_size = level->level.dirs.size();
  if (!on_chip) result.chips.reserve(first_size);
  bool cut_short = false;
  ScanLevel(request, std::move(*level), /*first_level=*/true, first_level, &cut_short);
  if (decided || cut_short) {
    flush();
    return result;
  }
  level = Expand(request, base, second, &no_thread, &refused);
  if (level && level->level.bad_pattern) return BadPattern();
  if (!level) {
    // Past the limits already: the first level's chips are what there is.
    flush();
    return result;
  }
  bool any = false;
  level_size = level->level.dirs.size();
  ScanLevel(
      request, std::move(*level), /*first_level=*/false,
      [&](ChipRecord&& chip) {
        any = true;
        deliver(std::move(chip));
      },
      &cut_short);
  // With no chip below `device` either, the first level's chips are the
  // ones there are, and their failures (chip links that cannot be
  // followed) are what there is to tell.
  const auto failed = [](const ChipRecord& c) { return !c.errors.empty(); };
  if (!any && std::any_of(waiting.begin(), waiting.end(), failed)) flush();
  return result;
}

namespace {

// Appends a chip's readings to `*all`, each key moved once, with room
// made at the first chip with readings (see `ReadingsGuess`).
void Append(std::vector<TemperatureStat>* all, ChipRecord& chip, size_t chips_in_level) {
  const size_t n = chip.readings.size();
  if (n == 0) return;
  if (all->empty()) all->reserve(ReadingsGuess(n, chips_in_level));
  for (Reading& r : chip.readings) all->push_back({std::move(r.key), r.raw / 1000.0});
  chip.readings = {};
}

TemperaturesResult StopAtFirst(ScanRequest request) {
  request.mode = ScanMode::kStopAtFirst;
  TemperaturesResult out;
  const ScanResult scan = Scan(request, [&](ChipRecord& chip, size_t chips_in_level) {
    Append(&out.value, chip, chips_in_level);
    if (!out.err && !chip.errors.empty()) out.err = std::move(chip.errors.front());
  });
  if (scan.bad_pattern) return {{}, Error(std::string(platform::kBadPatternMessage))};
  return out;
}

}  // namespace

TemperaturesResult SensorsTemperatures() {
  return SensorsTemperaturesWithContext(std::stop_token());
}

TemperaturesResult SensorsTemperaturesWithContext(const std::stop_token& /*ctx*/) {
  ScanRequest request;
  request.literal_root = false;
  return StopAtFirst(std::move(request));
}

TemperaturesResult SensorsTemperaturesAt(std::string_view root) {
  ScanRequest request;
  request.root = root;
  return StopAtFirst(std::move(request));
}

TemperatureScan ScanTemperatures(std::string_view root) {
  ScanRequest request;
  request.root = root;
  request.mode = ScanMode::kKeepGoing;
  TemperatureScan scan;
  // A literal root is no pattern, so it cannot be a malformed one.
  (void)Scan(request, [&](ChipRecord& chip, size_t chips_in_level) {
    Append(&scan.Temperatures, chip, chips_in_level);
    for (Error& e : chip.errors) scan.Errors.push_back(std::move(e));
  });
  return scan;
}

}  // namespace hostinfo::host
