#include "testing/local_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace hostinfo::testing {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Closes the socket when it goes.
struct Socket {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

// Waits until `fd` is ready for `events` or `deadline` passes.
bool Ready(int fd, short events, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  return poll(&p, 1, static_cast<int>(left.count())) == 1;
}

}  // namespace

int FreePort() {
  Socket s;
  sockaddr_in a = Loopback(0);
  if (s.fd < 0 || bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  socklen_t len = sizeof a;
  if (getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::optional<std::string> HttpExchange(int port, const std::string& request,
                                        std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  Socket s;
  const sockaddr_in a = Loopback(port);
  if (s.fd < 0) return std::nullopt;
  if (connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    return std::nullopt;
  }
  int error = 0;
  socklen_t len = sizeof error;
  if (!Ready(s.fd, POLLOUT, deadline) ||
      getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
    return std::nullopt;
  }
  if (send(s.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  std::string response;
  while (Ready(s.fd, POLLIN, deadline)) {
    char buf[65536];
    const ssize_t n = recv(s.fd, buf, sizeof buf, 0);
    if (n == 0) return response;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return std::nullopt;
    if (n > 0) response.append(buf, static_cast<size_t>(n));
  }
  return std::nullopt;
}

std::optional<std::string> HttpGet(int port, const std::string& target,
                                   std::chrono::milliseconds timeout) {
  const std::optional<std::string> response = HttpExchange(
      port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", timeout);
  if (!response) return std::nullopt;
  const size_t body = response->find("\r\n\r\n");
  if (response->rfind("HTTP/1.", 0) != 0 || response->compare(8, 5, " 200 ") != 0 ||
      body == std::string::npos) {
    return std::nullopt;
  }
  return response->substr(body + 4);
}

std::string FindProgram(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& name : names) {
    if (name.find('/') != std::string::npos) {
      if (access(name.c_str(), X_OK) == 0) return name;
      continue;
    }
    for (size_t begin = 0; begin <= dirs.size();) {
      const size_t end = std::min(dirs.find(':', begin), dirs.size());
      const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      begin = end + 1;
    }
  }
  return "";
}

bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HttpServer::HttpServer(const std::vector<std::string>& argv, int port, const std::string& log_path)
    : port(port), program(argv, log_path) {
  WaitFor(
      [&] {
        return HttpExchange(port, "GET / HTTP/1.0\r\n\r\n", std::chrono::seconds(5)).has_value() ||
               !program.running();
      },
      std::chrono::seconds(20));
}

std::string FirstValue(const std::string& answer) {
  const size_t at = answer.find("\"value\":[");
  if (at == std::string::npos) return "";
  const size_t open = answer.find(",\"", at);
  const size_t close = answer.find('"', open + 2);
  return close == std::string::npos ? "" : answer.substr(open + 2, close - open - 2);
}

std::string UrlEncode(const std::string& s) {
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace hostinfo::testing
