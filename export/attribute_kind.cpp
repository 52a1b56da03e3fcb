#include "export/attribute_kind.h"

#include <algorithm>
#include <string>

namespace hwtemp_export {

using hostinfo::host::ClassKind;
using hostinfo::host::SensorClass;
using hostinfo::host::SensorKind;
using hostinfo::host::SensorUnit;

AttributeKind KindOf(const SensorKind& kind, std::string_view attribute) {
  const ClassKind& c = hostinfo::host::ClassOf(kind.cls);
  if (kind.unit == SensorUnit::kFlag) {
    return !c.as_before || hostinfo::host::IsAlarm(attribute) ? AttributeKind::kAlarm
                                                              : AttributeKind::kOther;
  }
  if (kind.unit == SensorUnit::kAsRead) return AttributeKind::kOther;
  // The first row, where it stands for one attribute: a row with a number
  // (a thermal zone's `trip_point_#_temp`) is one value per number.
  return &kind == &hostinfo::host::Attributes(kind.cls).front() && kind.attribute == attribute
             ? AttributeKind::kInput
             : AttributeKind::kThreshold;
}

bool HoldsClass(const std::vector<SensorClass>& classes, SensorClass cls) {
  return classes.empty() || std::find(classes.begin(), classes.end(), cls) != classes.end();
}

bool IsKnownAttribute(std::string_view attribute, const std::vector<SensorClass>& classes) {
  return std::any_of(
      hostinfo::host::Classes().begin(), hostinfo::host::Classes().end(), [&](const ClassKind& c) {
        return HoldsClass(classes, c.cls) && hostinfo::host::KindOf(c.cls, attribute).known;
      });
}

std::string KnownAttributes(const std::vector<SensorClass>& classes) {
  std::vector<std::string_view> seen;
  std::string list;
  for (const ClassKind& c : hostinfo::host::Classes()) {
    if (!HoldsClass(classes, c.cls)) continue;
    for (const SensorKind& k : hostinfo::host::Attributes(c.cls)) {
      if (k.attribute.empty() || std::find(seen.begin(), seen.end(), k.attribute) != seen.end()) {
        continue;
      }
      seen.push_back(k.attribute);
      if (!list.empty()) list.append(", ");
      for (const char ch : k.attribute) {
        if (ch == '#') {
          list.append("<n>");
        } else {
          list.push_back(ch);
        }
      }
    }
  }
  return list;
}

double ReportedValue(const hostinfo::host::SensorView& r) {
  return r.Unit == SensorUnit::kFlag || r.Unit == SensorUnit::kAsRead ? r.Raw : r.Value;
}

}  // namespace hwtemp_export
