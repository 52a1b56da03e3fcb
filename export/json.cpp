#include "export/json.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/number.h"
#include "export/outcome.h"
#include "host/sensor_kind.h"
#include "internal/common/text_forms.h"

namespace hwtemp_export {
namespace {

using hostinfo::common::AppendJsonString;
using hostinfo::host::ChipReport;
using hostinfo::host::SameText;
using hostinfo::host::SensorSnapshot;
using hostinfo::host::SensorView;

// Writes `v` at `p`, which has room for `kMaxNumberBytes`; returns where it
// ends.
char* PutValue(char* p, double v) {
  return std::isfinite(v) ? PutNumber(p, v) : PutText(p, "null");
}

void AppendValue(std::string* out, double v) {
  char buf[kMaxNumberBytes];
  out->append(buf, PutValue(buf, v));
}

// Appends `"name":` after a comma, unless it opens its object.
void AppendKey(std::string* out, std::string_view name) {
  // `out` must not be empty, as back() on an empty string is undefined. The callers push '{'
  // first, and after a list its ']' is there, whatever `take` did with the text before it.
  if (out->back() != '{') out->push_back(',');
  out->push_back('"');
  out->append(name).append("\":");
}

void AppendText(std::string* out, std::string_view name, std::string_view text) {
  AppendKey(out, name);
  AppendJsonString(out, text);
}

void AppendNumberField(std::string* out, std::string_view name, double v) {
  AppendKey(out, name);
  AppendValue(out, v);
}

// Appends `"name":[...]`, `count` items, each by `append_item(out, i)`,
// with `take` (if any) offered the text after each.
template <typename AppendItem>
void AppendList(std::string* out, std::string_view name, size_t count, AppendItem append_item,
                const TakePiece* take = nullptr) {
  AppendKey(out, name);
  out->push_back('[');
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out->push_back(',');
    append_item(out, i);
    MaybeTakePiece(out, take);
  }
  out->push_back(']');
}

// Appends readings, each as an object. The fields that a reading shares
// with the one before, its chip's and its sensor's, are made once for each
// run of them and copied, in one piece.
class ReadingWriter {
 public:
  void Append(std::string* out, const SensorView& r) {
    const bool new_chip =
        chip_text_.empty() || !SameText(r.Chip, chip_.Chip) || !SameText(r.Name, chip_.Name);
    if (new_chip) {
      chip_text_.assign("{\"chip\":");
      AppendJsonString(&chip_text_, r.Chip);
      chip_text_.append(",\"chip_name\":");
      AppendJsonString(&chip_text_, r.Name);
      chip_ = r;
    }
    if (new_chip || r.Sensor != sensor_.Sensor || r.Labelled != sensor_.Labelled ||
        !SameText(r.Label, sensor_.Label)) {
      shared_text_.assign(chip_text_).append(",\"sensor\":");
      AppendJsonString(&shared_text_, r.Sensor);
      shared_text_.append(",\"label\":");
      if (r.Labelled) {
        AppendJsonString(&shared_text_, r.Label);
      } else {
        shared_text_.append("null");
      }
      shared_text_.append(",\"attribute\":");
      sensor_ = r;
    }
    // The path's directory, a chip's for all its readings, up to its file.
    // A directory ends with '/', so that its text and the file's, each
    // written as JSON, join into that of the path: the directory's last
    // byte then takes the place of the file's opening '"'.
    if (dir_text_.empty() || !SameText(r.Dir, dir_)) {
      dir_text_.assign(",\"path\":");
      AppendJsonString(&dir_text_, r.Dir);
      dir_text_.pop_back();  // its closing '"'
      dir_last_ = dir_text_.back();
      dir_text_.pop_back();
      dir_ = r.Dir;
    }
    out->append(shared_text_);
    AppendAttribute(out, r.Attribute);
    // Names of the table's, which need no escaping.
    const hostinfo::host::ClassKind& c = hostinfo::host::ClassOf(r.Class);
    if (!c.as_before) {
      out->append(",\"class\":\"").append(c.prefix).append("\",\"unit\":\"");
      out->append(hostinfo::host::UnitName(r.Unit)).push_back('"');
    }
    constexpr std::string_view kValue = ",\"value\":", kRaw = ",\"raw\":",
                               kImplausible = ",\"plausible\":false", kKey = ",\"key\":";
    const size_t at = out->size();
    out->resize(at + kValue.size() + kRaw.size() + 2 * kMaxNumberBytes + kImplausible.size() +
                kKey.size());
    char* p = PutValue(PutText(out->data() + at, kValue), r.Value);
    p = PutValue(PutText(p, kRaw), r.Raw);
    if (!r.Plausible) p = PutText(p, kImplausible);
    p = PutText(p, kKey);
    out->resize(static_cast<size_t>(p - out->data()));
    AppendJsonString(out, r.Key);
    out->append(dir_text_);
    const size_t file_at = out->size();
    AppendJsonString(out, r.File);
    (*out)[file_at] = dir_last_;
    out->push_back('}');
  }

 private:
  // Appends `attribute` as a JSON string, made once for each of the first
  // few attributes seen: a tree has few, that recur sensor after sensor.
  void AppendAttribute(std::string* out, std::string_view attribute) {
    for (const auto& [text, json] : attributes_) {
      if (text == attribute) {
        out->append(json);
        return;
      }
    }
    const size_t at = out->size();
    AppendJsonString(out, attribute);
    constexpr size_t kMostKept = 16;
    if (attributes_.size() < kMostKept) attributes_.emplace_back(attribute, out->substr(at));
  }

  SensorView chip_;       // the reading `chip_text_` was made for
  SensorView sensor_;     // the reading `shared_text_` was made for
  std::string_view dir_;  // the directory `dir_text_` was made for
  char dir_last_ = '"';   // the last byte of its text, left out of `dir_text_`
  // The chip's fields, and the chip's and the sensor's.
  std::string chip_text_, shared_text_, dir_text_;
  std::vector<std::pair<std::string, std::string>> attributes_;  // each, and its text
};

// Appends `"name":{...}` of the fields of `fields` whose texts are not
// empty, when any is.
void AppendKnownFields(
    std::string* out, std::string_view name,
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  if (std::all_of(fields.begin(), fields.end(), [](const auto& f) { return f.second.empty(); })) {
    return;
  }
  AppendKey(out, name);
  out->push_back('{');
  for (const auto& [key, text] : fields) {
    if (!text.empty()) AppendText(out, key, text);
  }
  out->push_back('}');
}

void AppendChip(std::string* out, const ChipReport& c) {
  out->push_back('{');
  AppendText(out, "name", c.Chip);
  AppendText(out, "chip_name", c.Name);
  AppendText(out, "device", c.Device);
  AppendNumberField(out, "seconds", std::chrono::duration<double>(c.Duration).count());
  AppendText(out, "outcome", OutcomeText(c.Outcome));
  AppendList(out, "errors", c.Errors.size(),
             [&c](std::string* o, size_t i) { AppendJsonString(o, c.Errors[i].Message()); });
  const hostinfo::host::ChipInfo& i = c.Info;
  AppendKnownFields(out, "info",
                    {{"driver", i.Driver},
                     {"subsystem", i.Subsystem},
                     {"pci_vendor", i.PciVendor},
                     {"pci_device", i.PciDevice},
                     {"pci_subsystem_vendor", i.PciSubsystemVendor},
                     {"pci_subsystem_device", i.PciSubsystemDevice},
                     {"model", i.Model},
                     {"firmware", i.Firmware}});
  if (!c.Zones.empty()) {
    AppendList(out, "zones", c.Zones.size(), [&c](std::string* o, size_t z) {
      o->push_back('{');
      AppendText(o, "zone", c.Zones[z].Zone);
      AppendText(o, "type", c.Zones[z].Type);
      AppendText(o, "sensor", c.Zones[z].Sensor);
      o->push_back('}');
    });
  }
  out->push_back('}');
}

}  // namespace

void AppendJson(std::string* out, const SensorSnapshot& report, double timestamp_seconds,
                const TakePiece* take) {
  out->push_back('{');
  AppendNumberField(out, "timestamp", timestamp_seconds);
  ReadingWriter readings;
  AppendList(
      out, "readings", report.ReadingCount(),
      [&](std::string* o, size_t i) { readings.Append(o, report.Reading(i)); }, take);
  const std::vector<ChipReport>& chips = report.Chips();
  AppendList(
      out, "chips", chips.size(), [&chips](std::string* o, size_t i) { AppendChip(o, chips[i]); },
      take);
  const hostinfo::host::HostInfo& host = report.Host();
  AppendKnownFields(out, "host",
                    {{"sys_vendor", host.SysVendor},
                     {"product_name", host.ProductName},
                     {"board_vendor", host.BoardVendor},
                     {"board_name", host.BoardName}});
  out->append("}\n");
}

}  // namespace hwtemp_export
