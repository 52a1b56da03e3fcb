#include "host/celsius.h"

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

}  // namespace

bool HoldsCelsius(std::string_view attribute) {
  return attribute == "input" || std::find(std::begin(kThresholds), std::end(kThresholds),
                                           attribute) != std::end(kThresholds);
}

}  // namespace hostinfo::host
