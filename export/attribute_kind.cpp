#include "export/attribute_kind.h"

#include <algorithm>
#include <span>
#include <string>

#include "host/sensor_kind.h"

namespace hwtemp_export {
namespace {

// The temperature attributes of the kernel's hwmon sysfs ABI
// (Documentation/ABI/testing/sysfs-class-hwmon), `temp<i>_label` aside,
// which names a sensor and holds no value: those that hold millidegrees
// Celsius (see hostinfo::host::CelsiusLimits), the alarm flags, and the rest.
constexpr std::string_view kAlarms[] = {
    "alarm", "min_alarm", "max_alarm", "crit_alarm", "lcrit_alarm", "emergency_alarm",
};
constexpr std::string_view kOthers[] = {"type", "fault", "beep", "enable", "reset_history"};

bool In(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

AttributeKind KindOf(std::string_view attribute) {
  if (attribute == "input") return AttributeKind::kInput;
  if (hostinfo::host::HoldsCelsius(attribute)) return AttributeKind::kThreshold;
  return hostinfo::host::IsAlarm(attribute) ? AttributeKind::kAlarm : AttributeKind::kOther;
}

bool IsKnownAttribute(std::string_view attribute) {
  return hostinfo::host::HoldsCelsius(attribute) || In(kAlarms, attribute) ||
         In(kOthers, attribute);
}

std::string KnownAttributes() {
  std::string list = "input";
  for (const std::span<const std::string_view> names :
       {hostinfo::host::CelsiusLimits(), std::span<const std::string_view>(kAlarms),
        std::span<const std::string_view>(kOthers)}) {
    for (const std::string_view name : names) list.append(", ").append(name);
  }
  return list;
}

double ReportedValue(const hostinfo::host::SensorView& r, AttributeKind kind) {
  return kind == AttributeKind::kInput || kind == AttributeKind::kThreshold ? r.Value : r.Raw;
}

}  // namespace hwtemp_export
