#include "host/reading_json.h"

#include "platform/json.h"

namespace hostinfo::host {

void AppendReadingJson(std::string* out, std::string_view key, double temperature) {
  static constexpr std::string_view kKey = R"({"sensorKey":)";
  static constexpr std::string_view kTemperature = R"(,"sensorTemperature":)";
  const size_t start = out->size();
  out->append(kKey.data(), kKey.size());
  platform::AppendJsonString(out, key);
  out->append(kTemperature.data(), kTemperature.size());
  if (!platform::AppendJsonNumber(out, temperature)) {
    out->resize(start);  // no JSON form: the whole text is empty
    return;
  }
  out->push_back('}');
}

}  // namespace hostinfo::host
