// No mode of hwtemp-export ends in terminate for want of a thread: a
// thread that cannot be made, from the start or from the middle of a run,
// is said with its reason, the run goes on, and the next pass that can read
// does. Threads are refused by RLIMIT_NPROC, which binds a user other than
// root: the command runs as nobody, its limit set before it starts and
// changed (prlimit) while it runs.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "testing/local_service.h"
#include "testing/run_program.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::FreePort;
using hostinfo::testing::HttpExchange;
using hostinfo::testing::ReadText;
using hostinfo::testing::TempTree;
using hostinfo::testing::WaitFor;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uid_t kNobody = 65534;
constexpr rlim_t kNoThread = 1;  // the process itself: no thread more

// A tree of two chips that nobody may read.
void Tree(const TempTree& t) {
  t.File("sys/class/hwmon/hwmon0/name", "acpitz\n");
  t.File("sys/class/hwmon/hwmon0/temp1_input", "27800\n");
  t.File("sys/class/hwmon/hwmon1/name", "nvme\n");
  t.File("sys/class/hwmon/hwmon1/temp1_input", "41850\n");
  chmod(t.root().c_str(), 0755);
}

// hwtemp-export run as nobody with RLIMIT_NPROC at `threads`, its standard
// output and error in files of `t`; killed at the end.
class AsNobody {
 public:
  AsNobody(const TempTree& t, const std::vector<std::string>& args, rlim_t threads,
           const std::vector<std::string>& env = {})
      : out_(t.Path("out.log")), err_(t.Path("err.log")) {
    const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> argv = {HWTEMP_EXPORT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      // The user first, then its limit: a user already over the limit at
      // the change could not run the program at all.
      struct rlimit limit {};
      getrlimit(RLIMIT_NPROC, &limit);
      limit.rlim_cur = std::min(threads, limit.rlim_max);
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
          setrlimit(RLIMIT_NPROC, &limit) != 0) {
        _exit(126);
      }
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      // A sanitized build's leak check needs a thread of its own at the exit.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::vector<char*> v;
      for (const std::string& a : argv) v.push_back(const_cast<char*>(a.c_str()));
      v.push_back(nullptr);
      execv(v[0], v.data());
      _exit(127);
    }
    close(out);
    close(err);
  }
  ~AsNobody() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Sets its soft RLIMIT_NPROC (at most its hard one), from a process of
  // its own user: root may not change another user's limits without
  // CAP_SYS_RESOURCE, which a container may lack.
  void Limit(rlim_t threads) const {
    const pid_t setter = fork();
    if (setter == 0) {
      struct rlimit limit {};
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
          prlimit(pid_, RLIMIT_NPROC, nullptr, &limit) != 0) {
        _exit(1);
      }
      limit.rlim_cur = std::min(threads, limit.rlim_max);
      _exit(prlimit(pid_, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(setter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string out() const { return ReadText(out_); }
  std::string err() const { return ReadText(err_); }
  // Sends SIGTERM and returns the wait status, or -1 past 10 s.
  int Stop() {
    kill(pid_, SIGTERM);
    return Wait(seconds(10));
  }
  // Waits for its end and returns the wait status, or -1 past `timeout`.
  int Wait(milliseconds timeout = seconds(20)) {
    int status = -1;
    for (milliseconds waited{0}; waited < timeout; waited += milliseconds(50)) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
      }
      usleep(50000);
    }
    return -1;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

bool Aborted(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }

// Why these tests cannot run here, or the empty text: they need root, to
// run the command as nobody, and a build whose runtime makes no thread of
// its own at the start, as ThreadSanitizer's does.
std::string Unavailable() {
#if defined(__SANITIZE_THREAD__)
  return "ThreadSanitizer makes a thread of its own at the start";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  return "ThreadSanitizer makes a thread of its own at the start";
#endif
#endif
  if (geteuid() != 0) return "needs root, to run the command as nobody";
  return "";
}

// How many times `what` is in `text`.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ThreadsTest, AOneShotRunWithoutThreadsSaysSoAndEnds) {
  if (const std::string why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempTree t;
  Tree(t);
  AsNobody run(t, {"--root", t.Path("sys"), "--timeout", "0.5"}, kNoThread);
  const int status = run.Wait();
  EXPECT_FALSE(Aborted(status)) << run.err();
  // Nothing could be listed: no output, the reason, and status 1; the
  // thermal zones' and the host's listings, read by default, timed out too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(run.out(), "");
  EXPECT_EQ(run.err(), "hwtemp-export: read " + t.Path("sys/class/hwmon") +
                           ": timed out (no thread was free to read it)\n"
                           "hwtemp-export: read " +
                           t.Path("sys/class/thermal") +
                           ": timed out\n"
                           "hwtemp-export: read " +
                           t.Path("sys/class/dmi/id") + ": timed out\n");
}

// The long-running modes that write their passes: --interval and collectd's.
struct Writer {
  const char* what;
  std::vector<std::string> args, env;
  const char* reading;  // in a pass that read the chips
};
const Writer kWriters[] = {
    {"--interval", {"--interval", "0.2"}, {}, "hwtemp_temp_celsius{chip=\"acpitz\""},
    {"collectd",
     {"--format", "collectd"},
     {"COLLECTD_INTERVAL=0.2", "COLLECTD_HOSTNAME=h"},
     "PUTVAL \"h/hwtemp-acpitz/temperature-temp1_input\""},
};

TEST(ThreadsTest, PassesWithoutThreadsAtTheStartAreSaidAndReadOnceThreadsCanBeHad) {
  if (const std::string why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.what);
    TempTree t;
    Tree(t);
    std::vector<std::string> args = {"--root", t.Path("sys")};
    args.insert(args.end(), w.args.begin(), w.args.end());
    AsNobody run(t, args, kNoThread, w.env);
    // Said at the start; the passes say that no thread could read (once:
    // a failure that repeats is said again only now and then).
    ASSERT_TRUE(WaitFor([&] { return Count(run.err(), "no thread was free to read it") >= 1; },
                        seconds(10)))
        << run.err();
    const std::string err = run.err();
    EXPECT_NE(err.find("hwtemp-export: cannot start a thread to wait for SIGTERM: resource "
                       "temporarily unavailable; SIGTERM ends the process at once\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("hwtemp-export: cannot start a reading thread: resource temporarily "
                       "unavailable (0 of "),
              std::string::npos)
        << err;
    EXPECT_EQ(run.out().find(w.reading), std::string::npos);
    // Threads to be had: the next pass reads.
    run.Limit(RLIM_INFINITY);
    EXPECT_TRUE(
        WaitFor([&] { return run.out().find(w.reading) != std::string::npos; }, seconds(10)))
        << run.out();
    // No thread waits for the signal: it ends the process, as it would
    // have without this mode.
    const int status = run.Stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  }
}

TEST(ThreadsTest, PassesGoOnReadingWhenThreadsCannotBeHadInTheMiddleOfARun) {
  if (const std::string why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.what);
    TempTree t;
    Tree(t);
    std::vector<std::string> args = {"--root", t.Path("sys")};
    args.insert(args.end(), w.args.begin(), w.args.end());
    AsNobody run(t, args, RLIM_INFINITY, w.env);
    ASSERT_TRUE(WaitFor([&] { return Count(run.out(), w.reading) >= 1; }, seconds(10)))
        << run.err();
    run.Limit(kNoThread);
    const size_t before = Count(run.out(), w.reading);
    // Its threads were made at the start: every pass still reads.
    EXPECT_TRUE(WaitFor([&] { return Count(run.out(), w.reading) >= before + 5; }, seconds(10)));
    EXPECT_EQ(Count(run.err(), "thread"), 0u) << run.err();
    const int status = run.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.err();
  }
}

std::optional<std::string> Scrape(int port) {
  return HttpExchange(
      port, "GET /metrics HTTP/1.0\r\nX-Prometheus-Scrape-Timeout-Seconds: 2\r\n\r\n", seconds(5));
}

TEST(ThreadsTest, TheEndpointWithoutThreadsAtTheStartServesOnceThreadsCanBeHad) {
  if (const std::string why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempTree t;
  Tree(t);
  const int port = FreePort();
  AsNobody run(t, {"--root", t.Path("sys"), "--listen", "127.0.0.1:" + std::to_string(port)},
               kNoThread);
  ASSERT_TRUE(
      WaitFor([&] { return run.err().find("trying again every second") != std::string::npos; },
              seconds(10)))
      << run.err();
  EXPECT_NE(run.err().find("hwtemp-export: listen 127.0.0.1:" + std::to_string(port) +
                           ": the HTTP server could not start (resource temporarily "
                           "unavailable); trying again every second\n"),
            std::string::npos)
      << run.err();
  run.Limit(RLIM_INFINITY);
  std::optional<std::string> answer;
  EXPECT_TRUE(WaitFor(
      [&] {
        answer = Scrape(port);
        return answer && answer->find("hwtemp_temp_celsius{chip=\"acpitz\"") != std::string::npos;
      },
      seconds(10)))
      << answer.value_or("no answer") << run.err();
  const int status = run.Stop();
  EXPECT_FALSE(Aborted(status)) << status;
}

TEST(ThreadsTest, TheEndpointGoesOnServingWhenThreadsCannotBeHadInTheMiddleOfARun) {
  if (const std::string why = Unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempTree t;
  Tree(t);
  const int port = FreePort();
  AsNobody run(t, {"--root", t.Path("sys"), "--listen", "127.0.0.1:" + std::to_string(port)},
               RLIM_INFINITY);
  ASSERT_TRUE(WaitFor([&] { return Scrape(port).has_value(); }, seconds(10))) << run.err();
  run.Limit(kNoThread);
  for (int scrape = 0; scrape < 10; ++scrape) {
    const std::optional<std::string> answer = Scrape(port);
    ASSERT_TRUE(answer) << scrape;
    EXPECT_NE(answer->find("hwtemp_temp_celsius{chip=\"acpitz\""), std::string::npos) << *answer;
  }
  EXPECT_EQ(Count(run.err(), "thread"), 0u) << run.err();
  const int status = run.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.err();
}

}  // namespace
