// hwtemp-export's long-running modes end to end: the HTTP endpoint and the
// interval passes, run as built on trees made for each test, every wait
// bounded. Slow and hung chips come from slowfs; a test skips, saying why,
// where it cannot be had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/gunzip.h"
#include "testing/local_service.h"
#include "testing/run_program.h"
#include "testing/slow_mount.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using hostinfo::testing::BackgroundProgram;
using hostinfo::testing::FreePort;
using hostinfo::testing::Gunzip;
using hostinfo::testing::HttpExchange;
using hostinfo::testing::HttpServer;
using hostinfo::testing::ProgramOptions;
using hostinfo::testing::ProgramResult;
using hostinfo::testing::ReadText;
using hostinfo::testing::RunProgram;
using hostinfo::testing::SlowMount;
using hostinfo::testing::TempTree;
using hostinfo::testing::WaitFor;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Two chips: coretemp (two inputs) and acpitz (one), with device links for
// the first.
void TwoChips(const TempTree& t, const std::string& under = "") {
  const std::string chip = under + "devices/platform/coretemp.0/hwmon/hwmon0/";
  t.Link(under + "class/hwmon/hwmon0", "../../devices/platform/coretemp.0/hwmon/hwmon0");
  t.Link(chip + "device", "../../../coretemp.0");
  t.File(chip + "name", "coretemp\n");
  t.File(chip + "temp1_input", "45000\n");
  t.File(chip + "temp2_input", "43500\n");
  t.File(under + "class/hwmon/hwmon1/name", "acpitz\n");
  t.File(under + "class/hwmon/hwmon1/temp1_input", "27800\n");
}

constexpr const char* kCoretempInput =
    "hwtemp_temp_celsius{chip=\"platform_coretemp_0\",chip_name=\"coretemp\",sensor=\"temp1\","
    "label=\"\"} 45\n";

// An HTTP response taken apart.
struct Response {
  int status = 0;
  std::string headers, body;
  bool ok() const { return status == 200; }
};

Response Exchange(int port, const std::string& request, milliseconds timeout = seconds(20)) {
  Response r;
  const std::optional<std::string> raw = HttpExchange(port, request, timeout);
  if (!raw || raw->rfind("HTTP/1.", 0) != 0) return r;
  const size_t end = raw->find("\r\n\r\n");
  r.status = std::stoi(raw->substr(9, 3));
  r.headers = raw->substr(0, end);
  r.body = end == std::string::npos ? "" : raw->substr(end + 4);
  return r;
}

Response Get(int port, const std::string& target, const std::string& more_headers = "") {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                            more_headers + "\r\n");
}

// The value of the sample line that begins with `start` ("name{...} " or
// "name "), or -1.
double Sample(const std::string& text, const std::string& start) {
  const size_t at = text.find("\n" + start);
  if (at == std::string::npos) return -1;
  const size_t value = at + 1 + start.size();
  return std::stod(text.substr(value, text.find('\n', value) - value));
}

// The soft and hard limits of open files of process `pid`.
std::pair<std::string, std::string> FileLimits(pid_t pid) {
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// hwtemp-export --listen on `root` and a port of its own, with `more`
// arguments, stopped (SIGTERM) at the end.
HttpServer Endpoint(const TempTree& t, const std::string& root,
                    const std::vector<std::string>& more = {}) {
  const int port = FreePort();
  std::vector<std::string> args = {HWTEMP_EXPORT_BINARY, "--root", root, "--listen",
                                   "127.0.0.1:" + std::to_string(port)};
  args.insert(args.end(), more.begin(), more.end());
  return HttpServer(args, port, t.Path("endpoint.log"));
}

TEST(EndpointTest, AnswersEachPathAndMethod) {
  TempTree t;
  TwoChips(t, "sys/");
  // A soft limit below the hard one: the endpoint raises it.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max - 1, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  HttpServer e = Endpoint(t, t.Path("sys"));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(e.program.running()) << ReadText(t.Path("endpoint.log"));
  const auto [soft, hard] = FileLimits(e.program.pid());
  EXPECT_EQ(soft, hard);

  const Response index = Get(e.port, "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.headers.find("Content-Type: text/html"), std::string::npos) << index.headers;
  EXPECT_NE(index.body.find("<a href=\"/metrics\">"), std::string::npos) << index.body;

  const Response plain = Get(e.port, "/metrics");
  EXPECT_EQ(plain.status, 200);
  EXPECT_NE(plain.headers.find("Content-Type: text/plain; version=0.0.4"), std::string::npos)
      << plain.headers;
  EXPECT_EQ(plain.headers.find("Content-Encoding"), std::string::npos) << plain.headers;
  EXPECT_NE(plain.body.find(kCoretempInput), std::string::npos) << plain.body;
  for (const char* line : {"hwtemp_chip_outcome{chip=\"platform_coretemp_0\",outcome=\"read\"} 1\n",
                           "hwtemp_chip_outcome{chip=\"acpitz\",outcome=\"timed_out\"} 0\n",
                           "\nhwtemp_scrape_duration_seconds "}) {
    EXPECT_NE(plain.body.find(line), std::string::npos) << line << plain.body;
  }

  const Response packed = Get(e.port, "/metrics", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(packed.status, 200);
  EXPECT_NE(packed.headers.find("Content-Encoding: gzip"), std::string::npos) << packed.headers;
  EXPECT_NE(Gunzip(packed.body).find(kCoretempInput), std::string::npos);
  // HEAD: the headers of each, no body.
  for (const bool gzip : {false, true}) {
    const Response head =
        Exchange(e.port, std::string("HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n") +
                             (gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.find("Content-Encoding: gzip") != std::string::npos, gzip)
        << head.headers;
    EXPECT_NE(head.headers.find("Content-Length: "), std::string::npos) << head.headers;
    EXPECT_EQ(head.body, "");
  }

  EXPECT_EQ(Get(e.port, "/metrics/x").status, 404);
  EXPECT_EQ(Get(e.port, "/favicon.ico").status, 404);
  const Response post = Exchange(
      e.port,
      "POST /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.headers.find("Allow: GET, HEAD"), std::string::npos) << post.headers;

  // The port is taken: a clear error, exit 1.
  const ProgramResult second = hostinfo::testing::RunArgs(
      HWTEMP_EXPORT_BINARY,
      {"--root", t.Path("sys"), "--listen", "127.0.0.1:" + std::to_string(e.port)});
  EXPECT_TRUE(second.exited(1)) << second.status;
  EXPECT_EQ(second.err, "hwtemp-export: listen 127.0.0.1:" + std::to_string(e.port) +
                            ": address already in use\n");
}

TEST(EndpointTest, EachReadSaysItsProblemsOnStandardError) {
  TempTree t;
  TwoChips(t, "sys/");
  t.Dir("sys/class/hwmon/hwmon1/temp2_input");  // a file that cannot be read
  HttpServer e = Endpoint(t, t.Path("sys"), {"--include-chips", "nvme*", "--include-chips", "*"});
  EXPECT_EQ(Get(e.port, "/metrics").status, 200);
  // Where it listens, then, as a run of its own says them, once for the read.
  const std::string want = "hwtemp-export: listening on 127.0.0.1:" + std::to_string(e.port) +
                           "\n"
                           "hwtemp-export: read " +
                           t.Path("sys") +
                           "/class/hwmon/hwmon1/temp2_input: is a directory\n"
                           "hwtemp-export: --include-chips 'nvme*' matches no chip\n";
  EXPECT_TRUE(WaitFor([&] { return ReadText(t.Path("endpoint.log")) == want; }, seconds(5)))
      << ReadText(t.Path("endpoint.log"));
}

// A slowfs mirror of two chips, one of whose files answers after `delay`.
struct SlowTwoChips {
  explicit SlowTwoChips(int delay_ms)
      : mount(
            (TwoChips(t, "src/"), t.Path("src")), t.Path("mnt"),
            std::to_string(delay_ms) + " devices/platform/coretemp.0/hwmon/hwmon0/temp2_input\n") {}
  TempTree t;
  SlowMount mount;
};

TEST(EndpointTest, TheScrapersTimeoutLessTheOffsetIsTheDeadline) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  SlowTwoChips slow(1500);
  ASSERT_TRUE(slow.mount.ok());
  HttpServer e = Endpoint(slow.t, slow.t.Path("mnt"), {"--timeout", "5"});
  // 1.5 s less 0.5: the slow chip is cut at 1 s.
  const auto start = steady_clock::now();
  const Response cut = Get(e.port, "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n");
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(cut.status, 200);
  EXPECT_GE(took, milliseconds(950));
  EXPECT_LT(took, milliseconds(1400));
  EXPECT_EQ(
      Sample(cut.body, "hwtemp_chip_outcome{chip=\"platform_coretemp_0\",outcome=\"timed_out\"} "),
      1)
      << cut.body;
  EXPECT_EQ(Sample(cut.body, "hwtemp_chip_outcome{chip=\"acpitz\",outcome=\"read\"} "), 1);
  // Once that read is over, a scrape without the header has --timeout.
  std::this_thread::sleep_for(milliseconds(700));
  const Response whole = Get(e.port, "/metrics");
  EXPECT_EQ(
      Sample(whole.body, "hwtemp_chip_outcome{chip=\"platform_coretemp_0\",outcome=\"read\"} "), 1)
      << whole.body;
  EXPECT_GE(Sample(whole.body, "hwtemp_scrape_duration_seconds "), 1.4);
}

TEST(EndpointTest, ScrapesDuringAReadShareIt) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  SlowTwoChips slow(600);
  ASSERT_TRUE(slow.mount.ok());
  HttpServer e = Endpoint(slow.t, slow.t.Path("mnt"));
  // Some take gzip, some not: each is answered as it asks, from the one read.
  std::vector<std::future<Response>> scrapes;
  for (int i = 0; i < 5; ++i) {
    scrapes.push_back(std::async(std::launch::async, [&e, i] {
      return Get(e.port, "/metrics", i % 2 == 0 ? "Accept-Encoding: gzip\r\n" : "");
    }));
    std::this_thread::sleep_for(milliseconds(50));
  }
  // One read for all: the same scan, begun at the same time, the same text.
  std::set<double> began;
  std::set<std::string> texts;
  for (int i = 0; i < 5; ++i) {
    const Response r = scrapes[i].get();
    EXPECT_EQ(r.status, 200);
    const bool gzip = i % 2 == 0;
    EXPECT_EQ(r.headers.find("Content-Encoding: gzip") != std::string::npos, gzip) << r.headers;
    const std::string text = gzip ? Gunzip(r.body) : r.body;
    EXPECT_NE(text.find(kCoretempInput), std::string::npos) << text;
    began.insert(Sample(text, "hwtemp_scan_timestamp_seconds "));
    texts.insert(text);
  }
  EXPECT_EQ(began.size(), 1u);
  EXPECT_EQ(texts.size(), 1u);
  // A scrape after it reads anew.
  began.insert(Sample(Get(e.port, "/metrics").body, "hwtemp_scan_timestamp_seconds "));
  EXPECT_EQ(began.size(), 2u);
}

// A scrape with a short timeout that joins a read begun for a long one,
// on a hung chip: it is answered within its own timeout, by cutting that
// read for both, which read each file once.
TEST(EndpointTest, AShorterScrapeThatJoinsAReadIsAnsweredInItsOwnTime) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  SlowTwoChips slow(60000);
  ASSERT_TRUE(slow.mount.ok());
  HttpServer e = Endpoint(slow.t, slow.t.Path("mnt"), {"--timeout", "30"});
  ASSERT_TRUE(e.program.running()) << ReadText(slow.t.Path("endpoint.log"));
  auto long_scrape = std::async(std::launch::async, [&] {
    return Get(e.port, "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n");
  });
  const std::string hung = "devices/platform/coretemp.0/hwmon/hwmon0/temp2_input";
  ASSERT_TRUE(WaitFor([&] { return slow.mount.ReadCounts().count(hung) != 0; }, seconds(5)));
  // 2 s less the offset's 0.5: cut at 1.5 s, answered within the 2 s.
  const auto start = steady_clock::now();
  const Response short_answer =
      Get(e.port, "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 2\r\n");
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(short_answer.status, 200);
  EXPECT_GE(took, milliseconds(1400));
  EXPECT_LT(took, milliseconds(2000 + 500));  // a margin for a loaded machine
  const Response long_answer = long_scrape.get();
  EXPECT_EQ(long_answer.status, 200);
  for (const Response* r : {&short_answer, &long_answer}) {
    EXPECT_EQ(
        Sample(r->body, "hwtemp_chip_outcome{chip=\"platform_coretemp_0\",outcome=\"timed_out\"} "),
        1)
        << r->body;
    EXPECT_EQ(Sample(r->body, "hwtemp_chip_outcome{chip=\"acpitz\",outcome=\"read\"} "), 1);
  }
  // One read for both: begun at one time, each input read once (a pass
  // reads the `name` files more than once, to plan it).
  EXPECT_EQ(Sample(short_answer.body, "hwtemp_scan_timestamp_seconds "),
            Sample(long_answer.body, "hwtemp_scan_timestamp_seconds "));
  int inputs = 0;
  for (const auto& [file, count] : slow.mount.ReadCounts()) {
    if (!file.ends_with("_input")) continue;
    ++inputs;
    EXPECT_EQ(count, 1) << file;
  }
  EXPECT_EQ(inputs, 3);
}

// The endpoint reads through one reader that lives across scrapes: from
// the second scrape on, it holds each input open, and a value written
// between scrapes is what the next one gives.
TEST(EndpointTest, InputsStayOpenAcrossScrapes) {
  TempTree t;
  TwoChips(t);
  HttpServer e = Endpoint(t, t.root());
  ASSERT_TRUE(e.program.running()) << ReadText(t.Path("endpoint.log"));
  const auto inputs_open = [&] {
    int n = 0;
    const fs::path fds = "/proc/" + std::to_string(e.program.pid()) + "/fd";
    for (const fs::directory_entry& fd : fs::directory_iterator(fds)) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec).string().ends_with("_input")) ++n;
    }
    return n;
  };
  for (int scrape = 0; scrape < 3; ++scrape) ASSERT_TRUE(Get(e.port, "/metrics").ok());
  EXPECT_EQ(inputs_open(), 3);
  t.File("class/hwmon/hwmon1/temp1_input", "31500\n");
  const Response r = Get(e.port, "/metrics");
  EXPECT_EQ(Sample(r.body,
                   "hwtemp_temp_celsius{chip=\"acpitz\",chip_name=\"acpitz\","
                   "sensor=\"temp1\",label=\"\"} "),
            31.5)
      << r.body;
}

TEST(EndpointTest, SigtermEndsItWithAReadInFlight) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  SlowTwoChips slow(60000);
  ASSERT_TRUE(slow.mount.ok());
  HttpServer e = Endpoint(slow.t, slow.t.Path("mnt"), {"--timeout", "30"});
  auto scrape = std::async(std::launch::async, [&] { return Get(e.port, "/metrics"); });
  std::this_thread::sleep_for(milliseconds(300));
  const auto start = steady_clock::now();
  ASSERT_EQ(kill(e.program.pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !e.program.running(); }, seconds(5)));
  // Far within --timeout's 30 s, which a read not stopped would take; the
  // bound is generous (ThreadSanitizer alone waits a second at exit).
  EXPECT_LT(steady_clock::now() - start, seconds(3));
  // The scrape in flight had its answer: the hung chip not read in time.
  const Response r = scrape.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      Sample(r.body, "hwtemp_chip_outcome{chip=\"platform_coretemp_0\",outcome=\"timed_out\"} "), 1)
      << r.body;
}

TEST(IntervalTest, TheTextfileIsReplacedAtEachPassUntilSigterm) {
  TempTree t;
  TwoChips(t, "sys/");
  t.Dir("out");
  BackgroundProgram run({HWTEMP_EXPORT_BINARY, "--root", t.Path("sys"), "--output",
                         t.Path("out/hwtemp.prom"), "--interval", "0.3"},
                        t.Path("run.log"));
  std::set<double> passes;
  WaitFor(
      [&] {
        const std::string text = ReadText(t.Path("out/hwtemp.prom"));
        if (text.find(kCoretempInput) != std::string::npos) {
          passes.insert(Sample(text, "hwtemp_scan_timestamp_seconds "));
        }
        return passes.size() >= 3 || !run.running();
      },
      seconds(20));
  EXPECT_GE(passes.size(), 3u) << ReadText(t.Path("run.log"));
  // Passes come at the interval (RunEveryTest has the clock's rules; here
  // the bounds are generous, for a loaded machine).
  const std::vector<double> times(passes.begin(), passes.end());
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 0.15) << i;
    EXPECT_LE(times[i] - times[i - 1], 1.5) << i;
  }
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !run.running(); }, seconds(5)));
  EXPECT_EQ(t.Names("out"), std::vector<std::string>{"hwtemp.prom"});
}

TEST(IntervalTest, AFailureOfEveryPassIsSaidOnceThenOnceWhenItClears) {
  TempTree t;
  TwoChips(t, "sys/");
  // A dangling link, where the file should be: every pass fails on it.
  t.Link("sys/class/hwmon/hwmon1/temp2_input", "temp2_value");
  const std::string bad = t.Path("sys/class/hwmon/hwmon1/temp2_input");
  BackgroundProgram run({HWTEMP_EXPORT_BINARY, "--root", t.Path("sys"), "--output",
                         t.Path("out.prom"), "--interval", "0.02"},
                        t.Path("run.log"));
  // Many passes.
  std::set<double> seen;
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string text = ReadText(t.Path("out.prom"));
        if (!text.empty()) seen.insert(Sample(text, "hwtemp_scan_timestamp_seconds "));
        return seen.size() >= 20 || !run.running();
      },
      seconds(30)));
  const std::string failure = "hwtemp-export: open " + bad + ": no such file or directory\n";
  EXPECT_EQ(ReadText(t.Path("run.log")),
            "hwtemp-export: writing " + t.Path("out.prom") + " every 0.02 s\n" + failure);
  // Mended: one line more, and then no more.
  t.File("sys/class/hwmon/hwmon1/temp2_value", "30000\n");
  const std::string before = ReadText(t.Path("run.log"));
  EXPECT_TRUE(WaitFor([&] { return ReadText(t.Path("run.log")) != before; }, seconds(20)));
  // With the passes that went unsaid since its first line.
  const std::string said = ReadText(t.Path("run.log"));
  const std::string cleared = said.substr(std::min(before.size(), said.size()));
  EXPECT_TRUE(cleared.starts_with("hwtemp-export: cleared: open " + bad +
                                  ": no such file or directory (again "))
      << cleared;
  EXPECT_TRUE(cleared.ends_with(" s)\n")) << cleared;
  EXPECT_EQ(std::count(cleared.begin(), cleared.end(), '\n'), 1) << cleared;
  seen.clear();
  WaitFor(
      [&] {
        seen.insert(Sample(ReadText(t.Path("out.prom")), "hwtemp_scan_timestamp_seconds "));
        return seen.size() >= 10 || !run.running();
      },
      seconds(30));
  EXPECT_EQ(ReadText(t.Path("run.log")), said);
  EXPECT_TRUE(run.running());
}

TEST(IntervalTest, ASigtermDuringAPassLeavesTheLastWholePassInTheFile) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  SlowTwoChips slow(1000);
  ASSERT_TRUE(slow.mount.ok());
  slow.t.Dir("out");
  const std::string out = slow.t.Path("out/hwtemp.prom");
  BackgroundProgram run(
      {HWTEMP_EXPORT_BINARY, "--root", slow.t.Path("mnt"), "--output", out, "--interval", "3"},
      slow.t.Path("run.log"));
  const std::string read_whole = "hwtemp_chip_scan_success{chip=\"platform_coretemp_0\"} ";
  EXPECT_TRUE(WaitFor([&] { return Sample(ReadText(out), read_whole) == 1 || !run.running(); },
                      seconds(20)))
      << ReadText(slow.t.Path("run.log"));
  // The second pass waits on the slow file for a second: stopped there.
  const std::string slow_file = "devices/platform/coretemp.0/hwmon/hwmon0/temp2_input";
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto reads = slow.mount.ReadCounts();
        return (reads.count(slow_file) != 0 && reads.at(slow_file) >= 2) || !run.running();
      },
      seconds(20)));
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !run.running(); }, seconds(5)));
  // The pass cut short by the stop is no pass: the file still holds the
  // whole one before it, and nothing says the chip timed out.
  EXPECT_EQ(Sample(ReadText(out), read_whole), 1) << ReadText(out);
  EXPECT_EQ(ReadText(slow.t.Path("run.log")).find("timed out"), std::string::npos)
      << ReadText(slow.t.Path("run.log"));
  EXPECT_EQ(slow.t.Names("out"), std::vector<std::string>{"hwtemp.prom"});
}

TEST(IntervalTest, SigtermEndsItWhileAWriteWaitsOnAReaderThatReadsNoMore) {
  TempTree t;
  TwoChips(t, "sys/");
  const std::string fifo = t.Path("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader that opens and never reads, with the smallest pipe: the
  // writes soon wait.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fcntl(reader, F_SETPIPE_SZ, 4096);
  BackgroundProgram run(
      {HWTEMP_EXPORT_BINARY, "--root", t.Path("sys"), "--output", fifo, "--interval", "0.01"},
      t.Path("run.log"));
  const auto queued = [&] {
    int n = 0;
    return ioctl(reader, FIONREAD, &n) == 0 ? n : -1;
  };
  // Full for its next pass, whatever a pass's size: nothing more comes in
  // a tenth of a second, ten passes' time.
  EXPECT_TRUE(WaitFor(
      [&] {
        const int was = queued();
        std::this_thread::sleep_for(milliseconds(100));
        return (was > 0 && queued() == was) || !run.running();
      },
      seconds(20)))
      << queued();
  std::this_thread::sleep_for(milliseconds(200));  // into the write that waits
  ASSERT_TRUE(run.running()) << ReadText(t.Path("run.log"));
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !run.running(); }, seconds(10)))
      << "still writing, past its stop";
  close(reader);
}

TEST(IntervalTest, JsonIsOneDocumentALinePerPass) {
  TempTree t;
  TwoChips(t);
  ProgramOptions o;
  o.argv = {HWTEMP_EXPORT_BINARY, "--root", t.root(), "--format", "json", "--interval", "0.1"};
  o.enough = [](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= 3; };
  o.then_signal = SIGTERM;
  o.timeout = seconds(20);
  const ProgramResult run = RunProgram(o);
  EXPECT_TRUE(run.exited(0)) << run.status << run.err;
  EXPECT_LT(run.after_enough, seconds(2));
  std::istringstream in(run.out);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    EXPECT_EQ(line.rfind("{\"timestamp\":", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
    EXPECT_NE(line.find("\"outcome\":\"read\""), std::string::npos) << line;
  }
  EXPECT_GE(lines, 3);
}

// A chip whose device is runtime-suspended, its input a file that fails
// when read: told as asleep, with no error, in one-shot runs, at each pass
// and at each scrape; read (into its failure) with --read-suspended.
TEST(IntervalTest, ASuspendedChipIsToldAsleepAndReadOnlyWhenAsked) {
  TempTree t;
  TwoChips(t);
  t.File("devices/pci0/gpu/power/runtime_status", "suspended\n");
  t.Link("class/hwmon/hwmon2/device", "../../../devices/pci0/gpu");
  t.File("class/hwmon/hwmon2/name", "amdgpu\n");
  t.Link("class/hwmon/hwmon2/temp1_input", "/proc/self/mem");
  const std::string asleep =
      R"("name":"pci0_gpu","chip_name":"amdgpu","device":"devices/pci0/gpu",)"
      R"("seconds":0,"outcome":"asleep","errors":[]})";
  for (const bool woken : {false, true}) {
    for (const bool passes : {false, true}) {
      SCOPED_TRACE(std::string(woken ? "--read-suspended" : "asleep") +
                   (passes ? ", --interval" : ", once"));
      ProgramOptions o;
      o.argv = {HWTEMP_EXPORT_BINARY, "--root", t.root(), "--format", "json"};
      if (woken) o.argv.emplace_back("--read-suspended");
      if (passes) {
        o.argv.insert(o.argv.end(), {"--interval", "0.05"});
        o.enough = [](const std::string& out) {
          return std::count(out.begin(), out.end(), '\n') >= 3;
        };
        o.then_signal = SIGTERM;
      }
      o.timeout = seconds(20);
      const ProgramResult run = RunProgram(o);
      EXPECT_TRUE(run.exited(0)) << run.status << run.err;
      std::istringstream in(run.out);
      int lines = 0;
      for (std::string line; std::getline(in, line); ++lines) {
        EXPECT_EQ(line.find(asleep) != std::string::npos, !woken) << line;
        EXPECT_EQ(line.find("hwmon2/temp1_input: input/output error") != std::string::npos, woken)
            << line;
      }
      EXPECT_EQ(lines >= 3, passes);
      EXPECT_EQ(run.err.find("hwmon2") != std::string::npos, woken) << run.err;
    }
  }
  HttpServer e = Endpoint(t, t.root());
  ASSERT_TRUE(e.program.running()) << ReadText(t.Path("endpoint.log"));
  for (int scrape = 0; scrape < 2; ++scrape) {
    const Response r = Get(e.port, "/metrics");
    EXPECT_EQ(Sample(r.body, "hwtemp_chip_outcome{chip=\"pci0_gpu\",outcome=\"asleep\"} "), 1)
        << r.body;
    EXPECT_EQ(Sample(r.body, "hwtemp_chip_outcome{chip=\"acpitz\",outcome=\"read\"} "), 1);
    // Asleep by choice, not failed: no success sample for an alert to fire on.
    EXPECT_EQ(r.body.find("hwtemp_chip_scan_success{chip=\"pci0_gpu\"}"), std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("hwtemp_chip_scan_success{chip=\"acpitz\"} 1\n"), std::string::npos);
  }
}

TEST(IntervalTest, CollectdGivesItsIntervalToEachValue) {
  TempTree t;
  TwoChips(t);
  ProgramOptions o;
  o.argv = {HWTEMP_EXPORT_BINARY, "--root", t.root(), "--format", "collectd", "--interval", "0.2"};
  o.env = {{"COLLECTD_HOSTNAME", "h"}, {"COLLECTD_INTERVAL", "10"}};
  const std::string block_end = "hwtemp-acpitz/gauge-scan_success\" interval=0.2 N:1\n";
  o.enough = [&](const std::string& out) {
    return out.find(block_end) != out.rfind(block_end);  // two blocks
  };
  o.timeout = seconds(20);
  const ProgramResult run = RunProgram(o);
  EXPECT_FALSE(run.timed_out);
  // Its output closed, it ends at its next write.
  EXPECT_LT(run.after_enough, seconds(2));
  EXPECT_EQ(run.out.rfind("PUTVAL \"h/hwtemp-platform_coretemp_0/temperature-temp1_input\" "
                          "interval=0.2 N:45\n",
                          0),
            0u)
      << run.out;
}

}  // namespace
