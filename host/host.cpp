#include "host/host.h"

#include "host/reading_json.h"

namespace hostinfo::host {

std::string TemperatureStat::String() const {
  std::string out;
  AppendString(&out);
  return out;
}

void TemperatureStat::AppendString(std::string* out) const {
  AppendReadingJson(out, SensorKey, Temperature);
}

}  // namespace hostinfo::host
