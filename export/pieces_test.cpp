#include "export/pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "export/collectd.h"
#include "export/json.h"
#include "export/prometheus.h"
#include "testing/sensor_report.h"

namespace hwtemp_export {
namespace {

// A report whose text in every format is many pieces long: chips of 64
// readings each, some not plausible, with the sample report's chips after.
hostinfo::host::SensorReport LargeReport() {
  hostinfo::host::SensorReport report = hostinfo::testing::SampleReport();
  std::vector<hostinfo::host::SensorReading> readings;
  for (int c = 0; c < 64; ++c) {
    const std::string chip = "platform_chip_" + std::to_string(c);
    for (int s = 1; s <= 16; ++s) {
      const std::string sensor = "temp" + std::to_string(s);
      for (const char* attribute : {"input", "max", "crit", "crit_alarm"}) {
        readings.push_back(hostinfo::testing::MakeReading(chip, "coretemp", "Core " + sensor,
                                                          sensor, attribute, 40000 + s));
      }
    }
    readings.back().Plausible = c % 8 != 0;
  }
  readings.insert(readings.end(), report.Readings.begin(), report.Readings.end());
  report.Readings = std::move(readings);
  return report;
}

using Render = void (*)(std::string* out, const hostinfo::host::SensorSnapshot& report,
                        const TakePiece* take);

// The pieces of each format's text join up to the text made whole, each
// ends where an item does, and none is much more than a piece long.
TEST(PiecesTest, EachFormatHandsOnBoundedPiecesThatMakeTheWholeText) {
  const struct {
    const char* format;
    Render render;
    char item_end;
  } cases[] = {
      {"prometheus",
       [](std::string* out, const hostinfo::host::SensorSnapshot& r, const TakePiece* take) {
         AppendPrometheus(out, r, 1766329564.25, take);
       },
       '\n'},
      {"json",
       [](std::string* out, const hostinfo::host::SensorSnapshot& r, const TakePiece* take) {
         AppendJson(out, r, 1766329564.25, take);
       },
       '}'},
      {"collectd",
       [](std::string* out, const hostinfo::host::SensorSnapshot& r, const TakePiece* take) {
         AppendCollectd(out, r, "host", 10, take);
       },
       '\n'},
  };
  const hostinfo::host::SensorSnapshot report(LargeReport());
  for (const auto& c : cases) {
    std::string whole;
    c.render(&whole, report, nullptr);
    std::vector<std::string> pieces;
    const TakePiece take = [&](std::string* text) {
      pieces.push_back(*text);
      text->clear();
    };
    std::string rest;
    c.render(&rest, report, &take);
    std::string joined;
    for (const std::string& p : pieces) joined += p;
    EXPECT_EQ(joined + rest, whole) << c.format;
    // One item more than a piece at most: a line or a reading is far below 1 KiB.
    ASSERT_GE(pieces.size(), whole.size() / (kPieceBytes + 1024)) << c.format;
    ASSERT_GE(pieces.size(), 2U) << c.format;
    for (const std::string& p : pieces) {
      EXPECT_GE(p.size(), kPieceBytes) << c.format;
      EXPECT_LT(p.size(), kPieceBytes + 1024) << c.format;
      EXPECT_EQ(p.back(), c.item_end) << c.format;
    }
    EXPECT_LT(rest.size(), kPieceBytes) << c.format;
  }
}

}  // namespace
}  // namespace hwtemp_export
