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

#include "host/reading_json.h"
#include "host/scan.h"
#include "host/sensor_key.h"
#include "host/sensor_kind.h"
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

// The temperature files' prefix, as the kind table names their class.
std::string_view TempPrefix() { return ClassOf(SensorClass::kTemp).prefix; }
// The patterns of the chips' attribute files, and of those below `device`.
std::string ChipFiles(std::string_view below) {
  return std::string("/class/hwmon/hwmon*/").append(below).append(TempFilesElement());
}

// What the tasks of one level share.
struct Level {
  explicit Level(platform::LastLevel l)
      : level(std::move(l)),
        element(level.element),
        temp_files(level.element == TempFilesElement()) {}
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  platform::LastLevel level;
  platform::Pattern element;
  // Whether `element` is the usual one, which `TempFileUnderscore` matches
  // without the pattern's general steps.
  bool temp_files;
  ScanMode mode;
};

// Reads one chip directory into a result.
class ChipReader {
 public:
  ChipReader(const Level& level, size_t index, platform::TaskIo& io)
      : level_(level), io_(io), dir_(&level.level.dirs[index]) {
    SetDir(*dir_);
  }
  ChipReader(const ChipReader&) = delete;
  ChipReader& operator=(const ChipReader&) = delete;

  // Reads the chip; nothing when it ran out of descriptors while other
  // threads may hold some, so that it is to be read again alone.
  std::optional<ChipRecord> ReadChip();

 private:
  enum class Got { kOk, kFailed, kStarved };
  // How the reading of one directory ended: every entry taken, ended early
  // with what the result holds, or out of descriptors (see `ReadChip`).
  enum class Listed { kRead, kEnded, kStarved };

  // Reads the chip's files from `*dir_`.
  Listed ReadDirectory();
  // Reads the chip's files from `dir` from here on.
  void SetDir(const std::string& dir) {
    dir_ = &dir;
    name_room_ = dir.size() + 1 >= PATH_MAX ? 0 : PATH_MAX - dir.size() - 1;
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
    io_.Reading(name);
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
  // Takes one attribute file `base` of listed type `type`, whose first "_"
  // is at `underscore` (npos: none); returns false when the chip ends.
  bool Visit(std::string_view base, int type, size_t underscore);

  const Level& level_;
  platform::TaskIo& io_;
  const std::string* dir_;     // the directory read
  size_t name_room_ = 0;       // file names this long or longer make a path too long
  platform::UniqueFd dir_fd_;  // the chip directory, while it is held
  const platform::Listing* listing_ = nullptr;
  int name_type_ = -1;
  bool may_have_links_ = true;
  bool starved_ = false;
  ChipRecord result_;

  FileBuffer label_buf_, name_buf_, value_buf_;
  std::string path_;  // the whole path, when needed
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

bool ChipReader::Visit(std::string_view base, int type, size_t underscore) {
  // "temp1_crit_alarm": prefix "temp1", attribute pieces "crit", "alarm".
  if (underscore == std::string_view::npos) return true;  // not from the pattern
  const std::string_view prefix = base.substr(0, underscore);
  const std::string_view attribute = base.substr(underscore + 1);
  if (attribute.starts_with("label") && (attribute.size() == 5 || attribute[5] == '_')) {
    return true;
  }
  // The three reads of one attribute file are marked as one, at a third of
  // the cost: a page-cached file takes microseconds.
  if (!io_.BeginBlocking(base)) return false;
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

  got = Read("name", name_type_, &name_buf_, &status);
  if (got != Got::kOk) {
    if (got != Got::kFailed) return false;
    result_.errors.push_back(FileError(status, platform::JoinPath({*dir_, "name"})));
    // A chip without its name gives no readings.
    result_.readings.clear();
    if (level_.mode == ScanMode::kStopAtFirst) io_.EndRunAfterThisTask();
    return false;
  }
  const std::string_view name_file = name_buf_.view();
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

  ChipReadings& readings = result_.readings;
  const std::string_view label_file = label_buf_.view();
  AppendSensorKey(&readings.keys, name_file, labelled ? &label_file : nullptr, attribute,
                  &key_scratch_);
  // Room for a key like the first for every entry: a chip's keys are
  // mostly alike (bounded as `ReadingsGuess` bounds a guess).
  if (readings.empty()) {
    readings.keys.reserve(ReadingsGuess(readings.keys.size(), listing_->entries().size()));
  }
  readings.items.push_back({readings.keys.size(), *temperature / kTempDivisor});
  return true;
}

ChipReader::Listed ChipReader::ReadDirectory() {
  std::optional<platform::Listing> listing;
  {
    if (!io_.BeginBlocking(".")) return Listed::kEnded;
    const platform::EndBlockingAtExit end(io_);
    dir_fd_ = io_.OpenDir(dir_->c_str());
    const ReadStatus opened{ReadStatus::Step::kOpen, errno};
    // A directory that cannot be opened, or is none (a dangling chip
    // link), contributes nothing.
    if (!dir_fd_.valid()) {
      if (OutOfDescriptors(opened) && !io_.RunsAlone()) return Listed::kStarved;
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
        (e.name.starts_with(TempPrefix()) || e.name == "name")) {
      may_have_links_ = true;
      break;
    }
  }
  name_type_ = may_have_links_ ? listing->TypeOf("name") : DT_REG;
  // Room for a reading from every entry, rather than growing by steps.
  result_.readings.items.reserve(listing->entries().size());
  for (const platform::Listing::Entry& e : listing->entries()) {
    size_t underscore;
    if (level_.temp_files) {
      underscore = TempFileUnderscore(e.name);
      if (underscore == std::string_view::npos) continue;
    } else {
      if (!level_.element.MatchesEntry(e.name)) continue;
      underscore = e.name.find('_');
    }
    result_.matched = true;
    if (!Visit(e.name, e.type, underscore)) break;
  }
  dir_fd_.reset();
  listing_ = nullptr;
  return starved_ ? Listed::kStarved : Listed::kRead;
}

std::optional<ChipRecord> ChipReader::ReadChip() {
  result_.dir = *dir_;
  if (io_.Cut()) return std::move(result_);
  if (ReadDirectory() == Listed::kStarved) return std::nullopt;
  return std::move(result_);
}

// Scans the chips of one level, handing them to `take` in order, each as
// soon as it and those before it are done.
void ScanLevel(const ScanRequest& request, platform::LastLevel found,
               const std::function<void(ChipRecord&&)>& take) {
  auto level = std::make_shared<Level>(std::move(found));
  level->mode = request.mode;
  auto consume = [&](size_t /*i*/, ChipRecord&& chip) {
    const bool failed = !chip.errors.empty();
    take(std::move(chip));
    return !(request.mode == ScanMode::kStopAtFirst && failed);
  };
  platform::RunLimits limits;
  limits.io = request.io;
  (void)platform::RunInOrder<ChipRecord>(
      level->level.dirs.size(),
      [level](size_t i, platform::TaskIo& io) -> std::optional<ChipRecord> {
        return ChipReader(*level, i, io).ReadChip();
      },
      consume, limits);
}

}  // namespace

std::string TempFilesElement() { return std::string(TempPrefix()).append("*_*"); }

size_t TempFileUnderscore(std::string_view name) {
  const std::string_view prefix = TempPrefix();
  if (!name.starts_with(prefix)) return std::string_view::npos;
  // The prefix holds no "_": the first after it is the name's first.
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] == '_') return i;
  }
  return std::string_view::npos;
}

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
    first = ChipFiles("");
    second = ChipFiles("device/");
  } else {
    first = common::HostSys(ChipFiles(""));
    second = common::HostSys(ChipFiles("device/"));
  }
  platform::TaskIo& io = request.io ? *request.io : platform::RealTaskIo();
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
    if (!decided && !chip.matched) {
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
  platform::LastLevel level = platform::ExpandToLastLevel(base, first, io);
  if (level.bad_pattern) return BadPattern();
  first_size = level_size = level.dirs.size();
  if (!on_chip) result.chips.reserve(first_size);
  ScanLevel(request, std::move(level), first_level);
  if (decided) {
    flush();
    return result;
  }
  level = platform::ExpandToLastLevel(base, second, io);
  if (level.bad_pattern) return BadPattern();
  bool any = false;
  level_size = level.dirs.size();
  ScanLevel(request, std::move(level), [&](ChipRecord&& chip) {
    any = true;
    deliver(std::move(chip));
  });
  // With no chip below `device` either, the first level's chips are the
  // ones there are, and their failures (chip links that cannot be
  // followed) are what there is to tell.
  const auto failed = [](const ChipRecord& c) { return !c.errors.empty(); };
  if (!any && std::any_of(waiting.begin(), waiting.end(), failed)) flush();
  return result;
}

namespace {

// Appends a chip's readings to `*all`, with room made at the first chip
// with readings (see `ReadingsGuess`), and frees them in the chip.
void Append(std::vector<TemperatureStat>* all, ChipRecord& chip, size_t chips_in_level) {
  const size_t n = chip.readings.size();
  if (n == 0) return;
  if (all->empty()) all->reserve(ReadingsGuess(n, chips_in_level));
  for (size_t i = 0; i < n; ++i) {
    all->push_back({std::string(chip.readings.Key(i)), chip.readings.items[i].value});
  }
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

common::Result<size_t> AppendTemperatures(std::string* line) {
  ScanRequest request;
  request.literal_root = false;
  request.mode = ScanMode::kStopAtFirst;
  common::Result<size_t> out{0, std::nullopt};
  const size_t start = line->size();
  const ScanResult scan = Scan(request, [&](ChipRecord& chip, size_t chips_in_level) {
    const ChipReadings& readings = chip.readings;
    if (out.value == 0 && !readings.empty()) {
      // Room for the readings guessed from the first chip's (see
      // `ReadingsGuess`), each with its key's usual length and room for the
      // rest of its text, so that the line does not grow by steps; pages
      // never written cost no memory.
      const size_t n = readings.size();
      line->reserve(line->size() +
                    (readings.keys.size() / n + 64) * ReadingsGuess(n, chips_in_level));
    }
    for (size_t i = 0; i < readings.size(); ++i) {
      if (out.value++ > 0) line->push_back(' ');
      AppendReadingJson(line, readings.Key(i), readings.items[i].value);
    }
    chip.readings = {};
    if (!out.err && !chip.errors.empty()) out.err = std::move(chip.errors.front());
  });
  if (scan.bad_pattern) {
    line->resize(start);
    return {0, Error(std::string(platform::kBadPatternMessage))};
  }
  return out;
}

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
