// One temperature reading as a compact JSON object.
#ifndef HOSTINFO_HOST_READING_JSON_H_
#define HOSTINFO_HOST_READING_JSON_H_

#include <string>
#include <string_view>

namespace hostinfo::host {

/// Appends {"sensorKey":KEY,"sensorTemperature":N} for the reading keyed
/// `key` of value `temperature` to `*out`, or nothing when `temperature` is
/// not finite and so has no JSON form.
void AppendReadingJson(std::string* out, std::string_view key, double temperature);

}  // namespace hostinfo::host

#endif  // HOSTINFO_HOST_READING_JSON_H_
