#include "platform/ordered_runner.h"

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/watchdog.h"

namespace hostinfo::platform {
namespace {

std::atomic<long> tasks_run_again{0};

enum TaskState : uint8_t { kPending, kRunning, kDone, kAgain };

struct State;

// One thread's part in a run, and the `TaskIo` its tasks read through.
class Worker final : public ForwardingTaskIo {
 public:
  bool BeginBlocking(std::string_view item) override;
  void EndBlocking() override { marks->Step(); }
  bool Cut() override;
  void EndRunAfterThisTask() override;
  bool RunsAlone() override;

  // Makes it a worker of `state`.
  void Join(State* state, WorkerMarks* m);

  State* s = nullptr;
  WorkerMarks* marks = nullptr;
  size_t task = 0;  // the task it runs
};

// A run, shared by the caller and its threads; helpers hold it too, so
// that one still in a task when the run returns owns what it touches.
struct State {
  State(size_t count, std::shared_ptr<internal::Job> j, const RunLimits& limits)
      : n(count),
        job(std::move(j)),
        io_owner(limits.io),
        io(limits.io ? limits.io.get() : &RealTaskIo()),
        limited(limits.deadline.has_value() || limits.stop.stop_possible()),
        keep_file_table(limits.keep_file_table),
        tasks(new std::atomic<uint8_t>[count]) {
    for (size_t i = 0; i < n; ++i) tasks[i].store(kPending, std::memory_order_relaxed);
    for (int i = 0; i <= kMaxHelpers; ++i) workers[i].Join(this, &marks[i]);
  }

  bool Cut(size_t task) const {
    return halted.load(std::memory_order_relaxed) || task > last.load(std::memory_order_relaxed);
  }
  void EndAfter(size_t task) {
    size_t seen = last.load(std::memory_order_relaxed);
    while (task < seen && !last.compare_exchange_weak(seen, task)) {
    }
  }
  // Whether a helper is at work; the caller's part is its own to know.
  bool AnyHelperActive() const {
    const int started = helpers.load(std::memory_order_acquire);
    for (int i = 1; i <= started; ++i) {
      if (marks[i].active.load(std::memory_order_relaxed)) return true;
    }
    return false;
  }

  const size_t n;
  const std::shared_ptr<internal::Job> job;
  const std::shared_ptr<TaskIo> io_owner;
  TaskIo* const io;
  const bool limited;          // a deadline or a stop token: the caller only consumes
  const bool keep_file_table;  // the helpers stay in the program's file table
  std::unique_ptr<std::atomic<uint8_t>[]> tasks;
  std::atomic<size_t> next{0};              // the next task never taken
  std::atomic<size_t> last{SIZE_MAX};       // tasks after this one are cut
  std::atomic<bool> halted{false};          // cut short or a task threw: all are cut
  std::atomic<bool> starved{false};         // a task asked to run again: no more helpers
  std::atomic<bool> alone{false};           // the run's one thread at work runs what is left
  std::atomic<bool> thread_refused{false};  // a helper could not be had
  std::atomic<int> helpers{0};              // workers [1, helpers] have been started
  std::atomic<int> retries{0};              // the size of `retry`
  std::atomic<size_t> done{0};              // tasks done; the last wakes the caller
  WorkerMarks marks[1 + kMaxHelpers];
  Worker workers[1 + kMaxHelpers];
  // The helpers' threads, by worker index: started by the watchdog thread
  // without limits, by the caller with them, and joined by the caller once
  // no other thread starts any.
  std::thread threads[1 + kMaxHelpers];

  // Guards what follows. Lock order: taken alone; a task's own locks (in
  // `job`) are never held while it is taken, and no lock is taken under it.
  std::mutex mu;
  std::condition_variable wake;          // the caller and the watchdog wait on it
  std::vector<size_t> retry;             // tasks left by threads short of descriptors
  bool finished = false;                 // the caller is done: the watchdog ends
  bool abandoned[1 + kMaxHelpers] = {};  // left in its task at the return
  std::exception_ptr error;              // a helper's task threw
};

void Worker::Join(State* state, WorkerMarks* m) {
  s = state;
  marks = m;
  ForwardTo(state->io);
}

bool Worker::BeginBlocking(std::string_view /*item*/) {
  if (s->Cut(task)) return false;
  marks->Step();
  return true;
}
bool Worker::Cut() { return s->Cut(task); }
void Worker::EndRunAfterThisTask() { s->EndAfter(task); }
bool Worker::RunsAlone() {
  if (s->alone.load(std::memory_order_relaxed)) return true;
  const int started = s->helpers.load(std::memory_order_acquire);
  for (int i = 0; i <= started; ++i) {
    if (&s->marks[i] != marks && s->marks[i].active.load(std::memory_order_relaxed)) return false;
  }
  return true;
}

// Wakes the caller and the watchdog.
void Wake(State& s) {
  // Through the lock, so that a waiter that looked at the state under it
  // before it waits cannot miss this.
  { const std::lock_guard<std::mutex> lock(s.mu); }
  s.wake.notify_all();
}

// Takes the next task for this thread: one that a thread short of
// descriptors left behind, else the next never taken. False when none is
// left or the run is over.
bool TakeTask(State& s, size_t* task) {
  while (!s.halted.load(std::memory_order_relaxed)) {
    if (s.retries.load(std::memory_order_acquire) > 0) {
      const std::lock_guard<std::mutex> lock(s.mu);
      if (!s.retry.empty()) {
        *task = s.retry.front();
        s.retry.erase(s.retry.begin());
        s.retries.fetch_sub(1, std::memory_order_relaxed);
        return true;
      }
    }
    const size_t i = s.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= s.n) return false;
    // `next` hands out each index once; only tasks reset for the run alone
    // come round again.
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

// Runs task i on worker `w`; returns false when it asked to be run again
// alone: it is then left to the threads at work (or to the run alone), and
// `w` is to take no further task, so that a shortage of descriptors does
// not fail task after task.
bool RunTask(State& s, Worker& w, size_t i) {
  s.tasks[i].store(kRunning, std::memory_order_relaxed);
  w.task = i;
  // Alone, a task that asks again could do no better: its result is none.
  const bool ok = s.job->Run(i, w) || s.alone.load(std::memory_order_relaxed);
  s.tasks[i].store(ok ? kDone : kAgain, std::memory_order_release);
  if (!ok) {
    s.starved.store(true, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(s.mu);
    s.retry.push_back(i);
    s.retries.fetch_add(1, std::memory_order_release);
  } else if (s.done.fetch_add(1, std::memory_order_acq_rel) + 1 == s.n) {
    // One wake-up for the run, not one a task: the caller looks each
    // `kLook` anyway.
    Wake(s);
  }
  return ok;
}

// Takes tasks until none is left, the run is cut, or a task asks to be run
// again with fewer threads at work.
void Work(State& s, Worker& w) {
  w.marks->NoteClock();
  size_t i;
  while (TakeTask(s, &i) && RunTask(s, w, i)) {
  }
}

void Help(const std::shared_ptr<State>& s, int index) {
  if (!s->keep_file_table) LeaveFileTable();
  try {
    Work(*s, s->workers[index]);
  } catch (...) {
    s->halted.store(true, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(s->mu);
    if (!s->error) s->error = std::current_exception();
  }
  bool abandoned;
  {
    const std::lock_guard<std::mutex> lock(s->mu);
    s->marks[index].active.store(false, std::memory_order_relaxed);
    abandoned = s->abandoned[index];
  }
  s->wake.notify_all();
  if (abandoned) {
    AbandonedHelperEnded();
  } else {
    GiveHelperPlace();
  }
}

// Starts worker `index` as a helper thread; false when the process has its
// fill of helpers or no thread can be had.
bool StartHelper(const std::shared_ptr<State>& s, int index) {
  if (!TakeHelperPlace()) {
    s->thread_refused.store(true, std::memory_order_relaxed);
    return false;
  }
  WorkerMarks& m = s->marks[index];
  m.active.store(true, std::memory_order_relaxed);
  m.reads.store(0, std::memory_order_relaxed);
  // Counted before it starts, so that a task that sees no helper knows
  // that none holds descriptors.
  s->helpers.store(index, std::memory_order_release);
  try {
    s->threads[index] = std::thread([s, index] { Help(s, index); });
  } catch (...) {
    // No thread to be had (or no memory for one): the run does without.
    m.active.store(false, std::memory_order_relaxed);
    s->helpers.store(index - 1, std::memory_order_release);
    GiveHelperPlace();
    s->thread_refused.store(true, std::memory_order_relaxed);
    return false;
  }
  HelperStarted();
  return true;
}

// Brings in the helpers that the watchdog asks for.
void Grow(const std::shared_ptr<State>& s, Watchdog& dog) {
  State& st = *s;
  if (st.starved.load(std::memory_order_relaxed)) return;
  const size_t next = st.next.load(std::memory_order_relaxed);
  if (next >= st.n || st.Cut(next)) return;
  const int started = st.helpers.load(std::memory_order_relaxed);
  const int more = dog.Look(st.marks, started, st.n - next);
  for (int k = 0; k < more; ++k) {
    dog.Forget(started + 1 + k);
    if (!StartHelper(s, started + 1 + k)) break;
  }
}

// Joins the helpers, none of which is at work any more, so that their
// places may be taken again.
void JoinIdleHelpers(State& s) {
  const int started = s.helpers.load(std::memory_order_acquire);
  for (int i = 1; i <= started; ++i) {
    if (s.threads[i].joinable()) s.threads[i].join();
  }
  s.helpers.store(0, std::memory_order_release);
}

// Every thread has left: the tasks that asked to be run again alone, and
// any never taken, go to one thread alone, in order.
void GoAlone(State& s, size_t consumed) {
  s.alone.store(true, std::memory_order_relaxed);
  {
    const std::lock_guard<std::mutex> lock(s.mu);
    s.retry.clear();
    s.retries.store(0, std::memory_order_relaxed);
  }
  size_t first = s.next.load(std::memory_order_relaxed);
  for (size_t i = consumed; i < s.n; ++i) {
    if (s.tasks[i].load(std::memory_order_acquire) == kAgain) {
      tasks_run_again.fetch_add(1, std::memory_order_relaxed);
      s.tasks[i].store(kPending, std::memory_order_relaxed);
      first = std::min(first, i);
    }
  }
  s.next.store(std::min(first, s.n), std::memory_order_relaxed);
}

// The caller's side: consumes finished results in order.
class Consumer {
 public:
  explicit Consumer(State& s) : s_(s) {}

  // Consumes the results that are done, in order, up to the first that is
  // not; returns false once the run has nothing more to consume.
  bool ConsumeReady() {
    while (!Over()) {
      if (s_.tasks[consumed_].load(std::memory_order_acquire) != kDone) return true;
      ConsumeOne();
    }
    return false;
  }
  // The first task not consumed.
  size_t consumed() const { return consumed_; }
  bool Over() const {
    return consumed_ >= s_.n || consumed_ > s_.last.load(std::memory_order_relaxed);
  }
  void Skip() { ++consumed_; }
  void ConsumeOne() {
    const size_t i = consumed_++;
    if (!s_.job->Consume(i)) s_.EndAfter(i);
  }

 private:
  State& s_;
  size_t consumed_ = 0;
};

// Without limits, the watchdog's thread: brings in helpers while the
// caller works.
std::thread StartWatchdog(const std::shared_ptr<State>& s) {
  try {
    return std::thread([s] {
      // The helpers it starts share its table.
      if (!s->keep_file_table) LeaveFileTable();
      Watchdog dog;
      std::unique_lock<std::mutex> lock(s->mu);
      while (!s->finished) {
        s->wake.wait_for(lock, kLook);
        if (s->finished) break;
        lock.unlock();
        Grow(s, dog);
        lock.lock();
      }
    });
  } catch (...) {
    return {};  // without a watchdog the calling thread does all the work
  }
}

// Ends the watchdog, if any.
void EndWatchdog(State& s, std::thread* watchdog) {
  {
    const std::lock_guard<std::mutex> lock(s.mu);
    s.finished = true;
  }
  s.wake.notify_all();
  if (watchdog->joinable()) watchdog->join();
}

// Ends the run's threads: joins every helper that has left its task, and
// every one without limits or once every task is done (one between tasks
// then only has to leave); with limits, leaves one still in a task to it,
// out of the process cap.
void EndHelpers(State& s, std::thread* watchdog, bool all_done) {
  EndWatchdog(s, watchdog);
  bool join[1 + kMaxHelpers] = {};
  const int started = s.helpers.load(std::memory_order_acquire);
  {
    const std::lock_guard<std::mutex> lock(s.mu);
    for (int i = 1; i <= started; ++i) {
      if (!s.threads[i].joinable()) continue;
      join[i] = !s.limited || all_done || !s.marks[i].active.load(std::memory_order_relaxed);
      if (join[i]) continue;
      s.abandoned[i] = true;
      GiveHelperPlace();
      HelperAbandoned();
      s.threads[i].detach();
    }
  }
  for (int i = 1; i <= started; ++i) {
    if (join[i]) s.threads[i].join();
  }
}

bool Expired(const RunLimits& limits) {
  return limits.stop.stop_requested() ||
         (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline);
}

struct WakeOnStop {
  State* s;
  void operator()() const { Wake(*s); }
};

}  // namespace

long TasksRunAgainAlone() { return tasks_run_again.load(std::memory_order_relaxed); }

namespace internal {

RunOutcome Run(size_t n, const std::shared_ptr<Job>& job, const RunLimits& limits) {
  const auto s = std::make_shared<State>(n, job, limits);
  State& st = *s;
  Worker& me = st.workers[0];
  Consumer c(st);
  RunOutcome out;
  std::thread watchdog;
  Watchdog dog;  // with limits, the caller is the watchdog
  const std::stop_callback<WakeOnStop> on_stop(limits.stop, WakeOnStop{&st});
  std::exception_ptr error;
  try {
    // Without limits the caller is worker 0 and takes tasks while there
    // are any; with limits it only consumes.
    bool taking = !st.limited;
    // Room for the unfinished, listed once no allocation may end the run.
    if (st.limited) out.unfinished.reserve(n);
    if (taking) {
      st.marks[0].active.store(true, std::memory_order_relaxed);
      st.marks[0].NoteClock();
      if (n >= 2) watchdog = StartWatchdog(s);
    }
    while (true) {
      size_t i;
      if (taking && TakeTask(st, &i)) {
        taking = RunTask(st, me, i);
        (void)c.ConsumeReady();
        continue;
      }
      if (taking || !st.limited) st.marks[0].active.store(false, std::memory_order_relaxed);
      taking = false;
      if (!c.ConsumeReady()) break;
      if (st.limited && Expired(limits)) {
        out.cut_short = true;
        break;
      }
      std::unique_lock<std::mutex> lock(st.mu);
      if (st.error) break;
      if (!st.AnyHelperActive()) {
        lock.unlock();
        // No thread at work and tasks left: at the start with limits, or
        // every thread left because tasks ran short of descriptors, or no
        // helper could be had. What is left runs alone once tasks starved:
        // on the caller without limits, on one helper with them.
        if (!st.limited) EndWatchdog(st, &watchdog);
        JoinIdleHelpers(st);
        if (st.starved.load(std::memory_order_relaxed) && !st.alone.load())
          GoAlone(st, c.consumed());
        if (!st.limited) {
          taking = true;
          st.marks[0].active.store(true, std::memory_order_relaxed);
          continue;
        }
        dog.Forget(1);
        if (StartHelper(s, 1)) continue;
        lock.lock();
      }
      // Done since it was looked at: no wait (see `RunTask`).
      if (st.tasks[c.consumed()].load(std::memory_order_acquire) != kDone) {
        auto until = std::chrono::steady_clock::now() + kLook;
        if (limits.deadline) until = std::min(until, *limits.deadline);
        st.wake.wait_until(lock, until);
      }
      lock.unlock();
      if (st.limited) Grow(s, dog);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (out.cut_short) {
    // The tasks not done yet, before they are cut: one that ends after
    // this may have ended early, so it counts as unfinished.
    for (size_t i = c.consumed(); i < n && i <= st.last.load(); ++i) {
      if (st.tasks[i].load(std::memory_order_acquire) != kDone) out.unfinished.push_back(i);
    }
    out.no_thread = st.thread_refused.load(std::memory_order_relaxed);
  }
  st.halted.store(true, std::memory_order_relaxed);
  EndHelpers(st, &watchdog, c.consumed() >= n);
  if (!error) {
    const std::lock_guard<std::mutex> lock(st.mu);
    error = st.error;
  }
  if (error) std::rethrow_exception(error);
  // Every result finished in time is kept; the unfinished are passed over.
  size_t u = 0;
  while (out.cut_short && !c.Over()) {
    if (u < out.unfinished.size() && out.unfinished[u] == c.consumed()) {
      ++u;
      c.Skip();
    } else {
      c.ConsumeOne();
    }
  }
  return out;
}

}  // namespace internal

}  // namespace hostinfo::platform
