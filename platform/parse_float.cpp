#include "platform/parse_float.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/unicode_lower.h"

namespace hostinfo::platform {
namespace {

bool EqualsFolded(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (AsciiLower(s[i]) != lower_word[i]) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponents far enough outside the double range that the result is
// certainly infinite or zero; between them the exact conversion decides.
constexpr int64_t kOverflowExponent = 400;
constexpr int64_t kUnderflowExponent = -400;
constexpr int64_t kExponentCap = int64_t{1} << 40;

}  // namespace

std::optional<double> ParseFloat(std::string_view s) {
  // Whole numbers of up to 15 digits, as hwmon files hold, are exact as
  // doubles: no conversion needed.
  {
    const bool signed_ = !s.empty() && (s[0] == '-' || s[0] == '+');
    const size_t digits = s.size() - (signed_ ? 1 : 0);
    if (digits >= 1 && digits <= 15) {
      int64_t v = 0;
      size_t i = signed_ ? 1 : 0;
      for (; i < s.size(); ++i) {
        const auto d = static_cast<unsigned>(s[i] - '0');
        if (d > 9) break;
        v = v * 10 + d;
      }
      if (i == s.size()) {
        const double value = static_cast<double>(v);
        return s[0] == '-' ? -value : value;
      }
    }
  }
  if (EqualsFolded(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualsFolded(body, "inf") || EqualsFolded(body, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }

  // Check the grammar, and find the decimal position of the first nonzero
  // digit, so that hopeless magnitudes are settled without converting.
  size_t i = 0;
  const size_t n = body.size();
  size_t digits = 0;
  bool seen_point = false;
  bool seen_nonzero = false;
  int64_t int_significant = 0;  // integer digits from the first nonzero one
  int64_t fraction_zeros = 0;   // zeros after the point before any nonzero
  for (; i < n; ++i) {
    const char c = body[i];
    if (c == '.') {
      if (seen_point) return std::nullopt;
      seen_point = true;
      continue;
    }
    if (!IsDigit(c)) break;
    ++digits;
    if (c != '0') seen_nonzero = true;
    if (!seen_point) {
      if (seen_nonzero) ++int_significant;
    } else if (!seen_nonzero) {
      ++fraction_zeros;
    }
  }
  if (digits == 0) return std::nullopt;
  // The digits' value lies in [10^(magnitude-1), 10^magnitude).
  const int64_t magnitude = int_significant > 0 ? int_significant : -fraction_zeros;
  int64_t exponent = 0;
  if (i < n) {
    if (body[i] != 'e' && body[i] != 'E') return std::nullopt;
    ++i;
    bool exp_negative = false;
    if (i < n && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    if (i == n) return std::nullopt;
    for (; i < n; ++i) {
      if (!IsDigit(body[i])) return std::nullopt;
      // Saturate: any exponent this large already settles the result.
      if (exponent < kExponentCap) exponent = exponent * 10 + (body[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  const double zero = negative ? -0.0 : 0.0;
  if (!seen_nonzero) return zero;
  if (magnitude + exponent > kOverflowExponent) return std::nullopt;
  if (magnitude + exponent < kUnderflowExponent) return zero;

  double value = 0;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + n, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Out of range here means beyond the largest double or below half the
    // smallest; the magnitude says which.
    if (magnitude + exponent > 0) return std::nullopt;
    return zero;
  }
  if (ec != std::errc() || end != body.data() + n) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace hostinfo::platform
