#include "host/host_linux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "internal/common/common.h"
#include "platform/glob.h"
#include "platform/match.h"
#include "platform/parse_float.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/slow_read_pool.h"
#include "platform/text.h"
#include "platform/unicode_lower.h"
#include "platform/utf8.h"

namespace hostinfo::host {
namespace {

using common::Error;
using platform::FileBuffer;
using platform::ReadStatus;
using platform::SlowReadPool;

constexpr std::string_view kChipFiles = "/class/hwmon/hwmon*/temp*_*";
constexpr std::string_view kDeviceFiles = "/class/hwmon/hwmon*/device/temp*_*";

// Whether a scan stops at its first failure (the command's two lines) or
// goes on past it.
enum class Mode { kStopAtFirst, kKeepGoing };

bool OutOfDescriptors(int errnum) { return errnum == EMFILE || errnum == ENFILE; }

// What one chip directory gave.
struct Chip {
  enum State : uint8_t { kPending, kDone, kStarved };
  std::vector<TemperatureStat> readings;
  std::vector<Error> errors;
  std::atomic<uint8_t> state{kPending};
};

// The work of one scan over the chip directories of one pattern, shared by
// the threads that take part.
class Scan {
 public:
  Scan(Mode mode, platform::LastLevel level)
      : mode_(mode),
        level_(std::move(level)),
        element_(level_.element),
        chips_(new Chip[level_.dirs.size()]) {}

  // Reads every chip and puts the results together in chip order.
  void Run();

  std::vector<TemperatureStat> readings;
  std::vector<Error> errors;
  bool matched() const { return matched_.load(std::memory_order_relaxed); }

 private:
  class Reader;

  void RunChip(size_t index, SlowReadPool::Worker& worker);
  // The reader of worker `index`, made at its first chip.
  Reader& ReaderOf(int index);
  // Ends the scan after a chip that gave an error, when it stops at the
  // first.
  void NoteFailure(bool failed) {
    if (mode_ == Mode::kStopAtFirst && failed) done_ = true;
  }
  // Moves the results of the chips that are done, in order, onto the scan's
  // own; stops at the first chip not done (or, when stopping at the first
  // failure, after the first that failed).
  void Collect();
  void Take(Chip& chip);
  // Whether chip `index` may start no new reads, since an earlier chip
  // stopped the scan.
  bool Cut(size_t index) const {
    return mode_ == Mode::kStopAtFirst && first_stop_.load(std::memory_order_relaxed) < index;
  }
  void Stopped(size_t index) {
    size_t seen = first_stop_.load(std::memory_order_relaxed);
    while (index < seen && !first_stop_.compare_exchange_weak(seen, index)) {
    }
  }

  const Mode mode_;
  const platform::LastLevel level_;
  const platform::Pattern element_;
  std::unique_ptr<Chip[]> chips_;
  std::unique_ptr<Reader> readers_[1 + SlowReadPool::kMaxHelpers];
  std::atomic<size_t> first_stop_{SIZE_MAX};
  std::atomic<bool> matched_{false};
  size_t collected_ = 0;  // chips [0, collected_) are in `readings`
  bool done_ = false;     // the scan stopped; no later chip counts
};

// One thread's reading of chips, with its buffers kept from chip to chip.
class Scan::Reader {
 public:
  enum class End { kDone, kStarved };

  // Reads chip `index` of `scan`, appending to `*readings` and `*errors`,
  // as one of the pool's workers or, with no `worker`, alone. Starved: it
  // ran out of descriptors while other threads may have held some; it has
  // appended nothing, and the chip is to be read again alone.
  End ReadChip(Scan& scan, size_t index, SlowReadPool::Worker* worker,
               std::vector<TemperatureStat>* readings, std::vector<Error>* errors);

 private:
  enum class Got { kOk, kFailed, kStarved, kCut };

  // Reads the file `name` of the chip, of listed type `type` (-1: not
  // listed), as a read of the path dir/name would: through the directory's
  // descriptor, which spares the kernel the walk down the whole path, but
  // by the whole path where the file is a link (or may be one), whose
  // resolution counts the directory part's links, or where descriptors ran
  // out.
  // `name` is followed by a NUL in memory, so it can be opened as it is.
  ReadStatus Read(std::string_view name, int type, FileBuffer* buf);
  // `Read` unless the chip is cut off, and what the outcome means here.
  Got ReadFor(std::string_view name, int type, FileBuffer* buf, ReadStatus* status);
  // Takes one attribute file `base` of listed type `type`; returns false
  // when the chip ends.
  bool Visit(std::string_view base, int type);
  // The error of a failed read of the chip's file `name`.
  Error FileError(const ReadStatus& status, std::string_view name) const;
  void CloseDir() {
    syscall(SYS_close, dir_fd_);  // see platform/read_file.cpp
    dir_fd_ = -1;
  }
  void Mark(bool begin) const {
    if (worker_ == nullptr) return;
    if (begin) {
      worker_->BeginRead();
    } else {
      worker_->EndRead();
    }
  }

  // The chip at hand.
  Scan* scan_ = nullptr;
  size_t index_ = 0;
  SlowReadPool::Worker* worker_ = nullptr;
  const std::string* dir_ = nullptr;
  int dir_fd_ = -1;
  const platform::Listing* listing_ = nullptr;
  int name_type_ = -1;
  bool links_ = true;
  size_t name_room_ = 0;  // file names this long or longer make a path too long
  std::vector<TemperatureStat>* readings_ = nullptr;
  std::vector<Error>* errors_ = nullptr;
  size_t first_reading_ = 0, first_error_ = 0;
  End end_ = End::kDone;

  FileBuffer label_buf_, name_buf_, value_buf_;
  std::string path_;  // the whole path, when needed
  std::string pieces_, lower_, key_;
  // "temp<i>_label" and its NUL; entry names, and so prefixes, are shorter
  // than NAME_MAX.
  char label_name_[NAME_MAX + sizeof "_label"];
};

ReadStatus Scan::Reader::Read(std::string_view name, int type, FileBuffer* buf) {
  // Fails as the whole path would, when that is too long.
  if (name.size() >= name_room_) return {ReadStatus::Step::kOpen, ENAMETOOLONG};
  Mark(true);
  ReadStatus status;
  const bool maybe_link = type == DT_LNK || type == DT_UNKNOWN;
  if (dir_fd_ >= 0 && !maybe_link) {
    status = platform::ReadFileAt(dir_fd_, name.data(), buf);
    if (status.failed == ReadStatus::Step::kOpen && OutOfDescriptors(status.errnum)) {
      // Hold one descriptor at a time from here on.
      CloseDir();
    }
  }
  if (dir_fd_ < 0 || maybe_link) {
    path_ = platform::JoinPath({*dir_, name});
    status = platform::ReadFileAt(AT_FDCWD, path_.c_str(), buf);
  }
  Mark(false);
  return status;
}

Scan::Reader::Got Scan::Reader::ReadFor(std::string_view name, int type, FileBuffer* buf,
                                        ReadStatus* status) {
  if (scan_->Cut(index_)) return Got::kCut;
  *status = Read(name, type, buf);
  if (status->ok()) return Got::kOk;
  // Out of descriptors while another thread may hold some: alone, with one
  // descriptor at a time, the read may well succeed.
  if (status->failed == ReadStatus::Step::kOpen && OutOfDescriptors(status->errnum) &&
      worker_ != nullptr && worker_->HelpersSeen()) {
    end_ = End::kStarved;
    return Got::kStarved;
  }
  return Got::kFailed;
}

Error Scan::Reader::FileError(const ReadStatus& status, std::string_view name) const {
  std::string path = platform::JoinPath({*dir_, name});
  std::string message = platform::ReadErrorMessage(status, path);
  return Error(std::move(message),
               status.failed == ReadStatus::Step::kOpen ? Error::Step::kOpen : Error::Step::kRead,
               std::move(path), std::error_code(status.errnum, std::system_category()));
}

bool Scan::Reader::Visit(std::string_view base, int type) {
  // "temp1_crit_alarm": prefix "temp1", attribute pieces "crit", "alarm".
  size_t underscore = 0;
  while (underscore < base.size() && base[underscore] != '_') ++underscore;
  if (underscore == base.size()) return true;  // not from the pattern
  const std::string_view prefix = base.substr(0, underscore);
  const std::string_view attribute = base.substr(underscore + 1);
  if (attribute.starts_with("label") && (attribute.size() == 5 || attribute[5] == '_')) {
    return true;
  }

  // The label: lower-cased, trimmed, blanks removed, "_" appended; nothing
  // when the file cannot be opened, but what was read when a read failed.
  constexpr std::string_view kLabel = "_label";
  std::copy(prefix.begin(), prefix.end(), label_name_);
  std::copy(kLabel.begin(), kLabel.end(), label_name_ + prefix.size());
  label_name_[prefix.size() + kLabel.size()] = '\0';
  const std::string_view label_name(label_name_, prefix.size() + kLabel.size());
  ReadStatus status;
  const int label_type = links_ ? listing_->TypeOf(label_name) : DT_REG;
  Got got = ReadFor(label_name, label_type, &label_buf_, &status);
  if (got == Got::kCut || got == Got::kStarved) return false;
  const bool labelled = status.opened();

  got = ReadFor("name", name_type_, &name_buf_, &status);
  if (got != Got::kOk) {
    if (got != Got::kFailed) return false;
    errors_->push_back(FileError(status, "name"));
    // A chip without its name gives no readings.
    readings_->resize(first_reading_);
    scan_->Stopped(index_);
    return false;
  }
  got = ReadFor(base, type, &value_buf_, &status);
  if (got != Got::kOk) {
    if (got != Got::kFailed) return false;
    errors_->push_back(FileError(status, base));
    scan_->Stopped(index_);
    return scan_->mode_ == Mode::kKeepGoing;
  }
  const std::optional<double> temperature =
      platform::ParseFloat(platform::TrimSpace(value_buf_.view()));
  if (!temperature) return true;

  // The key is put together in a reused buffer, which only ever grows, then
  // copied once, at its length.
  const std::string_view name = platform::TrimSpace(name_buf_.view());
  const std::string_view label = platform::TrimSpace(label_buf_.view());
  const size_t need = name.size() + 1 + (labelled ? label.size() + 1 : 0) + attribute.size();
  if (key_.size() < need) key_.resize(need);
  char* p = key_.data();
  p = std::copy(name.begin(), name.end(), p);
  *p++ = '_';
  if (labelled) {
    // ASCII lower-casing leaves white space as it is, so trimming first is
    // the same; any other byte sends the label the general way.
    unsigned char any = 0;
    char* const label_at = p;
    for (char c : label) {
      any |= static_cast<unsigned char>(c);
      if (c != ' ') *p++ = platform::AsciiLower(c);
    }
    if (any >= 0x80) {
      lower_.clear();
      platform::AppendLower(&lower_, label_buf_.view());
      const std::string_view trimmed = platform::TrimSpace(lower_);
      key_.resize(static_cast<size_t>(label_at - key_.data()));
      platform::AppendRemoving(&key_, trimmed, ' ');
      key_.resize(key_.size() + 1 + attribute.size());
      p = key_.data() + key_.size() - 1 - attribute.size();
    }
    *p++ = '_';
  }
  const size_t at = static_cast<size_t>(p - key_.data());
  unsigned char any = 0;
  for (char c : attribute) {
    any |= static_cast<unsigned char>(c);
    if (c != '_') *p++ = platform::AsciiLower(c);
  }
  size_t len = static_cast<size_t>(p - key_.data());
  if (any >= 0x80) {
    key_.resize(at);
    pieces_.clear();
    platform::AppendRemoving(&pieces_, attribute, '_');
    lower_.clear();
    platform::AppendLower(&lower_, pieces_);
    key_ += lower_;
    len = key_.size();
  }
  // The attribute part is trimmed too.
  const std::string_view part = platform::TrimSpace(std::string_view(key_.data() + at, len - at));
  if (part.size() != len - at) {
    std::copy(part.begin(), part.end(), key_.data() + at);
    len = at + part.size();
  }
  TemperatureStat& reading = readings_->emplace_back();
  reading.SensorKey.assign(key_.data(), len);
  reading.Temperature = *temperature / 1000.0;
  return true;
}

Scan::Reader::End Scan::Reader::ReadChip(Scan& scan, size_t index, SlowReadPool::Worker* worker,
                                         std::vector<TemperatureStat>* readings,
                                         std::vector<Error>* errors) {
  scan_ = &scan;
  index_ = index;
  worker_ = worker;
  dir_ = &scan.level_.dirs[index];
  name_room_ = dir_->size() + 1 >= PATH_MAX ? 0 : PATH_MAX - dir_->size() - 1;
  readings_ = readings;
  errors_ = errors;
  first_reading_ = readings->size();
  first_error_ = errors->size();
  end_ = End::kDone;
  if (scan.Cut(index)) return end_;

  Mark(true);
  dir_fd_ = platform::OpenDir(dir_->c_str());
  const int open_errno = errno;
  // A directory that cannot be opened, or is none, contributes nothing.
  std::optional<platform::Listing> listing;
  if (dir_fd_ >= 0) listing.emplace(platform::Listing::Of(dir_fd_));
  Mark(false);
  if (dir_fd_ < 0) {
    if (OutOfDescriptors(open_errno) && worker != nullptr && worker->HelpersSeen()) {
      return End::kStarved;
    }
    return end_;
  }
  listing_ = &*listing;
  // Whether a label or the name may be a link; real chips have none, and
  // then nothing needs looking up.
  links_ = false;
  for (const platform::Listing::Entry& e : listing->entries()) {
    if ((e.type == DT_LNK || e.type == DT_UNKNOWN) &&
        (e.name.starts_with("temp") || e.name == "name")) {
      links_ = true;
      break;
    }
  }
  name_type_ = links_ ? listing->TypeOf("name") : DT_REG;
  for (const platform::Listing::Entry& e : listing->entries()) {
    if (!scan.element_.MatchesEntry(e.name)) continue;
    scan.matched_.store(true, std::memory_order_relaxed);
    if (!Visit(e.name, e.type)) break;
  }
  if (dir_fd_ >= 0) CloseDir();
  if (end_ == End::kStarved) {
    readings->resize(first_reading_);
    errors->erase(errors->begin() + static_cast<std::ptrdiff_t>(first_error_), errors->end());
  }
  return end_;
}

void Scan::Take(Chip& chip) {
  if (readings.empty()) {
    readings = std::move(chip.readings);
  } else {
    readings.insert(readings.end(), std::make_move_iterator(chip.readings.begin()),
                    std::make_move_iterator(chip.readings.end()));
  }
  chip.readings = {};
  for (Error& e : chip.errors) errors.push_back(std::move(e));
  NoteFailure(!chip.errors.empty());
  chip.errors = {};
}

void Scan::Collect() {
  const size_t n = level_.dirs.size();
  while (!done_ && collected_ < n &&
         chips_[collected_].state.load(std::memory_order_acquire) == Chip::kDone) {
    Take(chips_[collected_++]);
  }
}

Scan::Reader& Scan::ReaderOf(int index) {
  std::unique_ptr<Reader>& reader = readers_[index];
  if (!reader) reader = std::make_unique<Reader>();
  return *reader;
}

void Scan::RunChip(size_t index, SlowReadPool::Worker& worker) {
  Chip& chip = chips_[index];
  // The calling thread at the first chip not yet collected writes straight
  // into the scan's results.
  const bool direct = worker.index() == 0 && index == collected_ && !done_;
  std::vector<TemperatureStat>* out = direct ? &readings : &chip.readings;
  std::vector<Error>* errs = direct ? &errors : &chip.errors;
  const size_t had_errors = errs->size();
  if (ReaderOf(worker.index()).ReadChip(*this, index, &worker, out, errs) ==
      Reader::End::kStarved) {
    worker.StopHelpers();
    chip.state.store(Chip::kStarved, std::memory_order_release);
    return;
  }
  if (direct) {
    collected_ = index + 1;
    NoteFailure(errs->size() > had_errors);
  }
  chip.state.store(Chip::kDone, std::memory_order_release);
  if (worker.index() == 0) Collect();
}

void Scan::Run() {
  const size_t n = level_.dirs.size();
  SlowReadPool::Run(n,
                    [this](size_t index, SlowReadPool::Worker& worker) { RunChip(index, worker); });
  // Every helper has been joined. Chips that ran out of descriptors beside
  // other threads are read again now, alone.
  for (; !done_ && collected_ < n; ++collected_) {
    Chip& chip = chips_[collected_];
    if (chip.state.load(std::memory_order_acquire) != Chip::kStarved) {
      Take(chip);
      continue;
    }
    const size_t had_errors = errors.size();
    (void)ReaderOf(0).ReadChip(*this, collected_, nullptr, &readings, &errors);
    NoteFailure(errors.size() > had_errors);
  }
}

struct Outcome {
  std::vector<TemperatureStat> readings;
  std::vector<Error> errors;
  bool bad_pattern = false;
};

// Scans the chips of `first` (below `base`, see `ExpandToLastLevel`), or,
// only when no attribute file matched there, those of `second`.
Outcome ScanPatterns(Mode mode, std::string_view base, const std::string& first,
                     const std::string& second) {
  Outcome out;
  for (const std::string* pattern : {&first, &second}) {
    platform::LastLevel level = platform::ExpandToLastLevel(base, *pattern);
    if (level.bad_pattern) {
      out.bad_pattern = true;
      return out;
    }
    Scan scan(mode, std::move(level));
    scan.Run();
    if (scan.matched() || pattern == &second) {
      out.readings = std::move(scan.readings);
      out.errors = std::move(scan.errors);
      break;
    }
  }
  return out;
}

TemperaturesResult FirstError(Outcome out) {
  if (out.bad_pattern) return {{}, Error(std::string(platform::kBadPatternMessage))};
  std::optional<Error> err;
  if (!out.errors.empty()) err = std::move(out.errors.front());
  return {std::move(out.readings), std::move(err)};
}

// Scans below `root`, taken literally (empty: "/sys").
Outcome ScanLiteralRoot(Mode mode, std::string_view root) {
  const std::string base = root.empty() ? std::string("/sys") : platform::CleanPath(root);
  return ScanPatterns(mode, base, std::string(kChipFiles), std::string(kDeviceFiles));
}

}  // namespace

TemperaturesResult SensorsTemperatures() {
  return SensorsTemperaturesWithContext(std::stop_token());
}

TemperaturesResult SensorsTemperaturesWithContext(const std::stop_token& /*ctx*/) {
  return FirstError(ScanPatterns(Mode::kStopAtFirst, "", common::HostSys(kChipFiles),
                                 common::HostSys(kDeviceFiles)));
}

TemperaturesResult SensorsTemperaturesAt(std::string_view root) {
  return FirstError(ScanLiteralRoot(Mode::kStopAtFirst, root));
}

TemperatureScan ScanTemperatures(std::string_view root) {
  Outcome out = ScanLiteralRoot(Mode::kKeepGoing, root);
  TemperatureScan scan;
  if (out.bad_pattern) {
    scan.Errors.emplace_back(std::string(platform::kBadPatternMessage));
    return scan;
  }
  scan.Temperatures = std::move(out.readings);
  scan.Errors = std::move(out.errors);
  return scan;
}

}  // namespace hostinfo::host
