/*
 * Creates temporary files in a folder made for the test and checks their names, mode and lifetime:
 * a file goes away with its owner unless its path was released first.
 */
#include "veska/client_core/files/temp_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "veska/testing/temp_folder.hpp"

namespace veska::client_core::files {
namespace {

namespace fs = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_folder = veska::testing::make_temp_folder(std::string("veska-temp-file-") + info->name() + "-");
  }
  void TearDown() override { fs::remove_all(m_folder); }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_folder), {})); }
  fs::path m_folder;
};

TEST_F(TempFileTest, NameModeAndRemoval) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto temp = TempFile::create(m_folder).value();
    const std::string name = temp.path().filename().string();
    // Four characters for ".tmp" and six alphanumeric ones after it.
    ASSERT_EQ(name.size(), 10u);
    EXPECT_TRUE(name.starts_with(".tmp"));
    for (const char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
#if !defined(_WIN32)
    // Windows gives a new file the folder's access list, not a mode.
    struct stat info {};
    ASSERT_EQ(::stat(temp.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    names.insert(name);
  }
  // Not 20: each file is gone before the next is created, so a name may legitimately come up
  // again.
  EXPECT_GT(names.size(), 1u);
  EXPECT_EQ(entries(), 0u);  // each was removed when dropped

  fs::path kept;
  {
    auto temp = TempFile::create(m_folder).value();
    auto file = temp.take_file();
    // Both calls return something that tests false on success, hence EXPECT_FALSE.
    EXPECT_FALSE(file.write_all("abc", 3));
    EXPECT_FALSE(file.sync());
    // From here the end of the block no longer deletes the file, so its size can be read below.
    kept = temp.release();
  }
  EXPECT_EQ(fs::file_size(kept), 3u);
  EXPECT_FALSE(TempFile::create(m_folder / "missing").has_value());
}

}  // namespace
}  // namespace veska::client_core::files
