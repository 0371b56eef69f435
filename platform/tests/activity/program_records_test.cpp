#include "veska/platform/activity/program_records.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "veska/platform/activity/program_identity.hpp"

namespace veska::platform::activity {
namespace program_records_test {

// A desktop with a scripted snapshot and version names by file name.
class ListedDesktop final : public DesktopProbe {
 public:
  DesktopSnapshot snapshot;
  std::map<std::string, std::string> versions;

  DesktopSnapshot take_desktop_snapshot(const SnapshotRules&) const override { return snapshot; }
  std::optional<RunningProcess> query_process_in_own_session(std::uint32_t) const override { return {}; }
  IconBuffer extract_program_icon(const std::filesystem::path&) const override { return {}; }
  std::optional<std::string> version_display_name(const std::filesystem::path& exe) const override {
    const auto found = versions.find(path_text(exe.filename()));
    if (found == versions.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::uint32_t> active_steam_account() const override { return {}; }
};

std::filesystem::path games() { return std::filesystem::current_path().root_path() / "games"; }

class ProgramRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog.refresh(std::chrono::steady_clock::now());
    catalog.add_folder_entry(games() / "steam/cs", "Counter-Strike 2", {ProgramKind::SteamApp, 730});
    catalog.add_folder_entry(games() / "named", "Named Game", {ProgramKind::Named, 0});
  }
  InstalledCatalog catalog{CatalogSources{}};
  ListedDesktop desktop;
};

TEST_F(ProgramRecords, RecordOfAPathTakesTheCatalogsNameElseTheExecutables) {
  const auto steam = program_from_path(catalog, games() / "steam/cs/cs2.exe", desktop);
  ASSERT_TRUE(steam);
  EXPECT_EQ(*steam, (ProgramRecord{"Counter-Strike 2", normalize_program_path(games() / "steam/cs/cs2.exe"),
                                   "counter-strike 2", 730}));
  EXPECT_EQ(program_record_key(*steam), "steam:730");

  const auto named = program_from_path(catalog, games() / "named/bin/game.exe", desktop);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->game_name, "named game");
  EXPECT_EQ(named->steam_app, std::nullopt);
  EXPECT_EQ(program_record_key(*named), "game:named game");

  desktop.versions["tool.exe"] = "  Tool Suite ";
  const auto tool = program_from_path(catalog, games() / "web/tool.exe", desktop);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->name, "Tool Suite");
  EXPECT_EQ(tool->game_name, std::nullopt);
  EXPECT_EQ(program_record_key(*tool), tool->path);
}

TEST_F(ProgramRecords, RunningListKeepsOneRecordPerProgramInKeyOrder) {
  const RunningProcess game{games() / "steam/cs/cs2.exe", 100, 10};
  const RunningProcess crash_handler{games() / "steam/cs/bin/handler.exe", 101, 11};
  const RunningProcess windowed{games() / "web/browser.exe", 102, 12};
  const RunningProcess hidden{games() / "web/daemon.exe", 103, 13};
  const RunningProcess foreground{games() / "web/editor.exe", 104, 14};
  const RunningProcess named{games() / "named/named.exe", 105, 15};
  desktop.snapshot = {{named, game, crash_handler, windowed, hidden, foreground}, foreground, {12}};

  const auto listed = list_running_programs(catalog, desktop);
  std::vector<std::string> keys;
  for (const ProgramRecord& record : listed) keys.push_back(program_record_key(record));
  std::vector<std::string> expected{normalize_program_path(windowed.image_path),
                                    normalize_program_path(foreground.image_path), "game:named game", "steam:730"};
  std::ranges::sort(expected);
  EXPECT_EQ(keys, expected) << "the windowless program the catalog does not know is left out";
  // The first process of the game (in snapshot order) gave its record.
  const auto steam = std::ranges::find(keys, "steam:730");
  ASSERT_NE(steam, keys.end());
  EXPECT_EQ(listed[static_cast<std::size_t>(steam - keys.begin())].path, normalize_program_path(game.image_path));
}

TEST(ProgramChoiceFromExe, OnlyAnExistingAbsoluteExeFile) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "veska-program-choice-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "Game.exe");
  std::ofstream(folder / "App.EXE") << "MZ";
  std::ofstream(folder / "App.exe.lnk") << "link";
  std::ofstream(folder / ".exe") << "MZ";
  InstalledCatalog catalog{CatalogSources{}};
  ListedDesktop desktop;

  const auto picked = program_choice_from_exe(catalog, folder / "App.EXE", desktop);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->name, "App");
  EXPECT_EQ(picked->path, normalize_program_path(folder / "App.EXE"));
  for (const std::filesystem::path& refused : {folder / "App.exe.lnk", folder / "Game.exe", folder / ".exe",
                                               folder / "Missing.exe", std::filesystem::path("App.EXE"),
                                               folder / "App.EXE" / ".."}) {
    EXPECT_FALSE(program_choice_from_exe(catalog, refused, desktop)) << path_text(refused);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace program_records_test
}  // namespace veska::platform::activity
