#include "export/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace hwtemp_export {
namespace {

// `text` as one gzip member, written in one piece.
std::optional<std::string> Gzip(std::string_view text) {
  GzipWriter writer;
  writer.Write(text);
  return writer.Finish();
}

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

// Text made in pieces of any size reads back whole, the same as made at
// once; and Gunzip reads back what zlib made, whatever its trailer says of
// the size.
TEST(GzipTest, PiecesReadBackAsTheWholeText) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) {
    text += "hwtemp_temp_celsius{chip=\"c" + std::to_string(i % 64) + "\",sensor=\"temp" +
            std::to_string(i * 7919 % 1000) + "\"} " + std::to_string(i * 31 % 100000) + "\n";
  }
  for (const size_t piece : {size_t{1} << 20, size_t{65536}, size_t{4093}, size_t{1}}) {
    SCOPED_TRACE(piece);
    const std::string_view whole = piece == 1 ? std::string_view(text).substr(0, 5000) : text;
    GzipWriter writer;
    for (size_t at = 0; at < whole.size(); at += piece) writer.Write(whole.substr(at, piece));
    const std::optional<std::string> packed = writer.Finish();
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->capacity(), packed->size());
    // Compared whole, not printed: the texts are long.
    for (const std::optional<std::string>& back : {Gunzip(*packed), Gunzip(*Gzip(whole))}) {
      ASSERT_TRUE(back);
      EXPECT_EQ(back->size(), whole.size());
      EXPECT_TRUE(*back == whole);
    }
  }
}

TEST(GzipTest, GunzipTakesOneWholeMemberOnly) {
  const std::string packed = *Gzip(std::string(100000, 'x') + "end");
  std::string lying = packed;  // its trailer's size too small
  lying[lying.size() - 4] = 1;
  std::string lying_too_large = packed;
  lying_too_large[lying_too_large.size() - 1] = '\x7f';
  std::string corrupt = packed;
  corrupt[corrupt.size() / 2] ^= 0x55;
  const struct {
    std::string packed;
    bool whole;
  } cases[] = {
      {packed, true},
      {lying, false},  // the trailer is checked: its size is the text's
      {lying_too_large, false},
      {packed.substr(0, packed.size() - 1), false},
      {packed.substr(0, 10), false},
      {packed + "x", false},
      {corrupt, false},
      {"", false},
      {"hwtemp_temp_celsius 54\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packed.size());
    const std::optional<std::string> text = Gunzip(c.packed);
    EXPECT_EQ(text.has_value(), c.whole);
    if (c.whole) {
      EXPECT_EQ(*text, std::string(100000, 'x') + "end");
    }
  }
}

}  // namespace
}  // namespace hwtemp_export
