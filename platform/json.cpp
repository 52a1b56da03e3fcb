#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/utf8.h"

namespace hostinfo::platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether the byte may be copied as it is: printable ASCII that needs no
// escape.
constexpr bool IsPlainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

struct PlainTable {
  bool plain[256];
  constexpr PlainTable() : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = IsPlainAscii(static_cast<unsigned char>(c));
  }
};
constexpr PlainTable kPlain;

// Appends the decimal n / 1000 for a whole number of thousandths `n`
// (|n| < 10^15, n != 0): at most 15 digits, so the shortest that reads back.
void AppendThousandths(std::string* out, int64_t n) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  const bool negative = n < 0;
  uint64_t u = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  unsigned fraction = static_cast<unsigned>(u % 1000);
  u /= 1000;
  if (fraction != 0) {
    int places = 3;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --places;
    }
    for (int i = 0; i < places; ++i) {
      *--p = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--p = '.';
  }
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (negative) *--p = '-';
  out->append(p, static_cast<size_t>(end - p));
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view s) {
  // Most texts need no escape at all: copied in one piece.
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  size_t plain = 0;
  // Eight bytes at a time: none at or above 0x80, none below 0x20, none of
  // '"', '\\', '<', '>', '&' (each test flags a zero byte of a difference).
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  const auto has_zero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  while (plain + 8 <= s.size()) {
    uint64_t x;
    std::memcpy(&x, b + plain, 8);
    const uint64_t bad = (x & kHighs) | ((x - 0x20 * kOnes) & ~x & kHighs) |
                         has_zero(x ^ ('"' * kOnes)) | has_zero(x ^ ('\\' * kOnes)) |
                         has_zero(x ^ ('<' * kOnes)) | has_zero(x ^ ('>' * kOnes)) |
                         has_zero(x ^ ('&' * kOnes));
    if (bad != 0) break;
    plain += 8;
  }
  while (plain < s.size() && kPlain.plain[b[plain]]) ++plain;
  if (plain == s.size()) {
    const size_t at = out->size();
    out->resize(at + s.size() + 2);
    char* p = out->data() + at;
    *p++ = '"';
    std::copy(s.begin(), s.end(), p);
    p[s.size()] = '"';
    return;
  }
  out->push_back('"');
  size_t copied = 0;  // s[copied, i) is still to be copied unchanged
  size_t i = plain;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kPlain.plain[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out->append(s, copied, i - copied);
      out->push_back('\\');
      switch (c) {
        case '"':
        case '\\':
          out->push_back(static_cast<char>(c));
          break;
        case '\n':
          out->push_back('n');
          break;
        case '\r':
          out->push_back('r');
          break;
        case '\t':
          out->push_back('t');
          break;
        default:
          out->append("u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
      }
      copied = ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    if (d.size == 1) {
      out->append(s, copied, i - copied);
      out->append("\\ufffd");
      copied = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out->append(s, copied, i - copied);
      out->append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.size;
      copied = i;
      continue;
    }
    i += d.size;
  }
  out->append(s, copied, i - copied);
  out->push_back('"');
}

bool AppendJsonNumber(std::string* out, double v) {
  if (!std::isfinite(v)) return false;
  // A reading of a whole number is n / 1000 for an integer n: if v is the
  // double nearest to that decimal, the decimal is its shortest form.
  if (v == 0) {
    out->append(std::signbit(v) ? "-0" : "0");
    return true;
  }
  const double scaled = v * 1000.0;
  if (scaled > -1e15 && scaled < 1e15) {
    const auto n = static_cast<int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    if (n != 0 && static_cast<double>(n) / 1000.0 == v) {
      AppendThousandths(out, n);
      return true;
    }
  }
  // Shortest round-trip digits in scientific layout: [-]d[.ddd]e(+|-)XX.
  char sci[32];
  const auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  if (*p == '-') {
    out->push_back('-');
    ++p;
  }
  char digits[20];
  int ndigits = 0;
  while (*p != 'e') {
    if (*p != '.') digits[ndigits++] = *p;
    ++p;
  }
  ++p;  // 'e'
  const bool exp_negative = *p == '-';
  int exp = 0;
  for (++p; p < res.ptr; ++p) exp = exp * 10 + (*p - '0');
  if (exp_negative) exp = -exp;

  const double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out->push_back(digits[0]);
    if (ndigits > 1) {
      out->push_back('.');
      out->append(digits + 1, ndigits - 1);
    }
    out->push_back('e');
    out->push_back(exp_negative ? '-' : '+');
    char e[8];
    const auto er = std::to_chars(e, e + sizeof e, exp_negative ? -exp : exp);
    out->append(e, er.ptr);
    return true;
  }
  if (exp < 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-exp - 1), '0');
    out->append(digits, ndigits);
  } else if (ndigits <= exp + 1) {
    out->append(digits, ndigits);
    out->append(static_cast<size_t>(exp + 1 - ndigits), '0');
  } else {
    out->append(digits, exp + 1);
    out->push_back('.');
    out->append(digits + exp + 1, ndigits - exp - 1);
  }
  return true;
}

}  // namespace hostinfo::platform
