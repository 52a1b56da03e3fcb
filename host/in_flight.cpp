#include "host/in_flight.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace hostinfo::host {

// The reads in flight that calls abandoned, as a list through the chips
// themselves, so that registering one allocates nothing.
struct InFlightRegistry {
  std::mutex mu;
  ChipInFlight* head = nullptr;
  std::atomic<int> count{0};

  // Never destroyed: threads still in an abandoned read may end it while
  // the process exits. Replaced in a forked child, whose copy of the lock
  // may have been held by a thread it does not have.
  static InFlightRegistry& Get() { return *current.load(std::memory_order_acquire); }
  static std::atomic<InFlightRegistry*> current;

  void Link(ChipInFlight* c) {
    c->next_ = head;
    if (head != nullptr) head->prev_ = c;
    head = c;
    count.fetch_add(1, std::memory_order_release);
  }
  void Unlink(ChipInFlight* c) {
    (c->prev_ != nullptr ? c->prev_->next_ : head) = c->next_;
    if (c->next_ != nullptr) c->next_->prev_ = c->prev_;
    c->prev_ = c->next_ = nullptr;
    count.fetch_sub(1, std::memory_order_release);
  }
};

std::atomic<InFlightRegistry*> InFlightRegistry::current{new InFlightRegistry};

namespace {
void ResetInChild() {
  InFlightRegistry::current.store(new InFlightRegistry, std::memory_order_release);
}
[[maybe_unused]] const int registered = pthread_atfork(nullptr, nullptr, ResetInChild);
}  // namespace

ChipInFlight::~ChipInFlight() { End(); }

bool ChipInFlight::Begin(std::string_view item) {
  // Every read of a chip begins here: while no read is registered in the
  // process and the call has not returned, it takes no lock, by the
  // handshake of `Reading` with `Abandon`.
  if (item.size() <= kItemRoom &&
      InFlightRegistry::Get().count.load(std::memory_order_acquire) == 0) {
    writing_.store(true);
    if (!returned_.load()) {
      item_.assign(item);
      in_read_ = true;
      writing_.store(false, std::memory_order_release);
      return true;
    }
    writing_.store(false, std::memory_order_release);
  }
  const std::lock_guard<std::mutex> lock(mu_);
  if (returned_) return false;
  InFlightRegistry& r = InFlightRegistry::Get();
  if (r.count.load(std::memory_order_acquire) > 0) {
    const std::lock_guard<std::mutex> rl(r.mu);
    for (const ChipInFlight* c = r.head; c != nullptr; c = c->next_) {
      // A registered chip is past its return: its item and name no longer
      // change. Its name is this chip's too, which reads nothing.
      if (c->chip_ == chip_) {
        refused_ = c->item_;
        if (name_.empty()) name_ = c->name_;
        if (device_.empty()) device_ = c->device_;
        return false;
      }
    }
  }
  item_.assign(item);
  in_read_ = true;
  return true;
}

void ChipInFlight::Reading(std::string_view item) {
  // Each file read names itself, so the common case takes no lock: only this
  // thread writes `item_`, and `Abandon` waits out a write it overlaps. Both
  // sides store their flag, then look at the other's (seq_cst), so either
  // this write sees the return and is skipped, or the return sees the write
  // and waits for it to end. Within the reserved room, assign allocates
  // nothing and cannot throw.
  if (item.size() <= kItemRoom) {
    writing_.store(true);
    if (!returned_.load()) item_.assign(item);
    writing_.store(false, std::memory_order_release);
    return;
  }
  const std::lock_guard<std::mutex> lock(mu_);
  if (!returned_) item_.assign(item);
}

void ChipInFlight::End() {
  // Before the return the chip is not registered: no lock, as in `Begin`.
  writing_.store(true);
  if (!returned_.load()) {
    in_read_ = false;
    writing_.store(false, std::memory_order_release);
    return;
  }
  writing_.store(false, std::memory_order_release);
  const std::lock_guard<std::mutex> lock(mu_);
  in_read_ = false;
  if (!registered_) return;
  InFlightRegistry& r = InFlightRegistry::Get();
  const std::lock_guard<std::mutex> rl(r.mu);
  r.Unlink(this);
  registered_ = false;
}

void ChipInFlight::Abandon() noexcept {
  const std::lock_guard<std::mutex> lock(mu_);
  returned_.store(true);
  while (writing_.load()) std::this_thread::yield();  // a name being written
  in_read_at_return_ = in_read_;
  if (!in_read_ || registered_) return;
  InFlightRegistry& r = InFlightRegistry::Get();
  const std::lock_guard<std::mutex> rl(r.mu);
  r.Link(this);
  registered_ = true;
}

std::string ChipInFlight::item() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return in_read_at_return_ ? item_ : std::string();
}

std::string ChipInFlight::refused() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

CallInFlight::CallInFlight(std::vector<std::string> chips)
    : keys_(std::move(chips)), chips_(new std::atomic<ChipInFlight*>[keys_.size()]) {
  for (size_t i = 0; i < keys_.size(); ++i) chips_[i].store(nullptr, std::memory_order_relaxed);
}

CallInFlight::~CallInFlight() {
  for (size_t i = 0; i < keys_.size(); ++i) delete chips_[i].load();
}

ChipInFlight& CallInFlight::operator[](size_t i) {
  ChipInFlight* c = chips_[i].load();
  if (c != nullptr) return *c;
  auto made = std::make_unique<ChipInFlight>(keys_[i]);
  ChipInFlight* expected = nullptr;
  if (!chips_[i].compare_exchange_strong(expected, made.get())) return *expected;
  c = made.release();
  // Both sides store, then look at the other's (seq_cst): either the return
  // sees this chip and abandons it, or this sees the return; both may.
  if (returned_.load()) c->Abandon();
  return *c;
}

void CallInFlight::Release(size_t i) noexcept { delete chips_[i].exchange(nullptr); }

void CallInFlight::AbandonAll() noexcept {
  returned_.store(true);
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (ChipInFlight* c = chips_[i].load()) c->Abandon();
  }
}

std::string CallInFlight::Of(size_t i, std::string (ChipInFlight::*field)() const) const {
  const ChipInFlight* c = chips_[i].load();
  return c != nullptr ? (c->*field)() : std::string();
}

std::string CallInFlight::item(size_t i) const { return Of(i, &ChipInFlight::item); }
std::string CallInFlight::refused(size_t i) const { return Of(i, &ChipInFlight::refused); }
std::string CallInFlight::name(size_t i) const { return Of(i, &ChipInFlight::name); }
std::string CallInFlight::device(size_t i) const { return Of(i, &ChipInFlight::device); }

void ChipInFlight::SetName(std::string_view name) {
  const std::lock_guard<std::mutex> lock(mu_);
  if (!returned_) name_.assign(name);
}

std::string ChipInFlight::name() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return name_;
}

void ChipInFlight::SetDevice(std::string_view device) {
  const std::lock_guard<std::mutex> lock(mu_);
  if (!returned_) device_.assign(device);
}

std::string ChipInFlight::device() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return device_;
}

bool InFlightIo::BeginBlocking(std::string_view item) {
  if (!inner().BeginBlocking(item)) return false;
  if (chip_->Begin(item)) return true;
  inner().EndBlocking();
  return false;
}

void InFlightIo::NameRead(std::string_view item) { chip_->Reading(item); }

void InFlightIo::EndBlocking() {
  chip_->End();
  inner().EndBlocking();
}

}  // namespace hostinfo::host
