// The text of a number, as every format writes it.
#ifndef HWTEMP_EXPORT_NUMBER_H_
#define HWTEMP_EXPORT_NUMBER_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace hwtemp_export {

/// The most bytes that `PutNumber` writes.
inline constexpr size_t kMaxNumberBytes = 64;

/// Writes `AppendNumber`'s text of `v` at `p`, which has room for
/// `kMaxNumberBytes`; returns where it ends.
char* PutNumber(char* p, double v);

/// Writes `text` at `p`, which has room for it; returns where it ends.
inline char* PutText(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

/// Appends the finite `v` with the fewest digits that read back as `v`,
/// positional for zero and magnitudes from 1e-6 up to below 1e21 ("54",
/// "100000", "0.001", "-0"), else with an exponent ("1e+21", "1e-07"): a
/// form that JSON, the Prometheus text format and collectd all read. A
/// value that is not finite is for the caller to write in its format's own
/// way.
void AppendNumber(std::string* out, double v);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_NUMBER_H_
