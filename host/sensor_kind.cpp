#include "host/sensor_kind.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace hostinfo::host {
namespace {

using C = SensorClass;
using U = SensorUnit;

// The classes. Ranges: a temperature at or below absolute zero (NVMe's 0 K
// for "not reported") or above 5000 (solder melts below 500; NVMe's
// 0xFFFF K is 65261.85); a fan above 50,000 RPM (the fastest small fans
// turn at a fifth of that; drivers pass on 0xFFFF-like counts of a fan that
// stalls); drive and humidity as ratios; voltages, currents and power well
// beyond any rail, supply or board (a sentinel of all ones, as a signed or
// unsigned number of thousandths or millionths, falls outside); energy,
// which never falls below zero.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr ClassKind kClasses[] = {
    {C::kTemp, "temp", U::kCelsius, -273.15, 5000, true, "temp", "temperature", 1, "Temperature",
     true},
    {C::kFan, "fan", U::kRpm, 0, 50000, false, "fan", "fanspeed", 1, "Fan speed", false},
    {C::kPwm, "pwm", U::kRatio, 0, 1, false, "pwm", "percent", 100, "Fan drive", false},
    {C::kIn, "in", U::kVolts, -1000, 1000, false, "in", "voltage", 1, "Voltage", false},
    {C::kCurr, "curr", U::kAmps, -10000, 10000, false, "curr", "current", 1, "Current", false},
    {C::kPower, "power", U::kWatts, -100000, 100000, false, "power", "power", 1, "Power", false},
    {C::kEnergy, "energy", U::kJoules, 0, kInf, false, "energy", "energy", 1, "Energy", false},
    {C::kHumidity, "humidity", U::kRatio, 0, 1, false, "humidity", "humidity", 100,
     "Relative humidity", false},
    {C::kIntrusion, "intrusion", U::kFlag, 0, 1, false, "intrusion", "gauge", 1, "Intrusion flag",
     false},
    // The thermal classes: a trip point is a temperature, with its range; a
    // cooling state is a step, never below zero.
    {C::kTrip, "trip_point", U::kCelsius, -273.15, 5000, true, "thermal", "temperature", 1,
     "Trip point temperature", false, "a thermal zone's "},
    {C::kCooling, "cooling", U::kSteps, 0, kInf, false, "cooling", "gauge", 1, "Cooling state",
     false, "a cooling device's "},
};

// The hwmon classes: those before the thermal ones.
constexpr size_t kHwmonClassCount = static_cast<size_t>(C::kTrip);

// The units, in the order of `SensorUnit`.
constexpr UnitKind kUnits[] = {
    {U::kAsRead, "", "gauge", 1, "Number", ", as read"},
    {U::kFlag, "flag", "gauge", 1, "Flag", ": 1 raised, 0 clear"},
    {U::kCelsius, "celsius", "temperature", 1, "Temperature", ", in degrees Celsius"},
    {U::kRpm, "rpm", "fanspeed", 1, "Speed", ", in revolutions per minute"},
    {U::kRatio, "ratio", "percent", 100, "Fraction", ", as a ratio of the whole, 0 to 1"},
    {U::kVolts, "volts", "voltage", 1, "Voltage", ", in volts"},
    {U::kAmps, "amps", "current", 1, "Current", ", in amperes"},
    {U::kWatts, "watts", "power", 1, "Power", ", in watts"},
    {U::kJoules, "joules", "energy", 1, "Energy", ", in joules"},
    {U::kSeconds, "seconds", "duration", 1, "Duration", ", in seconds"},
    {U::kHertz, "hertz", "frequency", 1, "Frequency", ", in hertz"},
    {U::kSteps, "steps", "gauge", 1, "Steps", ", in the device's steps, 0 to its max_state"},
};

// The files' numbers per unit: thousandths (m°C, mV, mA, ms), millionths
// (µW, µJ), m%RH, percent, and pwm's 0-255.
constexpr double kMilli = kTempDivisor, kMicro = 1e6, kMilliPercent = 1e5, kPercent = 100,
                 kPwmStep = 255;

// A row: {class, attribute, unit, divisor, counter, state, known}.
constexpr SensorKind Row(C c, std::string_view a, U u, double divisor, bool state = false,
                         bool counter = false) {
  return {c, a, u, divisor, counter, state, true};
}
constexpr SensorKind Flag(C c, std::string_view a, bool state = true) {
  // A temperature's flags keep their thousandth (see `KindOf`).
  return Row(c, a, U::kFlag, c == C::kTemp ? kMilli : 1, state);
}

// Every attribute of the ABI, by class. A temperature's rows come in the
// order that the list of known attributes gives them in (`CelsiusLimits`
// and hwtemp-export's list follow it); `label` names a sensor and is none.
constexpr SensorKind kRows[] = {
    // temp<i>_*: m°C.
    Row(C::kTemp, "input", U::kCelsius, kMilli, true),
    Row(C::kTemp, "max", U::kCelsius, kMilli),
    Row(C::kTemp, "max_hyst", U::kCelsius, kMilli),
    Row(C::kTemp, "min", U::kCelsius, kMilli),
    Row(C::kTemp, "min_hyst", U::kCelsius, kMilli),
    Row(C::kTemp, "crit", U::kCelsius, kMilli),
    Row(C::kTemp, "crit_hyst", U::kCelsius, kMilli),
    Row(C::kTemp, "lcrit", U::kCelsius, kMilli),
    Row(C::kTemp, "lcrit_hyst", U::kCelsius, kMilli),
    Row(C::kTemp, "emergency", U::kCelsius, kMilli),
    Row(C::kTemp, "emergency_hyst", U::kCelsius, kMilli),
    Row(C::kTemp, "offset", U::kCelsius, kMilli),
    Row(C::kTemp, "lowest", U::kCelsius, kMilli),
    Row(C::kTemp, "highest", U::kCelsius, kMilli),
    Row(C::kTemp, "rated_min", U::kCelsius, kMilli),
    Row(C::kTemp, "rated_max", U::kCelsius, kMilli),
    Flag(C::kTemp, "alarm"),
    Flag(C::kTemp, "min_alarm"),
    Flag(C::kTemp, "max_alarm"),
    Flag(C::kTemp, "crit_alarm"),
    Flag(C::kTemp, "lcrit_alarm"),
    Flag(C::kTemp, "emergency_alarm"),
    Row(C::kTemp, "type", U::kAsRead, kMilli),
    Flag(C::kTemp, "fault"),
    Flag(C::kTemp, "beep", false),
    Row(C::kTemp, "enable", U::kAsRead, kMilli),
    Row(C::kTemp, "reset_history", U::kAsRead, kMilli),
    // fan<i>_*: RPM.
    Row(C::kFan, "input", U::kRpm, 1, true),
    Row(C::kFan, "min", U::kRpm, 1),
    Row(C::kFan, "max", U::kRpm, 1),
    Row(C::kFan, "target", U::kRpm, 1),
    Row(C::kFan, "div", U::kAsRead, 1),
    Row(C::kFan, "pulses", U::kAsRead, 1),
    Row(C::kFan, "enable", U::kAsRead, 1),
    Flag(C::kFan, "alarm"),
    Flag(C::kFan, "min_alarm"),
    Flag(C::kFan, "max_alarm"),
    Flag(C::kFan, "fault"),
    Flag(C::kFan, "beep", false),
    // pwm<i> and pwm<i>_*: 0-255 of full drive; enable and mode as read,
    // the frequency in Hz, trip points in m°C.
    Row(C::kPwm, "", U::kRatio, kPwmStep, true),
    Row(C::kPwm, "enable", U::kAsRead, 1),
    Row(C::kPwm, "mode", U::kAsRead, 1),
    Row(C::kPwm, "freq", U::kHertz, 1),
    Row(C::kPwm, "auto_channels_temp", U::kAsRead, 1),
    Row(C::kPwm, "auto_point#_pwm", U::kRatio, kPwmStep),
    Row(C::kPwm, "auto_point#_temp", U::kCelsius, kMilli),
    Row(C::kPwm, "auto_point#_temp_hyst", U::kCelsius, kMilli),
    // in<i>_*: mV.
    Row(C::kIn, "input", U::kVolts, kMilli, true),
    Row(C::kIn, "min", U::kVolts, kMilli),
    Row(C::kIn, "max", U::kVolts, kMilli),
    Row(C::kIn, "lcrit", U::kVolts, kMilli),
    Row(C::kIn, "crit", U::kVolts, kMilli),
    Row(C::kIn, "average", U::kVolts, kMilli, true),
    Row(C::kIn, "lowest", U::kVolts, kMilli),
    Row(C::kIn, "highest", U::kVolts, kMilli),
    Row(C::kIn, "rated_min", U::kVolts, kMilli),
    Row(C::kIn, "rated_max", U::kVolts, kMilli),
    Row(C::kIn, "enable", U::kAsRead, 1),
    Row(C::kIn, "reset_history", U::kAsRead, 1),
    Flag(C::kIn, "alarm"),
    Flag(C::kIn, "min_alarm"),
    Flag(C::kIn, "max_alarm"),
    Flag(C::kIn, "lcrit_alarm"),
    Flag(C::kIn, "crit_alarm"),
    Flag(C::kIn, "beep", false),
    // curr<i>_*: mA.
    Row(C::kCurr, "input", U::kAmps, kMilli, true),
    Row(C::kCurr, "min", U::kAmps, kMilli),
    Row(C::kCurr, "max", U::kAmps, kMilli),
    Row(C::kCurr, "lcrit", U::kAmps, kMilli),
    Row(C::kCurr, "crit", U::kAmps, kMilli),
    Row(C::kCurr, "average", U::kAmps, kMilli, true),
    Row(C::kCurr, "lowest", U::kAmps, kMilli),
    Row(C::kCurr, "highest", U::kAmps, kMilli),
    Row(C::kCurr, "rated_min", U::kAmps, kMilli),
    Row(C::kCurr, "rated_max", U::kAmps, kMilli),
    Row(C::kCurr, "enable", U::kAsRead, 1),
    Row(C::kCurr, "reset_history", U::kAsRead, 1),
    Flag(C::kCurr, "alarm"),
    Flag(C::kCurr, "min_alarm"),
    Flag(C::kCurr, "max_alarm"),
    Flag(C::kCurr, "lcrit_alarm"),
    Flag(C::kCurr, "crit_alarm"),
    Flag(C::kCurr, "beep", false),
    // power<i>_*: µW; the accuracy in percent, intervals in ms.
    Row(C::kPower, "input", U::kWatts, kMicro, true),
    Row(C::kPower, "average", U::kWatts, kMicro, true),
    Row(C::kPower, "average_highest", U::kWatts, kMicro),
    Row(C::kPower, "average_lowest", U::kWatts, kMicro),
    Row(C::kPower, "average_max", U::kWatts, kMicro),
    Row(C::kPower, "average_min", U::kWatts, kMicro),
    Row(C::kPower, "input_highest", U::kWatts, kMicro),
    Row(C::kPower, "input_lowest", U::kWatts, kMicro),
    Row(C::kPower, "input_max", U::kWatts, kMicro),
    Row(C::kPower, "input_min", U::kWatts, kMicro),
    Row(C::kPower, "cap", U::kWatts, kMicro),
    Row(C::kPower, "cap_hyst", U::kWatts, kMicro),
    Row(C::kPower, "cap_max", U::kWatts, kMicro),
    Row(C::kPower, "cap_min", U::kWatts, kMicro),
    Row(C::kPower, "max", U::kWatts, kMicro),
    Row(C::kPower, "min", U::kWatts, kMicro),
    Row(C::kPower, "lcrit", U::kWatts, kMicro),
    Row(C::kPower, "crit", U::kWatts, kMicro),
    Row(C::kPower, "rated_min", U::kWatts, kMicro),
    Row(C::kPower, "rated_max", U::kWatts, kMicro),
    Row(C::kPower, "accuracy", U::kRatio, kPercent),
    Row(C::kPower, "average_interval", U::kSeconds, kMilli),
    Row(C::kPower, "average_interval_max", U::kSeconds, kMilli),
    Row(C::kPower, "average_interval_min", U::kSeconds, kMilli),
    Row(C::kPower, "enable", U::kAsRead, 1),
    Row(C::kPower, "reset_history", U::kAsRead, 1),
    Flag(C::kPower, "alarm"),
    Flag(C::kPower, "cap_alarm"),
    Flag(C::kPower, "max_alarm"),
    Flag(C::kPower, "lcrit_alarm"),
    Flag(C::kPower, "crit_alarm"),
    // energy<i>_*: µJ, a counter.
    Row(C::kEnergy, "input", U::kJoules, kMicro, true, /*counter=*/true),
    Row(C::kEnergy, "enable", U::kAsRead, 1),
    // humidity<i>_*: m%RH.
    Row(C::kHumidity, "input", U::kRatio, kMilliPercent, true),
    Row(C::kHumidity, "min", U::kRatio, kMilliPercent),
    Row(C::kHumidity, "max", U::kRatio, kMilliPercent),
    Row(C::kHumidity, "min_hyst", U::kRatio, kMilliPercent),
    Row(C::kHumidity, "max_hyst", U::kRatio, kMilliPercent),
    Row(C::kHumidity, "rated_min", U::kRatio, kMilliPercent),
    Row(C::kHumidity, "rated_max", U::kRatio, kMilliPercent),
    Row(C::kHumidity, "enable", U::kAsRead, 1),
    Flag(C::kHumidity, "alarm"),
    Flag(C::kHumidity, "min_alarm"),
    Flag(C::kHumidity, "max_alarm"),
    Flag(C::kHumidity, "fault"),
    // intrusion<i>_*: flags.
    Flag(C::kIntrusion, "alarm"),
    Flag(C::kIntrusion, "beep", false),
    // A thermal zone's trip points: m°C, limits that seldom change.
    Row(C::kTrip, "trip_point_#_temp", U::kCelsius, kMilli),
    Row(C::kTrip, "trip_point_#_hyst", U::kCelsius, kMilli),
    // A cooling device's steps: the one in force, state; the most it has.
    Row(C::kCooling, "cur_state", U::kSteps, 1, true),
    Row(C::kCooling, "max_state", U::kSteps, 1),
};

constexpr size_t kClassCount = std::size(kClasses);

// The rows of each class: kRows is grouped by class, in class order.
struct Spans {
  std::array<std::span<const SensorKind>, kClassCount> rows;
  // Per class, an attribute the table does not know: a flag of state
  // (`_alarm`, `_fault`), a flag that is a setting (`_beep`), anything else.
  std::array<SensorKind, kClassCount> state_flag, setting_flag, other;
  // The temperature attributes in °C besides `input`.
  std::vector<std::string_view> celsius_limits;
  // Whether each row of kRows has a number ('#') in its attribute.
  std::array<bool, std::size(kRows)> numbered{};
};

const Spans& Tables() {
  static const Spans spans = [] {
    Spans s;
    const SensorKind* at = std::begin(kRows);
    for (size_t c = 0; c < kClassCount; ++c) {
      const SensorKind* end = at;
      while (end != std::end(kRows) && static_cast<size_t>(end->cls) == c) ++end;
      s.rows[c] = std::span<const SensorKind>(at, end);
      at = end;
      const C cls = static_cast<C>(c);
      const double divisor = cls == C::kTemp ? kMilli : 1;
      s.state_flag[c] = {cls, "", U::kFlag, divisor, false, true, false};
      s.setting_flag[c] = {cls, "", U::kFlag, divisor, false, false, false};
      s.other[c] = {cls, "", U::kAsRead, divisor, false, false, false};
    }
    for (size_t r = 0; r < std::size(kRows); ++r) {
      s.numbered[r] = kRows[r].attribute.find('#') != std::string_view::npos;
    }
    for (const SensorKind& k : s.rows[0]) {
      if (k.unit == U::kCelsius && k.attribute != "input") s.celsius_limits.push_back(k.attribute);
    }
    return s;
  }();
  return spans;
}

// A character of the names that the kernel gives attributes.
bool IsNamePart(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `attribute` is the row's, where '#' stands for a number.
bool Matches(std::string_view row, std::string_view attribute) {
  size_t i = 0, k = 0;
  while (i < row.size() && k < attribute.size()) {
    if (row[i] == '#') {
      if (!IsDigit(attribute[k])) return false;
      while (k < attribute.size() && IsDigit(attribute[k])) ++k;
      ++i;
    } else if (row[i++] != attribute[k++]) {
      return false;
    }
  }
  return i == row.size() && k == attribute.size();
}

// Whether `attribute` is a flag of a kind the ABI gives every class.
bool EndsAs(std::string_view attribute, std::string_view what) {
  return attribute == what || (attribute.size() > what.size() + 1 && attribute.ends_with(what) &&
                               attribute[attribute.size() - what.size() - 1] == '_' &&
                               std::all_of(attribute.begin(), attribute.end(), IsNamePart));
}

// The class whose prefix `name` begins with, the longest such, when it is
// one of `classes`.
const ClassKind* ClassOfName(std::string_view name, uint32_t classes) {
  const ClassKind* found = nullptr;
  // Every entry of a chip's listing comes here: its first byte rules out
  // nearly every class before any comparison.
  if (name.empty()) return nullptr;
  for (const ClassKind& k : Classes()) {
    if (k.prefix.front() == name.front() && name.starts_with(k.prefix) &&
        (found == nullptr || k.prefix.size() > found->prefix.size())) {
      found = &k;
    }
  }
  if (found == nullptr || (classes & (uint32_t{1} << static_cast<unsigned>(found->cls))) == 0) {
    return nullptr;
  }
  return found;
}

}  // namespace

std::span<const ClassKind> Classes() { return std::span(kClasses).first(kHwmonClassCount); }

const ClassKind& ClassOf(SensorClass cls) { return kClasses[static_cast<size_t>(cls)]; }

std::optional<SensorClass> ClassNamed(std::string_view name) {
  for (const ClassKind& k : Classes()) {
    if (k.prefix == name) return k.cls;
  }
  return std::nullopt;
}

std::span<const SensorKind> Attributes(SensorClass cls) {
  return Tables().rows[static_cast<size_t>(cls)];
}

const UnitKind& UnitOf(SensorUnit unit) { return kUnits[static_cast<size_t>(unit)]; }

const SensorKind& KindOf(SensorClass cls, std::string_view attribute) {
  const Spans& t = Tables();
  const size_t c = static_cast<size_t>(cls);
  for (const SensorKind& k : t.rows[c]) {
    // Most rows are plain names, which their length tells apart at once.
    if (k.attribute == attribute ||
        (t.numbered[static_cast<size_t>(&k - kRows)] && Matches(k.attribute, attribute))) {
      return k;
    }
  }
  if (IsAlarm(attribute) || EndsAs(attribute, "fault")) return t.state_flag[c];
  if (EndsAs(attribute, "beep")) return t.setting_flag[c];
  return t.other[c];
}

std::optional<SensorFile> ClassifyFile(std::string_view name, uint32_t classes, bool* label) {
  if (label != nullptr) *label = false;
  const ClassKind* k = ClassOfName(name, classes);
  if (k == nullptr) return std::nullopt;
  const size_t underscore = name.find('_', k->prefix.size());
  if (underscore == std::string_view::npos) {
    // A bare file: the class's value itself, where the class has one.
    const std::string_view rest = name.substr(k->prefix.size());
    if (rest.empty() || !std::all_of(rest.begin(), rest.end(), IsDigit) ||
        Attributes(k->cls).empty() || !Attributes(k->cls).front().attribute.empty()) {
      return std::nullopt;
    }
    return SensorFile{k->cls, name.size(), {}};
  }
  // The sensor part ends at the first `_` of the whole name.
  const size_t first = name.find('_');
  const std::string_view attribute = name.substr(first + 1);
  if (attribute.starts_with("label") && (attribute.size() == 5 || attribute[5] == '_')) {
    if (label != nullptr) *label = true;
    return std::nullopt;
  }
  return SensorFile{k->cls, first, attribute};
}

bool IsClassFile(std::string_view name, uint32_t classes) {
  const ClassKind* k = ClassOfName(name, classes);
  if (k == nullptr) return false;
  return name.find('_', k->prefix.size()) != std::string_view::npos ||
         ClassifyFile(name, classes).has_value();
}

bool IsPlausibleValue(const SensorKind& kind, double value) {
  const ClassKind& c = ClassOf(kind.cls);
  if (kind.unit != c.unit || std::isnan(value)) return true;
  return (c.lowest_excluded ? value > c.lowest : value >= c.lowest) && value <= c.highest;
}

bool HoldsCelsius(std::string_view attribute) {
  const SensorKind& k = KindOf(SensorClass::kTemp, attribute);
  return k.known && k.unit == SensorUnit::kCelsius;
}

std::span<const std::string_view> CelsiusLimits() { return Tables().celsius_limits; }

bool IsAlarm(std::string_view attribute) { return EndsAs(attribute, "alarm"); }

bool IsPlausible(std::string_view attribute, double celsius) {
  return IsPlausibleValue(KindOf(SensorClass::kTemp, attribute), celsius);
}

}  // namespace hostinfo::host
