#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "veska/quirn/test_window.hpp"

namespace veska::quirn {

namespace {

/// The calling test's source file. A compiler cache may have made the path
/// relative to the build folder, which is an ancestor of the folder a test
/// runs in, so a relative path is looked up from there upwards.
std::filesystem::path source_file(std::string_view name) {
  std::filesystem::path file(name);
  if (file.is_absolute()) return file;
  std::error_code ec;
  for (std::filesystem::path dir = std::filesystem::current_path(ec); !ec && !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / file, ec)) return dir / file;
    if (dir == dir.parent_path()) break;
  }
  return file;
}

}  // namespace

void TestWindow::expect_golden(std::string_view name, const std::string& dump, std::source_location where) {
  const std::filesystem::path path = source_file(where.file_name()).parent_path() / "golden" / (std::string(name) + ".txt");
  if (const char* update = std::getenv("VESKA_UPDATE_GOLDEN"); update != nullptr && std::string_view(update) == "1") {
    std::ofstream(path, std::ios::binary) << dump;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path << " (VESKA_UPDATE_GOLDEN=1 writes it)";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(dump, expected.str()) << "golden file " << path;
}

}  // namespace veska::quirn
