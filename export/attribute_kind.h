// What an attribute file holds, which decides its unit and its name in the
// formats that name a metric by it. Every rule that differs from class to
// class comes from the kind table (host/sensor_kind.h); these are the rules
// of the formats over it.
#ifndef HWTEMP_EXPORT_ATTRIBUTE_KIND_H_
#define HWTEMP_EXPORT_ATTRIBUTE_KIND_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/sensor_kind.h"
#include "host/sensor_snapshot.h"

namespace hwtemp_export {

/// The kinds of attribute, in the order in which the formats that group
/// readings give them within a class.
enum class AttributeKind {
  kInput,      ///< the class's main value (its table's first row, but one with a
               ///< number): `input`, `pwm<i>`
  kThreshold,  ///< any other attribute in a unit: `max`, `crit_hyst`, `average`, ...
  kAlarm,      ///< a flag, 0 or 1: `alarm`, `crit_alarm`, and `fault` or `beep`
               ///< where the class has them named (see `ClassKind::as_before`)
  kOther,      ///< anything else, as read: `type`, `enable`, unknown attributes
};

/// Returns the kind of the attribute `attribute` of the table's kind `kind`
/// (as `SensorView::Kind` and `SensorView::Attribute` give them).
[[nodiscard]] AttributeKind KindOf(const hostinfo::host::SensorKind& kind,
                                   std::string_view attribute);

/// `KindOf(*r.Kind, r.Attribute)`.
[[nodiscard]] inline AttributeKind KindOf(const hostinfo::host::SensorView& r) {
  return KindOf(*r.Kind, r.Attribute);
}

/// Returns whether the classes asked for, `classes`, hold `cls`: every
/// class when `classes` is empty, as `Options::classes` and
/// `SensorOptions::Classes` have it.
[[nodiscard]] bool HoldsClass(const std::vector<hostinfo::host::SensorClass>& classes,
                              hostinfo::host::SensorClass cls);

/// Returns whether the kind table knows `attribute` (`input`, `crit_alarm`,
/// `auto_point2_pwm`; not `label`, which holds no value) for one of
/// `classes`, or of any class when `classes` is empty. Names are
/// case-sensitive.
[[nodiscard]] bool IsKnownAttribute(std::string_view attribute,
                                    const std::vector<hostinfo::host::SensorClass>& classes);

/// Returns every attribute for which `IsKnownAttribute` holds, each once,
/// in the table's order, separated by ", ", a number in a name as "<n>"
/// (`auto_point<n>_pwm`); the bare file (`pwm<i>`) has none.
[[nodiscard]] std::string KnownAttributes(const std::vector<hostinfo::host::SensorClass>& classes);

/// Returns the number to report for `r`: in its unit (`Value`) for an
/// attribute that has one, as read (`Raw`) for flags and the rest.
[[nodiscard]] double ReportedValue(const hostinfo::host::SensorView& r);

}  // namespace hwtemp_export

#endif  // HWTEMP_EXPORT_ATTRIBUTE_KIND_H_
