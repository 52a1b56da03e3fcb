// Every step of hwtemp-export that touches the tree runs under the
// deadline: a listing of class/hwmon, or a look at a chip directory's
// attributes, that hangs deaf to interrupts (slowfs) holds no mode past it.
// Each test skips, saying why, where slowfs cannot be had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/local_service.h"
#include "testing/run_program.h"
#include "testing/slow_mount.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using hostinfo::testing::BackgroundProgram;
using hostinfo::testing::FreePort;
using hostinfo::testing::HttpExchange;
using hostinfo::testing::ReadText;
using hostinfo::testing::SlowMount;
using hostinfo::testing::TempTree;
using hostinfo::testing::WaitFor;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

const std::string kTree = HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys";

// What hangs, as slowfs's rules say it, deaf to interrupts, and the path
// that a one-shot run then says timed out.
struct Hang {
  const char* what;
  const char* rule;
  const char* timed_out;
};
const Hang kHangs[] = {
    {"a listing of class/hwmon", "600000 class/hwmon uninterruptible\n", "class/hwmon"},
    {"a look at a chip directory", "600000 class/hwmon/hwmon3 uninterruptible getattr\n",
     "class/hwmon/hwmon3"},
};

// The real machine's tree mirrored with `rule`.
struct HungTree {
  explicit HungTree(const char* rule)
      : copied((fs::copy(kTree, t.Path("src"),
                         fs::copy_options::recursive | fs::copy_options::copy_symlinks),
                true)),
        mount(t.Path("src"), t.Path("mnt"), rule) {}
  TempTree t;
  bool copied;
  SlowMount mount;
};

// A one-shot run: its output and standard error, when they ended after the
// start, and the process, which a hung read may hold past it (reaped by
// `Reap`).
struct OneShot {
  std::string out;
  milliseconds ended{};
  pid_t pid = -1;
};

OneShot Start(const std::vector<std::string>& args, milliseconds bound) {
  OneShot r;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return r;
  const auto start = steady_clock::now();
  r.pid = fork();
  if (r.pid == 0) {
    dup2(p[1], STDOUT_FILENO);
    dup2(p[1], STDERR_FILENO);
    // A sanitized build's leak check at the exit stops every thread, which
    // one in a read deaf to interrupts never is: it would hold the output.
    // So does ThreadSanitizer's sleep at the exit.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const char* tsan = getenv("TSAN_OPTIONS");
    setenv("TSAN_OPTIONS",
           (std::string(tsan != nullptr ? tsan : "") + ":atexit_sleep_ms=0").c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(p[1]);
  char buf[65536];
  while (true) {
    pollfd pfd{p[0], POLLIN, 0};
    const auto left = bound - (steady_clock::now() - start);
    if (left <= milliseconds(0) ||
        poll(&pfd, 1, static_cast<int>(std::chrono::duration_cast<milliseconds>(left).count())) <=
            0) {
      ADD_FAILURE() << "no end of the output by " << bound.count() << " ms";
      break;
    }
    const ssize_t n = read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  r.ended = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  close(p[0]);
  return r;
}

// Waits for `pid` to end, once its hang is released, for 10 s; then kills
// it, which ends it once the mount goes (a read deaf to interrupts holds
// even a killed process until then).
void Reap(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(50000);
  }
  ADD_FAILURE() << "process " << pid << " still in its read";
  kill(pid, SIGKILL);
}

const std::string kExporter = HWTEMP_EXPORT_BINARY;

TEST(HangTest, OneShotOutputIsCompleteByItsTimeout) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Hang& h : kHangs) {
    SCOPED_TRACE(h.what);
    HungTree tree(h.rule);
    ASSERT_TRUE(tree.mount.ok());
    // Twice: the second run meets the hang that the first left in the
    // kernel, as a run after one that was killed would.
    std::vector<pid_t> runs;
    for (int run = 0; run < 2; ++run) {
      const OneShot r =
          Start({kExporter, "--root", tree.t.Path("mnt"), "--timeout", "1"}, seconds(10));
      runs.push_back(r.pid);
      // The deadline counts from the start of main; the margin is the
      // process's start and a loaded machine's scheduler.
      EXPECT_GE(r.ended, milliseconds(1000)) << run;
      EXPECT_LT(r.ended, milliseconds(1500)) << run;
      // The hung path said timed out (a later run may find the listing
      // held in the kernel by the earlier run's hang): no output when
      // nothing could be listed, else the chips read in time.
      const std::string said = "hwtemp-export: read " + tree.t.Path("mnt/class/hwmon");
      EXPECT_EQ(r.out.substr(0, said.size()), said) << r.out;
      EXPECT_NE(r.out.find(": timed out\n"), std::string::npos) << r.out;
      const bool listed = r.out.find("hwtemp_scan_errors") != std::string::npos;
      EXPECT_EQ(listed,
                r.out.find("hwtemp_temp_celsius{chip=\"platform_coretemp_0\"") != std::string::npos)
          << r.out;
      if (run == 0) {
        EXPECT_EQ(listed, h.timed_out != std::string("class/hwmon")) << r.out;
      }
    }
    tree.mount.ReleaseHangs();
    for (const pid_t pid : runs) Reap(pid);
  }
}

TEST(HangTest, EveryScrapeIsAnsweredByItsDeadline) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Hang& h : kHangs) {
    SCOPED_TRACE(h.what);
    HungTree tree(h.rule);
    ASSERT_TRUE(tree.mount.ok());
    const int port = FreePort();
    // Started during the hang: its first pass meets it.
    BackgroundProgram exporter(
        {kExporter, "--root", tree.t.Path("mnt"), "--listen", "127.0.0.1:" + std::to_string(port)},
        tree.t.Path("exporter.log"));
    ASSERT_TRUE(WaitFor(
        [&] { return HttpExchange(port, "GET / HTTP/1.0\r\n\r\n", seconds(1)).has_value(); },
        seconds(20)));
    for (int scrape = 0; scrape < 3; ++scrape) {
      const auto start = steady_clock::now();
      const std::optional<std::string> r = HttpExchange(
          port, "GET /metrics HTTP/1.0\r\nX-Prometheus-Scrape-Timeout-Seconds: 1\r\n\r\n",
          seconds(5));
      const auto took = steady_clock::now() - start;
      ASSERT_TRUE(r.has_value()) << scrape;
      EXPECT_EQ(r->rfind("HTTP/1.1 200", 0), 0u) << *r;
      EXPECT_NE(r->find("hwtemp_scan_errors"), std::string::npos) << *r;
      // Its deadline: the timeout less the offset, 0.5 s.
      EXPECT_LT(took, milliseconds(1000)) << scrape;
    }
    tree.mount.ReleaseHangs();
  }
}

TEST(HangTest, IntervalPassesAreWrittenOnTime) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  for (const Hang& h : kHangs) {
    SCOPED_TRACE(h.what);
    HungTree tree(h.rule);
    ASSERT_TRUE(tree.mount.ok());
    const std::string out = tree.t.Path("out.prom");
    BackgroundProgram exporter(
        {kExporter, "--root", tree.t.Path("mnt"), "--interval", "0.2", "--output", out},
        tree.t.Path("exporter.log"));
    // Each pass ends by its deadline, the interval: five passes written in
    // about a second, the first within one.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(out); }, seconds(2)))
        << ReadText(tree.t.Path("exporter.log"));
    struct stat first {};
    ASSERT_EQ(stat(out.c_str(), &first), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
          struct stat now {};
          return stat(out.c_str(), &now) == 0 && now.st_ino != first.st_ino;
        },
        seconds(2)));
    EXPECT_NE(ReadText(out).find("hwtemp_scan_errors"), std::string::npos);
    tree.mount.ReleaseHangs();
  }
}

}  // namespace
