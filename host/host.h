// One temperature reading and its text form.
#ifndef HOSTINFO_HOST_HOST_H_
#define HOSTINFO_HOST_HOST_H_

#include <string>

// For its check of the language standard; relative, as in host_linux.h.
#include "../internal/common/error.h"

namespace hostinfo::host {

/// One temperature reading of a hardware-monitoring sensor.
struct TemperatureStat {
  /// The key composed from chip name, sensor label and attribute, such as
  /// "coretemp_core0_input".
  std::string SensorKey;
  /// The attribute file's number divided by 1000: degrees Celsius for
  /// temperatures and thresholds, 0.001 for a raised alarm flag.
  double Temperature = 0;

  /// Returns the reading as a compact JSON object,
  /// {"sensorKey":"...","sensorTemperature":N}, or the empty text when
  /// `Temperature` is not finite and so has no JSON form. Never fails.
  [[nodiscard]] std::string String() const;

  /// Appends what `String()` returns to `*out`, sparing the copy.
  void AppendString(std::string* out) const;

  /// Readings are equal when both fields are.
  friend bool operator==(const TemperatureStat&, const TemperatureStat&) = default;
};

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_HOST_H_
