#include "host/host.h"

#include "platform/json.h"

namespace hostinfo::host {

std::string TemperatureStat::String() const {
  std::string out = R"({"sensorKey":)";
  platform::AppendJsonString(&out, SensorKey);
  out += R"(,"sensorTemperature":)";
  if (!platform::AppendJsonNumber(&out, Temperature)) return std::string();
  out.push_back('}');
  return out;
}

}  // namespace hostinfo::host
