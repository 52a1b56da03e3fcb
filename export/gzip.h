// gzip for the HTTP answers whose scraper accepts it.
#ifndef HWTEMP_EXPORT_GZIP_H_
#define HWTEMP_EXPORT_GZIP_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hwtemp_export {

/// Returns whether an Accept-Encoding header's value `accept_encoding`
/// (none: no header) accepts gzip: it names `gzip` or `*`, without `;q=0`.
[[nodiscard]] bool AcceptsGzip(const char* accept_encoding);

/// One gzip member (RFC 1952) made with zlib as its text comes, so that the
/// text need never be held whole. Not thread-safe.
class GzipWriter {
 public:
  /// Begins the member; every call fails when zlib has no memory for it.
  GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  /// Compresses `text` onto the member. When zlib fails (for want of
  /// memory), the rest is not compressed, and `Finish` fails.
  void Write(std::string_view text);

  /// Ends the member and returns it, its buffer no larger than it; none
  /// when zlib failed at any point. Once only.
  [[nodiscard]] std::optional<std::string> Finish();

 private:
  // Runs deflate over what is given with `flush` until it has taken it all
  // (and, with Z_FINISH, ended the member); ends the stream when it fails.
  void Deflate(int flush);

  struct State;
  struct Ender {
    void operator()(State* state) const;
  };
  std::unique_ptr<State, Ender> state_;  // null once failed or finished
  std::string out_;
};

/// Returns the text of the gzip member `packed`; none when it is not one
/// whole member or zlib has no memory.
[[nodiscard]] std::optional<std::string> Gunzip(std::string_view packed);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_GZIP_H_
