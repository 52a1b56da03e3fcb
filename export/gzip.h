// gzip for the HTTP answers whose scraper accepts it.
#ifndef HWTEMP_EXPORT_GZIP_H_
#define HWTEMP_EXPORT_GZIP_H_

#include <optional>
#include <string>
#include <string_view>

namespace hwtemp_export {

/// Returns whether an Accept-Encoding header's value `accept_encoding`
/// (none: no header) accepts gzip: it names `gzip` or `*`, without `;q=0`.
[[nodiscard]] bool AcceptsGzip(const char* accept_encoding);

/// Returns `text` compressed as one gzip member (RFC 1952), with zlib;
/// none when zlib fails, for want of memory.
[[nodiscard]] std::optional<std::string> Gzip(std::string_view text);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_GZIP_H_
