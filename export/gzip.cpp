#include "export/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace hwtemp_export {
namespace {

// 15 bits of window, and 16 for the gzip wrapper rather than zlib's own.
constexpr int kGzipWindowBits = 15 + 16;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Whether the parameters after a coding (";q=0.5") leave it a weight
// above 0.
bool Weighted(std::string_view params) {
  const size_t q = params.find("q=");
  if (q == std::string_view::npos) return true;
  const std::string_view weight = Trim(params.substr(q + 2));
  // Compares digits without parsing a number: "0.000" holds nothing but zeros and the point, so it
  // is refused, while the 1 in "0.001" accepts it. An empty weight is refused too.
  return weight.find_first_not_of("0.") != std::string_view::npos;
}

}  // namespace

bool AcceptsGzip(const char* accept_encoding) {
  if (accept_encoding == nullptr) return false;
  std::string_view list(accept_encoding);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    const size_t semicolon = item.find(';');
    const std::string_view coding = Trim(item.substr(0, semicolon));
    if ((EqualsIgnoringCase(coding, "gzip") || coding == "*") &&
        (semicolon == std::string_view::npos || Weighted(item.substr(semicolon + 1)))) {
      return true;
    }
    // After the last item comma is npos, and npos + 1 wraps to 0: without this break nothing would
    // be removed and the loop would never end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// zlib's stream, which `Ender` ends when it goes.
struct GzipWriter::State {
  z_stream z{};
};

void GzipWriter::Ender::operator()(State* state) const {
  deflateEnd(&state->z);
  delete state;
}

// zlib's level, chosen by bench/gzip_levels on the answer of a 64x32 tree:
// a third of the CPU time of the default level (6) for an answer a twelfth
// larger, with the same state and the text never held whole (which
// libdeflate, a little smaller and faster at its own levels, needs).
constexpr int kLevel = 3;

GzipWriter::GzipWriter() {
  auto state = std::make_unique<State>();
  if (deflateInit2(&state->z, kLevel, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
    state_.reset(state.release());
  }
}

void GzipWriter::Write(std::string_view text) {
  if (state_ == nullptr) return;
  state_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  state_->z.avail_in = static_cast<uInt>(text.size());
  Deflate(Z_NO_FLUSH);
}

std::optional<std::string> GzipWriter::Finish() {
  if (state_ == nullptr) return std::nullopt;
  state_->z.avail_in = 0;
  Deflate(Z_FINISH);
  if (state_ == nullptr) return std::nullopt;
  state_.reset();
  out_.shrink_to_fit();  // held for the answers: its size, not its growth
  return std::move(out_);
}

void GzipWriter::Deflate(int flush) {
  // The room given at each step: a few steps for a pass's whole answer.
  constexpr size_t kRoom = size_t{16} << 10;
  z_stream& z = state_->z;
  for (;;) {
    const size_t used = out_.size();
    out_.resize(used + kRoom);
    z.next_out = reinterpret_cast<Bytef*>(out_.data() + used);
    z.avail_out = static_cast<uInt>(kRoom);
    const int status = deflate(&z, flush);
    out_.resize(used + kRoom - z.avail_out);
    if (status == Z_STREAM_END) return;
    // Z_BUF_ERROR: no progress was possible, for want of room or of input.
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    if (z.avail_out != 0) {  // all that could be made is out
      if (flush != Z_FINISH && z.avail_in == 0) return;
      if (status == Z_BUF_ERROR) break;
    }
  }
  state_.reset();
}

std::optional<std::string> Gunzip(std::string_view packed) {
  // zlib's inflating stream, ended when it goes.
  struct Inflating {
    z_stream z{};
    bool begun = inflateInit2(&z, kGzipWindowBits) == Z_OK;
    ~Inflating() {
      if (begun) inflateEnd(&z);
    }
  } inflating;
  if (!inflating.begun) return std::nullopt;
  z_stream& z = inflating.z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  // Room at first for the size the member's trailer gives (ISIZE, the last
  // four bytes, little-endian), as far as deflate can expand (at most 1,032
  // times), and a byte to see the end by, so that the text is made in one step;
  // then as much again at each step.
  size_t room = 1024;
  if (packed.size() >= 18) {
    const auto byte = [&](size_t i) {
      return static_cast<size_t>(static_cast<unsigned char>(packed[packed.size() - 4 + i]));
    };
    room =
        std::min(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24, packed.size() * 1032) + 1;
  }
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    const size_t used = out.size();
    if (used != 0) room = used;
    out.resize(used + room);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(room);
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(used + room - z.avail_out);
  }
  if (status != Z_STREAM_END || z.avail_in != 0) return std::nullopt;
  return out;
}

}  // namespace hwtemp_export
