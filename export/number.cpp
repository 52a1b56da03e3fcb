#include "export/number.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace hwtemp_export {
namespace {

// Writes n / 1000 at `p` in positional form, without trailing zeros;
// returns where it ends.
char* PutThousandths(char* p, int64_t n) {
  if (n < 0) *p++ = '-';
  const uint64_t a = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  uint64_t whole = a / 1000;
  const auto frac = static_cast<unsigned>(a % 1000);
  int digits = 1;
  for (uint64_t w = whole; w >= 10; w /= 10) ++digits;
  char* const end = p + digits;
  for (char* q = end; q != p; whole /= 10) *--q = static_cast<char>('0' + whole % 10);
  p = end;
  if (frac == 0) return p;
  *p++ = '.';
  p[0] = static_cast<char>('0' + frac / 100);
  p[1] = static_cast<char>('0' + frac / 10 % 10);
  p[2] = static_cast<char>('0' + frac % 10);
  return p + (frac % 100 == 0 ? 1 : frac % 10 == 0 ? 2 : 3);
}

}  // namespace

char* PutNumber(char* p, double v) {
  // Most values are a file's whole number over 1000. When `v` is the double
  // nearest to n / 1000 with n of at most 15 digits, no other decimal of 15
  // digits or fewer has that double (DBL_DIG is 15), so n / 1000 is the
  // shortest form: written from n, at a fraction of the general cost.
  if (v == 0) {  // a clear alarm, most often
    if (std::signbit(v)) *p++ = '-';
    *p++ = '0';
    return p;
  }
  const double thousandths = v * 1000;
  if (std::fabs(thousandths) < 1e15 && thousandths == std::trunc(thousandths) &&
      thousandths / 1000 == v) {
    return PutThousandths(p, static_cast<int64_t>(thousandths));
  }
  // The shortest form alone would give "1e+05" for 100000.
  const double a = std::fabs(v);
  const auto layout =
      a >= 1e-6 && a < 1e21 ? std::chars_format::fixed : std::chars_format::scientific;
  // At most 21 digits before the point, or 6 zeros and 17 digits after it.
  return std::to_chars(p, p + kMaxNumberBytes, v, layout).ptr;
}

void AppendNumber(std::string* out, double v) {
  char buf[kMaxNumberBytes];
  out->append(buf, PutNumber(buf, v));
}

}  // namespace hwtemp_export
