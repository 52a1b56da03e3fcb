// The scan behind the public calls: the chips of a sysfs root read into
// results, in order, by the ordered runner. Internal; not installed.
#ifndef HOSTINFO_HOST_SCAN_H_
#define HOSTINFO_HOST_SCAN_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/sensors.h"
#include "internal/common/error.h"
#include "platform/glob.h"
#include "platform/task_io.h"

namespace hostinfo::host {

/// The sysfs root that an empty root stands for.
inline constexpr std::string_view kDefaultRoot = "/sys";

/// Whether a scan ends at its first failure (the command's two lines) or
/// goes on past it.
enum class ScanMode { kStopAtFirst, kKeepGoing };

/// What one chip directory gave.
struct ChipResult {
  /// Its readings, for a plain scan.
  std::vector<TemperatureStat> readings;
  /// Its readings in full, for a scan of sensors (`ScanRequest::sensors`).
  std::vector<SensorReading> sensors;
  /// Its failures, in order.
  std::vector<common::Error> errors;
  /// The last `name` file read, trimmed.
  std::string name;
  /// The time from its first read to its last.
  std::chrono::nanoseconds duration{0};
  /// Whether any entry matched the attribute files' pattern.
  bool matched = false;
  /// Set when an earlier run's read of the chip was still in flight, so
  /// that nothing was read: that read's file.
  std::string refused;
};

/// The chips of one level as discovery found them, through the scan's
/// `io` and within its limits.
struct FoundLevel {
  /// The chip directories, and the element their attribute files match.
  platform::LastLevel level;
  /// For a scan of sensors, each chip's `device` link resolved (that of
  /// the hwmon directory, for a chip below `device`), in the order of
  /// `level.dirs`; empty for one without. Else empty.
  std::vector<std::string> devices;
  /// For a scan of sensors, the root resolved; else empty.
  std::string resolved_root;
  /// For a scan of sensors, whether each chip's device is runtime-suspended
  /// (see host/runtime_status.h), in the order of `level.dirs`. Else empty.
  std::vector<bool> asleep;
};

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
  /// The attributes to read; empty for every one.
  std::vector<std::string> attributes;
  /// Called before the run with the level to be read; sets for each of its
  /// chips whether it is left out, and whether its `name` is to be read
  /// first (into `ChipResult::name`), sized as its directories. None: all
  /// are read, as they come.
  std::function<void(const FoundLevel& found, std::vector<bool>* left_out,
                     std::vector<bool>* name_first)>
      plan;
  /// The limits of the run (see `platform::RunLimits`).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  /// See `deadline`.
  std::stop_token stop;
  /// What the chips are read through; null for the real file system.
  std::shared_ptr<platform::TaskIo> io;
};

/// One chip directory of a scan and its result.
struct ScannedChip {
  /// The chip directory as the scan used it.
  std::string dir;
  /// How many chip directories its level has.
  size_t chips_in_level = 0;
  /// Whether it was left out (`ScanRequest::plan`).
  bool left_out = false;
  /// Whether the run was cut short while it was unread or being read, or
  /// an earlier run's read of it was still in flight; its result is then
  /// empty but for `ChipResult::refused`.
  bool timed_out = false;
  /// The path of the file in flight when it timed out; empty when it was in
  /// no read.
  std::string in_flight;
  /// Whether, timed out in no read, it may have waited for a thread that
  /// could not be had.
  bool no_thread = false;
  /// What it gave.
  ChipResult result;
};

/// Scans the chips of `class/hwmon/hwmon*/temp*_*` below the request's
/// root, or, only when no attribute file matched there, those of
/// `class/hwmon/hwmon*/device/temp*_*`, and hands each chip of the level
/// used to `on_chip`, in order, on the calling thread. With `kStopAtFirst`
/// the chips end with the first that failed. Returns false, having handed
/// over nothing, when the root is a malformed pattern. Lists the chips
/// through the request's `io`, within its limits; with `root_failure`, sets
/// it to the failure of a `class/hwmon` that is there but could not be
/// listed, or not in time (then nothing is handed over), else to none.
[[nodiscard]] bool Scan(const ScanRequest& request,
                        const std::function<void(ScannedChip&)>& on_chip,
                        std::optional<common::Error>* root_failure = nullptr);

/// What a timed-out read's error message ends with when no thread could be
/// had for it by then.
[[nodiscard]] inline std::string NoThreadNote() { return " (no thread was free to read it)"; }

/// `ReadSensors(options)`, with the chips read through `io` (null for the
/// real file system); with `chip_dirs`, sets it to each chip's directory
/// as the scan used it, in the order of `SensorReport::Chips`.
[[nodiscard]] SensorReport ReadSensorsThrough(const SensorOptions& options,
                                              const std::shared_ptr<platform::TaskIo>& io,
                                              std::vector<std::string>* chip_dirs = nullptr);

/// The error of a chip not read in time: `path` is the file then in flight,
/// or the chip directory when none was; `refused` says that an earlier
/// read of the chip was still in flight, `no_thread` that no thread could
/// be had for it.
[[nodiscard]] common::Error ChipTimedOut(const std::string& path, bool refused, bool no_thread);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_SCAN_H_
