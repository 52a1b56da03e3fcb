#include "export/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace hwtemp_export {
namespace {

// Appends n / 1000 in positional form, without trailing zeros.
void AppendThousandths(std::string* out, int64_t n) {
  char buf[24];  // a sign, 16 digits and the point
  char* p = buf + sizeof buf;
  const uint64_t a = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  uint64_t whole = a / 1000;
  auto frac = static_cast<unsigned>(a % 1000);
  if (frac != 0) {
    int digits = 3;
    for (; frac % 10 == 0; frac /= 10) --digits;
    for (; digits > 0; --digits, frac /= 10) *--p = static_cast<char>('0' + frac % 10);
    *--p = '.';
  }
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (n < 0) *--p = '-';
  out->append(p, buf + sizeof buf);
}

}  // namespace

void AppendNumber(std::string* out, double v) {
  // Most values are a file's whole number over 1000. When `v` is the double
  // nearest to n / 1000 with n of at most 15 digits, no other decimal of 15
  // digits or fewer has that double (DBL_DIG is 15), so n / 1000 is the
  // shortest form: written from n, at a fraction of the general cost.
  if (v == 0) {  // a clear alarm, most often
    out->append(std::signbit(v) ? "-0" : "0");
    return;
  }
  const double thousandths = v * 1000;
  if (std::fabs(thousandths) < 1e15 && thousandths == std::trunc(thousandths) &&
      thousandths / 1000 == v) {
    AppendThousandths(out, static_cast<int64_t>(thousandths));
    return;
  }
  // The shortest form alone would give "1e+05" for 100000.
  const double a = std::fabs(v);
  const auto layout =
      a >= 1e-6 && a < 1e21 ? std::chars_format::fixed : std::chars_format::scientific;
  char buf[64];  // at most 21 digits before the point, or 6 zeros and 17 digits after it
  const auto res = std::to_chars(buf, buf + sizeof buf, v, layout);
  out->append(buf, res.ptr);
}

}  // namespace hwtemp_export
