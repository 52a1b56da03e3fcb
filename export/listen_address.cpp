#include "export/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>

namespace hwtemp_export {
namespace {

bool ParsePort(std::string_view text, uint16_t* port) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Overflow sets `ec`, trailing characters leave `ptr` short of the end, and 65536 fits
  // `unsigned` but fails the range check.
  if (text.empty() || ec != std::errc() || ptr != end || value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool IsAddress(int family, const std::string& host) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(family, host.c_str(), buf) == 1;
}

}  // namespace

std::string ListenAddress::Text() const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::string BoundAddressText(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  ListenAddress a;
  bool any = false;
  if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    a.port = ntohs(in6->sin6_port);
    any = IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
  } else if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    a.port = ntohs(in->sin_port);
    any = in->sin_addr.s_addr == htonl(INADDR_ANY);
  } else {
    return "";
  }
  a.host = host;
  std::string text = a.Text();
  if (any && storage.ss_family == AF_INET) return text + " (every IPv4 address)";
  if (any) {
    int v6only = 0;
    socklen_t size = sizeof v6only;
    const bool both = getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size) == 0 && v6only == 0;
    return text + (both ? " (every IPv6 and IPv4 address)" : " (every IPv6 address)");
  }
  return text;
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress a;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:80", `close` is 4: the host is the 3 characters "::1" and `rest` is ":80".
    a.host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
    if (!IsAddress(AF_INET6, a.host)) return std::nullopt;
    if (!rest.empty() && !ParsePort(port, &a.port)) return std::nullopt;
    return a;
  }
  const size_t colon = text.rfind(':');
  // Without a colon, npos takes the whole text. "::1:80" splits into "::1" and "80", then fails as
  // IPv4.
  a.host = text.substr(0, colon);
  if (colon != std::string_view::npos && !ParsePort(text.substr(colon + 1), &a.port)) {
    return std::nullopt;
  }
  if (!a.host.empty() && !IsAddress(AF_INET, a.host)) return std::nullopt;
  return a;
}

}  // namespace hwtemp_export
