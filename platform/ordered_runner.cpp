#include "platform/ordered_runner.h"

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/reading_pool.h"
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

  // Makes it a worker of `state` whose file calls go to `io`.
  void Join(State* state, WorkerMarks* m, TaskIo* io) {
    s = state;
    marks = m;
    ForwardTo(io);
  }

  State* s = nullptr;
  WorkerMarks* marks = nullptr;
  size_t task = 0;  // the task it runs
};

// A run, shared by the caller and its threads; helpers hold it too, so
// that one still in a task when the run returns owns what it touches.
struct State {
  State(size_t count, std::function<bool(size_t, TaskIo&)> r, const RunLimits& limits)
      : n(count),
        run(std::move(r)),
        io_owner(limits.io),
        pool(limits.pool),
        limited(limits.deadline.has_value() || limits.stop.stop_possible() || pool != nullptr),
        keep_file_table(limits.keep_file_table || pool != nullptr),
        tasks(count, kPending) {
    TaskIo* const io = limits.io ? limits.io.get() : &RealTaskIo();
    for (int i = 0; i <= kMaxHelpers; ++i) workers[i].Join(this, &marks[i], io);
  }

  // Read by every task at every read, so kept out of `mu`.
  bool Cut(size_t task) const {
    return halted.load(std::memory_order_relaxed) || task > last.load(std::memory_order_relaxed);
  }
  void EndAfter(size_t task) {
    size_t seen = last.load(std::memory_order_relaxed);
    while (task < seen && !last.compare_exchange_weak(seen, task)) {
    }
  }
  // Whether a thread other than `self` is at work (the caller's part is
  // looked at only when `self` is a helper).
  bool OthersActive(const WorkerMarks* self) const {
    const int started = helpers.load(std::memory_order_acquire);
    for (int i = 0; i <= started; ++i) {
      if (&marks[i] != self && marks[i].active.load(std::memory_order_relaxed)) return true;
    }
    return false;
  }

  const size_t n;
  const std::function<bool(size_t, TaskIo&)> run;
  const std::shared_ptr<TaskIo> io_owner;
  const std::shared_ptr<ReadingPool> pool;  // the helpers' threads, when kept
  const bool limited;          // a deadline, a stop token or a pool: the caller only consumes
  const bool keep_file_table;  // the helpers stay in the program's file table
  std::atomic<size_t> last{SIZE_MAX};  // tasks after this one are cut
  std::atomic<bool> halted{false};     // cut short or a task threw: all are cut
  std::atomic<int> helpers{0};         // workers [1, helpers] have been started
  WorkerMarks marks[1 + kMaxHelpers];
  Worker workers[1 + kMaxHelpers];
  // The helpers' threads, by worker index: started by the watchdog thread
  // without limits, by the caller with them, and joined by the caller.
  std::thread threads[1 + kMaxHelpers];

  // Guards what follows. Lock order: taken alone; never held while a task
  // runs or a result is consumed, so no task's lock is taken under it.
  std::mutex mu;
  std::condition_variable wake;          // the caller and the watchdog wait on it
  std::vector<uint8_t> tasks;            // each task's `TaskState`
  size_t next = 0;                       // the next task never taken
  size_t done = 0;                       // tasks done; the last wakes the caller
  std::vector<size_t> retry;             // tasks left by threads short of descriptors
  bool starved = false;                  // a task asked to run again: no more helpers
  bool alone = false;                    // the run's one thread at work runs what is left
  bool thread_refused = false;           // a helper could not be had
  bool finished = false;                 // the caller is done: the watchdog ends
  bool abandoned[1 + kMaxHelpers] = {};  // left in its task at the return
  bool pooled[1 + kMaxHelpers] = {};     // runs on a thread of the pool
  bool helped[1 + kMaxHelpers] = {};     // a pooled helper is done with the run
  std::exception_ptr error;              // a helper's task threw
};

bool Worker::BeginBlocking(std::string_view /*item*/) {
  if (s->Cut(task)) return false;
  marks->Step();
  return true;
}
bool Worker::Cut() { return s->Cut(task); }
void Worker::EndRunAfterThisTask() { s->EndAfter(task); }
bool Worker::RunsAlone() {
  {
    const std::lock_guard<std::mutex> lock(s->mu);
    if (s->alone) return true;
  }
  return !s->OthersActive(marks);
}

// Takes the next task for `w`: one that a thread short of descriptors left
// behind, else the next never taken. False when none is left or the run
// is over.
bool TakeTask(State& s, Worker& w) {
  const std::lock_guard<std::mutex> lock(s.mu);
  while (!s.halted.load(std::memory_order_relaxed)) {
    size_t i;
    if (!s.retry.empty()) {
      i = s.retry.front();
      s.retry.erase(s.retry.begin());
    } else if (s.next < s.n && !s.Cut(s.next)) {
      i = s.next++;
      if (s.tasks[i] != kPending) continue;
    } else {
      return false;  // the later ones are cut too
    }
    s.tasks[i] = kRunning;
    w.task = i;
    return true;
  }
  return false;
}

// Runs `w`'s task; returns false when it asked to be run again alone: it
// is then left to the threads at work (or to the run alone), and `w` is to
// take no further task, so that a shortage of descriptors does not fail
// task after task.
bool RunTask(State& s, Worker& w) {
  const bool ran = s.run(w.task, w);
  {
    const std::lock_guard<std::mutex> lock(s.mu);
    // Alone, a task that asks again could do no better: its result is none.
    const bool ok = ran || s.alone;
    s.tasks[w.task] = ok ? kDone : kAgain;
    if (!ok) {
      s.starved = true;
      s.retry.push_back(w.task);
      return false;
    }
    // One wake-up for the run, not one a task, which would make the
    // watchdog look as often: the caller looks each `kLook` anyway. A
    // helper's comes as it leaves the run, right after.
    if (++s.done < s.n || &w != &s.workers[0]) return true;
  }
  s.wake.notify_all();
  return true;
}

void Help(const std::shared_ptr<State>& s, int index) {
  if (!s->keep_file_table) LeaveFileTable();  // never on a pool's thread
  Worker& w = s->workers[index];
  try {
    w.marks->NoteClock();
    while (TakeTask(*s, w) && RunTask(*s, w)) {
    }
  } catch (...) {
    s->halted.store(true, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(s->mu);
    if (!s->error) s->error = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> lock(s->mu);
    w.marks->active.store(false, std::memory_order_relaxed);
    // Counted off under the lock, so that a pooled helper is done with the
    // run, for `EndThreads`, which waits for it as for a thread's end.
    if (s->abandoned[index]) {
      AbandonedHelperEnded();
      if (s->pool) s->pool->AbandonedTaskEnded();
    } else {
      GiveHelperPlace();
    }
    s->helped[index] = true;
  }
  s->wake.notify_all();
}

// Starts worker `index` as a helper thread; false when the process has its
// fill of helpers or no thread can be had.
bool StartHelper(const std::shared_ptr<State>& s, int index) {
  bool started = TakeHelperPlace();
  if (started) {
    WorkerMarks& m = s->marks[index];
    m.active.store(true, std::memory_order_relaxed);
    m.reads.store(0, std::memory_order_relaxed);
    // Counted before it starts, so that a task that sees no helper knows
    // that none holds descriptors.
    s->helpers.store(index, std::memory_order_release);
    try {
      if (s->pool) {
        {
          const std::lock_guard<std::mutex> lock(s->mu);
          s->pooled[index] = true;
          s->helped[index] = false;
        }
        if (!s->pool->Run([s, index] { Help(s, index); })) {
          const std::lock_guard<std::mutex> lock(s->mu);
          s->pooled[index] = false;
          started = false;
        }
      } else {
        s->threads[index] = std::thread([s, index] { Help(s, index); });
        HelperStarted();
      }
    } catch (...) {
      // No thread to be had (or no memory for one): the run does without.
      started = false;
    }
    if (!started) {
      m.active.store(false, std::memory_order_relaxed);
      s->helpers.store(index - 1, std::memory_order_release);
      GiveHelperPlace();
    }
  }
  if (!started) {
    const std::lock_guard<std::mutex> lock(s->mu);
    s->thread_refused = true;
  }
  return started;
}

// Brings in the helpers that the watchdog asks for.
void Grow(const std::shared_ptr<State>& s, Watchdog& dog) {
  size_t left;
  {
    const std::lock_guard<std::mutex> lock(s->mu);
    if (s->starved || s->next >= s->n || s->Cut(s->next)) return;
    left = s->n - s->next;
  }
  const int started = s->helpers.load(std::memory_order_relaxed);
  const int more = dog.Look(s->marks, started, left);
  for (int k = 0; k < more; ++k) {
    dog.Forget(started + 1 + k);
    if (!StartHelper(s, started + 1 + k)) break;
  }
}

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

// Ends the run's threads: the watchdog, then every helper that has left its
// task, and every one without limits or once every task is done (one
// between tasks then only has to leave); with limits, leaves one still in a
// task to it, out of the process cap.
void EndThreads(State& s, std::thread* watchdog, bool all_done) {
  {
    const std::lock_guard<std::mutex> lock(s.mu);
    s.finished = true;
  }
  s.wake.notify_all();
  if (watchdog->joinable()) watchdog->join();
  bool join[1 + kMaxHelpers] = {};
  const int started = s.helpers.load(std::memory_order_acquire);
  bool left_in_pool = false;
  {
    const std::lock_guard<std::mutex> lock(s.mu);
    for (int i = 1; i <= started; ++i) {
      if (!s.threads[i].joinable() && !s.pooled[i]) continue;
      join[i] = !s.limited || all_done || !s.marks[i].active.load(std::memory_order_relaxed);
      if (join[i]) continue;
      s.abandoned[i] = true;
      GiveHelperPlace();
      HelperAbandoned();
      if (s.pooled[i]) {
        // Counted before the task can end: it sees `abandoned` under `mu`.
        s.pool->Abandon();
        s.pooled[i] = false;
        left_in_pool = true;
      } else {
        s.threads[i].detach();
      }
    }
  }
  for (int i = 1; i <= started; ++i) {
    if (!join[i]) continue;
    if (s.threads[i].joinable()) {
      s.threads[i].join();
      continue;
    }
    // A pooled helper: done once it has left the run, its thread back in
    // the pool.
    std::unique_lock<std::mutex> lock(s.mu);
    s.wake.wait(lock, [&] { return s.helped[i]; });
    s.pooled[i] = false;
  }
  // The pool replaces the threads left in reads (once each: see
  // platform/reading_pool.h).
  if (left_in_pool) s.pool->Replenish();
  s.helpers.store(0, std::memory_order_release);
}

// Every thread has left: the tasks that asked to be run again alone, and
// any never taken, go to one thread alone, in order.
void GoAlone(State& s, size_t consumed) {
  const std::lock_guard<std::mutex> lock(s.mu);
  s.alone = true;
  s.retry.clear();
  size_t first = s.next;
  for (size_t i = consumed; i < s.n; ++i) {
    if (s.tasks[i] == kAgain) {
      tasks_run_again.fetch_add(1, std::memory_order_relaxed);
      s.tasks[i] = kPending;
      first = std::min(first, i);
    }
  }
  s.next = std::min(first, s.n);
}

bool Over(const State& s, size_t consumed) {
  return consumed >= s.n || consumed > s.last.load(std::memory_order_relaxed);
}

// Consumes the results that are done, in order, up to the first that is
// not; returns false once the run has nothing more to consume.
bool ConsumeReady(State& s, const std::function<bool(size_t)>& consume, size_t* consumed) {
  while (!Over(s, *consumed)) {
    {
      const std::lock_guard<std::mutex> lock(s.mu);
      if (s.tasks[*consumed] != kDone) return true;
    }
    const size_t i = (*consumed)++;
    if (!consume(i)) s.EndAfter(i);
  }
  return false;
}

bool Expired(const RunLimits& limits) {
  return limits.stop.stop_requested() ||
         (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline);
}

}  // namespace

long TasksRunAgainAlone() { return tasks_run_again.load(std::memory_order_relaxed); }

namespace internal {

RunOutcome Run(size_t n, std::function<bool(size_t, TaskIo&)> run,
               const std::function<bool(size_t)>& consume, const RunLimits& limits) {
  const auto s = std::make_shared<State>(n, std::move(run), limits);
  State& st = *s;
  // A pool short of threads that could not be made tries again: the run
  // may read now that one can be had.
  if (st.pool) st.pool->Replenish();
  Worker& me = st.workers[0];
  size_t consumed = 0;
  RunOutcome out;
  std::thread watchdog;
  Watchdog dog;  // with limits, the caller is the watchdog
  const std::stop_callback on_stop(limits.stop, [&st] {
    // Through the lock, so that a waiter that looked at the state under it
    // before it waits cannot miss this.
    { const std::lock_guard<std::mutex> lock(st.mu); }
    st.wake.notify_all();
  });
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
      if (taking && TakeTask(st, me)) {
        taking = RunTask(st, me);
        (void)ConsumeReady(st, consume, &consumed);
        continue;
      }
      taking = false;
      st.marks[0].active.store(false, std::memory_order_relaxed);
      if (!ConsumeReady(st, consume, &consumed)) break;
      if (st.limited && Expired(limits)) {
        out.cut_short = true;
        break;
      }
      std::unique_lock<std::mutex> lock(st.mu);
      if (st.error) break;
      if (!st.OthersActive(&st.marks[0])) {
        lock.unlock();
        // No thread at work and tasks left: at the start with limits, or
        // every thread left because tasks ran short of descriptors, or no
        // helper could be had. What is left runs alone once tasks starved:
        // on the caller without limits, on one helper with them.
        EndThreads(st, &watchdog, /*all_done=*/false);
        lock.lock();
        const bool go_alone = st.starved && !st.alone;
        lock.unlock();
        if (go_alone) GoAlone(st, consumed);
        if (!st.limited) {
          taking = true;
          st.marks[0].active.store(true, std::memory_order_relaxed);
          continue;
        }
        dog.Forget(1);
        if (StartHelper(s, 1)) continue;
        lock.lock();
      }
      if (st.tasks[consumed] != kDone) {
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
    const std::lock_guard<std::mutex> lock(st.mu);
    for (size_t i = consumed; i < n && i <= st.last.load(); ++i) {
      if (st.tasks[i] != kDone) out.unfinished.push_back(i);
    }
    out.no_thread = st.thread_refused;
  }
  st.halted.store(true, std::memory_order_relaxed);
  EndThreads(st, &watchdog, consumed >= n);
  if (!error) {
    const std::lock_guard<std::mutex> lock(st.mu);
    error = st.error;
  }
  if (error) std::rethrow_exception(error);
  // Every result finished in time is kept; the unfinished are passed over.
  size_t u = 0;
  while (out.cut_short && !Over(st, consumed)) {
    if (u < out.unfinished.size() && out.unfinished[u] == consumed) {
      ++u;
      ++consumed;
    } else if (!consume(consumed++)) {
      st.EndAfter(consumed - 1);
    }
  }
  return out;
}

}  // namespace internal

}  // namespace hostinfo::platform
