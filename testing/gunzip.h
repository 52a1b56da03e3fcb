// The text of a gzip answer, for the tests that read the endpoint's (they
// link zlib).
#ifndef HOSTINFO_TESTING_GUNZIP_H_
#define HOSTINFO_TESTING_GUNZIP_H_

#include <zlib.h>

#include <string>

namespace hostinfo::testing {

/// Returns the text of the gzip member `packed`, or the empty text when it
/// is not one whole member (or inflates past 30 times its size).
inline std::string Gunzip(const std::string& packed) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::string out(packed.size() * 30 + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : "";
}

}  // namespace hostinfo::testing

#endif  // HOSTINFO_TESTING_GUNZIP_H_
