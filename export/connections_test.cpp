// The endpoint as a network service, on real sockets on loopback: kept-alive
// connections, the time a client has to send its request, the idle time
// between scrapes, and the limits per client address and in all (numbers
// from export/service_limits.h, which hwtemp-export(1) states).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "export/service_limits.h"
#include "testing/gunzip.h"
#include "testing/local_service.h"
#include "testing/run_program.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::FreePort;
using hostinfo::testing::Gunzip;
using hostinfo::testing::HttpServer;
using hostinfo::testing::TempTree;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// A TCP connection to 127.0.0.1:`port` from the loopback address `from`.
class Client {
 public:
  Client(int port, const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    // The port chosen at the connect, so that clients of other tests from
    // the same address do not use up the ones a bind would hold.
    const int on = 1;
    setsockopt(fd_, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // One whole response (headers and a Content-Length body), or the empty
  // text when the connection ends or `timeout` passes first.
  std::string Response(milliseconds timeout = milliseconds(10000)) {
    const auto end = steady_clock::now() + timeout;
    while (true) {
      const size_t head = buffer_.find("\r\n\r\n");
      if (head != std::string::npos) {
        const size_t at = buffer_.find("Content-Length: ");
        const size_t length = at < head ? std::stoul(buffer_.substr(at + 16)) : 0;
        if (buffer_.size() >= head + 4 + length) {
          std::string r = buffer_.substr(0, head + 4 + length);
          buffer_.erase(0, r.size());
          return r;
        }
      }
      if (!Wait(end)) return "";
    }
  }
  // Whether the server closes the connection (or resets it) by `timeout`.
  bool ClosedWithin(milliseconds timeout) {
    const auto end = steady_clock::now() + timeout;
    while (Wait(end)) {
    }
    return closed_;
  }

 private:
  // Reads what comes by `end`; false once closed or past it.
  bool Wait(steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[65536];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false, closed_ = false;
  std::string buffer_;
};

const std::string kScrape =
    "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n"
    "X-Prometheus-Scrape-Timeout-Seconds: 10\r\n\r\n";

std::string Body(const std::string& response) {
  return response.substr(response.find("\r\n\r\n") + 4);
}

// The text less the lines that differ from pass to pass.
std::string Steady(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.rfind("hwtemp_scan_timestamp_seconds ", 0) == 0 ||
        line.rfind("hwtemp_scrape_duration_seconds ", 0) == 0 ||
        line.rfind("hwtemp_chip_scan_seconds{", 0) == 0) {
      continue;
    }
    out += line + "\n";
  }
  return out;
}

HttpServer Endpoint(const TempTree& t) {
  const int port = FreePort();
  return HttpServer(
      {HWTEMP_EXPORT_BINARY, "--root", HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys", "--listen",
       "127.0.0.1:" + std::to_string(port)},
      port, t.Path("endpoint.log"));
}

// Scrapes go one after another over one connection, as Prometheus sends
// them, none closing it; a client that takes no gzip gets the same text,
// plain.
TEST(ConnectionTest, ScrapesShareOneKeptAliveConnection) {
  TempTree t;
  HttpServer server = Endpoint(t);
  Client c(server.port);
  ASSERT_TRUE(c.connected());
  std::string first;
  for (int scrape = 0; scrape < 5; ++scrape) {
    ASSERT_TRUE(c.Send(kScrape));
    const std::string r = c.Response();
    ASSERT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << scrape << ": " << r;
    EXPECT_EQ(r.find("Connection: close"), std::string::npos) << r;
    EXPECT_NE(r.find("Content-Encoding: gzip"), std::string::npos) << r;
    if (scrape == 0) first = Steady(Gunzip(Body(r)));
  }
  ASSERT_TRUE(c.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string plain = c.Response();
  ASSERT_EQ(plain.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << plain;
  EXPECT_EQ(plain.find("Content-Encoding"), std::string::npos) << plain;
  EXPECT_EQ(Steady(Body(plain)), first);
  EXPECT_NE(first.find("hwtemp_temp_celsius{"), std::string::npos);
}

// A client has a short time to send its request; once answered, its
// connection may stay idle far longer, for the next scrape.
TEST(ConnectionTest, AnIdleClientIsClosedSoonAndAKeptAliveOneLater) {
  TempTree t;
  HttpServer server = Endpoint(t);
  Client silent(server.port), partial(server.port), answered(server.port);
  ASSERT_TRUE(silent.connected() && partial.connected() && answered.connected());
  ASSERT_TRUE(partial.Send("GET /metrics HTTP/1.1\r\nHost: 127.0"));
  ASSERT_TRUE(answered.Send(kScrape));
  ASSERT_NE(answered.Response(), "");
  const auto start = steady_clock::now();
  const milliseconds request_time = seconds(hwtemp_export::kRequestSeconds);
  EXPECT_TRUE(silent.ClosedWithin(request_time + seconds(5)));
  EXPECT_TRUE(partial.ClosedWithin(milliseconds(1000)));
  EXPECT_GE(steady_clock::now() - start, request_time - milliseconds(500));
  // Past the request time, the answered client's connection is still open,
  // and serves its next scrape.
  EXPECT_FALSE(answered.ClosedWithin(milliseconds(1000)));
  ASSERT_TRUE(answered.Send(kScrape));
  EXPECT_EQ(answered.Response().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

// One address holds at most its share of the connections: beyond it, its
// next one is closed at once, while a client from another address is
// served.
TEST(ConnectionTest, OneAddressCannotTakeEveryConnection) {
  TempTree t;
  HttpServer server = Endpoint(t);
  std::vector<std::unique_ptr<Client>> flood;
  for (unsigned i = 0; i < hwtemp_export::kMostConnectionsPerAddress; ++i) {
    flood.push_back(std::make_unique<Client>(server.port, "127.0.0.3"));
    ASSERT_TRUE(flood.back()->connected());
  }
  Client one_more(server.port, "127.0.0.3");
  ASSERT_TRUE(one_more.connected());  // by the kernel, before the server sees it
  EXPECT_TRUE(one_more.ClosedWithin(milliseconds(2000)));
  // Those within the share are still open, and another address is served.
  EXPECT_FALSE(flood.front()->ClosedWithin(milliseconds(100)));
  Client scraper(server.port, "127.0.0.1");
  ASSERT_TRUE(scraper.Send(kScrape));
  EXPECT_EQ(scraper.Response(milliseconds(5000)).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

}  // namespace
