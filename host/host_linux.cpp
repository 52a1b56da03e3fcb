#include "host/host_linux.h"

#include <errno.h>
#include <limits.h>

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
using platform::FileBuffer;
using platform::ReadStatus;

// The state of one scan: reused buffers and what has been gathered.
class Scan {
 public:
  // Takes one attribute file `base` in the chip directory `dir` (open on
  // `dir_fd`). Returns false when the scan must stop.
  bool Visit(const std::string& dir, int dir_fd, std::string_view base);

  std::vector<TemperatureStat> temperatures;
  std::optional<Error> err;
  bool visited = false;

 private:
  // Reads the file `name` of the chip directory as a read of the path
  // dir/name would: through the directory's descriptor, which spares the
  // kernel the walk down the whole path, but failing as that path would
  // when it is too long.
  ReadStatus Read(const std::string& dir, int dir_fd, std::string_view name, FileBuffer* buf);
  // Sets `err` from a failed read of dir/name.
  void Fail(const ReadStatus& status, const std::string& dir, std::string_view name);

  FileBuffer label_buf_, name_buf_, value_buf_;
  std::string file_name_;  // NUL-terminated name for openat
  std::string label_name_, pieces_, lower_;
};

ReadStatus Scan::Read(const std::string& dir, int dir_fd, std::string_view name,
                      FileBuffer* buf) {
  if (dir.size() + 1 + name.size() >= PATH_MAX) return {ReadStatus::Step::kOpen, ENAMETOOLONG};
  file_name_.assign(name);
  return platform::ReadFileAt(dir_fd, file_name_.c_str(), buf);
}

void Scan::Fail(const ReadStatus& status, const std::string& dir, std::string_view name) {
  err = Error(platform::ReadErrorMessage(status, platform::JoinPath({dir, name})));
}

bool Scan::Visit(const std::string& dir, int dir_fd, std::string_view base) {
  visited = true;
  // "temp1_crit_alarm": prefix "temp1", attribute pieces "crit", "alarm".
  const size_t underscore = base.find('_');
  if (underscore == std::string_view::npos) return true;  // not from the pattern
  const std::string_view prefix = base.substr(0, underscore);
  const std::string_view attribute = base.substr(underscore + 1);
  if (attribute.substr(0, attribute.find('_')) == "label") return true;

  // The label: lower-cased, trimmed, blanks removed, "_" appended; nothing
  // when the file cannot be opened, but what was read when a read failed.
  label_name_.assign(prefix);
  label_name_ += "_label";
  const bool labelled = Read(dir, dir_fd, label_name_, &label_buf_).opened();

  const ReadStatus name_status = Read(dir, dir_fd, "name", &name_buf_);
  if (!name_status.ok()) {
    Fail(name_status, dir, "name");
    return false;
  }
  const ReadStatus value_status = Read(dir, dir_fd, base, &value_buf_);
  if (!value_status.ok()) {
    Fail(value_status, dir, base);
    return false;
  }
  const std::optional<double> temperature =
      platform::ParseFloat(platform::TrimSpace(value_buf_.view()));
  if (!temperature) return true;

  TemperatureStat reading;
  std::string& key = reading.SensorKey;
  key = platform::TrimSpace(name_buf_.view());
  key += '_';
  if (labelled) {
    lower_.clear();
    platform::AppendLower(&lower_, label_buf_.view());
    platform::AppendRemoving(&key, platform::TrimSpace(lower_), ' ');
    key += '_';
  }
  pieces_.clear();
  platform::AppendRemoving(&pieces_, attribute, '_');
  lower_.clear();
  platform::AppendLower(&lower_, pieces_);
  key += platform::TrimSpace(lower_);
  reading.Temperature = *temperature / 1000.0;
  temperatures.push_back(std::move(reading));
  return true;
}

}  // namespace

TemperaturesResult SensorsTemperatures() {
  return SensorsTemperaturesWithContext(std::stop_token());
}

TemperaturesResult SensorsTemperaturesWithContext(const std::stop_token& /*ctx*/) {
  Scan scan;
  const platform::GlobVisitor visit = [&scan](const std::string& dir, int dir_fd,
                                              std::string_view name) {
    return scan.Visit(dir, dir_fd, name);
  };
  // Directly in the chip directories, or only when nothing is there, in
  // their `device` subdirectories.
  platform::GlobEnd end =
      platform::ForEachMatch(common::HostSys("/class/hwmon/hwmon*/temp*_*"), visit);
  if (end == platform::GlobEnd::kDone && !scan.visited) {
    end = platform::ForEachMatch(common::HostSys("/class/hwmon/hwmon*/device/temp*_*"), visit);
  }
  if (end == platform::GlobEnd::kBadPattern) {
    return {{}, Error(std::string(platform::kBadPatternMessage))};
  }
  return {std::move(scan.temperatures), std::move(scan.err)};
}

}  // namespace hostinfo::host
