#include "host/sensor_kind.h"

#include <algorithm>

namespace hostinfo::host {
namespace {

// The temperature attributes of the kernel's hwmon sysfs interface that
// hold millidegrees Celsius, besides `input`.
constexpr std::string_view kThresholds[] = {
    "max",       "max_hyst", "min",        "min_hyst",  "crit",
    "crit_hyst", "lcrit",    "lcrit_hyst", "emergency", "emergency_hyst",
    "offset",    "lowest",   "highest",    "rated_min", "rated_max",
};

// Far above any part that works: solder melts below 500.
constexpr double kHottestCelsius = 5000;
// Absolute zero, which no sensor in a running machine reads.
constexpr double kAbsoluteZeroCelsius = -273.15;

// A character of the names that the kernel gives attributes.
bool IsNamePart(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

bool HoldsCelsius(std::string_view attribute) {
  return attribute == "input" || std::find(std::begin(kThresholds), std::end(kThresholds),
                                           attribute) != std::end(kThresholds);
}

std::span<const std::string_view> CelsiusLimits() { return kThresholds; }

bool IsAlarm(std::string_view attribute) {
  constexpr std::string_view kSuffix = "_alarm";
  return attribute == "alarm" ||
         (attribute.size() > kSuffix.size() && attribute.ends_with(kSuffix) &&
          std::all_of(attribute.begin(), attribute.end(), IsNamePart));
}

bool IsPlausible(std::string_view attribute, double celsius) {
  if (!HoldsCelsius(attribute)) return true;
  return !(celsius <= kAbsoluteZeroCelsius || celsius > kHottestCelsius);
}

}  // namespace hostinfo::host
