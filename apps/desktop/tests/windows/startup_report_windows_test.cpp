// The start-up report goes into the local settings folder, whose path holds
// the user's name: one outside the ANSI code page must not lose the report.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "veska/desktop/startup_diagnostics.hpp"

namespace veska::desktop {
namespace {

TEST(WindowsStartupReport, WritesUnderAFolderNamedOutsideTheAnsiCodePage) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       (L"veska-отчёт-\U0001F600-" + std::to_wstring(::GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  const std::filesystem::path report = startup_report_path(folder / L"Анна", 7);
  EXPECT_EQ(report, folder / L"Анна" / L"startup" / L"7.json");

  write_startup_report(report, "{\"complete\": true}");
  std::ifstream file(report, std::ios::binary);
  ASSERT_TRUE(file) << "no report at the UTF-16 path";
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"complete\": true}");
  file.close();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace veska::desktop
