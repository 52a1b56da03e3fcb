/*
 * Runs a table of texts through the parser, then sends each accepted address through Text and the
 * parser again. Rejected rows stop after the first parse, so their port is never compared.
 */
#include "export/listen_address.h"

#include <gtest/gtest.h>

namespace hwtemp_export {
namespace {

TEST(ListenAddressTest, Forms) {
  const std::string port = std::to_string(kDefaultListenPort);
  const struct {
    const char* text;
    const char* host;  // null: not an address
    unsigned port;
  } cases[] = {
      {"127.0.0.1:9100", "127.0.0.1", 9100},
      {":80", "", 80},
      {"", "", kDefaultListenPort},
      {"10.1.2.3", "10.1.2.3", kDefaultListenPort},
      {"[::1]:65535", "::1", 65535},
      {"[::]", "::", kDefaultListenPort},
      {"[fe80::1]:1", "fe80::1", 1},
      {":0", nullptr, 0},
      {":65536", nullptr, 0},
      {":-1", nullptr, 0},
      {":", nullptr, 0},
      {"localhost:80", nullptr, 0},
      {"::1:80", nullptr, 0},
      {"[::1]80", nullptr, 0},
      {"[::1", nullptr, 0},
      {"[127.0.0.1]:80", nullptr, 0},
      {"1.2.3:80", nullptr, 0},
      {"1.2.3.4:8o", nullptr, 0},
  };
  for (const auto& c : cases) {
    const std::optional<ListenAddress> a = ParseListenAddress(c.text);
    if (c.host == nullptr) {
      EXPECT_FALSE(a) << c.text;
      continue;
    }
    // ASSERT leaves the test at once, because the lines below dereference the optional; the EXPECT
    // checks let the remaining rows run.
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
    // The text reads back as the same address.
    const std::optional<ListenAddress> again = ParseListenAddress(a->Text());
    ASSERT_TRUE(again) << a->Text();
    EXPECT_EQ(again->host, a->host);
    EXPECT_EQ(again->port, a->port);
  }
  // Reading back equal does not pin the spelling, so two texts are compared outright. An empty
  // input comes back with its default port written out.
  EXPECT_EQ(ParseListenAddress("[::1]:80")->Text(), "[::1]:80");
  EXPECT_EQ(ParseListenAddress("")->Text(), ":" + port);
}

}  // namespace
}  // namespace hwtemp_export
