// What an attribute file holds, which decides its unit and its name in the
// formats that name a metric by it.
#ifndef HWTEMP_EXPORT_ATTRIBUTE_KIND_H_
#define HWTEMP_EXPORT_ATTRIBUTE_KIND_H_

#include <string>
#include <string_view>

#include "host/sensor_snapshot.h"

namespace hwtemp_export {

/// The kinds of attribute.
enum class AttributeKind {
  kInput,      ///< `input`: the temperature, in degrees Celsius
  kThreshold,  ///< a limit or extreme in degrees Celsius: `max`, `crit_hyst`, `lowest`, ...
  kAlarm,      ///< a flag, 0 or 1: `alarm`, `crit_alarm`, ...
  kOther,      ///< anything else (`type`, `fault`, ...), its unit unknown
};

/// Returns the kind of `attribute` ("crit_alarm"). Thresholds are those
/// that the kernel's hwmon interface names for temperatures; an alarm is
/// `alarm` or a name of lower-case letters, digits and `_` ending in
/// `_alarm`.
[[nodiscard]] AttributeKind KindOf(std::string_view attribute);

/// Returns whether the kernel's hwmon ABI defines `attribute` for a
/// temperature sensor (`input`, `crit_alarm`, ...; not `label`, which holds
/// no value): a temperature row of the kind table (host/sensor_kind.h).
/// Names are case-sensitive.
[[nodiscard]] bool IsKnownAttribute(std::string_view attribute);

/// Returns every attribute for which `IsKnownAttribute` holds, in the
/// table's order, separated by ", ".
[[nodiscard]] std::string KnownAttributes();

/// Returns the number to report for `r`, whose attribute is of `kind`: in
/// degrees Celsius (`Value`) for the input and thresholds, as read (`Raw`)
/// for alarms and the rest.
[[nodiscard]] double ReportedValue(const hostinfo::host::SensorView& r, AttributeKind kind);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_ATTRIBUTE_KIND_H_
