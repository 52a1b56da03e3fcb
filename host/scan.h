// The scans behind the public calls: the command's, whose chips are read
// into results, in order, by the ordered runner, and the agent's pass.
// Internal; not installed.
#ifndef HOSTINFO_HOST_SCAN_H_
#define HOSTINFO_HOST_SCAN_H_

#include <stdint.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/chip_name.h"
#include "host/chip_plan.h"
#include "host/host_linux.h"
#include "host/sensor_snapshot.h"
#include "host/sensors.h"
#include "internal/common/error.h"
#include "platform/read_file.h"
#include "platform/task_io.h"

namespace hostinfo::host {

/// The sysfs root that an empty root stands for.
inline constexpr std::string_view kDefaultRoot = "/sys";

/// Whether a scan ends at its first failure (the command's two lines) or
/// goes on past it.
enum class ScanMode { kStopAtFirst, kKeepGoing };

/// How many readings to make room for at the first chip of a level with
/// any, `first` of them, in a level of `chips`: as many again for every
/// chip, since the chips of one machine are mostly alike, so that a list of
/// them seldom grows by steps; bounded, so that a first chip unlike the
/// rest cannot ask for much more than it holds.
[[nodiscard]] inline size_t ReadingsGuess(size_t first, size_t chips) {
  constexpr size_t kMostGuessed = size_t{1} << 16;
  return first * chips < first + kMostGuessed ? first * chips : first + kMostGuessed;
}

/// A chip's readings as the command's scan keeps them: the keys one after
/// another in one text, so that a reading allocates nothing of its own.
struct ChipReadings {
  /// One reading.
  struct Reading {
    /// Where its key ends in `keys` (it begins where the one before ends).
    size_t key_end;
    /// Its value, as `TemperatureStat::Temperature`.
    double value;
  };
  /// Every reading's key, keyed as `SensorsTemperatures` keys them.
  std::string keys;
  /// The readings, in scan order.
  std::vector<Reading> items;

  /// The number of readings.
  [[nodiscard]] size_t size() const { return items.size(); }
  /// Whether there is none.
  [[nodiscard]] bool empty() const { return items.empty(); }
  /// The key of reading `i`.
  [[nodiscard]] std::string_view Key(size_t i) const {
    const size_t begin = i == 0 ? 0 : items[i - 1].key_end;
    return std::string_view(keys.data() + begin, items[i].key_end - begin);
  }
  /// Drops every reading.
  void clear() {
    keys.clear();
    items.clear();
  }
};

/// What one chip directory gave the command's scan.
struct ChipRecord {
  /// The chip directory as the scan used it.
  std::string dir;
  /// Its readings.
  ChipReadings readings;
  /// Its failures, in order.
  std::vector<common::Error> errors;
  /// Whether any entry matched the attribute files' pattern.
  bool matched = false;
};

/// The directory below a sysfs root that holds the chips.
inline constexpr std::string_view kChipsDir = "class/hwmon";

/// The error of a failed read of the file `path`, as the scans give it.
[[nodiscard]] common::Error FileError(const platform::ReadStatus& status, std::string path);

/// The error of something not read in time: `path` in flight then, an
/// earlier call's read still in flight (`refused`), no thread free.
[[nodiscard]] common::Error NotInTimeError(const std::string& path, bool refused, bool no_thread);

/// The last element of the command's pattern, which names the attribute
/// files: the temperature prefix, then "*_*".
[[nodiscard]] std::string TempFilesElement();

/// Whether the entry `name` matches `TempFilesElement()` (the prefix, then
/// a "_" somewhere after it), as `platform::Pattern` would match it but in
/// one pass: where its first "_" is when it does, else npos.
[[nodiscard]] size_t TempFileUnderscore(std::string_view name);

/// What the command's scan is to read.
struct ScanRequest {
  /// How failures end it.
  ScanMode mode = ScanMode::kStopAtFirst;
  /// The root, used as a search pattern when `literal_root` is false
  /// (`HOST_SYS`'s form), else taken literally.
  std::string root;
  /// See `root`.
  bool literal_root = true;
  /// What the chips are read through; null for the real file system.
  std::shared_ptr<platform::TaskIo> io;
};

/// What a scan found.
struct ScanResult {
  /// The chips of the level read, in order (none with `on_chip`); with
  /// `kStopAtFirst`, up to the first that failed.
  std::vector<ChipRecord> chips;
  /// Whether the root is a malformed pattern: nothing was read.
  bool bad_pattern = false;
};

/// The command's scan, which follows its rules file by file: scans the
/// chips of `class/hwmon/hwmon*/temp*_*` below the request's root, or, only
/// when no attribute file matched there, those of
/// `class/hwmon/hwmon*/device/temp*_*`, through the request's `io`. With
/// `on_chip`, each chip of the level read is handed to it instead, in
/// order, on the calling thread, with the number of chips in its level, as
/// soon as the level is known and the chip and those before it are read,
/// while later chips are being read; it may free the chip's record.
[[nodiscard]] ScanResult Scan(const ScanRequest& request,
                              const std::function<void(ChipRecord&, size_t)>& on_chip = {});

/// `SensorsTemperatures()` as the command prints it, with no reading kept:
/// appends each reading to `*line` as `TemperatureStat::AppendString` gives
/// it, one blank between two, chip by chip as each is read. Returns how many
/// readings there were and the error that ended the scan, if any; the
/// malformed pattern's appends nothing.
[[nodiscard]] common::Result<size_t> AppendTemperatures(std::string* line);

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

/// What one pass of an agent's read gave: the snapshot, and the plan of
/// each of its chips, in the order of `SensorSnapshot::Chips`.
struct PassResult {
  SensorSnapshot snapshot;
  /// Each chip's plan, when kept; and every directory listed, the chips'
  /// first.
  std::vector<std::shared_ptr<ChipPlan>> plans;
  std::shared_ptr<const std::vector<std::string>> dirs;
  /// The entries of `class/hwmon` as listed, and whether it failed.
  std::vector<std::string> listing;
  bool listing_failed = false;
  /// The entries of `class/thermal` as listed, with thermal zones asked for.
  std::vector<std::string> thermal_listing;
  /// The host's names, with identities asked for.
  HostInfo host;
  /// How many of the snapshot's errors are the filters' own, before the
  /// chips'.
  size_t head_errors = 0;
  /// Whether every chip's plan is whole (no chip directory failed, no file
  /// was missing) and the root was listed.
  bool whole = true;
};

/// One pass of `ReadSensorSnapshot(options)` through `io`: discovery (see
/// host/discovery.h), then each chip's plan made and read once (see
/// host/chip_plan.h), each in a task of its own; with `keep_file_table`,
/// the helpers keep the program's file table. Without `keep_plans`, each
/// chip's plan goes as its task ends, and `plans` is empty.
[[nodiscard]] PassResult ReadPass(const SensorOptions& options,
                                  const std::shared_ptr<platform::TaskIo>& io, bool keep_file_table,
                                  bool keep_plans);

/// Adds the readings of `chip`'s last read to `*s`, and its part when it
/// has any.
void AddReadings(const ChipPlan& chip, SensorSnapshot* s);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_SCAN_H_
