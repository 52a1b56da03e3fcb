#include "host/chip_plan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>

#include "host/in_flight.h"
#include "host/scan.h"
#include "host/sensor_key.h"
#include "platform/parse_float.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace hostinfo::host {
namespace {

using common::Error;
using platform::FileBuffer;
using platform::OutOfDescriptors;
using platform::ReadStatus;
using Part = SnapshotAccess::Part;

// Whether a read failed because its file is gone: the chip is to be found
// again.
bool Gone(const ReadStatus& status) {
  return !status.ok() && (status.errnum == ENODEV || status.errnum == ENOENT);
}

// How a read of a file of the files' directory went: read, failed, out of
// descriptors while other threads may hold some, or not begun (the task is
// cut, or its chip refused).
enum class Got { kOk, kFailed, kStarved, kCut };

// Reads the file `name` (followed by a NUL in memory), listed as of type
// `type` (-1: not listed), of the directory `dir`, open on `dir_fd` (or
// not, when negative), as a read of the path dir/name would: through the
// directory's descriptor, which spares the kernel the walk down the whole
// path, but by the whole path where the file is a link (or may be one),
// whose resolution counts the directory part's links, or where descriptors
// ran out. `*dir_fd_owner`, when not null, is the descriptor, dropped when
// descriptors are short so that a read needs only one; `*path` is room for
// the path.
Got ReadIn(platform::TaskIo& io, const std::string& dir, int dir_fd, std::string_view name,
           int type, FileBuffer* buf, ReadStatus* status, platform::UniqueFd* dir_fd_owner,
           std::string* path) {
  const size_t room = dir.size() + 1 >= PATH_MAX ? 0 : PATH_MAX - dir.size() - 1;
  const bool maybe_link = type == DT_LNK || type == DT_UNKNOWN;
  if (dir_fd >= 0 && !maybe_link && name.size() < room) {
    // A plain file read through the directory, as nearly every read is, in
    // as few steps as can be; anything else the long way.
    *status = io.Direct() ? platform::ReadFileAt(dir_fd, name.data(), buf)
                          : io.Read(dir, dir_fd, name.data(), buf);
    if (status->ok()) return Got::kOk;
    if (!OutOfDescriptors(*status)) return Got::kFailed;
  }
  if (name.size() >= room) {
    // Fails as the whole path would, when that is too long.
    *status = {ReadStatus::Step::kOpen, ENAMETOOLONG};
    return Got::kFailed;
  }
  *path = platform::JoinPath({dir, name});
  *status = io.Read(dir, AT_FDCWD, path->c_str(), buf);
  if (OutOfDescriptors(*status) && dir_fd_owner != nullptr && dir_fd_owner->valid()) {
    // Reading by path needs one descriptor: hold one at a time from here on.
    dir_fd_owner->reset();
    *status = io.Read(dir, AT_FDCWD, path->c_str(), buf);
  }
  if (status->ok()) return Got::kOk;
  // Out of descriptors while another thread may hold some: alone, with one
  // descriptor at a time, the read may well succeed.
  if (OutOfDescriptors(*status) && !io.RunsAlone()) return Got::kStarved;
  return Got::kFailed;
}

// Makes one chip's plan (see `MakePlan`).
class Planner {
 public:
  Planner(ChipPlan& plan, const PlanAsk& ask, const PlanKeep& keep, platform::TaskIo& io,
          ChipInFlight* in_flight, ChipRead* read, const PlanMore& more)
      : plan_(plan),
        ask_(ask),
        keep_(keep),
        more_(more),
        io_(io),
        in_flight_(in_flight),
        read_(read) {}

  bool Make();

 private:
  enum class Listed { kRead, kEnded, kStarved };
  // Opens and lists `dir`; with `quiet`, one that cannot be opened is no
  // failure.
  Listed List(const std::string& dir, bool quiet);
  // Reads the file `name` of the directory listed, under a mark of its own.
  // Reads the file `name` of the directory listed, of listed type `type`,
  // under a mark of its own.
  Got Read(std::string_view name, int type, FileBuffer* buf, ReadStatus* status) {
    const std::string_view item = Item(name);
    if (!io_.BeginBlocking(item)) return Got::kCut;
    const platform::EndBlockingAtExit end(io_);
    return ReadIn(io_, *dir_, dir_fd_.get(), name, type, buf, status, &dir_fd_, &path_);
  }
  // The item that names the read of `name` ("." for the directory) below
  // the chip's directory, as in-flight reads are named.
  std::string_view Item(std::string_view name) {
    if (dir_ == &plan_.dir) return name;
    item_.assign("device");
    if (name != ".") item_.append(1, '/').append(name);
    return item_;
  }
  bool Wanted(std::string_view attribute) const {
    const std::vector<std::string>& a = ask_.attributes;
    return a.empty() || std::find(a.begin(), a.end(), attribute) != a.end();
  }
  // `KindOf(cls, attribute)`, from the kinds found last: a chip's sensors
  // have mostly the same few attributes.
  const SensorKind* Kind(SensorClass cls, std::string_view attribute) {
    for (const SensorKind* k : kinds_) {
      if (k != nullptr && k->cls == cls && k->attribute == attribute) return k;
    }
    const SensorKind* k = &KindOf(cls, attribute);
    if (k->known && k->attribute == attribute) {  // a row of a plain name
      kinds_[next_kind_] = k;
      next_kind_ = (next_kind_ + 1) % kinds_.size();
    }
    return k;
  }
  // Takes the listing's entries in: the files asked for and the sensors'
  // labels; returns whether any entry is a file of the classes asked for
  // (or its label).
  bool Collect();
  // Makes the part and the files of the plan from the entries wanted;
  // false when the chip ends (cut or starved: see `starved_`).
  bool PlanFiles(std::string_view name_file);

  ChipPlan& plan_;
  const PlanAsk& ask_;
  const PlanKeep& keep_;
  const PlanMore& more_;
  platform::TaskIo& io_;
  ChipInFlight* const in_flight_;
  ChipRead* const read_;
  const std::string* dir_ = &plan_.dir;  // the directory listed
  std::string device_dir_;
  platform::UniqueFd dir_fd_;
  std::optional<platform::Listing> listing_;
  // The files asked for, and the sensors' labels with their listed types,
  // in listing order.
  std::vector<std::pair<const platform::Listing::Entry*, SensorFile>> wanted_;
  std::vector<std::pair<std::string_view, int>> labels_;
  bool starved_ = false, cut_ = false;
  std::array<const SensorKind*, 8> kinds_{};  // see `Kind`, round robin
  size_t next_kind_ = 0;
  std::string path_, item_;
  FileBuffer buf_;
  SensorKeyScratch key_scratch_;
};

Planner::Listed Planner::List(const std::string& dir, bool quiet) {
  dir_ = &dir;
  listing_.reset();
  if (!io_.BeginBlocking(Item("."))) {
    cut_ = true;
    return Listed::kEnded;
  }
  const platform::EndBlockingAtExit end(io_);
  dir_fd_ = io_.OpenDir(dir.c_str());
  const ReadStatus opened{ReadStatus::Step::kOpen, errno};
  // A directory that cannot be opened, or is none (a dangling chip link),
  // gives nothing; the caller is told why.
  if (!dir_fd_.valid()) {
    if (OutOfDescriptors(opened) && !io_.RunsAlone()) return Listed::kStarved;
    if (!quiet) {
      read_->errors.emplace_back(platform::ReadErrorMessage(opened, dir), Error::Step::kOpen, dir,
                                 std::error_code(opened.errnum, std::system_category()));
      plan_.partial = true;
    }
    return Listed::kEnded;
  }
  listing_.emplace(io_.List(dir, dir_fd_.get()));
  return Listed::kRead;
}

bool Planner::Collect() {
  wanted_.clear();
  labels_.clear();
  wanted_.reserve(listing_->entries().size());
  bool any = false;
  for (const platform::Listing::Entry& e : listing_->entries()) {
    bool label = false;
    const std::optional<SensorFile> f = ClassifyFile(e.name, ask_.classes, &label);
    any = any || f || label;
    if (f && Wanted(f->attribute)) wanted_.emplace_back(&e, *f);
    constexpr std::string_view kLabel = "_label";
    if (label && e.name.ends_with(kLabel)) {
      labels_.emplace_back(e.name.substr(0, e.name.size() - kLabel.size()), e.type);
    }
  }
  return any;
}

bool Planner::PlanFiles(std::string_view name_file) {
  const auto& wanted = wanted_;
  auto part = std::make_shared<Part>();
  // A file's name, a label and a key, mostly.
  part->text.reserve(dir_->size() + 1 + wanted.size() * 32);
  Part::Span dir = part->Add(*dir_);
  part->text.push_back('/');
  ++dir.size;
  const Part::Span name = part->Add(platform::TrimSpace(name_file));
  part->files.reserve(wanted.size());
  plan_.files.reserve(wanted.size());
  std::string_view sensor_now;  // the sensor whose label is in hand
  bool labelled = false;
  std::string label_file;  // as read, for the key
  Part::Span label;
  std::string label_name;
  size_t next_label = 0;  // labels come in the order of their sensors' files
  for (const auto& [entry, f] : wanted) {
    const std::string_view base = entry->name;
    const std::string_view sensor = base.substr(0, f.sensor);
    if (sensor != sensor_now || sensor_now.empty()) {
      // The sensor's label: nothing when it is not listed or cannot be
      // opened, but what was read when a read failed.
      sensor_now = sensor;
      labelled = false;
      int label_type = -1;
      for (size_t k = 0; k < labels_.size(); ++k) {
        const size_t at = (next_label + k) % labels_.size();
        if (labels_[at].first == sensor) {
          label_type = labels_[at].second;
          next_label = at + 1;
          break;
        }
      }
      if (label_type != -1) {
        label_name.assign(sensor).append("_label");
        ReadStatus status;
        const Got got = Read(label_name, label_type, &buf_, &status);
        if (got == Got::kStarved || got == Got::kCut) {
          starved_ = got == Got::kStarved;
          return false;
        }
        labelled = status.opened();
        if (labelled) {
          label_file.assign(buf_.view());
          label = part->Add(platform::TrimSpace(label_file));
        }
      }
    }
    Part::File& file = part->files.emplace_back();
    file.kind = Kind(f.cls, f.attribute);
    file.dir = dir;
    file.file = part->Add(base);
    part->text.push_back('\0');  // read by name through the directory
    file.sensor = {file.file.at, static_cast<uint32_t>(f.sensor)};
    file.attribute = {file.file.at + file.file.size - static_cast<uint32_t>(f.attribute.size()),
                      static_cast<uint32_t>(f.attribute.size())};
    file.labelled = labelled;
    if (labelled) file.label = label;
    file.name = name;
    file.key = {static_cast<uint32_t>(part->text.size()), 0};
    if (ask_.keys && f.cls == SensorClass::kTemp) {
      const std::string_view label_view = label_file;
      AppendSensorKey(&part->text, name_file, labelled ? &label_view : nullptr, f.attribute,
                      &key_scratch_);
      file.key.size = static_cast<uint32_t>(part->text.size()) - file.key.at;
    }
    PlanFile& p = plan_.files.emplace_back();
    p.file = static_cast<uint32_t>(part->files.size() - 1);
    p.kind = file.kind;
    p.type = entry->type;
  }
  plan_.part = std::move(part);
  return true;
}

bool Planner::Make() {
  if (io_.Cut()) {
    read_->cut = true;
    return true;
  }
  const auto start = std::chrono::steady_clock::now();
  Listed listed = List(plan_.dir, /*quiet=*/false);
  if (listed == Listed::kStarved) return false;
  if (listed == Listed::kEnded) {
    read_->cut = cut_;
    return true;
  }
  const bool own = Collect();
  read_->matched = own;
  // The chip's `name` first, so that one that times out later keeps it.
  ReadStatus name_status;
  Got got = Read("name", listing_->TypeOf("name"), &buf_, &name_status);
  if (got == Got::kStarved) return false;
  if (got == Got::kCut) {
    read_->cut = true;
    return true;
  }
  std::string name_file;  // the `name` beside the files, as read
  if (got == Got::kOk) {
    name_file.assign(buf_.view());
    plan_.naming.name = platform::TrimSpace(name_file);
    if (in_flight_ != nullptr) in_flight_->SetName(plan_.naming.name);
  }
  bool asleep = false;
  if (keep_ && !keep_(plan_.naming.name, &asleep)) {
    plan_.kind = asleep ? ChipPlan::Kind::kAsleep : ChipPlan::Kind::kLeftOut;
    return true;
  }
  // The old layout keeps a chip's files in its `device` directory: read
  // them from there, chip by chip. One without such a directory is no
  // failure.
  if (!own) {
    dir_fd_.reset();
    device_dir_ = platform::JoinPath({plan_.dir, "device"});
    listed = List(device_dir_, /*quiet=*/true);
    if (listed == Listed::kStarved) return false;
    if (listed == Listed::kEnded) {
      read_->cut = cut_;
      return true;
    }
    read_->matched = Collect();
  }
  plan_.files_dir = *dir_;
  if (!wanted_.empty()) {
    // A chip without its `name` keeps its readings, under no name, and its
    // failure is told once; in the old layout, the `name` is the one beside
    // the files.
    if (!own) {
      name_file.clear();
      got = Read("name", listing_->TypeOf("name"), &buf_, &name_status);
      if (got == Got::kStarved) return false;
      if (got == Got::kCut) {
        read_->cut = true;
        return true;
      }
      if (got == Got::kOk) {
        name_file.assign(buf_.view());
        plan_.naming.name = platform::TrimSpace(name_file);
        plan_.report.Name = plan_.naming.name;
      }
    }
    if (got != Got::kOk) {
      plan_.lasting_errors.push_back(
          FileError(name_status, platform::JoinPath({plan_.files_dir, "name"})));
    }
  }
  if (!PlanFiles(name_file)) {
    if (starved_) return false;
    read_->cut = true;
    return true;
  }
  if (more_ && !more_(plan_, io_)) {
    read_->cut = true;
    return true;
  }
  ReadPlan(plan_, io_, &dir_fd_, /*refresh=*/true, read_);
  if (read_->starved) return false;
  dir_fd_.reset();
  plan_.refreshed = std::chrono::steady_clock::now();
  read_->duration = *plan_.refreshed - start;
  return true;
}

}  // namespace

bool SetOutcome(ChipPlan::Kind kind, ChipRead* read, ChipReport* report) {
  switch (kind) {
    case ChipPlan::Kind::kLeftOut:
      report->Outcome = ChipOutcome::kLeftOut;
      return false;
    case ChipPlan::Kind::kAsleep:
      report->Outcome = ChipOutcome::kAsleep;
      return false;
    case ChipPlan::Kind::kPending:
    case ChipPlan::Kind::kRead:
      break;
  }
  report->Errors = std::move(read->errors);
  report->Outcome = report->Errors.empty() ? ChipOutcome::kRead : ChipOutcome::kFailed;
  report->Duration = read->duration;
  return true;
}

ReadStatus ReadKept(platform::TaskIo& io, const std::string& path, bool keep,
                    platform::UniqueFd* fd, FileBuffer* buf) {
  if (keep && !fd->valid()) {
    *fd = io.OpenToKeep(path.c_str());
    const ReadStatus opened{ReadStatus::Step::kOpen, errno};
    if (!fd->valid() && !OutOfDescriptors(opened)) return opened;
  }
  if (fd->valid()) return io.ReadAgain(path, fd->get(), buf);
  return io.Read(platform::DirName(path), AT_FDCWD, path.c_str(), buf);
}

bool MakePlan(ChipPlan* plan, const PlanAsk& ask, const PlanKeep& keep, platform::TaskIo& io,
              ChipInFlight* in_flight, ChipRead* read, const PlanMore& more) {
  return Planner(*plan, ask, keep, io, in_flight, read, more).Make();
}

std::string_view ItemElsewhere(std::string_view dir, std::string_view file, std::string* out) {
  while (dir.ends_with('/')) dir.remove_suffix(1);
  const size_t entry = dir.rfind('/');
  const size_t cls = entry == std::string_view::npos || entry == 0 ? std::string_view::npos
                                                                   : dir.rfind('/', entry - 1);
  out->assign("../../").append(dir.substr(cls == std::string_view::npos ? 0 : cls + 1));
  if (file != ".") out->append(1, '/').append(file);
  return *out;
}

void ReadPlan(ChipPlan& plan, platform::TaskIo& io, platform::UniqueFd* dir_fd, bool refresh,
              ChipRead* read) {
  // A thread reads one chip at a time: a buffer for each, not for each chip.
  thread_local FileBuffer buf;
  const bool planning = dir_fd != nullptr;
  const bool below = plan.files_dir.size() != plan.dir.size();  // in `device`
  read->errors.insert(read->errors.end(), plan.lasting_errors.begin(), plan.lasting_errors.end());
  for (PlanFile& f : plan.files) {
    if (f.kind->state || refresh) {
      const Part::File& file = plan.part->files[f.file];
      const std::string_view name = plan.part->View(file.file);
      const std::string_view item =
          f.elsewhere ? ItemElsewhere(plan.part->View(file.dir), name, &plan.path)
          : below     ? std::string_view(plan.path.assign("device/").append(name))
                      : name;
      if (!io.BeginBlocking(item)) {
        read->cut = true;
        return;
      }
      const platform::EndBlockingAtExit end(io);
      ReadStatus status;
      if (!planning || f.keep || f.fd.valid() || f.elsewhere) {
        plan.path.assign(plan.part->View(file.dir)).append(name);
        status = ReadKept(io, plan.path, f.keep, &f.fd, &buf);
      } else if (ReadIn(io, plan.files_dir, dir_fd->get(), name, f.type, &buf, &status, dir_fd,
                        &plan.path) == Got::kStarved) {
        read->starved = true;
        return;
      }
      if (Gone(status) && !planning) {
        read->rediscover = true;
        return;
      }
      f.has_reading = false;
      f.error.reset();
      if (!status.ok()) {
        plan.path.assign(plan.part->View(file.dir)).append(name);
        f.error = std::make_unique<Error>(FileError(status, plan.path));
        // One that was not there (ENOENT, ENODEV: a dangling link, or gone)
        // makes the plan again at the next call.
        plan.partial = plan.partial || Gone(status);
      } else if (const std::optional<double> raw =
                     platform::ParseFloat(platform::TrimSpace(buf.view()))) {
        f.has_reading = true;
        f.raw = *raw;
      }
    }
    if (f.error) read->errors.push_back(*f.error);
    read->readings += f.has_reading ? 1 : 0;
  }
}

}  // namespace hostinfo::host
