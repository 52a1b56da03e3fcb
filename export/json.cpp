#include "export/json.h"

#include <chrono>
#include <cmath>
#include <string_view>
#include <vector>

#include "export/number.h"
#include "export/outcome.h"
#include "internal/common/text_forms.h"

namespace hwtemp_export {
namespace {

using hostinfo::common::AppendJsonString;
using hostinfo::host::ChipReport;
using hostinfo::host::SensorReading;

void AppendValue(std::string* out, double v) {
  if (std::isfinite(v)) {
    AppendNumber(out, v);
  } else {
    out->append("null");
  }
}

// Appends `"name":` after a comma, unless it opens its object.
void AppendKey(std::string* out, std::string_view name) {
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

// Appends `"name":[...]`, each item by `append_item`, with `take` (if any)
// offered the text after each.
template <typename T, typename AppendItem>
void AppendList(std::string* out, std::string_view name, const std::vector<T>& items,
                AppendItem append_item, const TakePiece* take = nullptr) {
  AppendKey(out, name);
  out->push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out->push_back(',');
    append_item(out, items[i]);
    MaybeTakePiece(out, take);
  }
  out->push_back(']');
}

void AppendReading(std::string* out, const SensorReading& r) {
  out->push_back('{');
  AppendText(out, "chip", r.Chip);
  AppendText(out, "chip_name", r.Name);
  AppendText(out, "sensor", r.Sensor);
  AppendKey(out, "label");
  if (r.Label) {
    AppendJsonString(out, *r.Label);
  } else {
    out->append("null");
  }
  AppendText(out, "attribute", r.Attribute);
  AppendNumberField(out, "value", r.Value);
  AppendNumberField(out, "raw", r.Raw);
  if (!r.Plausible) out->append(",\"plausible\":false");
  AppendText(out, "key", r.Key);
  AppendText(out, "path", r.Path);
  out->push_back('}');
}

void AppendChip(std::string* out, const ChipReport& c) {
  out->push_back('{');
  AppendText(out, "name", c.Chip);
  AppendText(out, "chip_name", c.Name);
  AppendText(out, "device", c.Device);
  AppendNumberField(out, "seconds", std::chrono::duration<double>(c.Duration).count());
  AppendText(out, "outcome", OutcomeText(c.Outcome));
  AppendList(out, "errors", c.Errors, [](std::string* o, const hostinfo::common::Error& e) {
    AppendJsonString(o, e.Message());
  });
  out->push_back('}');
}

}  // namespace

void AppendJson(std::string* out, const hostinfo::host::SensorReport& report,
                double timestamp_seconds, const TakePiece* take) {
  out->push_back('{');
  AppendNumberField(out, "timestamp", timestamp_seconds);
  AppendList(out, "readings", report.Readings, AppendReading, take);
  AppendList(out, "chips", report.Chips, AppendChip, take);
  out->append("}\n");
}

}  // namespace hwtemp_export
