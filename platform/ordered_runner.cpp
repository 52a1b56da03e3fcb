#include "platform/ordered_runner.h"

#include <pthread.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace hostinfo::platform {
namespace {

// How often the watchdog looks, and how long a read must wait before
// helpers are brought in.
constexpr std::chrono::microseconds kLook(1000);
// Fewer reads than this ended between two looks mark slow reads.
constexpr uint32_t kFewReads = 4;

// close_range(2)'s flag for a table of the thread's own (linux/close_range.h).
constexpr unsigned kUnshareFileTable = 1U << 1;

// Helper threads at work in the process, and started so far.
std::atomic<int> helpers_at_work{0};
std::atomic<long> helpers_started{0};
std::atomic<long> tasks_run_again{0};

// Groups with a read that a run abandoned at its return, and the item in
// flight. Never destroyed: detached threads may still end their reads
// while the process exits.
struct AbandonedReads {
  std::mutex mu;
  std::unordered_map<std::string, std::string> items;
  std::atomic<int> count{0};
};
AbandonedReads& Abandoned() {
  static auto* const reads = new AbandonedReads;
  return *reads;
}

enum TaskState : uint8_t { kPending, kRunning, kDone, kAgain };

// One thread's part in a run.
struct alignas(64) Worker {
  std::atomic<uint32_t> reads{0};  // odd while in a read
  std::atomic<bool> active{false};
  std::atomic<bool> has_clock{false};
  std::atomic<clockid_t> clock{};
  // Runs with limits: the read in flight, for the caller at its return.
  std::mutex mu;
  size_t task = SIZE_MAX;
  std::string group;
  bool in_read = false;
  bool abandoned = false;  // its read in flight is in `Abandoned()`
  // The item, named at every read: written without a lock, as a sequence
  // (odd while it is written) and bytes that the caller copies and checks.
  std::atomic<uint32_t> item_seq{0};
  std::atomic<uint32_t> item_len{0};
  std::atomic<char> item_bytes[256];

  void NoteItem(std::string_view item) {
    const size_t n = std::min(item.size(), sizeof item_bytes);
    const uint32_t seq = item_seq.load(std::memory_order_relaxed);
    item_seq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < n; ++i) item_bytes[i].store(item[i], std::memory_order_relaxed);
    item_len.store(static_cast<uint32_t>(n), std::memory_order_relaxed);
    item_seq.store(seq + 2, std::memory_order_release);
  }
  std::string Item() const {
    std::string out;
    while (true) {
      const uint32_t seq = item_seq.load(std::memory_order_acquire);
      if ((seq & 1) != 0) continue;
      const size_t n = item_len.load(std::memory_order_relaxed);
      out.resize(n);
      for (size_t i = 0; i < n; ++i) out[i] = item_bytes[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (item_seq.load(std::memory_order_relaxed) == seq) return out;
    }
  }
};

// A run, shared by the caller and its threads; helpers hold it too, so
// that one still in a task when the run returns owns what it touches.
struct State {
  State(size_t count, std::shared_ptr<internal::Job> j, bool with_limits)
      : n(count), job(std::move(j)), limited(with_limits), tasks(new std::atomic<uint8_t>[count]) {
    for (size_t i = 0; i < n; ++i) tasks[i].store(kPending, std::memory_order_relaxed);
  }

  bool Cut(size_t task) const {
    return halted.load(std::memory_order_relaxed) || task > last.load(std::memory_order_relaxed);
  }
  void EndAfter(size_t task) {
    size_t seen = last.load(std::memory_order_relaxed);
    while (task < seen && !last.compare_exchange_weak(seen, task)) {
    }
  }

  const size_t n;
  const std::shared_ptr<internal::Job> job;
  const bool limited;
  std::unique_ptr<std::atomic<uint8_t>[]> tasks;
  std::atomic<size_t> next{0};         // the next task to take
  std::atomic<size_t> last{SIZE_MAX};  // tasks after this one are cut
  std::atomic<bool> abandoned{false};  // cut short: every task is cut
  std::atomic<bool> abort{false};      // a task threw
  std::atomic<bool> halted{false};     // either: every task is cut
  std::atomic<bool> no_more_helpers{false};
  std::atomic<bool> alone{false};    // no other thread of the run is at work
  std::atomic<int> helpers{0};       // workers [1, helpers] have been started
  std::atomic<size_t> tasks_run{0};  // runs with limits: tasks that ended
  // Tasks left by threads short of descriptors, for the others to take.
  std::mutex retry_mu;
  std::vector<size_t> retry;
  std::atomic<int> retries{0};
  Worker workers[1 + kMaxHelpers];

  std::mutex mu;
  std::condition_variable wake;  // the caller or the watchdog waits on it
  bool finished = false;         // the caller is done: the watchdog ends
  std::exception_ptr error;
  std::thread threads[1 + kMaxHelpers];  // the helpers', by worker index
};

// The thread's place in a run, while it runs a task.
struct Current {
  State* state = nullptr;
  Worker* worker = nullptr;
  size_t task = 0;
};
thread_local Current current;

}  // namespace

namespace internal {
constinit thread_local TaskMarks marks;
}  // namespace internal

namespace {

// Leaves the program's file table for an empty one of this thread's own
// (close_range's CLOSE_RANGE_UNSHARE copies none of the descriptors). The
// thread then holds none of the program's descriptors, however long it
// lives, and while other threads share the program's table the kernel counts
// a reference on every file of every read: a table of one's own keeps both
// it and the caller on the fast path. Without the call (kernels before 5.9)
// the table stays shared, which is correct, only slower.
std::atomic<bool> share_file_table{false};  // for tests
void LeaveFileTable() {
  if (share_file_table.load(std::memory_order_relaxed)) return;
  (void)syscall(SYS_close_range, 0U, ~0U, kUnshareFileTable);
}

void NoteClock(Worker& w) {
  clockid_t clock;
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0) {
    w.clock.store(clock, std::memory_order_relaxed);
    w.has_clock.store(true, std::memory_order_release);
  }
}

// Runs task i on this thread; returns false when it asks to be run again
// alone.
bool RunTask(State& s, Worker& w, size_t i) {
  s.tasks[i].store(kRunning, std::memory_order_relaxed);
  if (s.limited) {
    const std::lock_guard<std::mutex> lock(w.mu);
    w.task = i;
  }
  current = {&s, &w, i};
  internal::marks = {&w.reads, &s.last, &s.halted, i, s.limited};
  bool ok;
  try {
    ok = s.job->Run(i);
  } catch (...) {
    current = {};
    internal::marks = {};
    throw;
  }
  current = {};
  internal::marks = {};
  // Alone, a task that asks again could do no better: its result is none.
  s.tasks[i].store(ok || s.alone.load(std::memory_order_relaxed) ? kDone : kAgain,
                   std::memory_order_release);
  // With limits the caller, which looks each millisecond anyway, is woken
  // early only by the last task: one wake-up for the run, not one a task.
  // Through the lock, so that the caller, which looks at the task's state
  // under it before it waits, cannot miss it.
  if (s.limited && s.tasks_run.fetch_add(1, std::memory_order_acq_rel) + 1 == s.n) {
    { const std::lock_guard<std::mutex> lock(s.mu); }
    s.wake.notify_all();
  }
  return ok;
}

// Takes tasks until none is left, the run is cut, or a task asks to be run
// again alone.
// Takes the next task for this thread: one that a thread short of
// descriptors left behind, else the next never taken. False when none is
// left or the run is over.
bool TakeTask(State& s, size_t* task) {
  while (!s.halted.load(std::memory_order_relaxed)) {
    if (s.retries.load(std::memory_order_acquire) > 0) {
      const std::lock_guard<std::mutex> lock(s.retry_mu);
      if (!s.retry.empty()) {
        *task = s.retry.front();
        s.retry.erase(s.retry.begin());
        s.retries.fetch_sub(1, std::memory_order_relaxed);
        return true;
      }
    }
    const size_t i = s.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= s.n) return false;
    // Taken by no one else: `next` hands out each index once, and only
    // tasks reset for a rerun alone come round again.
    if (s.tasks[i].load(std::memory_order_acquire) != kPending) continue;
    if (s.Cut(i)) {
      s.tasks[i].store(kDone, std::memory_order_release);  // dropped unseen
      continue;
    }
    *task = i;
    return true;
  }
  return false;
}

// Runs task i; when it ran out of descriptors beside other threads, leaves
// it to another thread (or to the end, alone) and returns false: this
// thread is to take no further task, so that a shortage does not fail
// chip after chip, and no more helpers are brought in.
bool RunOrLeave(State& s, Worker& w, size_t i) {
  if (RunTask(s, w, i)) return true;
  s.no_more_helpers.store(true, std::memory_order_relaxed);
  const std::lock_guard<std::mutex> lock(s.retry_mu);
  s.retry.push_back(i);
  s.retries.fetch_add(1, std::memory_order_release);
  return false;
}

// Takes tasks until none is left, the run is cut, or a task asks to be run
// again with fewer threads at work.
void Work(State& s, Worker& w) {
  NoteClock(w);
  size_t i;
  while (TakeTask(s, &i) && RunOrLeave(s, w, i)) {
  }
}

void Help(const std::shared_ptr<State>& s, Worker* w) {
  LeaveFileTable();
  try {
    Work(*s, *w);
  } catch (...) {
    s->abort.store(true, std::memory_order_relaxed);
    s->halted.store(true, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(s->mu);
    if (!s->error) s->error = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> lock(s->mu);
    w->active.store(false, std::memory_order_relaxed);
  }
  s->wake.notify_all();
  helpers_at_work.fetch_sub(1, std::memory_order_relaxed);
}

// Starts worker `index` as a helper thread; false when the process has its
// fill of helpers or no thread can be had.
bool StartHelper(const std::shared_ptr<State>& s, int index) {
  if (helpers_at_work.fetch_add(1, std::memory_order_relaxed) >= kMaxHelpers) {
    helpers_at_work.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  Worker* w = &s->workers[index];
  w->active.store(true, std::memory_order_relaxed);
  w->reads.store(0, std::memory_order_relaxed);
  // Counted before it starts, so that a task that sees no helper knows
  // that none holds descriptors.
  s->helpers.store(index, std::memory_order_release);
  try {
    s->threads[index] = std::thread([s, w] { Help(s, w); });
  } catch (...) {
    // No thread to be had (or no memory for one): the run does without.
    w->active.store(false, std::memory_order_relaxed);
    s->helpers.store(index - 1, std::memory_order_release);
    helpers_at_work.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  helpers_started.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Brings in helpers while every worker waits in a read.
class Watchdog {
 public:
  // One look, every `kLook`.
  void Look(const std::shared_ptr<State>& s) {
    State& st = *s;
    const size_t next = st.next.load(std::memory_order_relaxed);
    if (next >= st.n) return;
    ++look_;
    const int started = st.helpers.load(std::memory_order_relaxed);
    int active = 0, slow = 0;
    for (int i = 0; i <= started; ++i) {
      Worker& w = st.workers[i];
      const uint32_t r = w.reads.load(std::memory_order_relaxed);
      // In a read now (odd), and few reads ended since the last look (each
      // moves the count by two).
      const bool few = (r & 1) != 0 && r - seen_[i] < 2 * kFewReads;
      const bool same_read = (r & 1) != 0 && r == seen_[i];
      seen_[i] = r;
      if (!w.active.load(std::memory_order_relaxed)) continue;
      ++active;
      if (!few) continue;
      int64_t cpu = 0;
      if (!CpuNs(w, &cpu)) {
        slow += same_read;  // without its clock: still in the same read
        continue;
      }
      // Waiting on reads: off the CPU most of the time since the last look.
      if (cpu_look_[i] + 1 == look_ && 2 * (cpu - cpu_seen_[i]) < int64_t{kLook.count()} * 1000) {
        ++slow;
      }
      cpu_seen_[i] = cpu;
      cpu_look_[i] = look_;
    }
    // Two looks in a row, so that a thread that merely lost its CPU for a
    // moment is not taken for one that waits.
    waited_ = active > 0 && slow == active ? waited_ + 1 : 0;
    if (waited_ < 2 || st.no_more_helpers.load(std::memory_order_relaxed) || st.Cut(next)) return;
    // As many more as are waiting, so that the count doubles while every
    // thread waits, but no more than there are tasks left.
    const int room = kMaxHelpers - started;
    const size_t left = st.n - next;
    const int more = static_cast<int>(std::min<size_t>(std::min(active, room), left));
    for (int k = 0; k < more; ++k) {
      const int index = started + 1 + k;
      seen_[index] = 0;
      cpu_look_[index] = 0;
      if (!StartHelper(s, index)) {
        st.no_more_helpers.store(true, std::memory_order_relaxed);
        break;
      }
    }
  }

 private:
  static bool CpuNs(const Worker& w, int64_t* ns) {
    if (!w.has_clock.load(std::memory_order_acquire)) return false;
    timespec t;
    if (clock_gettime(w.clock.load(std::memory_order_relaxed), &t) != 0) return false;
    *ns = t.tv_sec * int64_t{1000000000} + t.tv_nsec;
    return true;
  }

  uint32_t seen_[1 + kMaxHelpers] = {};
  // A worker's CPU time is read only while it ends few reads, and judged
  // against the reading of the look before.
  int64_t cpu_seen_[1 + kMaxHelpers] = {};
  uint64_t cpu_look_[1 + kMaxHelpers] = {};
  uint64_t look_ = 1;
  int waited_ = 0;  // looks in a row at which every worker waited
};

// The caller's side: consumes finished results in order.
class Consumer {
 public:
  explicit Consumer(State& s) : s_(s) {}

  // Consumes the results that are done, in order, up to the first that is
  // not; returns false once the run has nothing more to consume.
  bool ConsumeReady() {
    while (consumed_ < s_.n) {
      if (consumed_ > s_.last.load(std::memory_order_relaxed)) return false;
      if (s_.tasks[consumed_].load(std::memory_order_acquire) != kDone) return true;
      ConsumeOne();
    }
    return false;
  }

  // The first task not consumed.
  size_t consumed() const { return consumed_; }
  bool Over() const { return consumed_ >= s_.n || consumed_ > s_.last.load(); }

  // Passes over the first task not consumed.
  void Skip() { ++consumed_; }

  void ConsumeOne() {
    const size_t i = consumed_++;
    if (!s_.job->Consume(i)) s_.EndAfter(i);
  }

 private:
  State& s_;
  size_t consumed_ = 0;
};

// Joins every helper that has ended; detaches one still in a task (in runs
// with limits, which return without waiting) and marks its read in flight
// as abandoned.
void EndHelpers(State& s) {
  std::unique_lock<std::mutex> lock(s.mu);
  s.finished = true;
  const int started = s.helpers.load(std::memory_order_acquire);
  bool joinable[1 + kMaxHelpers] = {};
  for (int i = 1; i <= started; ++i) {
    Worker& w = s.workers[i];
    if (!s.threads[i].joinable()) continue;
    if (!w.active.load(std::memory_order_relaxed)) {
      joinable[i] = true;
      continue;
    }
    {
      const std::lock_guard<std::mutex> wl(w.mu);
      if (w.in_read && !w.abandoned) {
        AbandonedReads& a = Abandoned();
        const std::lock_guard<std::mutex> al(a.mu);
        if (a.items.emplace(w.group, w.Item()).second) {
          a.count.fetch_add(1, std::memory_order_release);
          w.abandoned = true;
        }
      }
    }
    s.threads[i].detach();
  }
  lock.unlock();
  s.wake.notify_all();
  for (int i = 1; i <= started; ++i) {
    if (joinable[i]) s.threads[i].join();
  }
}

// After every helper has been joined: runs, alone and in order, the tasks
// that asked to be run again and those never taken, and consumes the rest.
void FinishAlone(State& s, Consumer& c) {
  s.alone.store(true, std::memory_order_relaxed);
  s.no_more_helpers.store(true, std::memory_order_relaxed);
  s.next.store(s.n, std::memory_order_relaxed);
  Worker& w = s.workers[0];
  NoteClock(w);
  while (!c.Over()) {
    const size_t i = c.consumed();
    const uint8_t state = s.tasks[i].load(std::memory_order_acquire);
    if (state == kAgain) tasks_run_again.fetch_add(1, std::memory_order_relaxed);
    if (state != kDone) (void)RunTask(s, w, i);
    c.ConsumeOne();
  }
}

RunOutcome RunWithCaller(const std::shared_ptr<State>& s) {
  const size_t n = s->n;
  State& st = *s;
  Consumer c(st);
  Worker& w0 = st.workers[0];
  w0.active.store(true, std::memory_order_relaxed);
  std::thread watchdog;
  if (n >= 2) {
    try {
      watchdog = std::thread([s] {
        LeaveFileTable();
        Watchdog dog;
        std::unique_lock<std::mutex> lock(s->mu);
        while (!s->finished) {
          s->wake.wait_for(lock, kLook);
          if (s->finished) break;
          lock.unlock();
          dog.Look(s);
          lock.lock();
        }
      });
    } catch (...) {
      // Without a watchdog the calling thread does all the work.
    }
  }
  std::exception_ptr error;
  try {
    NoteClock(w0);
    size_t i;
    while (TakeTask(st, &i) && RunOrLeave(st, w0, i)) c.ConsumeReady();
  } catch (...) {
    st.abort.store(true, std::memory_order_relaxed);
    st.halted.store(true, std::memory_order_relaxed);
    error = std::current_exception();
  }
  w0.active.store(false, std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> lock(st.mu);
    st.finished = true;
  }
  st.wake.notify_all();
  if (watchdog.joinable()) watchdog.join();
  // Only the watchdog starts helpers, and it has ended.
  const int started = st.helpers.load(std::memory_order_acquire);
  for (int i = 1; i <= started; ++i) {
    if (st.threads[i].joinable()) st.threads[i].join();
  }
  if (!error) error = st.error;
  if (error) std::rethrow_exception(error);
  FinishAlone(st, c);
  return {};
}

// Whether a worker of the run is still at work.
bool AnyActive(const State& s) {
  const int started = s.helpers.load(std::memory_order_relaxed);
  for (int i = 1; i <= started; ++i) {
    if (s.workers[i].active.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

// Every worker has left: the tasks that asked to be run again alone, and
// any never taken, go to one new worker alone. Returns false when no
// thread can be had.
bool StartAlone(const std::shared_ptr<State>& s, size_t consumed) {
  State& st = *s;
  const int started = st.helpers.load(std::memory_order_relaxed);
  for (int i = 1; i <= started; ++i) {
    if (st.threads[i].joinable()) st.threads[i].join();
  }
  st.alone.store(true, std::memory_order_relaxed);
  st.no_more_helpers.store(true, std::memory_order_relaxed);
  // Every worker has left: what they left behind is taken in order below.
  st.retry.clear();
  st.retries.store(0, std::memory_order_relaxed);
  size_t first = st.next.load(std::memory_order_relaxed);
  for (size_t i = consumed; i < st.n; ++i) {
    if (st.tasks[i].load(std::memory_order_acquire) == kAgain) {
      tasks_run_again.fetch_add(1, std::memory_order_relaxed);
      st.tasks[i].store(kPending, std::memory_order_relaxed);
      first = std::min(first, i);
    }
  }
  st.next.store(std::min(first, st.n), std::memory_order_relaxed);
  st.helpers.store(0, std::memory_order_relaxed);
  return StartHelper(s, 1);
}

RunOutcome RunOffCaller(const std::shared_ptr<State>& s, const RunLimits& limits) {
  State& st = *s;
  Consumer c(st);
  RunOutcome out;
  const std::stop_callback on_stop(limits.stop, [&st] { st.wake.notify_all(); });
  Watchdog dog;
  std::exception_ptr error;
  try {
    while (c.ConsumeReady()) {
      if (limits.stop.stop_requested() ||
          (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline)) {
        out.cut_short = true;
        break;
      }
      {
        std::unique_lock<std::mutex> lock(st.mu);
        if (st.error) break;
        if (!AnyActive(st)) {
          lock.unlock();
          if (st.alone.load(std::memory_order_relaxed) || !StartAlone(s, c.consumed())) {
            // No thread: the rest is read here, past any deadline.
            FinishAlone(st, c);
            break;
          }
          continue;
        }
        // Done since it was looked at: no wait (see `RunTask`).
        if (st.tasks[c.consumed()].load(std::memory_order_acquire) == kDone) continue;
        auto until = std::chrono::steady_clock::now() + kLook;
        if (limits.deadline) until = std::min(until, *limits.deadline);
        st.wake.wait_until(lock, until);
      }
      dog.Look(s);
    }
  } catch (...) {
    st.abort.store(true, std::memory_order_relaxed);
    st.halted.store(true, std::memory_order_relaxed);
    error = std::current_exception();
  }
  if (out.cut_short) {
    // The tasks not done yet, before they are cut: one that ends after
    // this may have ended early, so it counts as unfinished.
    for (size_t i = c.consumed(); i < st.n && i <= st.last.load(); ++i) {
      if (st.tasks[i].load(std::memory_order_acquire) != kDone)
        out.unfinished.push_back({i, {}, {}});
    }
    st.abandoned.store(true, std::memory_order_relaxed);
    st.halted.store(true, std::memory_order_relaxed);
    const int started = st.helpers.load(std::memory_order_acquire);
    for (int k = 1; k <= started; ++k) {
      Worker& w = st.workers[k];
      const std::lock_guard<std::mutex> wl(w.mu);
      if (!w.active.load(std::memory_order_relaxed)) continue;
      for (Unfinished& u : out.unfinished) {
        if (u.task == w.task) {
          u.group = w.group;
          u.item = w.Item();
        }
      }
    }
  }
  if (!out.cut_short) {
    // Helpers left with nothing to do end at once; one still in a read of a
    // task that was cut is not waited for past the limits.
    std::unique_lock<std::mutex> lock(st.mu);
    while (AnyActive(st) && !limits.stop.stop_requested() &&
           (!limits.deadline || std::chrono::steady_clock::now() < *limits.deadline)) {
      auto until = std::chrono::steady_clock::now() + kLook;
      if (limits.deadline) until = std::min(until, *limits.deadline);
      st.wake.wait_until(lock, until);
    }
  }
  EndHelpers(st);
  if (!error) {
    const std::lock_guard<std::mutex> lock(st.mu);
    error = st.error;
  }
  if (error) std::rethrow_exception(error);
  // Every result finished in time is kept; the unfinished are passed over.
  size_t u = 0;
  while (out.cut_short && !c.Over()) {
    if (u < out.unfinished.size() && out.unfinished[u].task == c.consumed()) {
      ++u;
      c.Skip();
    } else {
      c.ConsumeOne();
    }
  }
  return out;
}

}  // namespace

void SlowRead::BeginWithLimits(std::string_view group, std::string_view item) {
  Worker& w = *current.worker;
  AbandonedReads& a = Abandoned();
  if (a.count.load(std::memory_order_acquire) > 0) {
    const std::lock_guard<std::mutex> lock(a.mu);
    const auto it = a.items.find(std::string(group));
    if (it != a.items.end()) {
      refused_ = it->second;
      return;
    }
  }
  {
    const std::lock_guard<std::mutex> lock(w.mu);
    if (w.group != group) w.group.assign(group);
    w.in_read = true;
  }
  w.NoteItem(item);
  w.reads.store(w.reads.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  marked_ = true;
}

void SlowRead::NoteItem(std::string_view item) const { current.worker->NoteItem(item); }

void SlowRead::EndWithLimits() {
  Worker& w = *current.worker;
  const std::lock_guard<std::mutex> lock(w.mu);
  w.in_read = false;
  if (w.abandoned) {
    AbandonedReads& a = Abandoned();
    const std::lock_guard<std::mutex> al(a.mu);
    a.items.erase(w.group);
    a.count.fetch_sub(1, std::memory_order_release);
    w.abandoned = false;
  }
}

bool TaskCut() { return current.state != nullptr && current.state->Cut(current.task); }

void EndRunAfterThisTask() {
  if (current.state != nullptr) current.state->EndAfter(current.task);
}

bool TaskRunsAlone() {
  const State* s = current.state;
  if (s == nullptr || s->alone.load(std::memory_order_relaxed)) return true;
  const int started = s->helpers.load(std::memory_order_acquire);
  for (int i = 0; i <= started; ++i) {
    const Worker& w = s->workers[i];
    if (&w != current.worker && w.active.load(std::memory_order_relaxed)) return false;
  }
  return true;
}

long HelperThreadsStarted() { return helpers_started.load(std::memory_order_relaxed); }

void ShareFileTableForTests(bool share) {
  share_file_table.store(share, std::memory_order_relaxed);
}

long TasksRunAgainAlone() { return tasks_run_again.load(std::memory_order_relaxed); }

namespace internal {

RunOutcome Run(size_t n, const std::shared_ptr<Job>& job, const RunLimits& limits) {
  const bool limited = limits.deadline.has_value() || limits.stop.stop_possible();
  auto s = std::make_shared<State>(n, job, limited);
  if (limited) {
    if (StartHelper(s, 1)) return RunOffCaller(s, limits);
    // No thread to read on: the calling thread reads, and cannot return
    // before the reads do.
    s = std::make_shared<State>(n, job, false);
  }
  return RunWithCaller(s);
}

}  // namespace internal

}  // namespace hostinfo::platform
