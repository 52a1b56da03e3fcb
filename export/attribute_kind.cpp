#include "export/attribute_kind.h"

#include <algorithm>

#include "host/celsius.h"

namespace hwtemp_export {
namespace {

bool IsNamePart(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

AttributeKind KindOf(std::string_view attribute) {
  if (attribute == "input") return AttributeKind::kInput;
  if (hostinfo::host::HoldsCelsius(attribute)) return AttributeKind::kThreshold;
  constexpr std::string_view kAlarmSuffix = "_alarm";
  const bool alarm = attribute == "alarm" ||
                     (attribute.size() > kAlarmSuffix.size() && attribute.ends_with(kAlarmSuffix) &&
                      std::all_of(attribute.begin(), attribute.end(), IsNamePart));
  return alarm ? AttributeKind::kAlarm : AttributeKind::kOther;
}

double ReportedValue(const hostinfo::host::SensorReading& r, AttributeKind kind) {
  return kind == AttributeKind::kInput || kind == AttributeKind::kThreshold ? r.Value : r.Raw;
}

}  // namespace hwtemp_export
