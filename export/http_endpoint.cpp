#include "export/http_endpoint.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "export/gzip.h"
#include "export/heap.h"
#include "export/http_library.h"
#include "export/listen_address.h"
#include "export/pieces.h"
#include "export/prometheus.h"
#include "export/service_limits.h"
#include "export/shared_pass.h"
#include "internal/common/common.h"
#include "internal/common/write.h"
#include "platform/dir.h"

namespace hwtemp_export {
namespace {

using std::chrono::steady_clock;

// How long a stop waits for the answers of the scrapes in flight, whose
// reads end at once: time enough to send them on any network.
constexpr std::chrono::seconds kAnswerSeconds(1);

// How long to wait before trying again to start a server whose thread
// could not be had.
constexpr std::chrono::seconds kStartAgain(1);

constexpr std::string_view kIndexPage =
    "<!DOCTYPE html>\n<html><head><title>hwtemp-export</title></head>\n"
    "<body><h1>hwtemp-export</h1>\n"
    "<p>Hardware-monitoring temperatures: <a href=\"/metrics\">/metrics</a></p>\n"
    "</body></html>\n";

constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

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

// The answers of one pass: its text gzip, and plain, each made only when
// a scrape that shared the pass asks for it.
struct Answers {
  std::string gzip, plain;
};
using SharedAnswers = std::shared_ptr<const Answers>;

// Text held for MHD until it has sent it (or given up), when MHD frees it.
struct Body {
  // A pass's answers, which give the pass's memory back once the last of
  // them is done (see `Endpoint::Make`): declared before `owned`, so that
  // an answer's own text has gone by then.
  SharedAnswers shared;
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

// Queues a copy of `text` as the answer; `in_flight`, when set, is told
// once it is sent (or given up).
MHD_Result QueueText(const HttpFunctions& mhd, MHD_Connection* connection, unsigned status,
                     std::string_view text, const char* type, InFlight* in_flight = nullptr) {
  std::unique_ptr<Body> body(new (std::nothrow) Body);
  if (body == nullptr) {
    if (in_flight != nullptr) in_flight->Done();
    return MHD_NO;  // no memory even for that: the connection closes
  }
  body->in_flight = in_flight;
  try {
    body->owned = text;
  } catch (const std::bad_alloc&) {
    FreeBody(body.release());
    return MHD_NO;
  }
  const std::string_view view = body->owned;
  return Queue(mhd, connection, status, std::move(body), view, type, false);
}

// One request of a connection, from its first line to its end: MHD's
// context of the request.
struct Request final : SharedPass::Scrape {
  enum class Stage {
    kStarted,   // its header is coming
    kHeaders,   // its header is in; a body may follow
    kWaiting,   // suspended until its pass has answered it
    kAnswered,  // its answer is queued
  };
  Stage stage = Stage::kStarted;
  MHD_Connection* connection = nullptr;
  bool gzip = false;
  // Set before its connection is resumed, under the endpoint's lock: its
  // pass's answers, none when they could not be made; `served` is false
  // when no pass took it (the endpoint stops).
  SharedAnswers answers;
  bool served = false;
};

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

  // MHD's calls, on its thread.
  static void* Begin(void* self, const char* /*uri*/, MHD_Connection* connection) {
    // A request begun: the short time again, for the rest of it.
    static_cast<Endpoint*>(self)->mhd_.MHD_set_connection_option(
        connection, MHD_CONNECTION_OPTION_TIMEOUT, static_cast<unsigned>(kRequestSeconds));
    return new (std::nothrow) Request;
  }
  static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char* /*version*/, const char* /*upload*/,
                           size_t* upload_size, void** request) {
    return static_cast<Endpoint*>(self)->Answer(connection, url, method, upload_size,
                                                static_cast<Request*>(*request));
  }
  static void Completed(void* self, MHD_Connection* connection, void** request,
                        MHD_RequestTerminationCode how) {
    delete static_cast<Request*>(*request);
    *request = nullptr;
    // Kept alive: the idle time between scrapes, until the next begins.
    if (how == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
      static_cast<Endpoint*>(self)->mhd_.MHD_set_connection_option(
          connection, MHD_CONNECTION_OPTION_TIMEOUT, static_cast<unsigned>(kIdleSeconds));
    }
  }

  /// Why no thread watches the scrapes' deadlines; empty when one does.
  [[nodiscard]] const std::string& failure() const { return pass_.failure(); }

  /// Runs the passes on this thread until the stop, and answers every
  /// scrape taken until then.
  void Serve() {
    pass_.Serve([this](steady_clock::time_point deadline,
                       const std::stop_token& cut) { Read(deadline, cut); },
                [this](const std::vector<SharedPass::Scrape*>& scrapes) { AnswerAll(scrapes); });
  }

  /// Waits until every scrape has its answer sent, or `deadline`.
  void WaitForAnswers(steady_clock::time_point deadline) { in_flight_.WaitUntilNone(deadline); }

 private:
  // Never waits: a scrape of /metrics is suspended until its pass has
  // answered it (on the serving thread), and its answer queued once its
  // connection is resumed.
  MHD_Result Answer(MHD_Connection* connection, std::string_view url, std::string_view method,
                    size_t* upload_size, Request* r) {
    if (r == nullptr) return MHD_NO;  // no memory for it: the connection closes
    switch (r->stage) {
      case Request::Stage::kStarted:
        r->stage = Request::Stage::kHeaders;
        return MHD_YES;
      case Request::Stage::kHeaders:
        // The answer is queued once the request is whole: one queued before
        // would close the connection rather than keep it for the next.
        if (*upload_size != 0) {
          *upload_size = 0;  // a body is not read
          return MHD_YES;
        }
        return Whole(connection, url, method, r);
      case Request::Stage::kWaiting:
        return Resumed(connection, r);
      case Request::Stage::kAnswered:
        break;
    }
    return MHD_YES;
  }

  MHD_Result Whole(MHD_Connection* connection, std::string_view url, std::string_view method,
                   Request* r) {
    const auto arrival = steady_clock::now();
    if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD) {
      r->stage = Request::Stage::kAnswered;
      return QueueText(mhd_, connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n",
                       kTextType);
    }
    if (url == "/") {
      r->stage = Request::Stage::kAnswered;
      return QueueText(mhd_, connection, MHD_HTTP_OK, kIndexPage, "text/html; charset=utf-8");
    }
    if (url != "/metrics") {
      r->stage = Request::Stage::kAnswered;
      return QueueText(mhd_, connection, MHD_HTTP_NOT_FOUND, "not found\n", kTextType);
    }
    r->connection = connection;
    r->deadline =
        arrival + Seconds(ScrapeTimeout(mhd_.MHD_lookup_connection_value(
                      connection, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds")));
    r->gzip = AcceptsGzip(mhd_.MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                           MHD_HTTP_HEADER_ACCEPT_ENCODING));
    r->stage = Request::Stage::kWaiting;
    in_flight_.Add();
    // Suspended before the pass can resume it.
    mhd_.MHD_suspend_connection(connection);
    bool added = false;
    try {
      added = pass_.Add(r);
    } catch (const std::bad_alloc&) {
      const std::lock_guard lock(mu_);
      r->served = true;  // and no answers: out of memory
    }
    if (!added) mhd_.MHD_resume_connection(connection);
    return MHD_YES;
  }

  MHD_Result Resumed(MHD_Connection* connection, Request* r) {
    r->stage = Request::Stage::kAnswered;
    SharedAnswers answers;
    bool served;
    {
      const std::lock_guard lock(mu_);
      answers = std::move(r->answers);
      served = r->served;
    }
    if (!served) {
      return QueueText(mhd_, connection, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping\n", kTextType,
                       &in_flight_);
    }
    if (answers == nullptr) {
      return QueueText(mhd_, connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "out of memory\n",
                       kTextType, &in_flight_);
    }
    std::unique_ptr<Body> body(new (std::nothrow) Body);
    if (body == nullptr) {
      in_flight_.Done();
      return MHD_NO;
    }
    body->in_flight = &in_flight_;
    const std::string_view view = r->gzip ? answers->gzip : answers->plain;
    body->shared = std::move(answers);
    return Queue(mhd_, connection, MHD_HTTP_OK, std::move(body), view, kMetricsType, r->gzip);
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

  // A pass's read, on the serving thread.
  void Read(steady_clock::time_point deadline, const std::stop_token& cut) {
    start_ = steady_clock::now();
    timestamp_ =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    read_ = false;
    try {
      report_ = source_->Read(deadline, cut);
      read_ = true;
      if (!stop_.stop_requested())
        say_(report_);  // a read the stop ends has no problems of its own
    } catch (const std::bad_alloc&) {
      // Said to each scrape as out of memory, if the read itself failed.
    }
  }

  // Answers the scrapes of the pass just read, on the serving thread, and
  // resumes their connections.
  void AnswerAll(const std::vector<SharedPass::Scrape*>& scrapes) {
    bool gzip = false, plain = false;
    for (const SharedPass::Scrape* s : scrapes) {
      (static_cast<const Request*>(s)->gzip ? gzip : plain) = true;
    }
    SharedAnswers answers;
    try {
      if (read_) answers = Make(gzip, plain);
    } catch (const std::bad_alloc&) {
      answers = nullptr;
    }
    report_ = {};  // its parts go once the answers are made
    for (SharedPass::Scrape* s : scrapes) {
      auto* r = static_cast<Request*>(s);
      MHD_Connection* connection = r->connection;
      {
        const std::lock_guard lock(mu_);
        r->answers = answers;
        r->served = true;
      }
      mhd_.MHD_resume_connection(connection);  // `r` may go from here on
    }
  }

  // Makes the pass's answers from its report, each as the text is made, so
  // that the text is never held whole for gzip: the plain text only for a
  // scraper that does not take gzip (Prometheus always does), made
  // directly. What the pass freed is given back once its answers are done,
  // when they go: once per pass, whatever the scrapes that share it.
  SharedAnswers Make(bool gzip, bool plain) {
    std::unique_ptr<Answers> answers = std::make_unique<Answers>();
    std::optional<GzipWriter> writer;
    if (gzip) writer.emplace();
    std::string text;
    if (gzip) text.reserve(kPieceBytes);
    std::string* const into = gzip ? &text : &answers->plain;
    const TakePiece take = [&](std::string* piece) {
      if (plain) answers->plain.append(*piece);
      writer->Write(*piece);
      piece->clear();
    };
    AppendPrometheus(into, report_, timestamp_, gzip ? &take : nullptr);
    AppendScrapeMetrics(into, report_,
                        std::chrono::duration<double>(steady_clock::now() - start_).count());
    if (gzip) {
      take(&text);
      std::optional<std::string> packed = writer->Finish();
      if (!packed) throw std::bad_alloc();  // zlib fails for want of memory alone
      answers->gzip = std::move(*packed);
    }
    return SharedAnswers(answers.release(), [](const Answers* done) {
      delete done;
      ReturnFreedMemory();
    });
  }

  const HttpFunctions& mhd_;
  const Options& options_;
  Source* source_;
  InFlight in_flight_;
  std::stop_token stop_;
  const SayPass& say_;
  std::mutex mu_;  // guards the answers and `served` of every Request
  // The pass being read and answered, on the serving thread alone.
  hostinfo::host::SensorSnapshot report_;
  steady_clock::time_point start_;
  double timestamp_ = 0;
  bool read_ = false;
  SharedPass pass_;  // last: its watcher starts once all above are made
};

void Say(const std::string& text) {
  (void)hostinfo::common::WriteAll(STDERR_FILENO, "hwtemp-export: " + text + "\n");
}

// Closes `fd` if it is still the socket `listening` is (same device and
// inode): a server that failed to start may have closed it, and the number
// be another's now.
void CloseIfSame(int fd, int listening) {
  struct stat a {
  }, b{};
  if (fstat(fd, &a) == 0 && fstat(listening, &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    close(fd);
  }
}

// Starts the server on `listening` (which it gets a copy of), trying again
// every `kStartAgain` while its thread cannot be had, until `stop`; null
// once stopped.
MHD_Daemon* Start(const HttpFunctions& mhd, int listening, Endpoint* endpoint,
                  const std::string& address, const std::stop_token& stop) {
  bool said = false;
  std::mutex mu;
  std::condition_variable_any again;
  while (!stop.stop_requested()) {
    const int fd = fcntl(listening, F_DUPFD_CLOEXEC, 0);
    MHD_Daemon* daemon = nullptr;
    int errnum = errno;
    if (fd >= 0) {
      daemon = mhd.MHD_start_daemon(
          MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
          &Endpoint::Answer, endpoint, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
          kMostConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMostConnectionsPerAddress,
          MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionBytes, MHD_OPTION_CONNECTION_TIMEOUT,
          kRequestSeconds, MHD_OPTION_URI_LOG_CALLBACK, &Endpoint::Begin, endpoint,
          MHD_OPTION_NOTIFY_COMPLETED, &Endpoint::Completed, endpoint, MHD_OPTION_END);
      errnum = errno;
      if (daemon != nullptr) return daemon;  // it closes its copy when stopped
      CloseIfSame(fd, listening);
    }
    if (!said) {
      Say("listen " + address + ": the HTTP server could not start (" +
          hostinfo::common::ErrnoText(errnum) + "); trying again every second");
      said = true;
    }
    std::unique_lock lock(mu);
    again.wait_for(lock, stop, kStartAgain, [] { return false; });
  }
  return nullptr;
}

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
  const hostinfo::platform::UniqueFd listening(listened.fd);
  Endpoint endpoint(mhd, options, source, stop, say);
  if (!endpoint.failure().empty()) Say(endpoint.failure());
  MHD_Daemon* daemon = Start(mhd, listening.get(), &endpoint, address.Text(), stop);
  if (daemon != nullptr) listening_at(BoundAddressText(listening.get()));
  // The passes run here until the stop; the reads in flight end at it, and
  // their answers go out before the connections close.
  endpoint.Serve();
  if (daemon == nullptr) return std::nullopt;
  endpoint.WaitForAnswers(steady_clock::now() + kAnswerSeconds);
  mhd.MHD_stop_daemon(daemon);
  return std::nullopt;
}

}  // namespace hwtemp_export
