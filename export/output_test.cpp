#include "export/output.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_tree.h"

namespace hwtemp_export {
namespace {

using hostinfo::testing::ReadText;
using hostinfo::testing::TempTree;

TEST(ReplaceFileTest, ReplacesTheFileWholeAndLeavesNothingElse) {
  TempTree t;
  t.File("out/hwtemp.prom", "old\n");
  t.File("out/other.prom", "other\n");
  const mode_t old_mask = umask(027);
  EXPECT_EQ(ReplaceFile(t.Path("out/hwtemp.prom"), "new\n"), std::nullopt);
  umask(old_mask);
  EXPECT_EQ(ReadText(t.Path("out/hwtemp.prom")), "new\n");
  EXPECT_EQ(t.Names("out"), (std::vector<std::string>{"hwtemp.prom", "other.prom"}));
  struct stat st {};
  ASSERT_EQ(stat(t.Path("out/hwtemp.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // 0666 less the umask, as open(2) gives
}

TEST(ReplaceFileTest, MakesAFileThatWasNotThere) {
  TempTree t;
  t.Dir("out");
  const std::string big(3 << 20, 'x');
  EXPECT_EQ(ReplaceFile(t.Path("out/new.prom"), big), std::nullopt);
  EXPECT_TRUE(ReadText(t.Path("out/new.prom")) == big);
}

TEST(ReplaceFileTest, ARelativePathIsInTheWorkingDirectory) {
  TempTree t;
  t.Dir("out");
  const hostinfo::testing::InDirectory in(t.Path("out"));
  EXPECT_EQ(ReplaceFile("x.json", "{}\n"), std::nullopt);
  EXPECT_EQ(ReadText(t.Path("out/x.json")), "{}\n");
  EXPECT_EQ(t.Names("out"), (std::vector<std::string>{"x.json"}));
}

TEST(ReplaceFileTest, AFailureLeavesTheFileAsItWasAndNoTemporaryFile) {
  TempTree t;
  t.File("out/keep", "kept\n");
  t.Dir("out/dir.prom/inside");  // a non-empty directory cannot be renamed over
  const struct {
    std::string path, error;
  } cases[] = {
      {t.Path("out/dir.prom"), "write " + t.Path("out/dir.prom") + ": is a directory"},
      {t.Path("out/missing/x.prom"),
       "write " + t.Path("out/missing/x.prom") + ": no such file or directory"},
      {t.Path("out/keep/x.prom"), "write " + t.Path("out/keep/x.prom") + ": not a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceFile(c.path, "new\n"), c.error);
  }
  EXPECT_EQ(ReadText(t.Path("out/keep")), "kept\n");
  EXPECT_EQ(t.Names("out"), (std::vector<std::string>{"dir.prom", "keep"}));
  EXPECT_EQ(t.Names("out/dir.prom"), (std::vector<std::string>{"inside"}));
}

}  // namespace
}  // namespace hwtemp_export
