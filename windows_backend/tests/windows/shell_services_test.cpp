// The shell services under Wine: what reaches the shell, and the folders the
// system names.

#include "veska/windows_backend/shell_services.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veska::windows_backend {
namespace {

struct Recorder {
  std::vector<std::wstring> targets;
  ShellOpen shell() {
    return [this](std::wstring_view target) -> std::expected<void, quirn::Error> {
      targets.emplace_back(target);
      return {};
    };
  }
};

TEST(ShellServices, LinksAndPathsReachTheShellWholeOrNotAtAll) {
  Recorder recorder;
  EXPECT_TRUE(open_url("https://veska.example/путь?q=1", recorder.shell()));
  EXPECT_TRUE(open_with_system("C:\\Users\\a\\Документы\\отчёт.pdf", recorder.shell()));
  EXPECT_TRUE(open_with_system("\\\\server\\share\\a.txt", recorder.shell()));
  for (const char* refused : {"file:///C:/Windows/System32/calc.exe", "ms-settings:notifications", "calc"}) {
    auto opened = open_url(refused, recorder.shell());
    ASSERT_FALSE(opened) << refused;
    EXPECT_EQ(opened.error().message(), k_not_a_web_link);
  }
  // A relative name the shell would look up as a program.
  for (const char* refused : {"calc.exe", "a\\b.txt", "https://veska.example", ""}) {
    EXPECT_FALSE(open_with_system(refused, recorder.shell())) << refused;
  }
  EXPECT_EQ(recorder.targets, (std::vector<std::wstring>{L"https://veska.example/путь?q=1",
                                                          L"C:\\Users\\a\\Документы\\отчёт.pdf",
                                                          L"\\\\server\\share\\a.txt"}));
}

TEST(ShellServices, ADriveRootHasNoFolderToRevealItIn) {
  for (const char* root : {"C:\\", "C:", "C:\\\\"}) {
    auto revealed = reveal_path(root);
    ASSERT_FALSE(revealed) << root;
    EXPECT_EQ(revealed.error().message(), "No parent folder found") << root;
  }
}

TEST(ShellServices, TheDownloadsFolderAndTheProgramsPathAreAbsolute) {
  std::optional<std::string> downloads = downloads_folder();
  ASSERT_TRUE(downloads.has_value());
  EXPECT_EQ(downloads->substr(1, 2), ":\\") << *downloads;
  auto program = app_path();
  ASSERT_TRUE(program) << program.error().message();
  EXPECT_TRUE(program->ends_with("\\veska_windows_backend_tests.exe")) << *program;
}

}  // namespace
}  // namespace veska::windows_backend
