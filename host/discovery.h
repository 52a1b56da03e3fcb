// Discovery for an agent: the chips below a sysfs root and what each one's
// stable name is made from, each step that touches the tree within the
// call's limits and in the registry of reads in flight, so that one that
// hangs holds one thread and costs its own path alone. Internal; not
// installed.
#ifndef HOSTINFO_HOST_DISCOVERY_H_
#define HOSTINFO_HOST_DISCOVERY_H_

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "host/chip_name.h"
#include "internal/common/error.h"
#include "platform/ordered_runner.h"
#include "platform/read_file.h"
#include "platform/task_io.h"

namespace hostinfo::host {

/// The limits of a call, and what it reads through.
struct CallLimits {
  /// See `platform::RunLimits`.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::stop_token stop;
  /// Null for the real file system.
  std::shared_ptr<platform::TaskIo> io;
  /// Whether the helpers keep the program's file table (see
  /// `platform::RunLimits::keep_file_table`).
  bool keep_file_table = false;
  /// The kept threads to read on (see `platform::RunLimits::pool`); null
  /// for the run's own.
  std::shared_ptr<platform::ReadingPool> pool;

  /// Whether the call may return before its reads end, or reads on kept
  /// threads: either way its calling thread only watches.
  [[nodiscard]] bool Limited() const {
    return deadline.has_value() || stop.stop_possible() || pool != nullptr;
  }
};

/// What the links of a root's chips are read against, so that a chip's
/// device is resolved from its links' texts, in one or two calls, rather
/// than a call for every element of its path: the root's `class/hwmon` and
/// `devices` resolved, both empty where one of them, or `class`, is a link
/// or cannot be told (hand-made trees), and then every device takes full
/// resolution (see `ResolveDevice`).
struct LinkBase {
  std::string chips, devices;
};

/// The listing of a root's `class/hwmon`.
struct ChipsListing {
  /// Every entry's name, in byte order.
  std::vector<std::string> entries;
  /// The chip directories: those of the entries `hwmon*`, in order.
  std::vector<std::string> dirs;
  /// The root resolved, to which devices are relative.
  std::string root;
  /// What its chips' links are read against.
  LinkBase links;
  /// The failure of a `class/hwmon` that is there but could not be listed,
  /// or not in time (a missing one is none: no chips).
  std::optional<common::Error> failure;
  /// Why the root holds no chip, when it is the root's own doing (see
  /// `SensorReport::RootProblem`).
  std::optional<common::Error> root_problem;
};

/// Lists `chips_dir` (a root's `class/hwmon`) through `io`, under one mark
/// of a read that may block, and resolves `root` (none when empty) and
/// finds its `LinkBase` where there are chips: the task of `ListChips`.
/// Without `with_root_problem` it leaves `root_problem` empty and makes no
/// call for it (for a listing whose root problem is not told: a pass's
/// `class/thermal`).
[[nodiscard]] ChipsListing ListChipsIn(platform::TaskIo& io, const std::string& root,
                                       const std::string& chips_dir, bool with_root_problem = true);

/// Lists `chips_dir` (a root's `class/hwmon`) and resolves `root` through
/// `limits.io`, within the limits, as one read in flight for the path
/// `chips_dir`: while a read of it that a call left behind is in flight, it
/// is refused at once.
[[nodiscard]] ChipsListing ListChips(const std::string& root, const std::string& chips_dir,
                                     const CallLimits& limits);

/// One chip as discovery found it.
struct FoundChip {
  /// What its stable name is made from but its `name`: its hwmon
  /// directory's name, its `device` link resolved (empty without one) and
  /// the root resolved.
  ChipDirectory naming;
  /// Whether its device is runtime-suspended (see host/runtime_status.h).
  bool asleep = false;
  /// Its device's runtime status file; empty without a device.
  std::string status_path;
  /// Whether discovery could begin: false when the chip is cut, or an
  /// earlier call's read of its link is still in flight.
  bool in_time = true;
};

/// Returns the `device` link of the chip directory `dir`, an entry of the
/// `class/hwmon` that `links` was found for, resolved as
/// `io.Resolve` resolves it, or the empty text without one. Where `links`
/// has both directories, from the texts of the link and of the chip's own
/// entry in `class/hwmon`, joined and made canonical by text: a `..` from a
/// resolved directory is its parent; a chip's entry that leads below
/// `devices`, where sysfs holds no links among its directories, leads to
/// where it reads; and a device that is then an ancestor of the chip's
/// directory is there and resolved. A text of another form (`.` or `..`
/// past its start, empty elements), a chip outside `devices` or a device
/// that is not its ancestor (hand-made trees) takes `io.Resolve`.
[[nodiscard]] std::string ResolveDevice(platform::TaskIo& io, const std::string& dir,
                                        const LinkBase& links);

/// Finds the chip directory `dir` of the root resolved as `root`, through
/// `io`, under one mark of a read that may block (item "device"): resolves
/// its `device` link (which the hwmon core serves without calling into the
/// driver) with `ResolveDevice`, unless `device` gives it already, and, with
/// a device, reads its runtime status, which does not wake it.
[[nodiscard]] FoundChip FindChip(platform::TaskIo& io, const std::string& dir,
                                 const std::string& root, const LinkBase& links,
                                 const std::string* device = nullptr);

/// The path of each chip's `device` link, which the chip's discovery is a
/// read in flight of: apart from its directory, which its driver's reads
/// hold, so that a hung read of either leaves the other be.
[[nodiscard]] std::vector<std::string> LinkPaths(const std::vector<std::string>& dirs);

/// Resolves the `device` link of each chip of `dirs` through `limits.io`
/// with `ResolveDevice`, each in a task of its own, within the limits, as a
/// read in flight of its link's path: empty without one; none when not in
/// time.
[[nodiscard]] std::vector<std::optional<std::string>> ResolveLinks(
    const std::vector<std::string>& dirs, const LinkBase& links, const CallLimits& limits);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_DISCOVERY_H_
