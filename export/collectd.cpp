#include "export/collectd.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "export/attribute_kind.h"
#include "export/number.h"
#include "export/options.h"
#include "export/outcome.h"
#include "export/plausible.h"

namespace hwtemp_export {
namespace {

using hostinfo::host::ChipOutcome;
using hostinfo::host::ChipReport;
using hostinfo::host::SensorView;

// collectd's DATA_MAX_NAME_LEN (128, src/plugin.h), less the NUL: the
// bytes it takes for each of host, plugin, plugin instance, type and type
// instance; PUTVAL refuses a longer one with "Identifier too long"
// (src/utils/cmds/putval.c). Five such parts are far within the 1,200
// bytes that the exec plugin reads as one line.
constexpr size_t kMaxPartBytes = 127;

// 64-bit FNV-1a: fixed, so the same text gets the same name in every run.
uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325u;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
  return h;
}

// Shortens the part of `*out` from `begin` to its end, when it is too long
// for collectd, to its first bytes, `_` and a hash of the whole.
void FitPart(std::string* out, size_t begin) {
  const std::string_view part = std::string_view(*out).substr(begin);
  if (part.size() <= kMaxPartBytes) return;
  constexpr size_t kHashDigits = 16;
  uint64_t h = Fnv1a(part);
  out->resize(begin + kMaxPartBytes - kHashDigits - 1);
  out->push_back('_');
  char digits[kHashDigits];
  for (size_t i = kHashDigits; i-- > 0; h >>= 4) digits[i] = "0123456789abcdef"[h & 0xf];
  out->append(digits, kHashDigits);
}

void AppendIdentifierPart(std::string* out, std::string_view s) {
  for (const char c : s) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out->push_back(kept ? c : '_');
  }
}

// Appends `PUTVAL "HOST/hwtemp-CHIP/` for the chip `chip`.
void AppendStart(std::string* out, std::string_view host, std::string_view chip) {
  out->append("PUTVAL \"").append(host).append("/hwtemp-");
  const size_t begin = out->size();
  AppendIdentifierPart(out, chip);
  FitPart(out, begin);
  out->push_back('/');
}

// The value of `gauge-outcome`: the worse the outcome, the higher, so that
// one bound tells the chips that failed (see collectd.h).
double OutcomeCode(ChipOutcome outcome) {
  switch (outcome) {
    case ChipOutcome::kRead:
    case ChipOutcome::kLeftOut:  // not given
      return 0;
    case ChipOutcome::kAsleep:
      return 1;
    case ChipOutcome::kFailed:
      return 2;
    case ChipOutcome::kTimedOut:
      return 3;
  }
  return 3;
}

// Appends `" interval=I N:VALUE` and the line feed, and offers the text to
// `take`.
void AppendEnd(std::string* out, std::string_view interval, double v, const TakePiece* take) {
  out->append("\" interval=").append(interval).append(" N:");
  if (std::isfinite(v)) {
    AppendNumber(out, v);
  } else {
    out->push_back('U');
  }
  out->push_back('\n');
  MaybeTakePiece(out, take);
}

}  // namespace

std::string CollectdHost(const char* collectd_hostname) {
  std::string raw;
  if (collectd_hostname != nullptr && *collectd_hostname != '\0') {
    raw = collectd_hostname;
  } else {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) raw = name;
    if (raw.empty()) raw = "localhost";
  }
  for (char& c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '"' || c == '\\' || u <= ' ' || u == 0x7f) c = '_';
  }
  FitPart(&raw, 0);
  return raw;
}

double CollectdInterval(const char* collectd_interval) {
  constexpr double kDefault = 10;
  double v = 0;
  return collectd_interval != nullptr && ParseSeconds(collectd_interval, &v) ? v : kDefault;
}

void AppendCollectd(std::string* out, const hostinfo::host::SensorSnapshot& report,
                    std::string_view host, double interval_seconds, const TakePiece* take) {
  std::string interval;
  AppendNumber(&interval, interval_seconds);
  for (size_t i = 0; i < report.ReadingCount(); ++i) {
    const SensorView r = report.Reading(i);
    if (!r.Plausible) continue;  // counted per chip below
    AppendStart(out, host, r.Chip);
    out->append("temperature-");
    const size_t begin = out->size();
    AppendIdentifierPart(out, r.Sensor);
    out->push_back('_');
    AppendIdentifierPart(out, r.Attribute);
    FitPart(out, begin);
    AppendEnd(out, interval, ReportedValue(r, KindOf(r.Attribute)), take);
  }
  for (const ChipReport& c : report.Chips()) {
    if (!HasScanValues(c.Outcome)) continue;
    AppendStart(out, host, c.Chip);
    out->append("duration-scan");
    AppendEnd(out, interval, std::chrono::duration<double>(c.Duration).count(), take);
    AppendStart(out, host, c.Chip);
    out->append("gauge-scan_success");
    AppendEnd(out, interval, c.Outcome == ChipOutcome::kRead ? 1 : 0, take);
  }
  for (const auto& [chip, count] : ImplausibleCounts(report)) {
    AppendStart(out, host, chip);
    out->append("gauge-implausible_values");
    AppendEnd(out, interval, static_cast<double>(count), take);
  }
  for (const ChipReport& c : report.Chips()) {
    if (c.Outcome == ChipOutcome::kLeftOut) continue;
    AppendStart(out, host, c.Chip);
    out->append("gauge-outcome");
    AppendEnd(out, interval, OutcomeCode(c.Outcome), take);
  }
  out->append("PUTVAL \"").append(host).append("/hwtemp/count-chips");
  AppendEnd(out, interval, static_cast<double>(ChipsFound(report.Chips())), take);
}

}  // namespace hwtemp_export
