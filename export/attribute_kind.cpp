#include "export/attribute_kind.h"

#include <string>

#include "host/sensor_kind.h"

namespace hwtemp_export {

using hostinfo::host::SensorClass;

AttributeKind KindOf(std::string_view attribute) {
  if (attribute == "input") return AttributeKind::kInput;
  if (hostinfo::host::HoldsCelsius(attribute)) return AttributeKind::kThreshold;
  return hostinfo::host::IsAlarm(attribute) ? AttributeKind::kAlarm : AttributeKind::kOther;
}

bool IsKnownAttribute(std::string_view attribute) {
  return hostinfo::host::KindOf(SensorClass::kTemp, attribute).known;
}

std::string KnownAttributes() {
  // The temperature rows of the kind table (host/sensor_kind.h), in its
  // order.
  std::string list;
  for (const hostinfo::host::SensorKind& k : hostinfo::host::Attributes(SensorClass::kTemp)) {
    if (!list.empty()) list.append(", ");
    list.append(k.attribute);
  }
  return list;
}

double ReportedValue(const hostinfo::host::SensorView& r, AttributeKind kind) {
  return kind == AttributeKind::kInput || kind == AttributeKind::kThreshold ? r.Value : r.Raw;
}

}  // namespace hwtemp_export
