// The readings of the hardware-monitoring files for a monitoring agent:
// temperatures, and the other classes of sensor asked for, named by stable
// chip names, filtered, bounded in time, and with every chip's outcome.
#ifndef HOSTINFO_HOST_SENSORS_H_
#define HOSTINFO_HOST_SENSORS_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Relative, so that the installed headers find each other below
// <prefix>/include/hostinfo with nothing but <prefix>/include on the path.
#include "../internal/common/error.h"
#include "sensor_kind.h"

namespace hostinfo::platform {
class ReadingPool;
}  // namespace hostinfo::platform

namespace hostinfo::host {

/// Reading threads, all made when it is and kept until it goes, for the
/// calls that are given them (`SensorOptions::Threads`): such a call reads
/// every chip on one of them and starts no thread of its own, so that a
/// long-running caller makes every thread it reads with at its start. Their
/// number bounds how many chips are read at once. A thread left in a read
/// that hangs when its call returns is replaced once, by a thread made then;
/// since a later call reads nothing of a path (a chip, its link, the
/// listing) whose read is still in flight, that is once per hung path, not
/// once per call, and the thread ends after its read, the set keeping its
/// size. A thread that cannot be made, at the start or later, leaves the set
/// smaller and is said by `Failure`, and each call tries again to make what
/// the set lacks; a call that finds no thread free reads on without one, its
/// chips timed out as "no thread was free to read it". The threads work in
/// the program's file table. Thread-safe; shared by the calls given it.
class ReadingThreads {
 public:
  /// Makes `count` threads (at least 1), fewer when no more can be had, and
  /// no more than the library lets read at once in the whole process.
  explicit ReadingThreads(int count);
  /// Ends the threads not in a read; one in a read ends once it does.
  ~ReadingThreads();
  ReadingThreads(const ReadingThreads&) = delete;
  ReadingThreads& operator=(const ReadingThreads&) = delete;

  /// The threads it has to read with now: its count, less those it could
  /// not make and those left in reads not yet replaced.
  [[nodiscard]] int Usable() const;
  /// Why the last thread that could not be made was not ("cannot start a
  /// reading thread: resource temporarily unavailable"); empty when none
  /// failed.
  [[nodiscard]] std::string Failure() const;
  /// The threads made so far, replacements included.
  [[nodiscard]] long Made() const;

 private:
  friend struct ReadingThreadsAccess;
  std::shared_ptr<platform::ReadingPool> pool_;
};

/// What `ReadSensors` reads, and for how long.
struct SensorOptions {
  /// The sysfs root, taken literally (its pattern characters match
  /// themselves; `HOST_SYS` is not read). Empty stands for "/sys"; a
  /// relative root is taken from the working directory.
  std::string Root;
  /// The classes of sensor to read (see `SensorClass` in sensor_kind.h,
  /// whose table gives each class's files, units and scales). By default
  /// temperatures alone; empty: every class.
  std::vector<SensorClass> Classes = {SensorClass::kTemp};
  /// The attributes to read within those classes, as in the file names
  /// after `<class><i>_`, such as {"input", "crit", "crit_alarm"}; the bare
  /// `pwm<i>` file's is the empty text. Empty: every attribute. A file whose
  /// attribute is not asked for is not opened, and its label is not read
  /// for it. Names are case-sensitive: "INPUT" or "temp1_input" match no
  /// file.
  std::vector<std::string> Attributes;
  /// Shell-style patterns (`*`, `?`, `[...]`) matched against a chip's
  /// stable name and against its `name` file, trimmed. Patterns are
  /// case-sensitive. When `IncludeChips` is not empty, only chips that
  /// match one of them are read; chips that match one of `ExcludeChips` are
  /// not. Each chip is matched in its own read, once its `name` is read, so
  /// that no chip waits on another's: on its stable name as its own `name`
  /// settles it, which for chips alike in both device and `name` leaves out
  /// the place that tells them apart (`_0`, `_1`). A malformed
  /// pattern matches nothing and is reported. The syntax: `*` matches any
  /// run of bytes, the empty one too; `?` one character (or one byte that is
  /// not UTF-8); `[...]` one character of a class, negated by a leading
  /// `^`, whose items are characters or ranges (`a-z`), `\` before one
  /// making it literal; elsewhere `\` makes the next byte literal. A class
  /// left open, one whose item is not UTF-8, or a `\` at the end is
  /// malformed: `SensorReport::Errors` then begins with "include pattern
  /// P: syntax error in pattern" (or "exclude ...") for each, in order.
  std::vector<std::string> IncludeChips, ExcludeChips;
  /// Reads chips whose device is runtime-suspended too, waking them. By
  /// default such a chip is not read (a driver resumes its device to serve a
  /// read, which costs a laptop its battery when polled): see `kAsleep`.
  bool ReadSuspended = false;
  /// Reads what each chip is (`ChipReport::Info`) and the host's names
  /// (`SensorReport::Host`), as the plan is made: a few world-readable
  /// files beside each chip's device, and `class/dmi/id`, none of which
  /// calls into a driver. Off by default, which reads none of them.
  bool Identity = false;
  /// Reads the thermal zones and cooling devices of `class/thermal` too
  /// (see `ReadSensors`): each sensor once, a zone that a hwmon chip
  /// reports under that chip. Off by default: hwmon alone.
  bool ThermalZones = false;
  /// Whether each reading is given its `Key`. False leaves every `Key`
  /// empty, which spares making them: for a caller that names readings by
  /// their chip, sensor and attribute, about a tenth of a small tree's read.
  bool Keys = true;
  /// When set, the call returns by this time (give or take the scheduler),
  /// whatever the sensors do. For `ReadSensors` and `ReadSensorSnapshot`
  /// only: a `SensorReader` ignores it, and this `Stop` too, as each of its
  /// calls takes its own (see sensor_reader.h).
  std::optional<std::chrono::steady_clock::time_point> Deadline;
  /// A stop request ends the call as the deadline does.
  std::stop_token Stop;
  /// Threads made once and kept, which the call reads on instead of the
  /// threads it would start (see `ReadingThreads`): the one way to change
  /// what the library does with threads. With them, every chip is read off
  /// the calling thread, with or without a deadline, on a free one of them.
  /// Null: the call's own threads, as `ReadSensors` says.
  std::shared_ptr<ReadingThreads> Threads;
  /// For a `SensorReader`: the most descriptors it keeps open across calls,
  /// where the caller knows its own budget better (see
  /// `kKeptDescriptorsShareOfLimit` in sensor_reader.h for the reader's own
  /// rule, which none keeps). `ReadSensors` keeps no descriptor.
  std::optional<size_t> KeptDescriptors;
};

/// One reading: an attribute file that held a number.
struct SensorReading {
  /// The chip's stable name (see `ReadSensors`).
  std::string Chip;
  /// The chip's `name` file, trimmed of white space at both ends.
  std::string Name;
  /// The sensor's label file (`temp1_label` for `temp1`), trimmed, as
  /// read; none when the sensor has no label file.
  std::optional<std::string> Label;
  /// The sensor, the file name before its first `_`: "temp1"; a bare file's
  /// whole name ("pwm1").
  std::string Sensor;
  /// The attribute, the file name after its first `_`: "crit_alarm"; empty
  /// for a bare file.
  std::string Attribute;
  /// The class of sensor.
  SensorClass Class = SensorClass::kTemp;
  /// The unit of `Value`: the attribute's in the kind table (see `KindOf`),
  /// `kAsRead` for an attribute it does not know.
  SensorUnit Unit = SensorUnit::kCelsius;
  /// The number in `Unit`: `Raw` divided by the table's divisor for the
  /// attribute.
  /// For temperatures, the number divided by 1000 for every attribute, as
  /// `SensorsTemperatures` gives it: degrees Celsius for the input and
  /// thresholds.
  double Value = 0;
  /// The number as read: 1 for a raised alarm flag.
  double Raw = 0;
  /// Whether `Value` can be real (see `IsPlausibleValue` in sensor_kind.h).
  /// Kept either way: the caller decides what to do with a sentinel.
  bool Plausible = true;
  /// The key under which `SensorsTemperatures` gives this file; empty for
  /// the other classes, which it does not read.
  std::string Key;
  /// The attribute file's path.
  std::string Path;
};

/// How the reading of one chip ended.
enum class ChipOutcome {
  kRead,      ///< every file asked for was read
  kFailed,    ///< some file could not be read; see the chip's `Errors`
  kTimedOut,  ///< the deadline or a stop came first; no reading is kept
  kLeftOut,   ///< left out by `IncludeChips` or `ExcludeChips`; nothing read
  kAsleep,    ///< its device is runtime-suspended; nothing read, nothing woken
};

/// Returns the text form of `outcome`, as the formats give it: "read",
/// "failed", "timed_out", "left_out" or "asleep" (for a value outside the
/// enumeration, "unknown").
[[nodiscard]] std::string_view ChipOutcomeText(ChipOutcome outcome);

/// What a chip is, as the world-readable files beside its device tell it
/// (with `SensorOptions::Identity`); each field empty where there is none.
/// No serial number is read: it names one unit for good, which a metric
/// copied into stores and dashboards has no need of (the kernel keeps
/// DMI's serials to root for the same reason).
struct ChipInfo {
  /// The device's driver: the name its `device/driver` link points to
  /// ("coretemp", "nvme"); for a class device without one (an NVMe
  /// controller), that of the device it belongs to (`device/device/driver`).
  std::string Driver;
  /// The device's bus or class: the name its `device/subsystem` link points
  /// to ("platform", "pci", "nvme", "i2c", "thermal").
  std::string Subsystem;
  /// The PCI function's IDs, as its `vendor`, `device`, `subsystem_vendor`
  /// and `subsystem_device` files give them ("0x8086"): of the device, or
  /// of the one it belongs to, when that is on the PCI bus.
  std::string PciVendor, PciDevice, PciSubsystemVendor, PciSubsystemDevice;
  /// An NVMe controller's `model` and `firmware_rev`, trimmed.
  std::string Model, Firmware;

  friend bool operator==(const ChipInfo&, const ChipInfo&) = default;
};

/// A thermal zone that a chip reports (with `SensorOptions::ThermalZones`).
struct ThermalZone {
  /// The zone's directory name: "thermal_zone0".
  std::string Zone;
  /// Its `type` file, trimmed: "acpitz", "cpu-thermal".
  std::string Type;
  /// The chip's sensor that is the zone's temperature: "temp1".
  std::string Sensor;

  friend bool operator==(const ThermalZone&, const ThermalZone&) = default;
};

/// The host's names, from the world-readable files of `class/dmi/id` (with
/// `SensorOptions::Identity`); each empty where it cannot be read. Its
/// serial numbers and UUID, readable by root alone, are not read.
struct HostInfo {
  /// `sys_vendor` and `product_name`: the machine's maker and model.
  std::string SysVendor, ProductName;
  /// `board_vendor` and `board_name`: its main board's.
  std::string BoardVendor, BoardName;

  friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

/// One chip directory and what became of it.
struct ChipReport {
  /// The stable name (see `ReadSensors`).
  std::string Chip;
  /// The `name` file, trimmed; empty when it was not read or could not be.
  std::string Name;
  /// The chip's resolved `device` link relative to the root, such as
  /// "devices/platform/coretemp.0"; empty without one.
  std::string Device;
  /// The time from the chip's first read to its last, or to the return for
  /// a chip that timed out; zero for one left out or asleep.
  std::chrono::nanoseconds Duration{0};
  /// How it ended.
  ChipOutcome Outcome = ChipOutcome::kRead;
  /// Its failures, as `ScanTemperatures` gives them. A chip that timed out
  /// has one error naming the file then in flight: "read PATH: timed out",
  /// with `FailedStep()` kRead and `Code()` ETIMEDOUT (whose system text is
  /// "Connection timed out"), and " (an earlier read is still in flight)"
  /// or " (no thread was free to read it)" appended where that is why. A
  /// `class/hwmon/hwmon*` entry that is a dangling link is a chip of its
  /// own, `kFailed`, named by that entry ("hwmon9"), whose one error is the
  /// failure to open it: "open ROOT/class/hwmon/hwmon9: no such file or
  /// directory".
  std::vector<common::Error> Errors;
  /// What it is, with `SensorOptions::Identity`; empty without.
  ChipInfo Info;
  /// The thermal zones it reports, in the order of their sensors, with
  /// `SensorOptions::ThermalZones`; empty without.
  std::vector<ThermalZone> Zones;
};

/// What `ReadSensors` found.
struct SensorReport {
  /// The readings, in scan order.
  std::vector<SensorReading> Readings;
  /// One report per chip directory, in scan order.
  std::vector<ChipReport> Chips;
  /// Every chip's errors, in order.
  std::vector<common::Error> Errors;
  /// Whether the root's `class/hwmon` is there but could not be listed, or
  /// not in time: `Chips` is then empty and the failure is the last of
  /// `Errors`.
  bool RootFailed = false;
  /// Why the root holds no chip directory, where the root itself is the
  /// cause, as the call's own listing found it (no second look):
  /// - the root is missing or no directory: the failure to open it
  ///   ("open /srv/tree: no such file or directory"), its `Path()` the root
  ///   as the call cleaned it, its `Code()` ENOENT or ENOTDIR;
  /// - it has no `class/hwmon` directory: the failure to open that, its
  ///   `Path()` ROOT/class/hwmon, its `Code()` ENOENT or ENOTDIR;
  /// - its `class/hwmon` holds no `hwmon*` entry: "ROOT/class/hwmon: no
  ///   chip", with that `Path()` and no `Code()`.
  /// (A virtual machine without sensors gives one of the last two, as its
  /// kernel has made `class/hwmon` or not.)
  /// `Chips` is then empty. What is not there (ENOENT) holds no chip, which
  /// is no failure of the read: it is neither in `Errors` nor `RootFailed`;
  /// something else in its place (ENOTDIR) is also that failure, as for any
  /// listing that fails.
  std::optional<common::Error> RootProblem;
  /// The host's names, with `SensorOptions::Identity`; empty without.
  HostInfo Host;
};

/// Reads the chips of `options.Root`: for temperatures, which are read by
/// default, the files `ScanTemperatures` reads, in the same order, going
/// on past failures; for each other class asked for, the files its row of
/// the kind table gives (sensor_kind.h), each chip's in byte order, every
/// value in its class's base unit. With no deadline and no stop, the
/// temperature readings are those of `ScanTemperatures(options.Root)` (in
/// their richer form), less the attributes and chips left out, and for
/// these differences, where the command's rule would lose readings:
/// - a chip whose `name` file cannot be read keeps its readings, with an
///   empty `Name` (and keys made from no name); its failure is in its
///   `Errors`, once, and its outcome is `kFailed`;
/// - a chip whose own directory has no file of the classes asked for is
///   read from its `device` directory (the old layout), chip by chip:
///   `ScanTemperatures` reads `device` directories only when no chip has
///   files of its own;
/// - a `class/hwmon` that is there but cannot be listed is a failure
///   (`SensorReport::RootFailed`), not an empty scan; one that is not there
///   (or a root that is not) is said in `SensorReport::RootProblem`.
/// Each sensor's label is read once for its files, and a chip's `name`
/// once, rather than once for each file: the same on a tree that does not
/// change.
///
/// Stable chip names do not depend on the hwmon number, which follows the
/// order in which drivers load. A chip's name is made from its resolved
/// `device` link: the link's parent directory's name and its own name,
/// joined by `_` ("platform" and "coretemp.0"); without a `device` link,
/// from its `name` file, and failing that from the hwmon directory's name.
/// That text is lower-cased, every byte outside `[a-z0-9:_]` becomes `_`, and
/// the `_` at either end are dropped (a `name` file padded with NULs gives
/// no trailing run of them):
/// "platform_coretemp_0", "nvme_nvme0", "pci0000:00_0000:00:18_3". Names are
/// unique within one report: when several chips come to the same name, each
/// of them gets `_` and its `name` file's text (made over in the same way)
/// appended, and where that still leaves several alike, each of those gets
/// `_` and its place among them in scan order, from 0. The same tree gives
/// the same names. Every chip reads its `name` first, so that one that times
/// out later keeps that name and the stable name made from it; one that
/// times out before is named by its hwmon directory.
///
/// With `SensorOptions::ThermalZones`, the thermal core's zones and cooling
/// devices (`class/thermal`) are read too, each sensor once. A zone of a
/// type for which the thermal core made a hwmon chip is that chip's (the
/// kernel's drivers/thermal/thermal_hwmon.c makes one per type, a
/// `hwmon*` directory of the type's first zone, whose `temp<i>_input` is
/// the type's i-th zone): its trip points are given as that chip's, as
/// `SensorClass::kTrip` readings of its sensor `temp<i>` (attribute
/// `trip_point_<j>_temp` or `_hyst`, labelled by the trip's type), its own
/// `temp` is not read, and the chip's `Zones` names it. Every other zone,
/// then every cooling device, is a chip of its own after the hwmon chips,
/// its `Name` its `type` and its stable name "thermal_" or "cooling_" and
/// the type made over as above ("thermal_cpu_thermal"; chips alike get `_`
/// and their place, from 0, in the order of their numbers); its `Device`
/// is its own directory ("devices/virtual/thermal/thermal_zone2"). A
/// zone's sensor is `temp1`: its `temp` as the input, when temperatures
/// are asked for, with its trip points (no key: `SensorsTemperatures`
/// does not read zones); a cooling device's is `cooling1`, its `cur_state`
/// and `max_state` `SensorClass::kCooling` readings. Their reads are held
/// to the deadline, the reads in flight and the sleep of their devices as
/// a chip's are. The listing of `class/thermal` (and of `class/dmi/id`,
/// with `SensorOptions::Identity`) has half the time left: one that hangs
/// leaves the chips the rest, is an error of `Errors` and no failure of
/// the root.
///
/// A chip whose device's `power/runtime_status` reads "suspended" is not
/// read, unless `SensorOptions::ReadSuspended` asks for it: none of its
/// attribute files is opened (only its `name`, the status and the `device`
/// link, which the hwmon and power cores serve without waking it), and it is
/// `kAsleep`, with its `Name`, no readings and no errors. A chip left out by
/// the filters stays `kLeftOut`.
///
/// With a deadline or a stop request, the call returns by then with every
/// chip that was read whole; each chip still being read is reported as
/// `kTimedOut`, with an error naming the file in flight, and none of its
/// readings; a chip that no thread could be had for by then says so. A
/// chip's `device` link, its listing and its `name` are reads of the chip
/// as its files are: one that hangs costs that chip alone, which keeps the
/// name read before it; only a `class/hwmon` whose listing hangs fails the
/// root (`RootFailed`, its error last in `Errors`). Chips
/// are then read off the calling thread, which never reads, so that it can
/// return: a read still in flight at return goes on on its own thread,
/// which owns what it touches, holds none of the program's descriptors (its
/// file table is its own and empty but for its read) and does not keep the
/// process from exiting. At most one such read of a chip is in flight in the
/// process (drivers serve one read of a device at a time): a later call
/// reads nothing of a chip whose abandoned read has not ended and reports it
/// as timed out at once, with the names the call that left the read gave it,
/// so that a sensor that hangs for good holds one thread, not one per call.
/// The same holds for the listing of `class/hwmon` and for each chip's
/// `device` link (and its device's runtime status), each a path of its own.
///
/// Threads: as `SensorsTemperatures` (see host_linux.h), helper threads read
/// slow chips, under the same cap for the whole process; a thread left in a
/// read at the return no longer counts against it, and there is at most one
/// such thread for each chip. With `SensorOptions::Threads`, those threads
/// read instead, and the call starts none. Nothing is cached
/// between calls. When memory runs out, `std::bad_alloc` is thrown, and no
/// descriptor is left open.
[[nodiscard]] SensorReport ReadSensors(const SensorOptions& options);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_SENSORS_H_
