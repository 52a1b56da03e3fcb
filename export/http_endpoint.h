// hwtemp-export --listen: the readings over HTTP, read at each scrape.
#ifndef HWTEMP_EXPORT_HTTP_ENDPOINT_H_
#define HWTEMP_EXPORT_HTTP_ENDPOINT_H_

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "export/options.h"
#include "export/service.h"
#include "export/source.h"

namespace hwtemp_export {

/// Serves HTTP on `options.listen` until `stop` is requested:
/// - `GET /metrics` reads `source` and answers with the Prometheus text
///   (see `AppendPrometheus`), then `hwtemp_scrape_duration_seconds`, the
///   read's time. The read's deadline is the scraper's
///   X-Prometheus-Scrape-Timeout-Seconds less
///   `options.scrape_timeout_offset_seconds` (the header itself when that
///   leaves nothing), and at most `options.timeout_seconds`. A scrape that
///   comes while a read runs gets that read's answer, the read ending at
///   the scrape's deadline when that comes first (see `SharedPass`). The
///   answer is gzip when the scraper accepts it.
/// - `GET /` answers with a small page that links to /metrics.
/// - Any other path is 404, any other method than GET and HEAD 405.
/// Each read's report goes to `say` once, whatever the scrapes that share
/// it. A stop ends the read in flight and then the server. libmicrohttpd
/// is loaded first, at each call (see `HttpLibrary`). Returns nothing once
/// stopped, or the message "--listen: TEXT" when the library cannot be
/// loaded (TEXT as `HttpLibrary::Load` gives it), or "listen ADDRESS: TEXT"
/// when the address cannot be had (such as a port taken). Once it serves,
/// `listening_at` is told the address, as `BoundAddressText` writes it.
[[nodiscard]] std::optional<std::string> ServeHttp(
    const Options& options, Source* source, const std::stop_token& stop, const SayPass& say,
    const std::function<void(const std::string& address)>& listening_at);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_HTTP_ENDPOINT_H_
