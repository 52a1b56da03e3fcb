// A soak of hwtemp-export --listen: scrapes every 100 ms of the real
// machine's tree (testdata/node-exporter) through slowfs, one chip of which
// hangs for good in a read that no signal interrupts, as a driver stuck in
// uninterruptible sleep, and then recovers. It prints the exporter's
// threads, descriptors and resident memory as it goes, and checks that they
// stay flat, that every scrape is answered with the other chips' readings,
// and that the chip comes back once it recovers.
//
// The ctest form (label "soak") runs for 25 s; HWTEMP_SOAK_SECONDS sets
// another length, such as 600 for ten minutes:
//   HWTEMP_SOAK_SECONDS=600 ./build/hwtemp_export_soak_test
// The hang lasts the first 60 % of the run. The bounds are generous, for a
// loaded machine; the memory bound is left out of a sanitized build, whose
// allocator holds freed memory back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/local_service.h"
#include "testing/slow_mount.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using hostinfo::testing::FreePort;
using hostinfo::testing::HttpExchange;
using hostinfo::testing::HttpServer;
using hostinfo::testing::ReadText;
using hostinfo::testing::SlowMount;
using hostinfo::testing::TempTree;
using hostinfo::testing::WaitFor;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

const std::string kTree = HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys";
// The file that hangs, on the second coretemp chip; the first is read fast.
const char* const kHungFile = "devices/platform/coretemp.1/hwmon/hwmon1/temp3_input";
const char* const kHungChip = "hwtemp_chip_scan_success{chip=\"platform_coretemp_1\"} ";
const char* const kFastChip = "hwtemp_chip_scan_success{chip=\"platform_coretemp_0\"} ";

constexpr milliseconds kEvery(100);
// Prometheus' header: each read's deadline is this less the offset of
// 0.5 s, time enough for the other chips on a loaded machine.
constexpr int kScrapeTimeoutSeconds = 2;
const std::string kRequest =
    "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
    "X-Prometheus-Scrape-Timeout-Seconds: " +
    std::to_string(kScrapeTimeoutSeconds) + "\r\n\r\n";

// What the soak sees of the exporter at one scrape.
struct Sample {
  double at = 0;    // seconds since the soak began
  double took = 0;  // seconds to the answer
  bool answered = false;
  std::optional<double> hung_chip, fast_chip;  // their success series
  long threads = -1, descriptors = -1, rss_kib = -1;
};

// The value of the series line that begins with `start` in an answer.
std::optional<double> Series(const std::string& answer, const std::string& start) {
  const size_t at = answer.find("\n" + start);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(answer.c_str() + at + 1 + start.size(), nullptr);
}

// The number "NAME: N" from /proc/PID/status, or -1.
long StatusField(pid_t pid, const std::string& name) {
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

long Descriptors(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return ec ? -1 : n;
}

// The largest mapping of /proc/PID/maps that nothing may touch, in KiB: a
// heap of a thread's own (a malloc arena) reserves some 64 MiB so, where a
// thread's stack guard is a page.
long LargestReservedKib(pid_t pid) {
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/maps"));
  long most = 0;
  for (std::string range, perms, rest; in >> range >> perms && std::getline(in, rest);) {
    if (perms != "---p") continue;
    const size_t dash = range.find('-');
    const unsigned long from = std::stoul(range.substr(0, dash), nullptr, 16);
    const unsigned long to = std::stoul(range.substr(dash + 1), nullptr, 16);
    most = std::max(most, static_cast<long>((to - from) >> 10));
  }
  return most;
}

Sample Scrape(int port, pid_t pid, double at) {
  Sample s;
  s.at = at;
  const auto start = steady_clock::now();
  const std::optional<std::string> raw = HttpExchange(port, kRequest, seconds(10));
  s.took = std::chrono::duration<double>(steady_clock::now() - start).count();
  s.answered = raw && raw->rfind("HTTP/1.1 200 ", 0) == 0;
  if (s.answered) {
    s.hung_chip = Series(*raw, kHungChip);
    s.fast_chip = Series(*raw, kFastChip);
  }
  s.threads = StatusField(pid, "Threads");
  s.descriptors = Descriptors(pid);
  s.rss_kib = StatusField(pid, "VmRSS");
  return s;
}

double SoakSeconds() {
  const char* v = std::getenv("HWTEMP_SOAK_SECONDS");
  const double s = v != nullptr ? std::strtod(v, nullptr) : 0;
  return s > 0 ? s : 25;
}

// The largest of `field` over the samples from `from` to `to` seconds.
template <typename Field>
long MostOf(const std::vector<Sample>& samples, double from, double to, Field field) {
  long most = -1;
  for (const Sample& s : samples) {
    if (s.at >= from && s.at < to) most = std::max(most, field(s));
  }
  return most;
}

TEST(SoakTest, AChipThatHangsForGoodThenRecoversLeavesTheEndpointFlat) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  fs::copy(kTree, t.Path("src"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  // An hour: for good, as far as any soak goes.
  const SlowMount mount(t.Path("src"), t.Path("mnt"),
                        std::string("3600000 ") + kHungFile + " uninterruptible\n");
  ASSERT_TRUE(mount.ok());
  const int port = FreePort();
  HttpServer exporter({HWTEMP_EXPORT_BINARY, "--root", t.Path("mnt"), "--listen",
                       "127.0.0.1:" + std::to_string(port)},
                      port, t.Path("exporter.log"));
  // However the test ends, the hang ends before the exporter is stopped:
  // a process held in a read that no signal interrupts cannot be reaped.
  const struct RecoverAtEnd {
    const SlowMount& mount;
    ~RecoverAtEnd() { mount.Recover(); }
  } recover_at_end{mount};
  ASSERT_TRUE(exporter.program.running()) << ReadText(t.Path("exporter.log"));
  const pid_t pid = exporter.program.pid();

  const double length = SoakSeconds();
  const double recovery = 0.6 * length;
  const double print_every = length / 10;
  std::printf("soak: %g s, scrapes every %lld ms, the chip recovers at %g s\n", length,
              static_cast<long long>(kEvery.count()), recovery);
  std::printf("soak: %8s %8s %8s %8s %12s %10s\n", "s", "scrapes", "threads", "fds", "VmRSS KiB",
              "hung chip");
  std::vector<Sample> samples;
  const auto start = steady_clock::now();
  auto next = start;
  bool recovered = false;
  double printed = -print_every;
  for (;;) {
    const double at = std::chrono::duration<double>(steady_clock::now() - start).count();
    if (at >= length) break;
    if (!recovered && at >= recovery) {
      mount.Recover();
      recovered = true;
    }
    samples.push_back(Scrape(port, pid, at));
    const Sample& s = samples.back();
    if (at - printed >= print_every) {
      printed = at;
      std::printf("soak: %8.1f %8zu %8ld %8ld %12ld %10s\n", at, samples.size(), s.threads,
                  s.descriptors, s.rss_kib,
                  !s.hung_chip        ? "-"
                  : *s.hung_chip == 1 ? "read"
                                      : "failed");
      std::fflush(stdout);
    }
    next += kEvery;
    std::this_thread::sleep_until(next);
    next = std::max(next, steady_clock::now());  // a late scrape is not made up for
  }
  ASSERT_TRUE(exporter.program.running()) << ReadText(t.Path("exporter.log"));
  const Sample& last = samples.back();
  std::printf("soak: %8.1f %8zu %8ld %8ld %12ld %10s (end)\n", last.at, samples.size(),
              last.threads, last.descriptors, last.rss_kib,
              !last.hung_chip        ? "-"
              : *last.hung_chip == 1 ? "read"
                                     : "failed");

  double slowest = 0;
  for (const Sample& s : samples) slowest = std::max(slowest, s.took);
  std::printf("soak: the slowest scrape took %.3f s\n", slowest);

  // Every scrape answered in time (give or take a loaded machine), the fast
  // chip read in each, the hung one failed in each before its recovery.
  ASSERT_GE(samples.size(), static_cast<size_t>(length * 1000 / kEvery.count() / 4));
  std::optional<double> back;  // when the chip was first read after it
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.at);
    ASSERT_TRUE(s.answered);
    EXPECT_LT(s.took, kScrapeTimeoutSeconds + 1);
    EXPECT_EQ(s.fast_chip, 1);
    if (s.at < recovery) {
      EXPECT_EQ(s.hung_chip, 0);
    } else if (!back && s.hung_chip == 1) {
      back = s.at;
    } else if (back) {
      EXPECT_EQ(s.hung_chip, 1) << "failed again after it came back";
    }
  }
  // Once recovered, the chip is read again within a few scrapes.
  ASSERT_TRUE(back) << "never came back";
  EXPECT_LT(*back - recovery, 5);

  // Flat: past the first seconds (the hung read's thread made, buffers
  // grown), no more threads or descriptors than then, give or take a
  // connection's; and no more memory than a small margin.
  const double warm = std::min(3.0, recovery / 2);
  const auto threads = [](const Sample& s) { return s.threads; };
  const auto descriptors = [](const Sample& s) { return s.descriptors; };
  const long warm_threads = MostOf(samples, 0, warm, threads);
  const long warm_descriptors = MostOf(samples, 0, warm, descriptors);
  EXPECT_LE(MostOf(samples, warm, length, threads), warm_threads + 2);
  // The endpoint keeps a descriptor for each input it re-reads: the chip
  // that comes back adds its own once, and from then on they stay flat too.
  EXPECT_LE(MostOf(samples, warm, recovery, descriptors), warm_descriptors + 2);
  const long back_descriptors = MostOf(samples, *back, *back + 2, descriptors);
  EXPECT_LE(MostOf(samples, *back + 2, length, descriptors), back_descriptors + 2);
  // Recovered, the hung read's thread is gone again: no more than then.
  EXPECT_LE(MostOf(samples, recovery + 5, length, threads), warm_threads);
#ifndef HWTEMP_SANITIZED
  const long warm_rss = MostOf(samples, 0, warm, [](const Sample& s) { return s.rss_kib; });
  EXPECT_LE(last.rss_kib, warm_rss + 4096) << "KiB";
#endif
}

#ifndef HWTEMP_SANITIZED
// A pass's peak is given back once its answers are sent: after many
// scrapes of a large tree (64 chips of 32 sensors, each answered with all
// of its text, not gzip) the endpoint holds its reader and little else,
// about 2.5 MiB of its own here, give or take what the heap's top keeps
// (export/heap.cpp); not a pass's text (some 840 KiB) nor its answers'
// buffers, nor a heap of each reading thread's own.
TEST(SoakTest, AfterManyScrapesTheEndpointHoldsWhatOnePassNeeds) {
  TempTree t;
  for (int c = 0; c < 64; ++c) {
    const std::string chip = "devices/platform/chip." + std::to_string(c);
    const std::string hw = "class/hwmon/hwmon" + std::to_string(c);
    t.File(chip + "/hwmon/name", "chip" + std::to_string(c % 8) + "\n");
    t.Link(hw, "../../" + chip + "/hwmon");
    t.Link(chip + "/hwmon/device", "..");
    for (int s = 1; s <= 32; ++s) {
      const std::string temp = chip + "/hwmon/temp" + std::to_string(s);
      t.File(temp + "_input", std::to_string(30000 + s * 100) + "\n");
      t.File(temp + "_max", "90000\n");
      t.File(temp + "_crit", "100000\n");
      t.File(temp + "_crit_alarm", "0\n");
      t.File(temp + "_label", "Core " + std::to_string(s) + "\n");
    }
  }
  // As before the chips' identity and thermal zones were read, and as
  // hwtemp-export reads by default: each chip's report then holds what it
  // is and its zones (ChipInfo, a few hundred bytes a chip), about 16 KiB
  // more for these 64 chips.
  const struct {
    std::vector<std::string> args;
    long most_kib;
  } cases[] = {
      {{"--no-identity", "--no-thermal-zones"}, 2816},
      {{}, 2816 + 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "by default" : "without identity or zones");
    const int port = FreePort();
    std::vector<std::string> argv = {HWTEMP_EXPORT_BINARY, "--root", t.root(), "--listen",
                                     "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    HttpServer e(argv, port, t.Path("endpoint.log"));
    ASSERT_TRUE(e.program.running()) << ReadText(t.Path("endpoint.log"));
    for (int scrape = 0; scrape < 100; ++scrape) {
      const std::optional<std::string> raw = HttpExchange(port, kRequest, seconds(30));
      ASSERT_TRUE(raw && raw->rfind("HTTP/1.1 200 ", 0) == 0);
    }
    // Anonymous memory alone: the libraries' mapped pages are shared. The
    // last answer's memory goes back just after it is sent, which its
    // scraper may see first.
    long rss_anon = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
          rss_anon = StatusField(e.program.pid(), "RssAnon");
          return rss_anon <= c.most_kib;
        },
        seconds(2)))
        << rss_anon << " KiB";
    EXPECT_LT(LargestReservedKib(e.program.pid()), 1024)
        << "a reading thread has a heap of its own";
  }
}
#endif

}  // namespace
