#include "testing/temp_tree.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace hostinfo::testing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "TempTree: %s\n", what.c_str());
  std::abort();
}

}  // namespace

TempTree::TempTree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                     "/hwtemp-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) Fail("mkdtemp " + tmpl);
  root_ = fs::canonical(tmpl).string();
}

TempTree::~TempTree() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string TempTree::Path(std::string_view rel) const {
  return root_ + "/" + std::string(rel);
}

void TempTree::File(std::string_view rel, std::string_view content) const {
  const fs::path p = Path(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) Fail("write " + p.string());
}

void TempTree::Dir(std::string_view rel) const { fs::create_directories(Path(rel)); }

void TempTree::Link(std::string_view rel, std::string_view target) const {
  const fs::path p = Path(rel);
  fs::create_directories(p.parent_path());
  fs::create_symlink(std::string(target), p);
}

}  // namespace hostinfo::testing
