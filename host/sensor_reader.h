// A reader of the hardware-monitoring files that lives across calls: for an
// agent that reads them again and again, it finds the chips once and then
// reads only what changes.
#ifndef HOSTINFO_HOST_SENSOR_READER_H_
#define HOSTINFO_HOST_SENSOR_READER_H_

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "sensor_snapshot.h"
#include "sensors.h"

namespace hostinfo::platform {
class TaskIo;
}  // namespace hostinfo::platform

namespace hostinfo::host {

/// How often a `SensorReader` reads thresholds again by default.
inline constexpr std::chrono::seconds kDefaultRefreshInterval{60};

/// The share of the soft limit of open descriptors (RLIMIT_NOFILE) that a
/// `SensorReader` keeps open at most, unless `SensorOptions::KeptDescriptors`
/// says otherwise: a half. The reader never changes the limit.
inline constexpr int kKeptDescriptorsShareOfLimit = 2;

/// Reads what `ReadSensors` reads, call after call, keeping between calls
/// what does not change:
/// - the plan: the chips, their stable names, `name` files, labels and
///   attribute files, each with its kind from the table. It is made by the
///   same pass as `ReadSensors` makes, and found again only when the
///   entries of `class/hwmon` change (listed once per call, to notice chips
///   plugged or unplugged), when a kept file is gone (ENODEV or ENOENT),
///   when a chip asleep wakes, when a chip that timed out as the plan was
///   made may be read again (while its read is in flight, it is refused as
///   `ReadSensors` refuses it), or when the last pass could not make a
///   whole plan (a chip directory failed, a file was missing, or the root
///   could not be listed). A file that fails stays in the plan, its label
///   and key known, and is told at each call until it gives a number;
/// - a descriptor for each file of state (`SensorKind::state` in the kind
///   table: inputs, alarms and faults, a power average, pwm's value), and
///   for each chip's `runtime_status`, read again with one pread(2) at
///   offset 0, which sysfs answers with a fresh value; at most the soft
///   limit of descriptors divided by `kKeptDescriptorsShareOfLimit` (or
///   `SensorOptions::KeptDescriptors`), counted when the plan is made.
///   Beyond that, files are opened at each read;
/// - thresholds and every other attribute that is not state, read again
///   only once `refresh_interval` has passed since their last read (zero:
///   at every call). Files of state are read at every call: they are
///   state, not limits.
///
/// A chip keeps its stable name for as long as its directory holds the
/// same device (for a chip without one, the same `name` where it can be
/// read), across calls and while others come and go: a chip that appears
/// and whose name would be one already given gets `_` and a number
/// appended (the first from 0 that is free). Names are made as
/// `ReadSensors` makes them, so the same tree read by a fresh reader gives
/// the same names.
///
/// Each call reads the runtime status of each chip's device (without waking
/// it), so a chip that falls asleep is `kAsleep` from then on, unless
/// `SensorOptions::ReadSuspended` is set.
///
/// The first `Read` of a fresh reader gives what `ReadSensors` gives for
/// the same options, deadline and stop. So does every later call, but for
/// thresholds not due to be read again (their last value is given). The
/// listing of `class/hwmon` is a read in flight of its own, as in
/// `ReadSensors`: one that hangs holds one thread, and later calls go on
/// with the plan they have.
///
/// Deadlines, stops, helper threads, chips whose abandoned read is still in
/// flight: as `ReadSensors` (see sensors.h). A chip refused or timed out
/// keeps its names; its kept descriptors stay with the thread left in its
/// read until that ends. Helper threads of a reader's calls work in the
/// program's file table, where its descriptors are.
///
/// Thread safety: one `Read` at a time per reader; readers are independent.
/// Descriptors are close-on-exec and closed by the destructor, or, for one
/// still in an abandoned read, when that read ends. When memory runs out,
/// `std::bad_alloc` is thrown and no descriptor is lost track of.
class SensorReader {
 public:
  /// Reads as `options` asks, on its `Threads` when given; its `Deadline`
  /// and `Stop` are not used (each `Read` has its own).
  explicit SensorReader(
      const SensorOptions& options,
      std::chrono::steady_clock::duration refresh_interval = kDefaultRefreshInterval);
  /// For tests: reads through `io` (platform/task_io.h; null for the real
  /// file system).
  SensorReader(const SensorOptions& options, std::chrono::steady_clock::duration refresh_interval,
               std::shared_ptr<platform::TaskIo> io);
  ~SensorReader();
  SensorReader(SensorReader&&) noexcept;
  SensorReader& operator=(SensorReader&&) noexcept;
  SensorReader(const SensorReader&) = delete;
  SensorReader& operator=(const SensorReader&) = delete;

  /// Reads the chips, returning by `deadline` or a stop request when given
  /// (see `ReadSensors`).
  [[nodiscard]] SensorReport Read(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
      const std::stop_token& stop = {});

  /// `Read`, with the readings held as a snapshot, which shares the
  /// reader's records of the chips' files rather than copying them: those
  /// never change, so a snapshot reads the same after later calls, a new
  /// plan and the reader's end. `Read` is this call's `ToReport()`.
  [[nodiscard]] SensorSnapshot ReadSnapshot(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
      const std::stop_token& stop = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_SENSOR_READER_H_
