#include "export/http_endpoint.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "export/gzip.h"
#include "export/heap.h"
#include "export/http_library.h"
#include "export/listen_address.h"
#include "export/pieces.h"
#include "export/prometheus.h"
#include "export/shared_pass.h"
#include "internal/common/common.h"
#include "platform/dir.h"

namespace hwtemp_export {
namespace {

using std::chrono::steady_clock;

// Most connections served at once, each on its thread: far more scrapers
// than any setup has, few enough threads to stay small.
constexpr unsigned kMaxConnections = 32;
// How long an idle kept-alive connection may stay open, in seconds: past
// any scrape interval a server keeps its connection for.
constexpr unsigned kIdleSeconds = 120;

// How long a stop waits for the answers of the scrapes in flight, whose
// reads end at once: time enough to send them on any network.
constexpr std::chrono::seconds kAnswerSeconds(1);

constexpr std::string_view kIndexPage =
    "<!DOCTYPE html>\n<html><head><title>hwtemp-export</title></head>\n"
    "<body><h1>hwtemp-export</h1>\n"
    "<p>Hardware-monitoring temperatures: <a href=\"/metrics\">/metrics</a></p>\n"
    "</body></html>\n";

constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// A socket that listens, or why there is none.
struct Listened {
  int fd = -1;
  int errnum = 0;
};

// Binds and listens on `address`.
Listened Listen(const ListenAddress& address) {
  const bool any = address.host.empty();
  int family = any || address.host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && any) {
    // No IPv6 here: every IPv4 address, then.
    family = AF_INET;
    fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return {-1, errno};
  hostinfo::platform::UniqueFd s(fd);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(address.port);
    a->sin6_addr = in6addr_any;
    if (!any) inet_pton(AF_INET6, address.host.c_str(), &a->sin6_addr);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(address.port);
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    if (!any) inet_pton(AF_INET, address.host.c_str(), &a->sin_addr);
    length = sizeof *a;
  }
  const int on = 1, off = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Every address means IPv4 ones too.
  if (family == AF_INET6 && any) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, SOMAXCONN) != 0) {
    return {-1, errno};
  }
  return {s.release(), 0};
}

// The seconds of a X-Prometheus-Scrape-Timeout-Seconds value, if it is a
// number above 0.
std::optional<double> ScrapeTimeout(const char* header) {
  if (header == nullptr) return std::nullopt;
  double v = 0;
  const char* end = header + std::strlen(header);
  const auto [ptr, ec] = std::from_chars(header, end, v);
  if (ec != std::errc() || ptr != end || !std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

// Counts the scrape answers not yet sent, so that a stop can wait for them.
class InFlight {
 public:
  void Add() {
    const std::lock_guard lock(mu_);
    ++count_;
  }
  void Done() {
    const std::lock_guard lock(mu_);
    if (--count_ == 0) none_.notify_all();
  }
  // Waits until none is in flight, or `deadline`.
  void WaitUntilNone(steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    none_.wait_until(lock, deadline, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;  // guards count_
  std::condition_variable none_;
  int count_ = 0;
};

// Text held for MHD until it has sent it (or given up), when MHD frees it.
struct Body {
  // A pass's result, which gives the pass's memory back once the last of
  // its answers is done (see `Endpoint::Pass`): declared before `owned`, so
  // that an answer's own text has gone by then.
  SharedPass::Result shared;
  std::string owned;
  InFlight* in_flight = nullptr;  // told when it is freed, if set
};

void FreeBody(void* p) {
  auto* body = static_cast<Body*>(p);
  InFlight* in_flight = body->in_flight;
  delete body;
  if (in_flight != nullptr) in_flight->Done();
}

MHD_Result Queue(const HttpFunctions& mhd, MHD_Connection* connection, unsigned status,
                 std::unique_ptr<Body> body, std::string_view text, const char* type, bool gzip) {
  MHD_Response* response = mhd.MHD_create_response_from_buffer_with_free_callback_cls(
      text.size(), const_cast<char*>(text.data()), FreeBody, body.get());
  if (response == nullptr) {
    FreeBody(body.release());
    return MHD_NO;
  }
  (void)body.release();  // MHD frees it with the response
  mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (gzip) mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
  mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    mhd.MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  }
  const MHD_Result queued = mhd.MHD_queue_response(connection, status, response);
  mhd.MHD_destroy_response(response);
  return queued;
}

MHD_Result QueueText(const HttpFunctions& mhd, MHD_Connection* connection, unsigned status,
                     std::string_view text, const char* type) {
  auto body = std::make_unique<Body>();
  body->owned = text;
  const std::string_view view = body->owned;
  return Queue(mhd, connection, status, std::move(body), view, type, false);
}

class Endpoint {
 public:
  Endpoint(const HttpFunctions& mhd, const Options& options, Source* source, std::stop_token stop,
           const SayPass& say)
      : mhd_(mhd),
        options_(options),
        source_(source),
        stop_(std::move(stop)),
        say_(say),
        pass_(stop_) {}

  static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char* /*version*/, const char* /*upload*/,
                           size_t* /*upload_size*/, void** /*request*/) {
    return static_cast<Endpoint*>(self)->Answer(connection, url, method);
  }

 private:
  MHD_Result Answer(MHD_Connection* connection, std::string_view url, std::string_view method) {
    const auto arrival = steady_clock::now();
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD) {
      return QueueText(mhd_, connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n",
                       "text/plain; charset=utf-8");
    }
    if (url == "/") {
      return QueueText(mhd_, connection, MHD_HTTP_OK, kIndexPage, "text/html; charset=utf-8");
    }
    if (url != "/metrics") {
      return QueueText(mhd_, connection, MHD_HTTP_NOT_FOUND, "not found\n",
                       "text/plain; charset=utf-8");
    }
    in_flight_.Add();
    auto body = std::make_unique<Body>();
    body->in_flight = &in_flight_;
    const auto deadline =
        arrival + Seconds(ScrapeTimeout(mhd_.MHD_lookup_connection_value(
                      connection, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds")));
    const bool gzip = AcceptsGzip(mhd_.MHD_lookup_connection_value(
        connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING));
    try {
      // A scrape that joins cuts the read at its own deadline if that comes
      // first (see `SharedPass`): each is answered in its own time.
      body->shared =
          pass_.Join(deadline, [&](const std::stop_token& cut) { return Pass(deadline, cut); });
      // Rare (Prometheus always takes gzip): this scrape's own copy of the
      // text, made again from the shared answer.
      if (body->shared != nullptr && !gzip) {
        std::optional<std::string> plain = Gunzip(*body->shared);
        if (!plain) throw std::bad_alloc();  // the member is whole: zlib lacked memory
        body->owned = std::move(*plain);
      }
    } catch (const std::bad_alloc&) {
      body->shared = nullptr;
    }
    if (body->shared == nullptr) {
      body->owned = "out of memory\n";
      const std::string_view view = body->owned;
      return Queue(mhd_, connection, MHD_HTTP_INTERNAL_SERVER_ERROR, std::move(body), view,
                   "text/plain; charset=utf-8", false);
    }
    const std::string_view view = gzip ? std::string_view(*body->shared) : body->owned;
    return Queue(mhd_, connection, MHD_HTTP_OK, std::move(body), view, kMetricsType, gzip);
  }

  // The time a read may take: the scraper's timeout less the offset (or
  // the timeout itself when that leaves nothing), at most --timeout.
  steady_clock::duration Seconds(std::optional<double> scrape_timeout) const {
    double seconds = options_.timeout_seconds;
    if (scrape_timeout) {
      const double less = *scrape_timeout - options_.scrape_timeout_offset_seconds;
      seconds = std::min(seconds, less > 0 ? less : *scrape_timeout);
    }
    return std::chrono::duration_cast<steady_clock::duration>(
        std::chrono::duration<double>(seconds));
  }

  // Reads the chips and makes the answer, gzip, as the text is made, so
  // that it is never held whole. What the pass freed is given back once
  // its answers are done, when its result goes: once per pass, whatever the
  // scrapes that join it, and with all that the answers held gone too.
  SharedPass::Result Pass(steady_clock::time_point deadline, const std::stop_token& cut) {
    const auto start = steady_clock::now();
    const double timestamp =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::optional<std::string> packed;
    {
      const hostinfo::host::SensorSnapshot report = source_->Read(deadline, cut);
      if (!stop_.stop_requested()) say_(report);  // a read the stop ends has no problems of its own
      GzipWriter gzip;
      std::string text;
      text.reserve(kPieceBytes);
      const TakePiece take = [&](std::string* piece) {
        gzip.Write(*piece);
        piece->clear();
      };
      AppendPrometheus(&text, report, timestamp, &take);
      AppendScrapeMetrics(&text, report,
                          std::chrono::duration<double>(steady_clock::now() - start).count());
      take(&text);
      packed = gzip.Finish();
    }
    if (!packed) throw std::bad_alloc();  // zlib fails for want of memory alone
    return SharedPass::Result(new const std::string(std::move(*packed)),
                              [](const std::string* result) {
                                delete result;
                                ReturnFreedMemory();
                              });
  }

 public:
  /// Waits until every scrape has its answer sent, or `deadline`.
  void WaitForAnswers(steady_clock::time_point deadline) { in_flight_.WaitUntilNone(deadline); }

 private:
  const HttpFunctions& mhd_;
  const Options& options_;
  Source* source_;
  InFlight in_flight_;
  std::stop_token stop_;
  const SayPass& say_;
  SharedPass pass_;
};

}  // namespace

std::optional<std::string> ServeHttp(
    const Options& options, Source* source, const std::stop_token& stop, const SayPass& say,
    const std::function<void(const std::string& address)>& listening_at) {
  // Loaded before the port is taken, so that a missing library leaves no
  // port held.
  std::variant<HttpLibrary, std::string> loaded = HttpLibrary::Load();
  if (const auto* failed = std::get_if<std::string>(&loaded)) return "--listen: " + *failed;
  const HttpFunctions& mhd = std::get<HttpLibrary>(loaded).functions();
  const ListenAddress& address = *options.listen;
  const Listened listened = Listen(address);
  if (listened.fd < 0) {
    return "listen " + address.Text() + ": " + hostinfo::common::ErrnoText(listened.errnum);
  }
  hostinfo::platform::UniqueFd listening(listened.fd);
  Endpoint endpoint(mhd, options, source, stop, say);
  MHD_Daemon* daemon = mhd.MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO, 0, nullptr,
      nullptr, &Endpoint::Answer, &endpoint, MHD_OPTION_LISTEN_SOCKET, listening.get(),
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_END);
  if (daemon == nullptr) {
    return "listen " + address.Text() + ": the HTTP server could not start";
  }
  listening_at(BoundAddressText(listening.get()));
  (void)listening.release();  // the daemon closes it when stopped
  std::mutex mu;
  std::condition_variable_any stopped;
  std::unique_lock lock(mu);
  stopped.wait(lock, stop, [] { return false; });
  lock.unlock();
  // The reads in flight end at the stop; their answers go out before the
  // connections close.
  endpoint.WaitForAnswers(steady_clock::now() + kAnswerSeconds);
  mhd.MHD_stop_daemon(daemon);
  return std::nullopt;
}

}  // namespace hwtemp_export
