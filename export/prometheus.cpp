#include "export/prometheus.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string_view>
#include <vector>

#include "export/attribute_kind.h"
#include "export/number.h"
#include "export/outcome.h"
#include "export/plausible.h"
#include "internal/common/text_forms.h"

namespace hwtemp_export {
namespace {

using hostinfo::host::ChipOutcome;
using hostinfo::host::ChipReport;
using hostinfo::host::ClassKind;
using hostinfo::host::SameText;
using hostinfo::host::SensorKind;
using hostinfo::host::SensorSnapshot;
using hostinfo::host::SensorView;
using hostinfo::host::UnitKind;

// One metric family and the readings that are its samples, by their
// indices in the snapshot.
struct Family {
  hostinfo::host::SensorClass cls;
  AttributeKind kind;
  std::string name;
  std::string help;
  bool attribute_label = false;
  bool counter = false;
  std::vector<uint32_t> readings;
};

// Writes `v` at `p`, which has room for `kMaxNumberBytes`; returns where it
// ends.
char* PutValue(char* p, double v) {
  if (std::isnan(v)) return PutText(p, "NaN");
  if (std::isinf(v)) return PutText(p, v > 0 ? "+Inf" : "-Inf");
  return PutNumber(p, v);
}

void AppendValue(std::string* out, double v) {
  char buf[kMaxNumberBytes];
  out->append(buf, PutValue(buf, v));
}

// Appends `text` with '\' and line feed escaped, as HELP texts and label
// values have them, and '"' too in a label value.
void AppendEscaped(std::string* out, std::string_view text, bool label_value) {
  // Start of the run not yet copied. For the label value a"b the quote at 1 causes `a` to be
  // copied, then a backslash and the quote, and `from` becomes 2; the tail `b` follows after the
  // loop.
  size_t from = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c != '\\' && c != '\n' && (c != '"' || !label_value)) continue;
    out->append(text.substr(from, at - from));
    out->push_back('\\');
    // A line feed becomes the letter n after the backslash, since a real one would end the
    // sample's line.
    out->push_back(c == '\n' ? 'n' : c);
    from = at + 1;
  }
  out->append(text.substr(from));
}

// ASCII text is valid UTF-8 already, so such a value can skip the repair and its copy into
// scratch.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

void AppendHeader(std::string* out, std::string_view name, std::string_view help,
                  bool counter = false) {
  out->append("# HELP ").append(name).push_back(' ');
  AppendEscaped(out, help, false);
  out->append("\n# TYPE ").append(name).append(counter ? " counter\n" : " gauge\n");
}

// Whether a byte of a label value is written as it is: ASCII, and none of
// those escaped.
constexpr auto kPlainInLabel = [] {
  // Starts all false, and the loop stops at 0x80, so bytes from 0x80 up send a value to the slower
  // paths.
  std::array<bool, 256> plain{};
  for (int c = 0; c < 0x80; ++c) plain[c] = c != '\\' && c != '\n' && c != '"';
  return plain;
}();

// Whether `text` is written in a label value as it is.
bool IsPlainInLabel(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return kPlainInLabel[static_cast<unsigned char>(c)]; });
}

// Appends `value` made valid UTF-8 and escaped, and the closing '"'.
void AppendLabelValue(std::string* out, std::string_view value, std::string* scratch) {
  // Most values have nothing to escape: copied in one piece.
  if (IsPlainInLabel(value)) {
    out->append(value);
  } else if (IsAscii(value)) {
    AppendEscaped(out, value, true);
  } else {
    scratch->clear();
    hostinfo::common::AppendValidUtf8(scratch, value);
    AppendEscaped(out, *scratch, true);
  }
  out->push_back('"');
}

// Appends `,name="value"` (no comma for the first label), the value made
// valid UTF-8 and escaped.
void AppendLabel(std::string* out, std::string_view name, std::string_view value,
                 std::string* scratch) {
  // Needs `out` to be non-empty, which holds because callers write the metric name and '{' first.
  // After an earlier label the last character is its closing quote, so a comma is due.
  if (out->back() != '{') out->push_back(',');
  out->append(name).append("=\"");
  AppendLabelValue(out, value, scratch);
}

// Whether readings of `kind` are counted (a counter's family).
bool IsCounter(const SensorKind& kind, AttributeKind k) {
  return kind.counter && (k == AttributeKind::kInput || k == AttributeKind::kThreshold);
}

// The family that a reading of `attribute`, of the kind `kind`, belongs to,
// named and explained.
Family FamilyOf(const SensorKind& kind, std::string_view attribute) {
  const ClassKind& c = hostinfo::host::ClassOf(kind.cls);
  const UnitKind& u = hostinfo::host::UnitOf(kind.unit);
  Family f{kind.cls, KindOf(kind, attribute), PrometheusName(kind, attribute), "", false, false,
           {}};
  f.counter = IsCounter(kind, f.kind);
  std::string file = std::string(c.prefix) + "<i>";
  if (f.kind == AttributeKind::kOther) {
    f.help.assign("Number of any other hwmon ").append(file).append("_<attribute> file");
    f.help.append(hostinfo::host::UnitOf(hostinfo::host::SensorUnit::kAsRead).help);
    f.help.append("; the attribute label names it.");
    f.attribute_label = true;
    return f;
  }
  if (!attribute.empty()) file.append("_").append(attribute);
  f.help.assign(kind.unit == c.unit ? c.quantity : u.quantity);
  if (c.owner.empty()) {
    f.help.append(" of a hwmon ").append(file);
  } else {
    f.help.append(" of ").append(c.owner).append(attribute);
  }
  f.help.append(" file").append(u.help);
  if (f.counter) f.help.append("; a counter, which only grows until the device resets");
  f.help.push_back('.');
  return f;
}

// The readings grouped into families: class by class in the table's order,
// each class's main values first, then its other values in units, its
// flags and the rest, each in the order of its first sample.
std::vector<Family> Families(const SensorSnapshot& report) {
  std::vector<Family> families;
  // Each kind and attribute seen, its family, and the one seen after it
  // last: readings come chip by chip and sensor by sensor, each sensor's
  // attributes mostly in the same order, so the one after is mostly the
  // one after last time, which spares the search.
  constexpr size_t kNone = ~size_t{0};
  struct Seen {
    const SensorKind* kind;
    std::string_view attribute;
    size_t family;
    size_t next = kNone;
  };
  std::vector<Seen> seen;
  size_t last = kNone;
  for (size_t i = 0; i < report.ReadingCount(); ++i) {
    if (!report.Plausible(i)) continue;  // counted per chip instead
    const SensorView r = report.Reading(i);
    const auto is = [&](const Seen& s) { return s.kind == r.Kind && s.attribute == r.Attribute; };
    size_t at = last == kNone ? kNone : seen[last].next;
    if (at == kNone || !is(seen[at])) {
      at = static_cast<size_t>(std::find_if(seen.begin(), seen.end(), is) - seen.begin());
      if (last != kNone) seen[last].next = at;
    }
    if (at == seen.size()) {
      Family f = FamilyOf(*r.Kind, r.Attribute);
      size_t index = families.size();
      for (size_t i = 0; i < families.size(); ++i) {
        if (families[i].name == f.name) index = i;
      }
      if (index == families.size()) families.push_back(std::move(f));
      seen.push_back({r.Kind, r.Attribute, index});
    }
    last = at;
    families[seen[at].family].readings.push_back(static_cast<uint32_t>(i));
  }
  std::stable_sort(families.begin(), families.end(), [](const Family& a, const Family& b) {
    return a.cls != b.cls ? a.cls < b.cls : a.kind < b.kind;
  });
  return families;
}

// Appends the sample of `r` in family `f`, whose labels up to the sensor's
// value are `chip_labels`.
void AppendSample(std::string* out, const Family& f, std::string_view chip_labels,
                  const SensorView& r, std::string* scratch) {
  constexpr std::string_view kLabel = "\",label=\"", kAttribute = "\",attribute=\"";
  const std::string_view attribute = f.attribute_label ? r.Attribute : std::string_view();
  // Most samples have nothing to escape: written at once, at their end.
  if (IsPlainInLabel(r.Sensor) && IsPlainInLabel(r.Label) && IsPlainInLabel(attribute)) {
    const size_t at = out->size();
    out->resize(at + f.name.size() + chip_labels.size() + r.Sensor.size() + kLabel.size() +
                r.Label.size() + kAttribute.size() + attribute.size() + sizeof "\"} \n" +
                kMaxNumberBytes);
    char* p = PutText(out->data() + at, f.name);
    p = PutText(p, chip_labels);
    p = PutText(PutText(p, r.Sensor), kLabel);
    p = PutText(p, r.Label);
    if (f.attribute_label) p = PutText(PutText(p, kAttribute), attribute);
    p = PutText(p, "\"} ");
    p = PutValue(p, ReportedValue(r));
    *p++ = '\n';
    out->resize(static_cast<size_t>(p - out->data()));
    return;
  }
  out->append(f.name).append(chip_labels);
  AppendLabelValue(out, r.Sensor, scratch);
  out->append(",label=\"");
  AppendLabelValue(out, r.Label, scratch);
  if (f.attribute_label) {
    out->append(",attribute=\"");
    AppendLabelValue(out, r.Attribute, scratch);
  }
  out->append("} ");
  AppendValue(out, ReportedValue(r));
  out->push_back('\n');
}

// Appends one family of a value per chip that has scan values.
template <typename ValueOf>
void AppendChipFamily(std::string* out, const std::vector<ChipReport>& chips, std::string_view name,
                      std::string_view help, ValueOf value_of, std::string* scratch,
                      const TakePiece* take) {
  // Delays the header until a chip qualifies, so a report without such chips gets no empty family.
  bool any = false;
  for (const ChipReport& c : chips) {
    if (!HasScanValues(c.Outcome)) continue;
    if (!any) AppendHeader(out, name, help);
    any = true;
    out->append(name).push_back('{');
    AppendLabel(out, "chip", c.Chip, scratch);
    out->append("} ");
    AppendValue(out, value_of(c));
    out->push_back('\n');
    // Called after the line feed, so a piece cannot end inside a sample. The header is not
    // repeated when a family goes on in the next piece.
    MaybeTakePiece(out, take);
  }
}

// Appends the count of implausible values of each chip that has any.
void AppendImplausible(std::string* out, const SensorSnapshot& report, std::string* scratch,
                       const TakePiece* take) {
  const auto counts = ImplausibleCounts(report);
  if (counts.empty()) return;
  constexpr std::string_view kName = "hwtemp_chip_implausible_values";
  AppendHeader(out, kName,
               "Values of the chip that no sensor can give (such as 0 K or 0xFFFF K), left out of "
               "the readings; only for chips that have some.");
  for (const auto& [chip, count] : counts) {
    out->append(kName).push_back('{');
    AppendLabel(out, "chip", chip, scratch);
    out->append("} ");
    AppendValue(out, static_cast<double>(count));
    out->push_back('\n');
    MaybeTakePiece(out, take);
  }
}

// Appends the family `name` of samples for every chip not left out, each
// chip's by `append_samples(c)`, with `help` before the first.
template <typename AppendSamples>
void AppendPerChip(std::string* out, const std::vector<ChipReport>& chips, std::string_view name,
                   std::string_view help, AppendSamples append_samples, const TakePiece* take) {
  bool any = false;
  for (const ChipReport& c : chips) {
    if (c.Outcome == ChipOutcome::kLeftOut) continue;
    if (!any) AppendHeader(out, name, help);
    any = true;
    append_samples(c);
    MaybeTakePiece(out, take);
  }
}

// Appends `hwtemp_chip_outcome` for every chip not left out, one sample for
// each outcome (see `kOutcomes`), 1 for the chip's own.
void AppendOutcomes(std::string* out, const std::vector<ChipReport>& chips, std::string* scratch,
                    const TakePiece* take) {
  constexpr std::string_view kName = "hwtemp_chip_outcome";
  AppendPerChip(
      out, chips, kName, "How the reading of the chip ended: 1 for its outcome, 0 for the others.",
      [&](const ChipReport& c) {
        for (const ChipOutcome outcome : kOutcomes) {
          out->append(kName).push_back('{');
          AppendLabel(out, "chip", c.Chip, scratch);
          AppendLabel(out, "outcome", OutcomeText(outcome), scratch);
          out->append(c.Outcome == outcome ? "} 1\n" : "} 0\n");
        }
      },
      take);
}

// Appends `hwtemp_chip_info` for every chip not left out: what it is, each
// label empty where not known (which Prometheus keeps as no label), so that
// every sample has the same labels, as the readings' `label` has them.
void AppendChipInfo(std::string* out, const std::vector<ChipReport>& chips, std::string* scratch,
                    const TakePiece* take) {
  constexpr std::string_view kName = "hwtemp_chip_info";
  AppendPerChip(
      out, chips, kName,
      "What the chip is, always 1: its name, device, driver, bus or class, PCI IDs and NVMe model "
      "and firmware, each where known.",
      [&](const ChipReport& c) {
        const hostinfo::host::ChipInfo& i = c.Info;
        out->append(kName).push_back('{');
        AppendLabel(out, "chip", c.Chip, scratch);
        AppendLabel(out, "chip_name", c.Name, scratch);
        AppendLabel(out, "device", c.Device, scratch);
        AppendLabel(out, "driver", i.Driver, scratch);
        AppendLabel(out, "subsystem", i.Subsystem, scratch);
        AppendLabel(out, "pci_vendor", i.PciVendor, scratch);
        AppendLabel(out, "pci_device", i.PciDevice, scratch);
        AppendLabel(out, "pci_subsystem_vendor", i.PciSubsystemVendor, scratch);
        AppendLabel(out, "pci_subsystem_device", i.PciSubsystemDevice, scratch);
        AppendLabel(out, "model", i.Model, scratch);
        AppendLabel(out, "firmware", i.Firmware, scratch);
        out->append("} 1\n");
      },
      take);
}

// Appends `hwtemp_thermal_zone_info` for every thermal zone a chip reports.
void AppendZones(std::string* out, const std::vector<ChipReport>& chips, std::string* scratch,
                 const TakePiece* take) {
  constexpr std::string_view kName = "hwtemp_thermal_zone_info";
  bool any = false;
  for (const ChipReport& c : chips) {
    for (const hostinfo::host::ThermalZone& z : c.Zones) {
      if (!any) {
        AppendHeader(out, kName,
                     "A thermal zone, always 1: the chip and sensor that give its temperature, "
                     "and its type.");
      }
      any = true;
      out->append(kName).push_back('{');
      AppendLabel(out, "chip", c.Chip, scratch);
      AppendLabel(out, "sensor", z.Sensor, scratch);
      AppendLabel(out, "zone", z.Zone, scratch);
      AppendLabel(out, "type", z.Type, scratch);
      out->append("} 1\n");
    }
    MaybeTakePiece(out, take);
  }
}

// Appends `hwtemp_host_info` when any of the host's names is known, each
// label empty where not known.
void AppendHostInfo(std::string* out, const hostinfo::host::HostInfo& host, std::string* scratch) {
  if (host == hostinfo::host::HostInfo{}) return;
  constexpr std::string_view kName = "hwtemp_host_info";
  AppendHeader(out, kName,
               "What the machine is, always 1: its maker, model and main board, each where "
               "known.");
  out->append(kName).push_back('{');
  AppendLabel(out, "sys_vendor", host.SysVendor, scratch);
  AppendLabel(out, "product_name", host.ProductName, scratch);
  AppendLabel(out, "board_vendor", host.BoardVendor, scratch);
  AppendLabel(out, "board_name", host.BoardName, scratch);
  out->append("} 1\n");
}

// Appends a family of one sample without labels.
void AppendRunSample(std::string* out, std::string_view name, std::string_view help, double v) {
  // Hands nothing on: these few lines stay in `out` and reach the caller with the rest of the
  // text.
  AppendHeader(out, name, help);
  out->append(name).push_back(' ');
  AppendValue(out, v);
  out->push_back('\n');
}

}  // namespace

std::string PrometheusName(const SensorKind& kind, std::string_view attribute) {
  const AttributeKind k = KindOf(kind, attribute);
  std::string name = "hwtemp_";
  name.append(hostinfo::host::ClassOf(kind.cls).prometheus).push_back('_');
  switch (k) {
    case AttributeKind::kThreshold:
      name.append(attribute).push_back('_');
      [[fallthrough]];
    case AttributeKind::kInput:
      name.append(hostinfo::host::UnitName(kind.unit));
      if (IsCounter(kind, k)) name.append("_total");
      break;
    case AttributeKind::kAlarm:
      name.append(attribute);
      break;
    case AttributeKind::kOther:
      name.append("attribute");
      break;
  }
  return name;
}

void AppendPrometheus(std::string* out, const SensorSnapshot& report, double timestamp_seconds,
                      const TakePiece* take) {
  std::string scratch;
  // The chip and chip_name labels, made once for each run of one chip's
  // readings: one chip's readings share their texts, so that texts at the
  // same place are the same ones, with no need to compare them.
  std::string_view chip, name;
  std::string chip_labels;
  for (const Family& f : Families(report)) {
    AppendHeader(out, f.name, f.help, f.counter);
    for (const uint32_t i : f.readings) {
      const SensorView r = report.Reading(i);
      if (chip_labels.empty() || !SameText(r.Chip, chip) || !SameText(r.Name, name)) {
        chip_labels.assign("{chip=\"");
        AppendLabelValue(&chip_labels, r.Chip, &scratch);
        chip_labels.append(",chip_name=\"");
        AppendLabelValue(&chip_labels, r.Name, &scratch);
        chip_labels.append(",sensor=\"");
        chip = r.Chip;
        name = r.Name;
      }
      AppendSample(out, f, chip_labels, r, &scratch);
      MaybeTakePiece(out, take);
    }
  }
  AppendChipFamily(
      out, report.Chips(), "hwtemp_chip_scan_seconds", "Time taken to read the chip, in seconds.",
      [](const ChipReport& c) { return std::chrono::duration<double>(c.Duration).count(); },
      &scratch, take);
  AppendChipFamily(
      out, report.Chips(), "hwtemp_chip_scan_success",
      "1 when every file of the chip was read, 0 when one failed or the chip timed out.",
      [](const ChipReport& c) { return c.Outcome == ChipOutcome::kRead ? 1.0 : 0.0; }, &scratch,
      take);
  AppendImplausible(out, report, &scratch, take);
  AppendOutcomes(out, report.Chips(), &scratch, take);
  AppendRunSample(out, "hwtemp_chips",
                  "Chips found, less those left out by the chip patterns; asleep ones count.",
                  static_cast<double>(ChipsFound(report.Chips())));
  AppendRunSample(out, "hwtemp_scan_timestamp_seconds",
                  "When the scan began, in seconds since the Unix epoch.", timestamp_seconds);
  AppendRunSample(out, "hwtemp_scan_errors",
                  "Files that could not be read in the scan, and chips that timed out.",
                  static_cast<double>(report.Errors().size()));
  AppendChipInfo(out, report.Chips(), &scratch, take);
  AppendZones(out, report.Chips(), &scratch, take);
  AppendHostInfo(out, report.Host(), &scratch);
}

void AppendScrapeMetrics(std::string* out, const SensorSnapshot& /*report*/,
                         double scrape_seconds) {
  AppendRunSample(out, "hwtemp_scrape_duration_seconds",
                  "Time taken to read the chips for this scrape, in seconds.", scrape_seconds);
}

}  // namespace hwtemp_export
