#include "export/listen_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hwtemp_export {
namespace {

TEST(ListenAddressTest, Forms) {
  const std::string port = std::to_string(kDefaultListenPort);
  const struct {
    const char* text;
    const char* host;  // null: not an address
    unsigned port;
  } cases[] = {
      {"127.0.0.1:9100", "127.0.0.1", 9100},
      {":80", "", 80},
      {"", "", kDefaultListenPort},
      {"10.1.2.3", "10.1.2.3", kDefaultListenPort},
      {"[::1]:65535", "::1", 65535},
      {"[::]", "::", kDefaultListenPort},
      {"[fe80::1]:1", "fe80::1", 1},
      {":0", nullptr, 0},
      {":65536", nullptr, 0},
      {":-1", nullptr, 0},
      {":", nullptr, 0},
      {"localhost:80", nullptr, 0},
      {"::1:80", nullptr, 0},
      {"[::1]80", nullptr, 0},
      {"[::1", nullptr, 0},
      {"[127.0.0.1]:80", nullptr, 0},
      {"1.2.3:80", nullptr, 0},
      {"1.2.3.4:8o", nullptr, 0},
  };
  for (const auto& c : cases) {
    const std::optional<ListenAddress> a = ParseListenAddress(c.text);
    if (c.host == nullptr) {
      EXPECT_FALSE(a) << c.text;
      continue;
    }
    // ASSERT leaves the test at once, because the lines below dereference the optional; the EXPECT
    // checks let the remaining rows run.
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
    // The text reads back as the same address.
    const std::optional<ListenAddress> again = ParseListenAddress(a->Text());
    ASSERT_TRUE(again) << a->Text();
    EXPECT_EQ(again->host, a->host);
    EXPECT_EQ(again->port, a->port);
  }
  // Reading back equal does not pin the spelling, so two texts are compared outright. An empty
  // input comes back with its default port written out.
  EXPECT_EQ(ParseListenAddress("[::1]:80")->Text(), "[::1]:80");
  EXPECT_EQ(ParseListenAddress("")->Text(), ":" + port);
}

TEST(ListenAddressTest, TheBoundAddressIsToldWithWhatEveryAddressCovers) {
  const struct {
    int family;
    const char* host;
    int v6only;        // for IPv6
    const char* want;  // after the port
  } cases[] = {
      {AF_INET, "127.0.0.1", 0, ""},
      {AF_INET, "0.0.0.0", 0, " (every IPv4 address)"},
      {AF_INET6, "::1", 0, ""},
      {AF_INET6, "::", 0, " (every IPv6 and IPv4 address)"},
      {AF_INET6, "::", 1, " (every IPv6 address)"},
  };
  for (const auto& c : cases) {
    const int fd = socket(c.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 && c.family == AF_INET6) continue;  // no IPv6 here
    ASSERT_GE(fd, 0) << c.host;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (c.family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      inet_pton(AF_INET6, c.host, &a->sin6_addr);
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &c.v6only, sizeof c.v6only);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      inet_pton(AF_INET, c.host, &a->sin_addr);
      length = sizeof *a;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
      close(fd);
      continue;  // an address this host lacks (::1 without IPv6)
    }
    const std::string text = BoundAddressText(fd);
    close(fd);
    const std::string host = c.family == AF_INET6 ? "[" + std::string(c.host) + "]" : c.host;
    ASSERT_TRUE(text.starts_with(host + ":")) << text;
    const std::string port = text.substr(host.size() + 1, text.find(' ') - host.size() - 1);
    EXPECT_GT(std::stoi(port), 0) << text;
    EXPECT_EQ(text.substr(host.size() + 1 + port.size()), c.want) << text;
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(BoundAddressText(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace hwtemp_export
