/*
 * Builds installed trees on disk, spoils one detail at a time, and checks when an executable's
 * path is accepted as an installed layout. The later tests take a layout from an intact tree and
 * check what it decides: whether the start goes to the launcher, judged by the text of the tree's
 * current file, and which arguments are passed on.
 */
#include "veska/desktop/updates/installed_layout.hpp"

#include <string>

#include <gtest/gtest.h>

#include "update_support.hpp"

namespace veska::desktop::updates {
namespace {

using launcher::native_text;
using testing::InstalledTree;

TEST(InstalledLayout, DetectsOnlyTheExactLayoutOfThisVersion) {
  InstalledTree good(std::nullopt);
  const auto layout = InstalledLayout::detect_at(good.exe, {native_text("--autostart")});
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->root, good.root.path());
  EXPECT_EQ(layout->forwarded_args, launcher::NativeArguments{native_text("--autostart")});

  // The extra zero makes the folder name a different text, though its parts are the same numbers
  // as 0.4.15. Detection refuses it.
  InstalledTree other_version(std::nullopt, VESKA_TEST_FAKE_PROGRAM, "0.4.015");
  EXPECT_EQ(InstalledLayout::detect_at(other_version.exe, {}).error(), std::errc::invalid_argument);

  // Only the case of one letter changes, and the path passed in does lead to the executable, so
  // the refusal comes from the name itself.
  InstalledTree renamed(std::nullopt);
  std::filesystem::rename(renamed.root.path() / "versions", renamed.root.path() / "Versions");
  EXPECT_EQ(InstalledLayout::detect_at(renamed.root.path() / "Versions" / "0.4.15" / launcher::desktop_file_name(), {})
                .error(),
            std::errc::invalid_argument);

  InstalledTree no_marker(std::nullopt);
  std::filesystem::remove(no_marker.exe.parent_path() / "veska-release");
  EXPECT_FALSE(InstalledLayout::detect_at(no_marker.exe, {}).has_value());
  std::filesystem::create_directory(no_marker.exe.parent_path() / "veska-release");  // a folder does not count
  EXPECT_FALSE(InstalledLayout::detect_at(no_marker.exe, {}).has_value());

  InstalledTree no_launcher(std::nullopt);
  std::filesystem::remove(no_launcher.root.path() / launcher::launcher_file_name());
  EXPECT_FALSE(InstalledLayout::detect_at(no_launcher.exe, {}).has_value());

  // These paths end before a versions folder and a root can be found above the executable, which
  // gives a different error from a wrong name.
  EXPECT_EQ(InstalledLayout::detect_at("/veska-desktop", {}).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(InstalledLayout::detect_at("/0.4.15/veska-desktop", {}).error(), std::errc::no_such_file_or_directory);
}

TEST(InstalledLayout, HandsOverOnlyWhenCurrentNamesANewerVersion) {
  struct Case {
    std::optional<std::string_view> current;
    bool handed_over;
  };
  // The running version is 0.4.15, so 0.4.16 is handed over even with a line break after it. An
  // equal or older version, a suffix, an empty text and no file at all keep the start here.
  const Case cases[] = {
      {"0.4.16\n", true}, {"0.5.0", true},     {"0.4.15", false}, {"0.4.14", false},
      {"0.4.16-beta", false}, {"", false},     {std::nullopt, false},
  };
  for (const auto& c : cases) {
    InstalledTree tree(c.current);
    const auto layout = tree.layout();
    EXPECT_EQ(layout.hand_over_to_launcher().has_value(), c.handed_over) << (c.current ? *c.current : "(missing)");
    EXPECT_EQ(layout.current_version().has_value() && *layout.current_version() > builtin_version(), c.handed_over);
  }
}

TEST(InstalledLayout, WithoutAutostartDropsEveryAutostartAndKeepsTheRestInOrder) {
  InstalledTree tree(std::nullopt);
  // The match is exact: both copies of --autostart go, while --Autostart stays because of its
  // capital letter.
  const auto layout = tree.layout({native_text("--autostart"), native_text("a"), native_text("--autostart"),
                                   native_text("--Autostart"), native_text("b c")});
  EXPECT_EQ(layout.without_autostart().forwarded_args,
            (launcher::NativeArguments{native_text("a"), native_text("--Autostart"), native_text("b c")}));
}

}  // namespace
}  // namespace veska::desktop::updates
