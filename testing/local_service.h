// Talking to services that a test starts on the loopback interface.
#ifndef HOSTINFO_TESTING_LOCAL_SERVICE_H_
#define HOSTINFO_TESTING_LOCAL_SERVICE_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace hostinfo::testing {

/// Returns a TCP port on 127.0.0.1 that nothing listened on a moment ago,
/// or 0 when none could be found.
int FreePort();

/// Returns the body of an HTTP GET of `target` ("/metrics") from
/// 127.0.0.1:`port` when it answers 200 within `timeout`; none otherwise.
std::optional<std::string> HttpGet(int port, const std::string& target,
                                   std::chrono::milliseconds timeout);

/// Sends `request` (all of it, such as "GET / HTTP/1.0\r\n\r\n") to
/// 127.0.0.1:`port` and returns the whole response, headers included, once
/// the server closes the connection within `timeout`; none otherwise.
std::optional<std::string> HttpExchange(int port, const std::string& request,
                                        std::chrono::milliseconds timeout);

/// Returns the first value in a Prometheus query API answer
/// ("value":[TIME,"V"]), or the empty text.
std::string FirstValue(const std::string& answer);

/// Returns `s` as a URL's query text: every byte but letters, digits and
/// `_.-` as %XX.
std::string UrlEncode(const std::string& s);

/// Returns the first of `names` found as an executable file in the PATH
/// (or as given, for a name with a '/'), or the empty text.
std::string FindProgram(const std::vector<std::string>& names);

/// Calls `ready` every 50 ms until it returns true or `timeout` passes;
/// returns its last answer.
bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

/// A server started in the background (see `BackgroundProgram`), waited for
/// until it answers HTTP on 127.0.0.1:`port`, for at most 20 s.
struct HttpServer {
  /// Starts `argv`, which must make it listen on `port`, logging to `log_path`.
  HttpServer(const std::vector<std::string>& argv, int port, const std::string& log_path);
  /// Its port.
  int port;
  /// The process.
  BackgroundProgram program;
};

}  // namespace hostinfo::testing

#endif  // HOSTINFO_TESTING_LOCAL_SERVICE_H_
