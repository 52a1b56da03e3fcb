#include "export/number.h"

#include <charconv>
#include <cmath>

namespace hwtemp_export {

void AppendNumber(std::string* out, double v) {
  // The shortest form alone would give "1e+05" for 100000.
  const double a = std::fabs(v);
  const auto layout =
      a == 0 || (a >= 1e-6 && a < 1e21) ? std::chars_format::fixed : std::chars_format::scientific;
  char buf[64];  // at most 21 digits before the point, or 6 zeros and 17 digits after it
  const auto res = std::to_chars(buf, buf + sizeof buf, v, layout);
  out->append(buf, res.ptr);
}

}  // namespace hwtemp_export
