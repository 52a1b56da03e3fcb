#include "host/host_linux.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/common/common.h"
#include "platform/glob.h"
#include "platform/parse_float.h"
#include "platform/path.h"
#include "platform/read_file.h"
#include "platform/text.h"

namespace hostinfo::host {
namespace {

using common::Error;

// Finds the attribute files: directly in the chip directories, or only when
// there are none there, in their `device` subdirectories.
common::Result<std::vector<std::string>> FindAttributeFiles() {
  platform::GlobResult found =
      platform::Glob(common::HostSys("/class/hwmon/hwmon*/temp*_*"));
  if (!found.bad_pattern && found.paths.empty()) {
    found = platform::Glob(common::HostSys("/class/hwmon/hwmon*/device/temp*_*"));
  }
  if (found.bad_pattern) {
    return {{}, Error(std::string(platform::kBadPatternMessage))};
  }
  return {std::move(found.paths), std::nullopt};
}

// The label part of a key: the label file's text lower-cased, trimmed, with
// every blank removed and "_" appended; empty when the file cannot be
// opened. A read that fails after the open still counts what it read.
std::string LabelPart(const std::string& label_path, std::string* buf) {
  const platform::ReadStatus status = platform::ReadFile(label_path, buf);
  if (!status.opened()) return std::string();
  std::string part =
      platform::RemoveByte(platform::TrimSpace(platform::ToLower(*buf)), ' ');
  part.push_back('_');
  return part;
}

}  // namespace

TemperaturesResult SensorsTemperatures() {
  return SensorsTemperaturesWithContext(std::stop_token());
}

TemperaturesResult SensorsTemperaturesWithContext(const std::stop_token& /*ctx*/) {
  auto [files, err] = FindAttributeFiles();
  if (err) return {{}, std::move(err)};

  std::vector<TemperatureStat> temperatures;
  std::string label_buf, name_buf, value_buf;
  for (const std::string& file : files) {
    // "temp1_crit_alarm": prefix "temp1", attribute pieces "crit", "alarm".
    const std::string_view base = platform::BasePath(file);
    const size_t underscore = base.find('_');
    if (underscore == std::string_view::npos) continue;  // not from the pattern
    const std::string_view prefix = base.substr(0, underscore);
    const std::string_view attribute = base.substr(underscore + 1);
    if (attribute.substr(0, attribute.find('_')) == "label") continue;

    const std::string dir = platform::DirPath(file);
    const std::string label = LabelPart(
        platform::JoinPath({dir, std::string(prefix) + "_label"}), &label_buf);

    const std::string name_path = platform::JoinPath({dir, "name"});
    const platform::ReadStatus name_status = platform::ReadFile(name_path, &name_buf);
    if (!name_status.ok()) {
      return {std::move(temperatures),
              Error(platform::ReadErrorMessage(name_status, name_path))};
    }

    const platform::ReadStatus value_status = platform::ReadFile(file, &value_buf);
    if (!value_status.ok()) {
      return {std::move(temperatures),
              Error(platform::ReadErrorMessage(value_status, file))};
    }
    const std::optional<double> temperature =
        platform::ParseFloat(platform::TrimSpace(value_buf));
    if (!temperature) continue;

    const std::string temp_name = std::string(platform::TrimSpace(
        platform::ToLower(platform::RemoveByte(attribute, '_'))));

    TemperatureStat reading;
    reading.SensorKey = std::string(platform::TrimSpace(name_buf));
    reading.SensorKey += '_';
    reading.SensorKey += label;
    reading.SensorKey += temp_name;
    reading.Temperature = *temperature / 1000.0;
    temperatures.push_back(std::move(reading));
  }
  return {std::move(temperatures), std::nullopt};
}

}  // namespace hostinfo::host
