#include "veska/base/file_move.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace veska::files {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class FileMoveTest : public ::testing::Test {
 protected:
  // A folder of this run's own: the native and the Windows programs run at
  // the same time, and under Wine the temporary folder can be the same one.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device random;
    do {
      m_folder = fs::temp_directory_path() /
                 (std::string("veska-file-move-") + info->name() + "-" + std::to_string(random()));
    } while (!fs::create_directory(m_folder));
  }
  void TearDown() override { fs::remove_all(m_folder); }
  fs::path m_folder;
};

TEST_F(FileMoveTest, MovesOnlyOntoAFreeName) {
  const fs::path from = m_folder / ".tmpAbc123";
  const fs::path to = m_folder / fs::path(u8"отчёт (1).pdf");
  write_all(from, "new");
  EXPECT_FALSE(rename_no_replace(from, to));
  EXPECT_EQ(read_all(to), "new");
  EXPECT_FALSE(fs::exists(from));

  // A taken name is never overwritten, and the source stays where it was.
  write_all(from, "second");
  EXPECT_EQ(rename_no_replace(from, to), std::errc::file_exists);
  EXPECT_EQ(read_all(to), "new");
  EXPECT_EQ(read_all(from), "second");

  EXPECT_TRUE(rename_no_replace(m_folder / "missing", m_folder / "other"));
  EXPECT_FALSE(fs::exists(m_folder / "other"));
}

}  // namespace
}  // namespace veska::files
