/*
 * Tests how the current activity is chosen from a scripted desktop, a small catalog and the user's
 * sharing choices. A test sets the snapshot, calls detect() and checks the program that comes
 * back. The catalog remembers earlier foreground picks and drawn icons between calls, so the steps
 * within a test depend on their order.
 */
#include "veska/platform/activity/detection.hpp"

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace veska::platform::activity {
namespace {

// A desktop the test scripts: each snapshot is what the test set last.
class ScriptedDesktop final : public DesktopProbe {
 public:
  DesktopSnapshot snapshot;
  // Mutable because icons are drawn through a const method. Tests read it to tell a cached icon
  // from a new one.
  mutable int icons_drawn = 0;

  DesktopSnapshot take_desktop_snapshot(const SnapshotRules& rules) const override {
    EXPECT_TRUE(rules.frame_host_any_case);
    return snapshot;
  }
  std::optional<RunningProcess> query_process_in_own_session(std::uint32_t) const override { return {}; }
  IconBuffer extract_program_icon(const std::filesystem::path& path) const override {
    ++icons_drawn;
    // Stands for a program without an icon.
    if (path.filename() == "blank.exe") return {};
    auto pixels = std::make_shared<IconPixels>();
    pixels->fill(0x7F);
    return pixels;
  }
  std::optional<std::string> version_display_name(const std::filesystem::path&) const override { return {}; }
  std::optional<std::uint32_t> active_steam_account() const override { return {}; }
};

// Built from the current root so that the path is absolute on every platform.
std::filesystem::path games() { return std::filesystem::current_path().root_path() / "games"; }

class Detection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scanned once (there are no sources), so the detection's refresh keeps these.
    catalog.refresh(std::chrono::steady_clock::now());
    catalog.add_folder_entry(games() / "steam/cs", "Counter-Strike 2", {ProgramKind::SteamApp, 730});
    catalog.add_folder_entry(games() / "named", "Named Game", {ProgramKind::Named, 0});
    // Programs the catalog doesn't know are shared only if their path was chosen, while known ones
    // are shared unless their name is excluded. With both sets empty, the two games count and the
    // browser does not.
    choices.is_shared = [this](std::string_view key, ProgramIdentity identity, std::string_view name) {
      if (identity.kind == ProgramKind::Absent) return shared_paths.contains(std::string(key));
      return !excluded_names.contains(std::string(name));
    };
    choices.chosen_name = [this](std::string_view key) -> std::optional<std::string> {
      if (!shared_paths.contains(std::string(key))) return std::nullopt;
      return "Chosen tool";
    };
  }
  std::optional<DetectedProgram> detect() { return detect_current_program(catalog, choices, desktop); }

  InstalledCatalog catalog{CatalogSources{}};
  ActivityChoices choices;
  ScriptedDesktop desktop;
  std::set<std::string> shared_paths;
  std::set<std::string> excluded_names;
};

// The fields are path, start time and pid, so this game started at 500 with pid 10.
const RunningProcess cs2{games() / "steam/cs/cs2.exe", 500, 10};
const RunningProcess named{games() / "named/named.exe", 400, 11};
const RunningProcess browser{games() / "web/browser.exe", 300, 12};

TEST_F(Detection, ForegroundThenEarlierPickThenNewestCandidate) {
  desktop.snapshot = {{cs2, named, browser}, cs2, {10, 11, 12}};
  auto found = detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Counter-Strike 2");
  EXPECT_EQ(found->short_name, "CS2");
  EXPECT_EQ(found->identity, (ProgramIdentity{ProgramKind::SteamApp, 730}));
  EXPECT_EQ(found->started_at, 500);

  // In the browser, the game picked before stays the activity.
  desktop.snapshot.foreground = browser;
  found = detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Counter-Strike 2");

  // The game restarted with another pid: no longer an earlier pick; the
  // newest candidate is the restarted game (started last).
  const RunningProcess restarted{cs2.image_path, 900, 20};
  desktop.snapshot = {{restarted, named, browser}, browser, {20, 11, 12}};
  found = detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->started_at, 900);
  EXPECT_TRUE(catalog.recent_foreground.empty());

  // It exits between the foreground query and the process list.
  desktop.snapshot = {{named, browser}, restarted, {11, 12}};
  ASSERT_TRUE(detect());
  desktop.snapshot = {{named, browser}, browser, {11, 12}};
  found = detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Named Game");
  EXPECT_EQ(catalog.recent_foreground.size(), 0u);
}

// Excluding a game hides the activity completely, even though another shared game is running and
// was picked before. That lasts until the excluded game leaves the process list.
TEST_F(Detection, AnExcludedGameHidesTheActivityWhileItRuns) {
  desktop.snapshot = {{named, cs2, browser}, named, {10, 11, 12}};
  ASSERT_TRUE(detect());
  excluded_names.insert("Counter-Strike 2");
  desktop.snapshot.foreground = cs2;
  EXPECT_FALSE(detect()) << "no fall-back to another program";
  desktop.snapshot.foreground = browser;
  EXPECT_FALSE(detect()) << "the excluded game stays the latest pick";
  desktop.snapshot = {{named, browser}, browser, {11, 12}};
  const auto found = detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Named Game");
}

// A known start time beats a missing one, and the higher pid breaks a tie: pids 30 and 29 both
// started at 100, so 30 wins although 99 is higher still.
TEST_F(Detection, FallbackPrefersStartTimeThenPid) {
  const RunningProcess no_time{games() / "named/a.exe", std::nullopt, 99};
  const RunningProcess early{games() / "named/b.exe", 100, 30};
  const RunningProcess same_time_low{games() / "named/c.exe", 100, 29};
  desktop.snapshot = {{no_time, same_time_low, early}, std::nullopt, {99, 30, 29}};
  auto found = detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->started_at, 100);
  EXPECT_EQ(catalog.lookup(early.image_path).name, "Named Game");
  // The three programs share a name and two share a start time, so only the icon pointer shows
  // which one won.
  EXPECT_EQ(found->icon, catalog.icon_cache.at(early.image_path));

  desktop.snapshot = {{no_time}, std::nullopt, {99}};
  found = detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->started_at, std::nullopt);
}

TEST_F(Detection, AnUnknownProgramCountsOnlyWhenShared) {
  const RunningProcess tool{games() / "tools/blank.exe", 5, 40};
  desktop.snapshot = {{tool}, tool, {40}};
  EXPECT_FALSE(detect());
  // Shared paths are compared in normalised form, so the key has to be built the same way.
  shared_paths.insert(normalize_program_path(tool.image_path));
  const auto found = detect();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Chosen tool");
  EXPECT_EQ(found->identity.kind, ProgramKind::Absent);
  EXPECT_EQ(found->icon, nullptr);
  // The null icon is cached like any other, so a second detection must not ask for it again.
  const int drawn = desktop.icons_drawn;
  ASSERT_TRUE(detect());
  EXPECT_EQ(desktop.icons_drawn, drawn) << "a missing icon is remembered";
}

TEST_F(Detection, TheIconCacheIsEmptiedPastItsLimit) {
  // Fills the cache with 96 entries. The next icon empties it instead of pushing out a single
  // entry, which leaves just the one for cs2.
  for (int i = 0; i < 96; ++i) catalog.icon_cache.emplace(games() / ("x" + std::to_string(i)), nullptr);
  desktop.snapshot = {{cs2}, cs2, {10}};
  ASSERT_TRUE(detect());
  EXPECT_EQ(catalog.icon_cache.size(), 1u);
  EXPECT_EQ(desktop.icons_drawn, 1);
}

}  // namespace
}  // namespace veska::platform::activity
