/*
 * Looks for gzip in an Accept-Encoding value and compresses text in memory with zlib. AcceptsGzip
 * cuts the value at commas, then each item at its first semicolon: the trimmed front is the
 * coding, and what follows goes to Weighted. The first item that passes both checks ends the
 * search. Gzip is independent of this, and no state is kept between calls.
 */
#include "export/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

namespace hwtemp_export {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Whether the parameters after a coding (";q=0.5") leave it a weight
// above 0.
bool Weighted(std::string_view params) {
  const size_t q = params.find("q=");
  if (q == std::string_view::npos) return true;
  const std::string_view weight = Trim(params.substr(q + 2));
  // Compares digits without parsing a number: "0.000" holds nothing but zeros and the point, so it
  // is refused, while the 1 in "0.001" accepts it. An empty weight is refused too.
  return weight.find_first_not_of("0.") != std::string_view::npos;
}

}  // namespace

bool AcceptsGzip(const char* accept_encoding) {
  if (accept_encoding == nullptr) return false;
  std::string_view list(accept_encoding);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const size_t semicolon = item.find(';');
    const std::string_view coding = Trim(item.substr(0, semicolon));
    if ((EqualsIgnoringCase(coding, "gzip") || coding == "*") &&
        (semicolon == std::string_view::npos || Weighted(item.substr(semicolon + 1)))) {
      return true;
    }
    // After the last item comma is npos, and npos + 1 wraps to 0: without this break nothing would
    // be removed and the loop would never end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::string> Gzip(std::string_view text) {
  z_stream z{};
  // 15 bits of window, and 16 for the gzip wrapper rather than zlib's own.
  constexpr int kGzipWindowBits = 15 + 16;
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::nullopt;
  }
  // deflateBound gives the largest size the output can reach, so the single Z_FINISH call below
  // has room to complete; the string is then cut to total_out.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace hwtemp_export
