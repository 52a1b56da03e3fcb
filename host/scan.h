// The scan behind the public calls: the chips of a sysfs root read into
// results, in order, by the ordered runner. Internal; not installed.
#ifndef HOSTINFO_HOST_SCAN_H_
#define HOSTINFO_HOST_SCAN_H_

#include <stdint.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "host/chip_name.h"
#include "host/sensor_snapshot.h"
#include "host/sensors.h"
#include "internal/common/error.h"
#include "platform/glob.h"
#include "platform/ordered_runner.h"
#include "platform/read_file.h"
#include "platform/task_io.h"

namespace hostinfo::host {

/// The sysfs root that an empty root stands for.
inline constexpr std::string_view kDefaultRoot = "/sys";

/// Whether a scan ends at its first failure (the command's two lines) or
/// goes on past it.
enum class ScanMode { kStopAtFirst, kKeepGoing };

/// One reading as a chip's reader took it: what `TemperatureStat` and
/// `SensorReading` are both made from.
struct Reading {
  /// A piece of the chip's `ChipRecord::text`.
  struct Span {
    uint32_t at = 0, size = 0;
  };
  /// For a scan of temperatures (else empty): the key of
  /// `SensorsTemperatures`.
  std::string key;
  /// The number as read.
  double raw = 0;
  /// For a scan of sensors (else empty): the attribute file's name, the
  /// length of its sensor part (before the first `_`), the label file
  /// trimmed (when `labelled`), the `name` file trimmed, and the key, kept
  /// in the chip's text rather than in a string of each reading's own.
  Span file;
  uint32_t sensor = 0;
  bool labelled = false;
  Span label, name, key_text;
};

/// How many readings to make room for at the first chip of a level with
/// any, `first` of them, in a level of `chips`: as many again for every
/// chip, since the chips of one machine are mostly alike, so that a list of
/// them seldom grows by steps; bounded, so that a first chip unlike the
/// rest cannot ask for much more than it holds.
[[nodiscard]] inline size_t ReadingsGuess(size_t first, size_t chips) {
  constexpr size_t kMostGuessed = size_t{1} << 16;
  return first * chips < first + kMostGuessed ? first * chips : first + kMostGuessed;
}

/// How the reading of one chip ended.
struct ChipEnd {
  /// Read (whole, or with the failures in `ChipRecord::errors`), left out
  /// by the plan, or not read in time.
  enum class Kind { kRead, kLeftOut, kNotInTime };
  Kind kind = Kind::kRead;
  /// Not in time: the path of the file then in flight, or the chip
  /// directory when none was.
  std::string in_flight;
  /// Not in time because an earlier call's read of it was still in flight.
  bool refused = false;
  /// Not in time, in no read, while no thread could be had.
  bool no_thread = false;
};

/// What one chip directory gave.
struct ChipRecord {
  /// The chip directory as the scan used it.
  std::string dir;
  /// Where its attribute files were read: `dir`, or its `device`.
  std::string files_dir;
  /// For a scan of sensors, what its stable name is made from: as
  /// discovery found it (`FoundLevel::chips`), with `name` as read.
  ChipDirectory naming;
  /// Its readings, and the text their spans point into.
  std::vector<Reading> readings;
  std::string text;
  /// Its failures, in order.
  std::vector<common::Error> errors;
  /// The last `name` file read, trimmed.
  std::string name;
  /// The time from its first read to its last (for a scan of sensors).
  std::chrono::nanoseconds duration{0};
  /// Whether any entry matched the attribute files' pattern.
  bool matched = false;
  /// How it ended.
  ChipEnd end;

  /// The text of `span`.
  [[nodiscard]] std::string_view View(Reading::Span span) const {
    return std::string_view(text).substr(span.at, span.size);
  }
};

/// The directory below a sysfs root that holds the chips.
inline constexpr std::string_view kChipsDir = "class/hwmon";

/// The error of a failed read of the file `path`, as the scans give it.
[[nodiscard]] common::Error FileError(const platform::ReadStatus& status, std::string path);

/// The error of something not read in time: `path` in flight then, an
/// earlier call's read still in flight (`refused`), no thread free.
[[nodiscard]] common::Error NotInTimeError(const std::string& path, bool refused, bool no_thread);

/// The chips of one level as discovery found them, through the scan's
/// `io` and within its limits.
struct FoundLevel {
  /// The chip directories, and the element their attribute files match.
  platform::LastLevel level;
  /// For a scan of sensors, what each chip's stable name is made from, in
  /// the order of `level.dirs`, but its `name` (read in its own task): its
  /// hwmon directory's name, its `device` link resolved (that of the hwmon
  /// directory, for a chip below `device`; empty without one) and the root
  /// resolved. Else empty.
  std::vector<ChipDirectory> chips;
  /// For a scan of sensors, whether each chip's device is runtime-suspended
  /// (see host/runtime_status.h), in the order of `level.dirs`. Else empty.
  std::vector<bool> asleep;
  /// For a scan of sensors whose `class/hwmon` is not there (ENOENT,
  /// ENOTDIR) or holds no chip: why (see `SensorReport::RootProblem`).
  std::optional<common::Error> root_problem;
};

/// Decides whether chip `i` of a level, whose `name` file reads `name`
/// (empty when it could not be read), is read on or left out. Called on the
/// chips' threads, which may outlive the scan: what it captures is owned.
using ChipKeep = std::function<bool(size_t i, std::string_view name)>;

/// What a scan is to read.
struct ScanRequest {
  /// How failures end it.
  ScanMode mode = ScanMode::kStopAtFirst;
  /// The root, used as a search pattern when `literal_root` is false
  /// (`HOST_SYS`'s form), else taken literally.
  std::string root;
  /// See `root`.
  bool literal_root = true;
  /// Gives readings as `SensorReading`s rather than `TemperatureStat`s.
  bool sensors = false;
  /// For a scan of sensors: whether readings get their keys (else empty).
  bool keys = true;
  /// The attributes to read; empty for every one.
  std::vector<std::string> attributes;
  /// For a scan of sensors, where every chip reads its `name` first (so
  /// that one that times out later keeps it): called on the calling thread
  /// with each level found, before its run, and gives what decides in each
  /// chip's own task, once its `name` is read, whether the chip is read on.
  /// None: every chip is.
  std::function<ChipKeep(const FoundLevel& found)> plan;
  /// The limits of the run (see `platform::RunLimits`).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  /// See `deadline`.
  std::stop_token stop;
  /// What the chips are read through; null for the real file system.
  std::shared_ptr<platform::TaskIo> io;
  /// The kept threads to read on (see `platform::RunLimits::pool`); null
  /// for the run's own.
  std::shared_ptr<platform::ReadingPool> pool;
};

/// What a scan found.
struct ScanResult {
  /// The chips of the level read, in order (none with `on_chip`); with
  /// `kStopAtFirst`, up to the first that failed.
  std::vector<ChipRecord> chips;
  /// The failure of a `class/hwmon` that is there but could not be listed,
  /// or not in time (`chips` is then empty).
  std::optional<common::Error> root_failure;
  /// Why the root holds no chip (see `FoundLevel::root_problem`).
  std::optional<common::Error> root_problem;
  /// Whether the root is a malformed pattern: nothing was read.
  bool bad_pattern = false;
};

/// Scans the chips of `class/hwmon/hwmon*/temp*_*` below the request's
/// root, or, only when no attribute file matched there, those of
/// `class/hwmon/hwmon*/device/temp*_*`, through the request's `io`, within
/// its limits. With `on_chip`, each chip of the level read is handed to it
/// instead, in order, on the calling thread, with the number of chips in
/// its level, as soon as the level is known and the chip and those before
/// it are read, while later chips are being read (with limits, the chips
/// after one left unfinished at the end); it may free the chip's record.
[[nodiscard]] ScanResult Scan(const ScanRequest& request,
                              const std::function<void(ChipRecord&, size_t)>& on_chip = {});

/// `ReadSensorSnapshot(options)`, with the chips read through `io` (null
/// for the real file system); with `chip_dirs`, sets it to each chip's
/// directory as the scan used it, in the order of `SensorSnapshot::Chips`.
/// Each chip's record is made into its part of the snapshot as the scan
/// hands it over, and freed.
[[nodiscard]] SensorSnapshot ReadSnapshotThrough(const SensorOptions& options,
                                                 const std::shared_ptr<platform::TaskIo>& io,
                                                 std::vector<std::string>* chip_dirs = nullptr);

/// `ReadSensors(options)` as `ReadSnapshotThrough` reads it, each reading
/// with strings of its own.
[[nodiscard]] SensorReport ReadSensorsThrough(const SensorOptions& options,
                                              const std::shared_ptr<platform::TaskIo>& io,
                                              std::vector<std::string>* chip_dirs = nullptr);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_SCAN_H_
