// The downloads folder on Windows: the folders Windows names in its
// environment (the profile, the system's, the programs' and both data roots)
// and the shell's Downloads folder are never recorded in or trimmed as a
// downloads folder, though what lies inside them is. The names are read from
// the UTF-16 environment: a profile outside the ANSI code page still counts.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/files/temp_file.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/platform/folders.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::desktop::chat_preview::media::downloads {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the old values back after it.
class WindowsEnvironment {
 public:
  void set(const wchar_t* name, const fs::path& value) {
    const wchar_t* old = ::_wgetenv(name);
    m_saved.emplace_back(name, old ? std::optional<std::wstring>(old) : std::nullopt);
    ASSERT_EQ(::_wputenv_s(name, value.c_str()), 0);
  }
  ~WindowsEnvironment() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      (void)::_wputenv_s(it->first.c_str(), it->second ? it->second->c_str() : L"");
    }
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> m_saved;
};

TEST(WindowsDownloadsFolders, TheFoldersWindowsNamesAreRefusedButNotWhatLiesInside) {
  const fs::path root = veska::testing::make_temp_folder("veska-downloads-");
  WindowsEnvironment env;
  const std::pair<const wchar_t*, fs::path> named[] = {
      {L"USERPROFILE", root / L"Анна"},           {L"WINDIR", root / L"windows"},
      {L"SystemRoot", root / L"system root"},     {L"ProgramFiles", root / L"programs"},
      {L"ProgramFiles(x86)", root / L"programs 86"}, {L"LOCALAPPDATA", root / L"Анна" / L"local"},
      {L"APPDATA", root / L"Анна" / L"roaming"},
  };
  for (const auto& [name, folder] : named) {
    fs::create_directories(folder / L"inside");
    env.set(name, folder);
  }
  for (const auto& [name, folder] : named) {
    EXPECT_FALSE(is_allowed_downloads_dir(folder)) << fs::path(name);
    EXPECT_TRUE(is_allowed_downloads_dir(folder / L"inside")) << fs::path(name);
  }
  EXPECT_EQ(platform::user_home_dir(), root / L"Анна");
  EXPECT_TRUE(is_allowed_downloads_dir(root));
  EXPECT_FALSE(is_allowed_downloads_dir(root.root_path()));
  // The shell's Downloads folder itself.
  const std::optional<fs::path> downloads = platform::user_downloads_dir();
  ASSERT_TRUE(downloads.has_value());
  EXPECT_FALSE(is_allowed_downloads_dir(*downloads));
  std::error_code error;
  fs::remove_all(root, error);
}

TEST(WindowsDownloadsFolders, ADeviceNameIsSavedUnderItsNumberedForm) {
  // Written under "CON" or "nul.txt", a file would go to the device and be lost.
  const fs::path folder = veska::testing::make_temp_folder("veska-devices-");
  const std::pair<std::string, std::string> cases[] = {
      {"CON", "CON (2)"},          {"nul.txt", "nul (2).txt"}, {"LPT1.txt", "LPT1 (2).txt"},
      {"Aux.tar.gz", "Aux (2).tar.gz"}, {"com9.log", "com9 (2).log"}, {"COM10.txt", "COM10.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
  };
  for (const auto& [name, placed] : cases) {
    auto temporary = client_core::files::TempFile::create(folder);
    ASSERT_TRUE(temporary.has_value()) << name;
    {
      client_core::files::OpenFile file = temporary->take_file();
      ASSERT_FALSE(file.write_all(name.data(), name.size())) << name;
      (void)file.close();
    }
    auto saved = save_into_downloads(SaveTarget::folder(folder, name), std::move(*temporary));
    ASSERT_TRUE(saved.has_value()) << name << ": " << saved.error().message();
    EXPECT_EQ(saved->path, folder / fs::u8path(placed)) << name;
    std::ifstream in(saved->path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), name) << name;
  }
  std::error_code error;
  fs::remove_all(folder, error);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::media::downloads
