// libmicrohttpd loaded at run time: by --listen alone, and a clear error
// when it or one of its functions is missing.
#include "export/http_library.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "testing/run_export.h"
#include "testing/temp_tree.h"

namespace {

using hostinfo::testing::ProgramResult;
using hostinfo::testing::RunExport;
using hostinfo::testing::TempTree;
using hwtemp_export::HttpFunctions;
using hwtemp_export::HttpLibrary;

TEST(HttpLibraryTest, ResolvesEveryFunction) {
  auto loaded = HttpLibrary::Load();
  ASSERT_TRUE(std::holds_alternative<HttpLibrary>(loaded)) << std::get<std::string>(loaded);
  const HttpFunctions& f = std::get<HttpLibrary>(loaded).functions();
  EXPECT_NE(f.MHD_start_daemon, nullptr);
  EXPECT_NE(f.MHD_stop_daemon, nullptr);
  EXPECT_NE(f.MHD_lookup_connection_value, nullptr);
  EXPECT_NE(f.MHD_create_response_from_buffer_with_free_callback_cls, nullptr);
  EXPECT_NE(f.MHD_add_response_header, nullptr);
  EXPECT_NE(f.MHD_queue_response, nullptr);
  EXPECT_NE(f.MHD_destroy_response, nullptr);
  EXPECT_NE(f.MHD_suspend_connection, nullptr);
  EXPECT_NE(f.MHD_resume_connection, nullptr);
  EXPECT_NE(f.MHD_set_connection_option, nullptr);
}

TEST(HttpLibraryTest, NamesWhatIsMissing) {
  struct Case {
    const char* soname;
    std::string message;
  };
  // The first case fails in dlopen, the second in dlsym. Load resolves the functions in order and
  // stops at the first failure, so MHD_start_daemon is the one named.
  const Case cases[] = {
      {"libhwtemp-absent.so.0",
       "cannot load libhwtemp-absent.so.0 (Debian: libmicrohttpd12): libhwtemp-absent.so.0: "
       "cannot open shared object file: No such file or directory"},
      // A library, but not this one: its first function is missing.
      {"libz.so.1", "libz.so.1 lacks MHD_start_daemon: "},
  };
  for (const Case& c : cases) {
    auto loaded = HttpLibrary::Load(c.soname);
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << c.soname;
    // Only the start is compared, as the loader's text for libz goes on with the path where it
    // found the library, which differs between systems.
    EXPECT_EQ(std::get<std::string>(loaded).substr(0, c.message.size()), c.message);
  }
  // Checks the other end of that message, past the path: the loader's own reason must have been
  // kept.
  EXPECT_TRUE(std::get<std::string>(HttpLibrary::Load("libz.so.1"))
                  .ends_with(": undefined symbol: MHD_start_daemon"));
}

// A directory for LD_LIBRARY_PATH whose libmicrohttpd cannot be loaded: an
// empty file by its soname, which the loader finds before the real one.
class UnloadableLibraryTest : public ::testing::Test {
 protected:
  UnloadableLibraryTest() { libs_.File(HttpLibrary::kSoname, ""); }

  ProgramResult Run(const std::vector<std::string>& args) const {
    // The loader takes LD_LIBRARY_PATH from the environment a program starts with, so it is given
    // to the program run here; setting it in this process would come too late.
    return RunExport(args, {{"HOST_SYS", std::nullopt}, {"LD_LIBRARY_PATH", libs_.root()}});
  }

  TempTree libs_;
  TempTree sys_;
};

TEST_F(UnloadableLibraryTest, ListenSaysSoAndExits1) {
  // The library is loaded before the address is bound, so the run fails on the library and port 9
  // is never tried.
  const ProgramResult r = Run({"--root", sys_.root(), "--listen", "127.0.0.1:9"});
  EXPECT_TRUE(r.exited(1)) << r.status;
  EXPECT_EQ(r.out, "");
  // The loader names the file it rejected; finding the path in libs_ there proves that the empty
  // file was tried and not an installed library.
  EXPECT_EQ(r.err, std::string("hwtemp-export: --listen: cannot load ") + HttpLibrary::kSoname +
                       " (Debian: libmicrohttpd12): " + libs_.Path(HttpLibrary::kSoname) +
                       ": file too short\n");
}

// The same broken library is in the search path here, so a program linked against it, or one that
// loaded it for these formats, would fail. A clean exit with nothing on stderr shows that it was
// left alone.
TEST_F(UnloadableLibraryTest, OneShotRunsDoNotLoadIt) {
  sys_.File("class/hwmon/hwmon0/name", "acpitz\n");
  // hwmon gives temperatures in thousandths of a degree Celsius, so 27800 must come out as 27.8 in
  // each format.
  sys_.File("class/hwmon/hwmon0/temp1_input", "27800\n");
  for (const char* format : {"prometheus", "json", "collectd"}) {
    const ProgramResult r = Run({"--root", sys_.root(), "--format", format});
    EXPECT_TRUE(r.exited(0)) << format << ": " << r.status << " " << r.err;
    EXPECT_EQ(r.err, "") << format;
    EXPECT_NE(r.out.find("27.8"), std::string::npos) << format << ": " << r.out;
  }
}

}  // namespace
