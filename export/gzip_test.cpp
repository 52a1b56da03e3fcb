/*
 * Checks the header matching against a table, then compresses texts and inflates them with zlib
 * itself, so that Gzip is judged by whether its output reads back and not by exact compressed
 * bytes, which can differ between zlib releases.
 */
#include "export/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace hwtemp_export {
namespace {

TEST(GzipTest, AcceptEncoding) {
  const struct {
    const char* header;  // null: none
    bool gzip;
  } cases[] = {
      {nullptr, false},
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"identity, gzip;q=0.5", true},
      {"deflate,  gzip ", true},
      {"*", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;q=0.001", true},
      {"x-gzip", false},
      {"deflate, br", false},
      {"identity", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AcceptsGzip(c.header), c.gzip) << (c.header ? c.header : "(none)");
  }
}

TEST(GzipTest, ReadsBackWithZlib) {
  for (const std::string& text :
       {std::string(), std::string("hwtemp_temp_celsius 54\n"), std::string(100000, 'x') + "end"}) {
    const std::optional<std::string> packed = Gzip(text);
    ASSERT_TRUE(packed);
    // A gzip member has at least a 10-byte header and an 8-byte trailer, even for the empty text.
    ASSERT_GE(packed->size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>((*packed)[1]), 0x8b);
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    // The spare byte keeps the buffer from being empty for the empty text, and lets output one
    // byte too long show up in the comparison.
    std::string out(text.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed->data()));
    z.avail_in = static_cast<uInt>(packed->size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(out, text);
  }
}

}  // namespace
}  // namespace hwtemp_export
