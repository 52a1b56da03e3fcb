// The endpoint under a connection flood, with a real Prometheus scraping
// it: 1,000 idle connections and 32 clients that send a byte a second,
// from another loopback address than the scraper's, keep no scrape from
// being answered in its own time; the same flood from the scraper's own
// address stops the endpoint only while it lasts. Two minutes by default
// (HWTEMP_FLOOD_SECONDS sets it); ctest label "flood".
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "export/service_limits.h"
#include "testing/local_service.h"
#include "testing/run_program.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::BackgroundProgram;
using hostinfo::testing::FindProgram;
using hostinfo::testing::FirstValue;
using hostinfo::testing::FreePort;
using hostinfo::testing::HttpGet;
using hostinfo::testing::HttpServer;
using hostinfo::testing::TempTree;
using hostinfo::testing::UrlEncode;
using hostinfo::testing::WaitFor;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr int kIdle = 1000, kTrickling = 32;

int Seconds() {
  const char* s = std::getenv("HWTEMP_FLOOD_SECONDS");
  return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 120;
}

// A connection to 127.0.0.1:`port` from `from`, not waited for; -1 when no
// socket could be had.
int Connect(int port, const char* from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  // The port chosen at the connect: a bind would hold one of its own.
  const int on = 1;
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  (void)connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// The flood, from `from`, on a thread of its own until it is stopped: its
// connections kept open, each made again once the server closes it, the
// trickling ones sending a byte of a request that never ends each second.
// At the stop it goes quiet, its sockets left open, until it is destroyed.
class Flood {
 public:
  Flood(int port, const char* from) : port_(port), from_(from) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Flood() {
    Quiet();
    done_ = true;
    thread_.join();
    for (const int fd : fds_) close(fd);
  }
  // Stops sending and making connections again.
  void Quiet() { quiet_ = true; }
  long reconnected() const { return reconnected_; }

 private:
  void Run() {
    fds_.assign(kIdle + kTrickling, -1);
    auto next_byte = steady_clock::now();
    while (!done_) {
      if (quiet_) {
        std::this_thread::sleep_for(milliseconds(50));
        continue;
      }
      std::vector<pollfd> p(fds_.size());
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] < 0) {
          fds_[i] = Connect(port_, from_);
          ++reconnected_;
        }
        p[i] = {fds_[i], POLLIN | POLLRDHUP, 0};
      }
      (void)poll(p.data(), p.size(), 100);
      const bool byte = steady_clock::now() >= next_byte;
      if (byte) next_byte += seconds(1);
      for (size_t i = 0; i < fds_.size(); ++i) {
        char buf[4096];
        // Closed or reset by the server: made again on the next round.
        if ((p[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ||
            ((p[i].revents & POLLIN) != 0 && recv(fds_[i], buf, sizeof buf, 0) <= 0)) {
          close(fds_[i]);
          fds_[i] = -1;
          continue;
        }
        if (byte && i >= static_cast<size_t>(kIdle)) {
          // "GET /metrics HTTP/1.1\r\nX: " first, then one byte a second.
          const char* text = sent_[i] ? "a" : "GET /metrics HTTP/1.1\r\nX: ";
          if (send(fds_[i], text, std::strlen(text), MSG_NOSIGNAL) > 0) sent_[i] = true;
        }
      }
    }
  }

  const int port_;
  const char* const from_;
  std::atomic<bool> quiet_{false}, done_{false};
  std::atomic<long> reconnected_{0};
  std::vector<int> fds_;
  std::vector<bool> sent_ = std::vector<bool>(kIdle + kTrickling, false);
  std::thread thread_;  // last
};

// A field of /proc/PID/status ("VmRSS", "Threads"), or -1.
long StatusField(pid_t pid, const std::string& field) {
  const std::string status =
      hostinfo::testing::ReadText("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + field + ":");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + field.size() + 2);
}

// The open descriptors of `pid`.
long Descriptors(pid_t pid) {
  long n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

// The endpoint on the real machine's tree, on a port of its own, and room
// in this process for the flood's sockets.
HttpServer Endpoint(const TempTree& t) {
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const int port = FreePort();
  return HttpServer(
      {HWTEMP_EXPORT_BINARY, "--root", HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys", "--listen",
       "127.0.0.1:" + std::to_string(port)},
      port, t.Path("exporter.log"));
}

TEST(FloodTest, PrometheusScrapesEveryTimeThroughAFloodFromAnotherAddress) {
  const std::string prometheus = FindProgram({"prometheus"});
  if (prometheus.empty()) GTEST_SKIP() << "not installed: prometheus";
  TempTree t;
  HttpServer exporter = Endpoint(t);
  const int port = exporter.port;
  const int seconds_long = Seconds();
  {
    Flood flood(port, "127.0.0.2");
    // The flood in place before the first scrape.
    std::this_thread::sleep_for(seconds(2));
    const int prometheus_port = FreePort();
    t.File("prometheus.yml",
           "global:\n  scrape_interval: 2s\n  scrape_timeout: 1s\n  evaluation_interval: 2s\n"
           "scrape_configs:\n  - job_name: hwtemp\n    static_configs:\n      - targets: "
           "['127.0.0.1:" +
               std::to_string(port) + "']\n");
    BackgroundProgram server({prometheus, "--config.file=" + t.Path("prometheus.yml"),
                              "--storage.tsdb.path=" + t.Path("data"),
                              "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)},
                             t.Path("prometheus.log"));
    const auto query = [&](const std::string& q) {
      return FirstValue(
          HttpGet(prometheus_port, "/api/v1/query?query=" + UrlEncode(q), seconds(5)).value_or(""));
    };
    ASSERT_TRUE(WaitFor([&] { return query("up") != ""; }, seconds(30)))
        << hostinfo::testing::ReadText(t.Path("prometheus.log"));
    const auto start = steady_clock::now();
    // Its memory, descriptors and threads, ten times over the window: flat.
    const pid_t pid = exporter.program.pid();
    std::printf("flood: %6s %10s %6s %8s\n", "s", "VmRSS KiB", "fds", "threads");
    long first_rss = -1, first_fds = -1, most_rss = 0, most_fds = 0, most_threads = 0;
    for (int sample = 1; sample <= 10; ++sample) {
      std::this_thread::sleep_until(start + seconds(seconds_long) * sample / 10);
      const long rss = StatusField(pid, "VmRSS"), fds = Descriptors(pid),
                 threads = StatusField(pid, "Threads");
      std::printf("flood: %6lld %10ld %6ld %8ld\n",
                  static_cast<long long>(seconds_long * sample / 10), rss, fds, threads);
      std::fflush(stdout);
      if (first_rss < 0) first_rss = rss, first_fds = fds;
      most_rss = std::max(most_rss, rss);
      most_fds = std::max(most_fds, fds);
      most_threads = std::max(most_threads, threads);
    }
    // A connection's buffers come and go; what one pass needs stays.
#ifndef HWTEMP_SANITIZED
    EXPECT_LE(most_rss, first_rss + 2048);
#endif
    EXPECT_LE(most_fds, first_fds + static_cast<long>(hwtemp_export::kMostConnectionsPerAddress));
    // Its threads made at the start, none more (ThreadSanitizer's own
    // beside them).
#ifdef HWTEMP_SANITIZED
    EXPECT_LE(most_threads, 5 + hwtemp_export::kReadingThreads);
#else
    EXPECT_LE(most_threads, 4 + hwtemp_export::kReadingThreads);
#endif
    const std::string window = "[" + std::to_string(seconds_long) + "s]";
    // Every scrape of the window answered: `up` never 0, and as many
    // scrapes as the interval makes, less a few at the window's edges.
    EXPECT_EQ(query("min_over_time(up" + window + ")"), "1");
    const std::string count = query("count_over_time(up" + window + ")");
    ASSERT_NE(count, "");
    EXPECT_GE(std::stoi(count), seconds_long / 2 - 3);
    // The flood was turned away and came again all along.
    EXPECT_GT(flood.reconnected(), kIdle + kTrickling);
    EXPECT_LT(steady_clock::now() - start, seconds(seconds_long + 30));
  }
  EXPECT_TRUE(exporter.program.running());
}

TEST(FloodTest, AFloodFromTheScrapersOwnAddressStopsTheEndpointOnlyWhileItLasts) {
  TempTree t;
  HttpServer exporter = Endpoint(t);
  const int port = exporter.port;
  Flood flood(port, "127.0.0.1");
  std::this_thread::sleep_for(seconds(std::min(Seconds(), 10)));
  // Quiet, its sockets still open: they have the time to send a request,
  // and then no more.
  flood.Quiet();
  const auto quiet = steady_clock::now();
  EXPECT_TRUE(WaitFor([&] { return HttpGet(port, "/metrics", seconds(2)).has_value(); },
                      seconds(hwtemp_export::kIdleSeconds + 10)));
  EXPECT_LT(steady_clock::now() - quiet, seconds(hwtemp_export::kIdleSeconds));
  EXPECT_TRUE(exporter.program.running());
}

}  // namespace
