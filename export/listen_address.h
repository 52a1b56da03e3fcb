// The address that `--listen` names: [ADDR]:PORT.
#ifndef HWTEMP_EXPORT_LISTEN_ADDRESS_H_
#define HWTEMP_EXPORT_LISTEN_ADDRESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hwtemp_export {

/// The port the endpoint listens on when `--listen` gives none: outside
/// the range of Prometheus' list of allocated exporter ports (9100 and up)
/// and past the Prometheus server's own (9090 to 9094).
inline constexpr uint16_t kDefaultListenPort = 9087;

/// Where the endpoint listens.
struct ListenAddress {
  /// A numeric IPv4 or IPv6 address ("127.0.0.1", "::1"); empty: every
  /// address, IPv6 and IPv4.
  std::string host;
  /// The TCP port.
  uint16_t port = kDefaultListenPort;

  /// Returns the address as `--listen` takes it: "127.0.0.1:9087",
  /// "[::1]:9087", ":9087".
  [[nodiscard]] std::string Text() const;
};

/// Returns the address that the listening socket `fd` is bound to, as
/// `ListenAddress::Text` writes one ("127.0.0.1:9087", "[::1]:9087"), and
/// for every address which ones: "[::]:9087 (every IPv6 and IPv4 address)"
/// (IPv4 ones too, unless the socket takes IPv6 alone), "0.0.0.0:9087
/// (every IPv4 address)"; empty when `fd` is no bound IP socket.
[[nodiscard]] std::string BoundAddressText(int fd);

/// Parses "[HOST]:PORT", "HOST", ":PORT" or "" (every address, the default
/// port), where HOST is a numeric IPv4 address or an IPv6 one in brackets
/// ("[::1]:9087") and PORT is 1 to 65535. None when it is not one of these.
[[nodiscard]] std::optional<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_LISTEN_ADDRESS_H_
