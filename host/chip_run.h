// One run of tasks for an agent's call, each a read in flight of its own
// path: what discovery, the chips' plans and a reader's calls share.
// Internal; not installed.
#ifndef HOSTINFO_HOST_CHIP_RUN_H_
#define HOSTINFO_HOST_CHIP_RUN_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/discovery.h"
#include "host/in_flight.h"
#include "platform/ordered_runner.h"
#include "platform/path.h"
#include "platform/task_io.h"

namespace hostinfo::host {

/// Why a task of `RunInFlight` gave no result.
struct Late {
  /// Not in time, at `path`, for no reason told.
  static Late At(std::string path) { return {std::move(path), false, false, {}, {}}; }
  /// The path then in flight: the task's own (its key), or a file below it.
  std::string in_flight;
  /// Whether an earlier call's read of the path was still in flight, and
  /// whether, at the return, no thread was free for the task.
  bool refused = false, no_thread = false;
  /// The name and device kept for it (`ChipInFlight::SetName`,
  /// `SetDevice`), or those of the call that refused it; empty when none
  /// was.
  std::string name, device;
};

/// What one task of `RunInFlight` gave: a result, or why none (held apart,
/// as few tasks are late and a call holds a slot for every task).
template <typename R>
struct Slot {
  std::optional<R> result;
  std::unique_ptr<Late> late;
};

/// The path of `item` below `key`: `key` itself for none or ".".
[[nodiscard]] inline std::string ItemPath(const std::string& key, const std::string& item) {
  return item.empty() || item == "." ? key : platform::JoinPath({key, item});
}

/// The entries of one task of `RunInFlight` in the registry of reads in
/// flight (null without limits): that of its own path, and of a second
/// one where the run has one.
struct TaskFlights {
  ChipInFlight* own = nullptr;
  ChipInFlight* second = nullptr;
};

/// Runs `task(i, io, flights)` for each path of `keys`, within `limits`,
/// and gives each one's result in order. With limits, task i reads through
/// an `InFlightIo` of `flights.own` (its reads are reads in flight of
/// `keys[i]`), or of `flights.second` (of `(*second_keys)[i]`), which it
/// makes itself: one left behind at the return holds its path, and a later
/// call refuses it at once. `task` gives nothing to be run again alone (see
/// `platform::RunInOrder`); what it captures must be owned. With
/// `inline_without_limits`, a call without limits runs the tasks on the
/// calling thread alone, one after the other. A read is named by its item
/// below `keys[i]`, or below `(*item_dirs)[i]` when given.
template <typename R, typename Task>
std::vector<Slot<R>> RunInFlight(const std::vector<std::string>& keys, const CallLimits& limits,
                                 Task task, bool inline_without_limits = false,
                                 const std::vector<std::string>* item_dirs = nullptr,
                                 const std::vector<std::string>* second_keys = nullptr) {
  std::vector<Slot<R>> slots(keys.size());
  if (keys.empty()) return slots;
  const bool limited = limits.Limited();
  if (!limited && inline_without_limits) {
    platform::TaskIo& io = limits.io ? *limits.io : platform::RealTaskIo();
    for (size_t i = 0; i < keys.size(); ++i) slots[i].result = task(i, io, TaskFlights{});
    return slots;
  }
  const auto own = limited ? std::make_shared<CallInFlight>(keys) : nullptr;
  const auto second =
      limited && second_keys != nullptr ? std::make_shared<CallInFlight>(*second_keys) : nullptr;
  const AbandonAtReturn abandon_own(own.get()), abandon_second(second.get());
  const std::vector<std::string>& dirs = item_dirs != nullptr ? *item_dirs : keys;
  const auto name_of = [&](size_t i) {
    std::string name = own->name(i);
    return name.empty() && second ? second->name(i) : name;
  };
  // A task refused by an earlier call's read still in flight gives no
  // result: it is late, naming that read.
  const auto refuse = [&](size_t i) {
    std::string refused = second ? second->refused(i) : std::string();
    if (refused.empty()) refused = own->refused(i);
    if (refused.empty()) return;
    slots[i].result.reset();
    slots[i].late = std::make_unique<Late>(
        Late{ItemPath(dirs[i], refused), true, false, name_of(i), own->device(i)});
  };
  auto consume = [&](size_t i, R&& r) {
    slots[i].result = std::move(r);
    if (own) {
      // Its task is done with its entries: what the call needs of them is
      // kept, and they are given back.
      refuse(i);
      own->Release(i);
      if (second) second->Release(i);
    }
    return true;
  };
  platform::RunLimits run;
  run.deadline = limits.deadline;
  run.stop = limits.stop;
  run.io = limits.io;
  run.keep_file_table = limits.keep_file_table;
  run.pool = limits.pool;
  const platform::RunOutcome out = platform::RunInOrder<R>(
      keys.size(),
      [task, own, second](size_t i, platform::TaskIo& io) -> std::optional<R> {
        return task(i, io,
                    TaskFlights{own ? &(*own)[i] : nullptr, second ? &(*second)[i] : nullptr});
      },
      consume, run);
  if (!own) return slots;
  own->AbandonAll();
  if (second) second->AbandonAll();
  for (const size_t u : out.unfinished) {
    std::string item = second ? second->item(u) : std::string();
    if (item.empty()) item = own->item(u);
    slots[u].result.reset();
    slots[u].late = std::make_unique<Late>(Late{
        ItemPath(dirs[u], item), false, item.empty() && out.no_thread, name_of(u), own->device(u)});
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!slots[i].late) refuse(i);
  }
  return slots;
}

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_CHIP_RUN_H_
