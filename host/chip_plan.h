// A chip's plan and its one reader for an agent: the typed list of its
// attribute files, made from its listing, `name` and labels, and read as
// often as the caller wants. Internal; not installed.
#ifndef HOSTINFO_HOST_CHIP_PLAN_H_
#define HOSTINFO_HOST_CHIP_PLAN_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/chip_name.h"
#include "host/in_flight.h"
#include "host/sensor_kind.h"
#include "host/snapshot_part.h"
#include "internal/common/error.h"
#include "platform/dir.h"
#include "platform/read_file.h"
#include "platform/task_io.h"

namespace hostinfo::host {

/// One attribute file of a plan and what its last read gave; its strings
/// are in its chip's part. This is the record a read fills.
struct PlanFile {
  /// The number its last read gave, when `has_reading`.
  double raw = 0;
  /// Its last read's failure; null for none.
  std::unique_ptr<common::Error> error;
  /// Its file in the chip's part.
  uint32_t file = 0;
  /// Its kind, from the table.
  const SensorKind* kind = nullptr;
  /// Its type as listed (DT_REG, DT_LNK, ...).
  int type = -1;
  /// A descriptor kept open for it, when `keep`.
  platform::UniqueFd fd;
  bool keep = false;
  bool has_reading = false;
  /// Whether it lies outside the plan's files directory (a thermal zone's
  /// trip point that a hwmon chip reports): read by its path, named by
  /// `ItemElsewhere`.
  bool elsewhere = false;
};

/// What a plan is made for: the classes and attributes asked for, and
/// whether readings get their keys.
struct PlanAsk {
  /// The classes, as bits `1 << SensorClass`.
  uint32_t classes = 1;
  /// The attributes; empty for every one.
  std::vector<std::string> attributes;
  bool keys = true;
};

/// One chip of a plan. Its task holds `mu` while it reads, so that a task
/// of a call that left it in a read, once that read has ended, is done with
/// the chip before the next call's task uses it.
struct ChipPlan {
  /// kPending: timed out as the plan was made, so nothing is known of its
  /// files.
  enum class Kind { kRead, kLeftOut, kAsleep, kPending };
  /// The chip directory (also its name in the in-flight registry), and
  /// where its files are: `dir` or its `device`.
  std::string dir, files_dir;
  /// What its stable name is made from, its `name` as read among them.
  ChipDirectory naming;
  /// Its names and device, once known.
  ChipReport report;
  Kind kind = Kind::kRead;
  /// Its `name` file's failure, found as the plan was made.
  std::vector<common::Error> lasting_errors;
  /// Whether a chip directory or a file was missing as the plan was made:
  /// the plan is to be made again.
  bool partial = false;
  /// Its files' strings, shared with snapshots, and its files in order.
  std::shared_ptr<SnapshotAccess::Part> part;
  std::vector<PlanFile> files;
  /// Its device's runtime status; empty when it has none.
  std::string status_path;
  bool keep_status = false;
  platform::UniqueFd status_fd;
  std::mutex mu;
  /// When the limits were last read.
  std::optional<std::chrono::steady_clock::time_point> refreshed;
  /// That of the file in hand, made again in place for each.
  std::string path;
};

/// What reading a chip's plan gave.
struct ChipRead {
  /// The chip's failures, in order (its `name` file's first).
  std::vector<common::Error> errors;
  /// The files that gave a number.
  size_t readings = 0;
  /// Whether its directory, or for the old layout its `device`, lists an
  /// attribute file of a class asked for (or its label).
  bool matched = false;
  /// A file is gone or the chip woke: the plan is to be made again.
  bool rediscover = false;
  /// Cut short, or refused: its result is none.
  bool cut = false;
  /// Out of descriptors while other threads may hold some: to be read
  /// again alone.
  bool starved = false;
  /// The time from its first read to its last.
  std::chrono::nanoseconds duration{0};
};

/// Decides, once the chip's `name` reads `name` (empty when it could not be
/// read), whether the chip is read on; false leaves it out, and `*asleep`
/// says whether for its device's sleep. Null: every chip is read.
using PlanKeep = std::function<bool(std::string_view name, bool* asleep)>;

/// Adds files to a plan whose own are planned, before any is read; false
/// when the task is cut.
using PlanMore = std::function<bool(ChipPlan& plan, platform::TaskIo& io)>;

/// The item that names a read of `file` ("." for the directory itself) of
/// the directory `dir`, which is not the chip's, below the chip directory:
/// `../../<class>/<entry>/<file>`, as every chip directory and `dir` are
/// entries of classes of one root (`class/hwmon/hwmon3`,
/// `class/thermal/thermal_zone0`). Made in `*out`.
std::string_view ItemElsewhere(std::string_view dir, std::string_view file, std::string* out);

/// Makes the plan of the chip directory `plan->dir`, whose naming
/// discovery began, and reads it once, through `io`: its listing; its
/// `name`, which `in_flight` keeps when not null, then `keep`; the chip's
/// files of the classes and attributes of `ask`, from its own directory or,
/// when that has none, its `device` (the old layout, whose `name` is read
/// then); their labels, once for each sensor; then every file's value (see
/// `ReadPlan`), after `more` (when set) has added its own. False when it
/// ran out of descriptors while other threads may hold some: to be made
/// again alone, from a fresh plan.
[[nodiscard]] bool MakePlan(ChipPlan* plan, const PlanAsk& ask, const PlanKeep& keep,
                            platform::TaskIo& io, ChipInFlight* in_flight, ChipRead* read,
                            const PlanMore& more = {});

/// Reads the values of `plan`'s files through `io`, into them: those of
/// state every time, the others when `refresh`; by a kept descriptor where
/// the file has one, else by path, or, as its plan is made (`dir_fd` not
/// null), through `*dir_fd`, the files' directory open, which descriptors
/// running short may drop. Each read is marked as one that may block,
/// named by its file below the chip directory. Adds the chip's failures to
/// `read->errors`: its lasting ones, then each file's.
void ReadPlan(ChipPlan& plan, platform::TaskIo& io, platform::UniqueFd* dir_fd, bool refresh,
              ChipRead* read);

/// Sets `report`'s outcome from the kind of a plan, made and read once as
/// `read` says (not cut): left out, asleep, or read, with `read`'s errors
/// (moved) and time. Returns whether it was read.
bool SetOutcome(ChipPlan::Kind kind, ChipRead* read, ChipReport* report);

/// Reads the file at `path` through a descriptor kept in `*fd`, from its
/// start, when `keep` allows one (opened now, when there is none yet), or
/// else whole by path.
[[nodiscard]] platform::ReadStatus ReadKept(platform::TaskIo& io, const std::string& path,
                                            bool keep, platform::UniqueFd* fd,
                                            platform::FileBuffer* buf);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_CHIP_PLAN_H_
