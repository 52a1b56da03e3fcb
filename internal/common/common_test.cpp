/*
 * Checks error texts and the building of sysfs paths against the real process environment.
 * HostSysEnv holds HOST_SYS at a chosen value for one scope, so cases do not leak into one another
 * through it. The expected paths pin down the joining and cleaning rules.
 */
#include "internal/common/common.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <vector>

namespace hostinfo::common {
namespace {

// Sets or unsets HOST_SYS for one test and restores it afterwards.
class HostSysEnv {
 public:
  explicit HostSysEnv(const char* value) {
    // Copied into a string, because a later setenv or unsetenv may invalidate the pointer from
    // getenv. An empty optional records that the variable was unset, which differs from being set
    // to an empty value.
    if (const char* old = getenv("HOST_SYS")) old_ = old;
    if (value == nullptr) {
      unsetenv("HOST_SYS");
    } else {
      setenv("HOST_SYS", value, 1);
    }
  }
  ~HostSysEnv() {
    if (old_) {
      setenv("HOST_SYS", old_->c_str(), 1);
    } else {
      unsetenv("HOST_SYS");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(ErrnoTextTest, TheLibrarysOwnTexts) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(ENOSPC), "no space left on device");
  EXPECT_EQ(ErrnoText(0), "errno 0");
  EXPECT_EQ(ErrnoText(-3), "errno -3");
}

constexpr const char* kPattern = "/class/hwmon/hwmon*/temp*_*";

TEST(HostSysTest, JoinsAndCleans) {
  const struct {
    const char* env;  // nullptr: unset
    const char* want;
  } cases[] = {
      {nullptr, "/sys/class/hwmon/hwmon*/temp*_*"},
      {"", "/sys/class/hwmon/hwmon*/temp*_*"},
      {"/host/sys/", "/host/sys/class/hwmon/hwmon*/temp*_*"},
      {"hostsys", "hostsys/class/hwmon/hwmon*/temp*_*"},
      {"/a/b/..", "/a/class/hwmon/hwmon*/temp*_*"},
      {"//x//y/.", "/x/y/class/hwmon/hwmon*/temp*_*"},
      {"/", "/class/hwmon/hwmon*/temp*_*"},
      {"/r[o]ot*", "/r[o]ot*/class/hwmon/hwmon*/temp*_*"},  // not escaped
  };
  for (const auto& c : cases) {
    // Scoped to the loop body, so the old value is back before the next row is applied.
    HostSysEnv env(c.env);
    EXPECT_EQ(HostSys(kPattern), c.want) << (c.env ? c.env : "(unset)");
  }
}

TEST(HostSysTest, WithoutPiecesTheValueIsUntouched) {
  {
    HostSysEnv env(nullptr);
    EXPECT_EQ(HostSys(), "/sys");
  }
  {
    HostSysEnv env("/host/sys/");
    EXPECT_EQ(HostSys(), "/host/sys/");
  }
  {
    // Joining would clean this value to "a", so the unchanged result shows that cleaning is
    // skipped.
    HostSysEnv env("a//b/../");
    EXPECT_EQ(HostSys(), "a//b/../");
  }
}

TEST(HostSysTest, ReadsTheEnvironmentAtEveryCall) {
  HostSysEnv env("/first");
  EXPECT_EQ(HostSys("x"), "/first/x");
  // Bypasses the guard, whose destructor still restores the value from before the test.
  setenv("HOST_SYS", "/second", 1);
  EXPECT_EQ(HostSys("x"), "/second/x");
}

TEST(GetEnvTest, PiecesInOrderAndAsAList) {
  HostSysEnv env(nullptr);
  setenv("HWTEMP_TEST_VAR", "/v", 1);
  EXPECT_EQ(GetEnv("HWTEMP_TEST_VAR", "/d", "a", "/b/", "c"), "/v/a/b/c");
  const std::vector<std::string_view> pieces{"a", "/b/", "c"};
  // A vector does not convert to string_view, so the template's constraint rejects it and the span
  // overload is called.
  EXPECT_EQ(GetEnv("HWTEMP_TEST_VAR", "/d", pieces), "/v/a/b/c");
  EXPECT_EQ(GetEnv("hwtemp_test_var", "/d", "a"), "/d/a");  // names are case-sensitive
  EXPECT_EQ(GetEnv("HWTEMP_TEST_VAR", "/d", "", ""), "/v");
  unsetenv("HWTEMP_TEST_VAR");
  EXPECT_EQ(GetEnv("HWTEMP_TEST_VAR", "d/"), "d/");
  EXPECT_EQ(GetEnv("HWTEMP_TEST_VAR", "", ""), "");
}

TEST(SharedErrorsTest, Messages) {
  EXPECT_EQ(ErrTimeout.Message(), "command timed out");
  EXPECT_EQ(ErrNotImplementedError.Message(), "not implemented yet");
}

}  // namespace
}  // namespace hostinfo::common
