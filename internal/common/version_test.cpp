#include "hostinfo/version.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "hostinfo/error.h"

namespace hostinfo {
namespace {

TEST(VersionTest, TheCallTellsTheVersionTheMacrosGive) {
  EXPECT_EQ(Version(), HOSTINFO_VERSION);
  EXPECT_EQ(VersionNumber(), HOSTINFO_VERSION_NUMBER);
  const std::string parts = std::to_string(HOSTINFO_VERSION_MAJOR) + "." +
                            std::to_string(HOSTINFO_VERSION_MINOR) + "." +
                            std::to_string(HOSTINFO_VERSION_PATCH);
  EXPECT_EQ(Version(), parts);
  static_assert(HOSTINFO_VERSION_NUMBER == HOSTINFO_VERSION_MAJOR * 10000 +
                                               HOSTINFO_VERSION_MINOR * 100 +
                                               HOSTINFO_VERSION_PATCH);
}

TEST(VersionTest, TheCallersNamesAreTheLayoutsTypes) {
  static_assert(std::is_same_v<hostinfo::Error, hostinfo::common::Error>);
  static_assert(std::is_same_v<hostinfo::Result<int>, hostinfo::common::Result<int>>);
  const Error e("x");
  EXPECT_EQ(e.Message(), "x");
}

}  // namespace
}  // namespace hostinfo
