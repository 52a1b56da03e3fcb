// The one read of a chip in flight: drivers serve one read of a device at
// a time, so a read that a call with limits left behind when it returned
// holds the chip until it ends, and later calls read nothing of it.
// Internal; not installed.
#ifndef HOSTINFO_HOST_IN_FLIGHT_H_
#define HOSTINFO_HOST_IN_FLIGHT_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/task_io.h"

namespace hostinfo::host {

/// One chip's reads in one call with limits, shared by the thread that
/// reads it and the call. Once the call has returned, no read of it starts;
/// a read then in flight stays registered for the process until it ends,
/// and refuses the chip to every later call, which then reads nothing of it
/// and gives it the name that the call which abandoned the read had read.
/// A child made by fork(2) starts with no read registered: its parent's
/// threads are not its own.
class ChipInFlight {
 public:
  /// The chip, by the name that tells it from others in the process (its
  /// directory).
  explicit ChipInFlight(std::string chip) : chip_(std::move(chip)) { item_.reserve(kItemRoom); }
  /// Ends its registration, if any: a read still in flight then has no
  /// owner left to end it.
  ~ChipInFlight();
  ChipInFlight(const ChipInFlight&) = delete;
  ChipInFlight& operator=(const ChipInFlight&) = delete;

  /// Before a read of `item`: returns false when none may start, because
  /// the call has returned or an earlier call's read of the chip is still in
  /// flight (see `refused`).
  [[nodiscard]] bool Begin(std::string_view item);
  /// Names `item` as the read now in flight, between `Begin` and `End`;
  /// after the return, nothing. Called for every file read: for an item of
  /// up to `kItemRoom` bytes it takes no lock and allocates nothing.
  void Reading(std::string_view item);
  /// The longest item that `Reading` names without the lock: a file name
  /// and the `device/` before it.
  static constexpr size_t kItemRoom = 256 + 16;
  /// After the read that `Begin` allowed.
  void End();
  /// At the call's return: no read starts from here on; one in flight is
  /// registered. Allocates nothing.
  void Abandon() noexcept;
  /// After `Abandon`: the item in flight then; empty when none was.
  [[nodiscard]] std::string item() const;
  /// The item of the earlier call's read that refused this chip; empty
  /// when none did.
  [[nodiscard]] std::string refused() const;
  /// Keeps the chip's `name` file as read, for the call to give the chip
  /// even when it does not finish in time; after the return, nothing.
  void SetName(std::string_view name);
  /// The name kept by `SetName`, or for a refused chip, that of the call
  /// that refused it; empty when none was.
  [[nodiscard]] std::string name() const;
  /// Keeps the chip's `device` link as resolved, as `SetName` keeps its
  /// name; after the return, nothing.
  void SetDevice(std::string_view device);
  /// The device kept by `SetDevice`, or for a refused chip without one,
  /// that of the call that refused it; empty when none was.
  [[nodiscard]] std::string device() const;

 private:
  friend struct InFlightRegistry;

  const std::string chip_;
  // Lock order: `mu_`, then the registry's lock.
  mutable std::mutex mu_;
  // Written by the chip's reading thread alone: under `mu_`, or in
  // `Reading`, `Begin` and `End` while `writing_` is set, which `Abandon`
  // waits out. Once `returned_` is set, no longer written but under `mu_`.
  std::string item_;
  std::atomic<bool> writing_{false};
  std::string refused_;
  std::string name_, device_;
  bool in_read_ = false;               // as `item_`
  std::atomic<bool> returned_{false};  // set under `mu_`
  bool in_read_at_return_ = false;
  bool registered_ = false;
  ChipInFlight* prev_ = nullptr;  // in the registry, while registered
  ChipInFlight* next_ = nullptr;
};

/// The chips of one call with limits, in order, shared with its threads.
/// Each chip's entry is made by its task, at its first read, and given
/// back once its task's result is taken, so that a call holds entries for
/// the chips in hand, not for every chip.
class CallInFlight {
 public:
  /// One for each of `chips`, none made yet.
  explicit CallInFlight(std::vector<std::string> chips);
  ~CallInFlight();
  CallInFlight(const CallInFlight&) = delete;
  CallInFlight& operator=(const CallInFlight&) = delete;

  /// Chip `i`, made now when it is not yet: by its task, whose reads do not
  /// start once the call has returned.
  [[nodiscard]] ChipInFlight& operator[](size_t i);
  /// Gives back chip `i`, whose task has returned and whose result is
  /// taken; its item, name, device and refusal are then empty.
  void Release(size_t i) noexcept;
  /// As `ChipInFlight::item`, `refused`, `name` and `device` of chip `i`:
  /// empty for a chip not made (its task never began) or given back.
  [[nodiscard]] std::string item(size_t i) const;
  [[nodiscard]] std::string refused(size_t i) const;
  [[nodiscard]] std::string name(size_t i) const;
  [[nodiscard]] std::string device(size_t i) const;
  /// Abandons every chip: the call returns. Allocates nothing.
  void AbandonAll() noexcept;

 private:
  // `field` of chip `i`, or empty for none.
  std::string Of(size_t i, std::string (ChipInFlight::*field)() const) const;

  const std::vector<std::string> keys_;
  std::unique_ptr<std::atomic<ChipInFlight*>[]> chips_;
  std::atomic<bool> returned_{false};
};

/// Abandons every chip of a call when destroyed, however the call ends.
class AbandonAtReturn {
 public:
  /// Abandons `*chips` (none when null) at the end of the scope.
  explicit AbandonAtReturn(CallInFlight* chips) : chips_(chips) {}
  ~AbandonAtReturn() {
    if (chips_ != nullptr) chips_->AbandonAll();
  }
  AbandonAtReturn(const AbandonAtReturn&) = delete;
  AbandonAtReturn& operator=(const AbandonAtReturn&) = delete;

 private:
  CallInFlight* chips_;
};

/// The form of `TaskIo` for a chip's task in a call with limits: every read
/// is a read of the chip in `*chip` too.
class InFlightIo final : public platform::ForwardingTaskIo {
 public:
  /// Passes the calls on to `*inner`; both must outlive this.
  InFlightIo(platform::TaskIo* inner, ChipInFlight* chip) : ForwardingTaskIo(inner), chip_(chip) {
    NamesReads();
  }
  bool BeginBlocking(std::string_view item) override;
  void EndBlocking() override;

 protected:
  void NameRead(std::string_view item) override;

 private:
  ChipInFlight* chip_;
};

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_IN_FLIGHT_H_
