#include "testing/slow_mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_tree.h"

namespace hostinfo::testing {
namespace {

// Reads the file `path` to its end.
void ReadAll(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

TEST(SlowMountTest, CountsTheReadsItServesAtOnce) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  t.File("src/a/f", "1");
  t.File("src/a/g", "2");
  t.File("src/b/f", "3");
  const SlowMount mount(t.Path("src"), t.Path("mnt"), "200 a/f\n200 a/g\n200 b/f\n");
  ASSERT_TRUE(mount.ok());
  EXPECT_EQ(mount.MostReadsAtOnce(), 0);
  const struct {
    const char* what;
    std::vector<std::string> files;
    bool together;
    int want;
  } cases[] = {
      {"two directories at once", {"a/f", "b/f"}, true, 2},
      {"one directory at once: its reads wait their turn", {"a/f", "a/g"}, true, 1},
      {"one at a time", {"a/f", "b/f"}, false, 1},
  };
  for (const auto& c : cases) {
    mount.ResetMostReadsAtOnce();
    std::vector<std::thread> readers;
    for (const std::string& f : c.files) {
      const std::string path = t.Path("mnt/" + f);
      if (c.together) {
        readers.emplace_back([path] { ReadAll(path); });
      } else {
        ReadAll(path);
      }
    }
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(mount.MostReadsAtOnce(), c.want) << c.what;
  }
  // The count's file is never listed, so scans do not meet it.
  std::set<std::string> listed;
  for (const auto& e : std::filesystem::directory_iterator(t.Path("mnt"))) {
    listed.insert(e.path().filename().string());
  }
  EXPECT_EQ(listed, (std::set<std::string>{"a", "b"}));
}

TEST(SlowMountTest, CountsTheReadsOfEachFile) {
  const std::string why = SlowMount::Unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree t;
  t.File("src/a/f", "1");
  t.File("src/a/long", std::string(1000, 'x'));  // many reads make one pass
  t.File("src/b/f", "3");
  const SlowMount mount(t.Path("src"), t.Path("mnt"), "10 a/f\n");
  ASSERT_TRUE(mount.ok());
  using Counts = std::map<std::string, long>;
  EXPECT_EQ(mount.ReadCounts(), Counts{});
  ReadAll(t.Path("mnt/a/f"));
  ReadAll(t.Path("mnt/a/long"));
  ReadAll(t.Path("mnt/a/f"));
  (void)mount.MostReadsAtOnce();  // the counts' own files are not counted
  EXPECT_EQ(mount.ReadCounts(), (Counts{{"a/f", 2}, {"a/long", 1}}));
  EXPECT_EQ(mount.TotalReads(), 3);
  mount.ResetReads();
  EXPECT_EQ(mount.ReadCounts(), Counts{});
  ReadAll(t.Path("mnt/b/f"));
  EXPECT_EQ(mount.ReadCounts(), (Counts{{"b/f", 1}}));
  EXPECT_EQ(mount.TotalReads(), 1);
}

}  // namespace
}  // namespace hostinfo::testing
