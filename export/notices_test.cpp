// The notices of an empty pass come from what the pass found alone: a
// second look at a tree whose listing hangs would hang the run.
#include "export/notices.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "host/sensor_snapshot.h"

namespace {

using hostinfo::common::Error;
using hostinfo::host::ChipReport;
using hostinfo::host::SensorReport;
using hostinfo::host::SensorSnapshot;

Error OpenError(const std::string& path, int errnum) {
  return Error("open " + path + ": x", Error::Step::kOpen, path,
               std::error_code(errnum, std::system_category()));
}

TEST(NoticesTest, AnEmptyPassIsToldFromWhatItFound) {
  // A root that is there, with chips: whatever the report says is told.
  const hwtemp_export::Root root{HWTEMP_SOURCE_DIR "/testdata/node-exporter/sys", "root R", ""};
  const std::string hwmon = root.dir + "/class/hwmon";
  struct Case {
    const char* what;
    SensorReport report;
    std::string notice;  // after "hwtemp-export: root R: "; empty: none
  };
  Case cases[] = {
      {"root missing", {}, "no such file or directory"},
      {"no class/hwmon", {}, "no class/hwmon directory"},
      {"no chip", {}, "no chip in class/hwmon"},
      {"listing refused", {}, "class/hwmon: permission denied"},
      {"listing timed out", {}, ""},
      {"every chip dangles", {}, "every chip link is dangling"},
      {"a chip fails otherwise", {}, ""},
      {"chips without temperatures", {}, ""},
  };
  cases[0].report.RootProblem = OpenError(root.dir, ENOENT);
  cases[1].report.RootProblem = OpenError(hwmon, ENOENT);
  cases[2].report.RootProblem.emplace(hwmon + ": no chip", Error::Step::kNone, hwmon,
                                      std::error_code());
  cases[3].report.RootFailed = true;
  cases[3].report.Errors.push_back(OpenError(hwmon, EACCES));
  cases[4].report.RootFailed = true;
  cases[4].report.Errors.push_back(OpenError(hwmon, ETIMEDOUT));
  for (const char* chip : {"hwmon0", "hwmon1"}) {
    cases[5].report.Chips.emplace_back().Errors.push_back(OpenError(hwmon + "/" + chip, ENOENT));
    cases[6].report.Chips.emplace_back().Errors.push_back(OpenError(hwmon + "/" + chip, ENOENT));
  }
  cases[6].report.Chips.back().Errors.front() = OpenError(hwmon + "/hwmon1/name", ENOENT);
  for (const Case& c : cases) {
    std::string out;
    hwtemp_export::AppendNotices(&out, {}, root, SensorSnapshot(c.report));
    EXPECT_EQ(out, c.notice.empty() ? "" : "hwtemp-export: root R: " + c.notice + "\n") << c.what;
  }
}

}  // namespace
