// The gzip of the endpoint's answer, choice by choice: zlib at each level
// as the text comes in pieces (as export/gzip.cpp makes it), and
// libdeflate, which compresses only a text held whole, at its levels where
// it was built with it. Prints for each its bytes, its CPU time per answer
// (the median of interleaved rounds, on this thread's CPU clock) and the
// memory it holds while it works.
//
// Usage: gzip_levels FILE [ROUNDS]   (FILE: an answer's plain text)
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if __has_include(<libdeflate.h>)
#include <libdeflate.h>
#define HAVE_LIBDEFLATE 1
#endif

namespace {

double CpuUs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

constexpr size_t kPiece = size_t{64} << 10;

size_t Zlib(const std::string& text, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  char buf[16384];
  for (size_t at = 0; at <= text.size(); at += kPiece) {
    const size_t n = std::min(kPiece, text.size() - std::min(at, text.size()));
    z.next_in =
        reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + std::min(at, text.size())));
    z.avail_in = static_cast<uInt>(n);
    const int flush = at + kPiece >= text.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out.size();
}

#ifdef HAVE_LIBDEFLATE
size_t Libdeflate(const std::string& text, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_gzip_compress_bound(c, text.size()), '\0');
  const size_t n = libdeflate_gzip_compress(c, text.data(), text.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return n;
}
#endif

struct Choice {
  std::string name;
  size_t (*compress)(const std::string&, int);
  int level;
  std::string memory;
  std::vector<double> us;
  size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gzip_levels FILE [ROUNDS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 50;
  std::vector<Choice> choices;
  for (const int level : {1, 2, 3, 4, 5, 6, 9}) {
    choices.push_back({"zlib", Zlib, level, "256 KiB of state, pieces of 64 KiB", {}, 0});
  }
#ifdef HAVE_LIBDEFLATE
  for (const int level : {1, 3, 6, 9, 12}) {
    choices.push_back(
        {"libdeflate", Libdeflate, level, "the whole text and answer, and its state", {}, 0});
  }
#endif
  // Interleaved: a round compresses once with every choice.
  for (int r = 0; r < rounds; ++r) {
    for (Choice& c : choices) {
      const double start = CpuUs();
      c.bytes = c.compress(text, c.level);
      c.us.push_back(CpuUs() - start);
    }
  }
  std::printf("text: %zu bytes; %d rounds\n", text.size(), rounds);
  std::printf(
      "| library | level | bytes | CPU us per answer (median) | holds |\n|---|---|---|---|---|\n");
  for (Choice& c : choices) {
    std::sort(c.us.begin(), c.us.end());
    std::printf("| %s | %d | %zu | %.0f | %s |\n", c.name.c_str(), c.level, c.bytes,
                c.us[c.us.size() / 2], c.memory.c_str());
  }
  return 0;
}
