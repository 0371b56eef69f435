/*
 * Runs the real launcher program in a made-up installation and judges it by exit code and output.
 * Installed lays out the launcher, the current file and one version folder holding the fake
 * messenger; launch then runs the launcher and captures what the whole chain of processes prints.
 * Since the fake messenger prints its folder and arguments, the output shows both that it was
 * started and how.
 */
#include "veska/launcher/launcher.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "run_captured.hpp"
#include "temp_folder.hpp"

namespace veska::launcher {
namespace {

using testing::TempFolder;
using testing::write_file;

// An installed layout whose version folders hold the fake messenger, which
// prints its working folder and arguments.
struct Installed {
  TempFolder root;
  // The working folder for the launcher, kept apart from root: a successful start shows that the
  // version folders are not looked up relative to the working folder.
  TempFolder elsewhere;

  explicit Installed(std::optional<std::string_view> current, std::string_view version_folder = "0.4.15") {
    std::filesystem::copy_file(VESKA_TEST_LAUNCHER, root.path() / launcher_file_name());
    if (current) write_file(root.path() / k_current_file_name, *current);
    const auto folder = root.path() / k_versions_folder_name / std::string(version_folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(VESKA_TEST_FAKE_PROGRAM, folder / desktop_file_name());
  }

  // If the launcher cannot be run, the default Captured comes back with exit code -1, which
  // matches no expected code.
  testing::Captured launch(const std::vector<NativeString>& arguments) {
    auto captured = testing::run_captured(root.path() / launcher_file_name(), arguments, elsewhere.path());
    EXPECT_TRUE(captured.has_value()) << "the launcher could not be run: " << captured.error().message() << " ("
                                      << captured.error().value() << ")";
    return captured.value_or(testing::Captured{});
  }
};

TEST(Launcher, StartsTheCurrentVersionOnlyForAValidCurrentFile) {
  struct Case {
    std::optional<std::string_view> current;
    std::string_view folder;
    int exit_code;
  };
  // Malformed versions such as 0.4.015 and 65536.0.0 get a folder of exactly that name, so the
  // launcher must refuse the text itself and cannot fail merely because the folder is missing.
  const Case cases[] = {
      {"0.4.15", "0.4.15", 0},
      {"0.4.15\n", "0.4.15", 0},
      {"0.4.15\r\n", "0.4.15", 0},
      {"  1.0.0  ", "1.0.0", 0},
      {"65535.0.0", "65535.0.0", 0},
      {"\xEF\xBB\xBF" "0.4.15", "0.4.15", 1},  // a byte-order mark is not white space
      {"0.4.015", "0.4.015", 1},
      {"0.4.15.", "0.4.15", 1},
      {"0. 4.15", "0.4.15", 1},
      {"65536.0.0", "65536.0.0", 1},
      {"0.4.15\xFF", "0.4.15", 1},              // not UTF-8
      {std::nullopt, "0.4.15", 1},              // no current file
      {"0.4.16", "0.4.15", 1},                  // no folder for the named version
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current ? std::string(*c.current) : std::string("(missing)"));
    Installed installed(c.current, c.folder);
    const auto result = installed.launch({});
    EXPECT_EQ(result.exit_code, c.exit_code);
    // The fake messenger prints at least its cwd line, so output must appear exactly when 0 is
    // expected.
    EXPECT_EQ(result.output.empty(), c.exit_code != 0) << result.output;
  }
}

TEST(Launcher, ForwardsItsArgumentsWholeAfterTheInstalledFlagAndKeepsTheWorkingFolder) {
  Installed installed("0.4.15\n");
  const auto result = installed.launch({native_text("--veska-updated"), native_text("--autostart"),
                                        native_text("two words"), native_text(R"(a "quoted" \ text\)")});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "cwd:" + testing::utf8_text(installed.elsewhere.path()) +
                               "\narg:--veska-installed\narg:--veska-updated\narg:--autostart\narg:two words\n"
                               "arg:a \"quoted\" \\ text\\\n");
}

}  // namespace
}  // namespace veska::launcher
