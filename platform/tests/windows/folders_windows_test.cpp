#include "veska/platform/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace veska::platform {
namespace {

/// Sets or clears a variable of the C library's wide environment, which the
/// folders read; the earlier value comes back when the test ends.
class Variable {
 public:
  explicit Variable(const wchar_t* name) : m_name(name) {
    if (const wchar_t* value = ::_wgetenv(name)) m_saved = value;
  }
  ~Variable() { set(m_saved ? m_saved->c_str() : nullptr); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;
  void set(const wchar_t* value) { ::_wputenv_s(m_name, value != nullptr ? value : L""); }

 private:
  const wchar_t* m_name;
  std::optional<std::wstring> m_saved;
};

std::optional<std::wstring> wide(const std::optional<std::filesystem::path>& path) {
  return path ? std::optional(path->native()) : std::nullopt;
}

TEST(WindowsFolders, TheDataFoldersComeFromTheWideEnvironment) {
  Variable local(L"LOCALAPPDATA");
  Variable roaming(L"APPDATA");
  Variable xdg(L"XDG_DATA_HOME");
  Variable home(L"HOME");
  xdg.set(nullptr);
  home.set(nullptr);
  struct Case {
    const wchar_t* local;
    const wchar_t* roaming;
    std::optional<std::wstring> local_folder;
    std::optional<std::wstring> app_folder;
  };
  // A user name outside the ANSI code page survives whole.
  const Case cases[] = {
      {L"C:\\Users\\Пётр\\AppData\\Local", L"C:\\Users\\Пётр\\AppData\\Roaming",
       L"C:\\Users\\Пётр\\AppData\\Local\\Veska", L"C:\\Users\\Пётр\\AppData\\Local\\Veska"},
      {nullptr, L"C:\\Users\\Пётр\\AppData\\Roaming", std::nullopt, L"C:\\Users\\Пётр\\AppData\\Roaming\\Veska"},
      {nullptr, nullptr, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    local.set(c.local);
    roaming.set(c.roaming);
    EXPECT_EQ(wide(local_app_data_dir()), c.local_folder);
    EXPECT_EQ(wide(app_data_dir()), c.app_folder);
  }
}

TEST(WindowsFolders, TheDownloadsFolderIsTheOneWindowsNames) {
  // Windows names it without HOME or a user-dirs file.
  Variable home(L"HOME");
  home.set(nullptr);
  const auto downloads = user_downloads_dir();
  ASSERT_TRUE(downloads.has_value());
  EXPECT_TRUE(downloads->is_absolute()) << downloads->string();
  EXPECT_EQ(downloads->filename(), std::filesystem::path(L"Downloads"));
}

}  // namespace
}  // namespace veska::platform
