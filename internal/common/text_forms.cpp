/*
 * Writes arbitrary bytes as JSON strings or as valid UTF-8, leaving escaping and decoding to the
 * platform layer.
 */
#include "internal/common/text_forms.h"

#include "platform/json.h"
#include "platform/utf8.h"

namespace hostinfo::common {

void AppendJsonString(std::string* out, std::string_view s) { platform::AppendJsonString(out, s); }

void AppendValidUtf8(std::string* out, std::string_view s) {
  if (platform::IsAscii(s)) {
    out->append(s);
    return;
  }
  while (!s.empty()) {
    const platform::DecodedRune d = platform::DecodeRune(s);
    // A genuine U+FFFD in the input takes three bytes, so a size of 1 marks an invalid byte.
    if (d.rune == platform::kRuneError && d.size == 1) {
      platform::AppendRune(out, platform::kRuneError);
    } else {
      out->append(s.substr(0, static_cast<size_t>(d.size)));
    }
    s.remove_prefix(static_cast<size_t>(d.size));
  }
}

}  // namespace hostinfo::common
