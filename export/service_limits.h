// What the long-running modes allow each client and keep for themselves:
// the one place of these numbers in the code. hwtemp-export(1) states them
// for the user (its "LIMITS" section); keep the two alike.
#ifndef HWTEMP_EXPORT_SERVICE_LIMITS_H_
#define HWTEMP_EXPORT_SERVICE_LIMITS_H_

#include <cstddef>

namespace hwtemp_export {

/// The most connections the endpoint serves at once, from all clients.
inline constexpr unsigned kMostConnections = 512;
/// The most connections it serves at once from one client address.
inline constexpr unsigned kMostConnectionsPerAddress = 16;
/// The bytes a connection may hold for a request's header and the answer's
/// (libmicrohttpd's memory pool of the connection).
inline constexpr size_t kConnectionBytes = size_t{16} << 10;
/// Seconds a client has to send a whole request, from its connection or
/// the end of its last answer, while it sends nothing.
inline constexpr unsigned kRequestSeconds = 5;
/// Seconds a kept-alive connection may stay idle between requests.
inline constexpr unsigned kIdleSeconds = 120;

/// The reading threads the long-running modes make at start and keep.
inline constexpr int kReadingThreads = 4;

/// The descriptors the long-running modes keep for themselves, out of the
/// raised limit: one per connection, and room for the listing, the
/// process's own (standard streams, the listening socket, libmicrohttpd's
/// epoll and wake-up descriptors, an output file) and files opened at a
/// read. The reader keeps the rest open for the files it reads again.
inline constexpr size_t kReservedDescriptors = kMostConnections + 64;

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_SERVICE_LIMITS_H_
