// The Windows program as a real process under Wine: the start decides its
// role from the UTF-16 arguments, and the interface runs on the Windows
// platform object. Its launch, run by the platform's loop, stops where the
// Windows build still lacks its bundled fonts (the window and text layers are
// not there yet), which the program reports as a fatal error.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_captured.hpp"
#include "veska/desktop/interface_launch.hpp"

namespace veska::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(WindowsProgramStart, EachRoleEndsAsItShould) {
  // Only the platform's run loop calls the launch, which stops at the fonts.
  const auto launched_on_windows_platform = "fatal: bundled Veska font: the Windows build bundles no fonts yet";
  // abort()'s status on Windows.
  constexpr int k_aborted = 3;
  const std::string no_probe = "Veska: окно проверки оборудования пока не готово.";
  // Windows offers no single-instance lock yet: a start that takes one says
  // so and goes on without it.
  const auto no_lock = HasSubstr("single-instance lock unavailable");
  // The windowed start makes the GPU devices before the launch.
  const auto gpu = HasSubstr("[windows_backend::directx_devices] Using GPU: ");
  const auto level = HasSubstr("[windows_backend::directx_devices] Created device with Direct3D 11.1 feature level.");
  struct Case {
    const char* what;
    std::vector<std::wstring> arguments;
    int exit_code;
    ::testing::Matcher<std::vector<std::string>> output;
  };
  const Case cases[] = {
      {"a plain start", {}, k_aborted, ElementsAre(no_lock, gpu, level, launched_on_windows_platform)},
      {"the account preview", {L"--preview-account"}, k_aborted, ElementsAre(no_lock, gpu, level, launched_on_windows_platform)},
      {"an installed start outside an installed layout", {L"--veska-installed"}, k_aborted,
       ElementsAre(no_lock, gpu, level, launched_on_windows_platform)},
      {"the hardware probe, after an argument in Cyrillic", {L"Привет", L"--hardware"}, 0, ElementsAre(no_probe)},
      {"a restart helper with no process id", {L"--veska-restart-after-exit", L"12x"}, 0, ElementsAre()},
  };
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  for (const Case& c : cases) {
    const auto captured = launcher::testing::run_captured(VESKA_TEST_DESKTOP_PROGRAM, c.arguments, folder,
                                                          launcher::testing::CapturedStreams::OutputAndErrors);
    ASSERT_TRUE(captured) << c.what << ": " << captured.error().message();
    EXPECT_EQ(captured->exit_code, c.exit_code) << c.what;
    EXPECT_THAT(lines_of(captured->output), c.output) << c.what;
  }
}

}  // namespace
}  // namespace veska::desktop
