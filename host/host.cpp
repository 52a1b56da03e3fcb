/*
 * Writes one temperature reading as compact JSON straight onto the end of a caller's string; the
 * returning form runs the same append on an empty one.
 */
#include "host/host.h"

#include <string_view>

#include "platform/json.h"

namespace hostinfo::host {

std::string TemperatureStat::String() const {
  std::string out;
  AppendString(&out);
  return out;
}

void TemperatureStat::AppendString(std::string* out) const {
  static constexpr std::string_view kKey = R"({"sensorKey":)";
  static constexpr std::string_view kTemperature = R"(,"sensorTemperature":)";
  // Where the caller's text ends: with 10 bytes already there, a refused number cuts back to those
  // 10, dropping the key part written by then.
  const size_t start = out->size();
  out->append(kKey.data(), kKey.size());
  platform::AppendJsonString(out, SensorKey);
  out->append(kTemperature.data(), kTemperature.size());
  if (!platform::AppendJsonNumber(out, Temperature)) {
    out->resize(start);  // no JSON form: the whole text is empty
    return;
  }
  out->push_back('}');
}

}  // namespace hostinfo::host
