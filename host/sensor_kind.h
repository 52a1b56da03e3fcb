// The kind table: every class of hwmon sensor and every attribute file the
// kernel's hwmon sysfs interface defines for it, with the unit it holds,
// the scale to that unit, whether it is a counter or a flag, the range of
// values that can be real, and the names the formats give it. Every rule
// that differs from class to class lives in the table's rows
// (host/sensor_kind.cpp); the code that reads and writes readings asks it.
// Rows from the kernel's Documentation/ABI/testing/sysfs-class-hwmon and
// Documentation/hwmon/sysfs-interface.rst; for thermal zones' trip points and
// cooling devices, from Documentation/driver-api/thermal/sysfs-api.rst.
#ifndef HOSTINFO_HOST_SENSOR_KIND_H_
#define HOSTINFO_HOST_SENSOR_KIND_H_

// For its check of the language standard; relative, as in host_linux.h.
#include "../internal/common/error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace hostinfo::host {

/// The classes of sensor, in the table's order (the order `Classes` gives).
enum class SensorClass : uint8_t {
  kTemp,       ///< `temp<i>_*`: temperatures, in degrees Celsius
  kFan,        ///< `fan<i>_*`: fan speeds, in revolutions per minute
  kPwm,        ///< `pwm<i>` and `pwm<i>_*`: fan drive, as a ratio of full
  kIn,         ///< `in<i>_*`: voltages, in volts
  kCurr,       ///< `curr<i>_*`: currents, in amperes
  kPower,      ///< `power<i>_*`: power, in watts
  kEnergy,     ///< `energy<i>_*`: energy used, in joules, a counter
  kHumidity,   ///< `humidity<i>_*`: relative humidity, as a ratio
  kIntrusion,  ///< `intrusion<i>_*`: chassis intrusion flags
  /// Not hwmon's: the trip points of a thermal zone (`trip_point_<j>_temp`,
  /// `trip_point_<j>_hyst` of `class/thermal/thermal_zone*`), in degrees
  /// Celsius; read only when thermal zones are asked for (see
  /// `SensorOptions::ThermalZones`), never by `Classes`.
  kTrip,
  /// Not hwmon's: a cooling device's state (`cur_state`, `max_state` of
  /// `class/thermal/cooling_device*`), steps as read; as `kTrip`.
  kCooling,
};

/// The units values are given in.
enum class SensorUnit : uint8_t {
  kAsRead,   ///< an attribute whose unit the table does not give: the number as read
  kFlag,     ///< 0 or 1
  kCelsius,  ///< degrees Celsius
  kRpm,      ///< revolutions per minute
  kRatio,    ///< a fraction of the whole, 0 to 1
  kVolts,
  kAmps,
  kWatts,
  kJoules,
  kSeconds,
  kHertz,
  kSteps,  ///< a cooling device's steps, 0 to its `max_state`
};

/// One class of the table.
struct ClassKind {
  SensorClass cls;
  /// The files' prefix, which is also the class's name: "temp", "fan".
  std::string_view prefix;
  /// The unit of its main value (its `input`, for pwm its bare file).
  SensorUnit unit;
  /// The range of values in `unit` that can be real, `highest` included and
  /// `lowest` too unless `lowest_excluded`: beyond it a driver passes on a
  /// sentinel or garbage.
  double lowest, highest;
  bool lowest_excluded;
  /// The family stem of its Prometheus names: "hwtemp_<stem>_...".
  std::string_view prometheus;
  /// The collectd type (from collectd's types.db) of values in `unit`, and
  /// the factor from `unit` to that type's (100 for a ratio as a percent).
  std::string_view collectd;
  double collectd_factor;
  /// What its values in `unit` are, as a help text begins: "Temperature",
  /// "Fan speed" (lower-cased, it names the class's attributes).
  std::string_view quantity;
  /// Whether the formats give it as they did when temperatures were the
  /// only class, so that their outputs stay as they were: JSON without a
  /// reading's class and unit, every collectd value of the class's type
  /// (`collectd`), and of its flags only the alarms (see `IsAlarm`) as
  /// Prometheus families of their own, the others as any other attribute.
  /// Temperatures alone.
  bool as_before;
  /// What holds its files, as a help text names it with the attribute's
  /// file after it ("a thermal zone's ", "a cooling device's "); empty for
  /// the hwmon classes, whose files are named `<prefix><i>_<attribute>` of
  /// "a hwmon" chip.
  std::string_view owner = {};
};

/// One attribute of a class: a row of the table, or the class's row for an
/// attribute the table does not know.
struct SensorKind {
  SensorClass cls;
  /// The file name after the sensor's `<prefix><i>_`: "input", "crit_alarm";
  /// '#' stands for a number ("auto_point#_temp"); empty for the bare
  /// `pwm<i>` file.
  std::string_view attribute;
  /// The unit its value is given in.
  SensorUnit unit;
  /// The file's number per `unit`: the value is the number divided by it
  /// (1000 for thousandths, 255 for pwm's steps).
  double divisor;
  /// Whether it only grows (until the device resets).
  bool counter;
  /// Whether it changes at any time (an input, an alarm), rather than being
  /// a limit that seldom does.
  bool state;
  /// Whether the table has this row (false: an attribute it does not know).
  bool known;
};

/// The number in a temperature file per degree Celsius, for every one of
/// its attributes (see `KindOf`).
inline constexpr double kTempDivisor = 1000;

/// The hwmon classes, in their order: every class but the thermal ones
/// (`kTrip`, `kCooling`), which `ClassOf` gives too.
[[nodiscard]] std::span<const ClassKind> Classes();

/// The class `cls`.
[[nodiscard]] const ClassKind& ClassOf(SensorClass cls);

/// The hwmon class named `name` ("temp"); none for a name that is no
/// class's of `Classes`.
[[nodiscard]] std::optional<SensorClass> ClassNamed(std::string_view name);

/// The attributes the table knows for `cls`, in a fixed order.
[[nodiscard]] std::span<const SensorKind> Attributes(SensorClass cls);

/// How the formats name a unit.
struct UnitKind {
  SensorUnit unit;
  /// Its text in readings and in JSON ("celsius", "rpm", "ratio", "volts",
  /// "amps", "watts", "joules", "seconds", "hertz", "flag"; empty as read),
  /// which is also the unit suffix of Prometheus names (none for a flag).
  std::string_view name;
  /// The collectd type (from collectd's types.db) of values in it, and the
  /// factor to that type's unit; a class's own unit takes the class's
  /// (`ClassKind::collectd`).
  std::string_view collectd;
  double collectd_factor;
  /// What values in it are, as a help text begins ("Temperature"; a class's
  /// own unit takes `ClassKind::quantity`), and how a help text ends on it
  /// (", in degrees Celsius"; ": 1 raised, 0 clear" for a flag).
  std::string_view quantity, help;
};

/// The unit `unit`.
[[nodiscard]] const UnitKind& UnitOf(SensorUnit unit);

/// The text of `unit` (see `UnitKind::name`).
[[nodiscard]] inline std::string_view UnitName(SensorUnit unit) { return UnitOf(unit).name; }

/// The kind of the attribute `attribute` of class `cls`: its row, or, for
/// an attribute the table does not know, one with `known` false that gives
/// flags (`alarm`, `fault`, `beep`, or a name ending in `_alarm`, `_fault`
/// or `_beep`) as 0 or 1 and anything else as read. A temperature's every
/// file keeps the thousandth that the scan of temperatures has always
/// given (`SensorsTemperatures`), flags and unknown attributes too.
[[nodiscard]] const SensorKind& KindOf(SensorClass cls, std::string_view attribute);

/// An attribute file as the table sees it.
struct SensorFile {
  SensorClass cls;
  /// The length of its sensor part ("fan2"): the name up to its first `_`,
  /// or the whole name of a bare file (`pwm1`).
  size_t sensor = 0;
  /// The rest, after the `_`: "input"; empty for a bare file.
  std::string_view attribute;
};

/// The class and parts of the file named `name` of a chip directory, when
/// it is an attribute file of one of the classes in `classes`: a name
/// `<prefix>*_*` of the class with the longest prefix it begins with
/// ("intrusion0_alarm" is not `in`'s), or `pwm` and digits alone. Not a
/// label (`<sensor>_label`, `<sensor>_label_*`), which names a sensor and
/// holds no value. `classes` is a set of bits, `1 << cls`. With `label`,
/// sets `*label` to whether the name is a label of such a file instead.
[[nodiscard]] std::optional<SensorFile> ClassifyFile(std::string_view name, uint32_t classes,
                                                     bool* label = nullptr);

/// Whether `name` begins as an attribute file of a class in `classes` does,
/// labels included (see `ClassifyFile`).
[[nodiscard]] bool IsClassFile(std::string_view name, uint32_t classes);

/// `value`, of an attribute of kind `kind`, in `kind.unit` can be real: any
/// value of an attribute not in its class's unit, and NaN, which no
/// threshold fires on, can; others within the class's range.
[[nodiscard]] bool IsPlausibleValue(const SensorKind& kind, double value);

/// Returns whether the temperature attribute `attribute` (the file name
/// after `temp<i>_`: "input", "crit_hyst") holds a temperature in
/// millidegrees Celsius: the table's temperature rows in degrees Celsius.
[[nodiscard]] bool HoldsCelsius(std::string_view attribute);

/// Returns the temperature attributes besides `input` that hold a
/// temperature (see `HoldsCelsius`), in the table's order.
[[nodiscard]] std::span<const std::string_view> CelsiusLimits();

/// Returns whether the attribute `attribute` is an alarm flag, 0 or 1:
/// `alarm`, or a name of lower-case letters, digits and `_` that ends in
/// `_alarm` ("crit_alarm"; not "_alarm" alone). Like the input, and unlike
/// the limits, a flag is state, which changes at any time.
[[nodiscard]] bool IsAlarm(std::string_view attribute);

/// Returns whether `celsius`, a value of the temperature attribute
/// `attribute` in degrees Celsius, can be real (`IsPlausibleValue` of its
/// kind): values of attributes that do not hold a temperature (see
/// `HoldsCelsius`) always can; a temperature cannot when it is at or below
/// -273.15 (0 K, which NVMe gives for "not reported"), or above 5000 (which
/// covers NVMe's 65261.85, 0xFFFF K). NaN is left be.
[[nodiscard]] bool IsPlausible(std::string_view attribute, double celsius);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_SENSOR_KIND_H_
