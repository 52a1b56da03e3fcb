#include "host/in_flight.h"

#include <pthread.h>

#include <atomic>
#include <thread>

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

CallInFlight::CallInFlight(const std::vector<std::string>& chips) {
  chips_.reserve(chips.size());
  for (const std::string& c : chips) chips_.push_back(std::make_unique<ChipInFlight>(c));
}

void CallInFlight::AbandonAll() const noexcept {
  for (const std::unique_ptr<ChipInFlight>& c : chips_) c->Abandon();
}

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
