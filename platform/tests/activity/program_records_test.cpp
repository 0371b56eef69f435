/*
 * Checks how a path or a running process becomes a ProgramRecord, how records are keyed and
 * merged, and which files a user may pick as a program. The catalog is asked first for the folder
 * a program lies in, and the executable's own name is used only when it has no answer. The listing
 * tests feed a scripted desktop and paths that need not exist, while the picking tests write real
 * files, because there existence, type and permissions decide.
 */
#include "veska/platform/activity/program_records.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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
    // Only the file name is looked up, with its case as written, so one entry serves that name in
    // every folder.
    const auto found = versions.find(path_text(exe.filename()));
    if (found == versions.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::uint32_t> active_steam_account() const override { return {}; }
};

// Starts from the current root so that the paths are absolute on Windows too, where they need a
// drive. Nothing is created there.
std::filesystem::path games() { return std::filesystem::current_path().root_path() / "games"; }

class ProgramRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    catalog.refresh(std::chrono::steady_clock::now());
    // An entry covers everything beneath its folder: steam/cs also claims
    // steam/cs/bin/handler.exe. The sources are empty, so any program outside these two folders is
    // unknown to the catalog.
    catalog.add_folder_entry(games() / "steam/cs", "Counter-Strike 2", {ProgramKind::SteamApp, 730});
    catalog.add_folder_entry(games() / "named", "Named Game", {ProgramKind::Named, 0});
  }
  InstalledCatalog catalog{CatalogSources{}};
  ListedDesktop desktop;
};

TEST_F(ProgramRecords, RecordOfAPathTakesTheCatalogsNameElseTheExecutables) {
  const auto steam = program_from_path(catalog, games() / "steam/cs/cs2.exe", desktop);
  ASSERT_TRUE(steam);
  // The record holds the display name, the normalized path, the lower-case game name and the Steam
  // app. The key prefers the app number, then the game name, then the path, so the first record
  // gives steam:730 despite having all three.
  EXPECT_EQ(*steam, (ProgramRecord{"Counter-Strike 2", normalize_program_path(games() / "steam/cs/cs2.exe"),
                                   "counter-strike 2", 730}));
  EXPECT_EQ(program_record_key(*steam), "steam:730");

  const auto named = program_from_path(catalog, games() / "named/bin/game.exe", desktop);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->game_name, "named game");
  EXPECT_EQ(named->steam_app, std::nullopt);
  EXPECT_EQ(program_record_key(*named), "game:named game");

  // The catalog does not know this folder, so the version name is used, trimmed, but only for
  // display. Without a game name the key falls back to the path.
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
  // The snapshot takes the processes, the foreground program and the pids with windows. Pid 12 has
  // a window and pid 14 is in front, which gets them listed without the catalog; pid 13 has
  // neither. Catalogued programs need no window.
  desktop.snapshot = {{named, game, crash_handler, windowed, hidden, foreground}, foreground, {12}};

  const auto listed = list_running_programs(catalog, desktop);
  std::vector<std::string> keys;
  for (const ProgramRecord& record : listed) keys.push_back(program_record_key(record));
  std::vector<std::string> expected{normalize_program_path(windowed.image_path),
                                    normalize_program_path(foreground.image_path), "game:named game", "steam:730"};
  // Where the path keys fall among the others depends on the root's text, so the expected order is
  // computed. The listed keys are compared unsorted, which checks the order of the result itself.
  std::ranges::sort(expected);
  EXPECT_EQ(keys, expected) << "the windowless program the catalog does not know is left out";
  // The first process of the game (in snapshot order) gave its record.
  const auto steam = std::ranges::find(keys, "steam:730");
  ASSERT_NE(steam, keys.end());
  // keys was filled in the order of listed, so a position in one is valid in the other. The crash
  // handler has the same key but comes later in the snapshot, so its path must not show up here.
  EXPECT_EQ(listed[static_cast<std::size_t>(steam - keys.begin())].path, normalize_program_path(game.image_path));
}

TEST(ProgramChoiceFromExe, OnlyAnExistingAbsoluteExeFile) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "veska-program-choice-test";
  // The folder name is fixed, so remains of an interrupted run are cleared first. Two runs at the
  // same time would disturb each other.
  std::filesystem::remove_all(folder);
  // A folder despite its name, so that the refusal of Game.exe rests on its type and not on its
  // extension.
  std::filesystem::create_directories(folder / "Game.exe");
  std::ofstream(folder / "App.EXE") << "MZ";
  std::ofstream(folder / "App.exe.lnk") << "link";
  std::ofstream(folder / ".exe") << "MZ";
  InstalledCatalog catalog{CatalogSources{}};
  ListedDesktop desktop;

  const auto picked = program_choice_from_exe(catalog, folder / "App.EXE", desktop);
  ASSERT_TRUE(picked);
  // The desktop has no version name for this file, so the name is the file name without its
  // extension.
  EXPECT_EQ(picked->name, "App");
  EXPECT_EQ(picked->path, normalize_program_path(folder / "App.EXE"));
  // Each path breaks one condition: the last extension is .lnk, the target is a folder, a lone
  // .exe has no extension, the file is missing, the path is relative, or it ends in a parent step
  // instead of a file name.
  for (const std::filesystem::path& refused : {folder / "App.exe.lnk", folder / "Game.exe", folder / ".exe",
                                               folder / "Missing.exe", std::filesystem::path("App.EXE"),
                                               folder / "App.EXE" / ".."}) {
    EXPECT_FALSE(program_choice_from_exe(catalog, refused, desktop)) << path_text(refused);
  }
  std::filesystem::remove_all(folder);
}

#if !defined(_WIN32)
TEST(ProgramChoiceFromExe, OffWindowsAnExecutableOrAnApplicationsDesktopEntry) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "veska-program-entry-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto write = [&](const std::string& name, const std::string& text, bool executable) {
    std::ofstream(folder / name) << text;
    if (executable) std::filesystem::permissions(folder / name, std::filesystem::perms::owner_exec,
                                                 std::filesystem::perm_options::add);
    return folder / name;
  };
  const std::filesystem::path editor = write("text-editor", "#!/bin/sh\n", true);
  write("plain", "data", false);
  // The quotes and the %F placeholder, which stands for the files to open, are not part of the
  // program's path and have to be taken off before the file is looked for.
  const std::string exec = "Exec=\"" + editor.string() + "\" %F\n";
  InstalledCatalog catalog{CatalogSources{}};
  ListedDesktop desktop;
  struct Case {
    const char* name;
    std::filesystem::path picked;
    std::optional<std::string> listed;  ///< none: refused
  };
  // For an entry the plain Name of the [Desktop Entry] group counts, not Name[en] or the Name of a
  // later group. With env, the variable settings are skipped to reach the program. An entry is
  // refused if its type is not Application or its program is missing or may not be run. The large
  // entry has valid fields, so its 70 KiB of padding alone gets it refused.
  const Case cases[] = {
      {"an executable", editor, "text editor"},
      {"a file nobody may run", folder / "plain", std::nullopt},
      {"an application's entry", write("editor.desktop", "# launcher\n[Desktop Entry]\nType=Application\nName=Мой редактор\n"
                                       "Name[en]=My editor\n" + exec + "[Desktop Action New]\nName=Другое\n", false),
       "Мой редактор"},
      {"an entry that starts it through env",
       write("env.desktop", "[Desktop Entry]\nType=Application\nName=Через env\nExec=env LANG=C GDK_SCALE=2 " +
                                editor.string() + "\n", false),
       "Через env"},
      {"a link entry", write("link.desktop", "[Desktop Entry]\nType=Link\nName=Сайт\nURL=https://example.org\n", false),
       std::nullopt},
      {"an entry whose program is gone",
       write("gone.desktop", "[Desktop Entry]\nType=Application\nName=Нет\nExec=" + (folder / "missing").string() + "\n",
             false),
       std::nullopt},
      {"an entry that starts a file nobody may run",
       write("plain.desktop", "[Desktop Entry]\nType=Application\nName=Нет\nExec=" + (folder / "plain").string() + "\n",
             false),
       std::nullopt},
      {"an entry with the fields in another group",
       write("other.desktop", "[Desktop Action X]\nType=Application\nName=Нет\n" + exec, false), std::nullopt},
      {"an entry too large to be a launcher",
       write("large.desktop", "[Desktop Entry]\nType=Application\nName=Нет\n" + exec + std::string(70 * 1024, '#'),
             false),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picked = program_choice_from_exe(catalog, c.picked, desktop);
    ASSERT_EQ(picked.has_value(), c.listed.has_value());
    if (!picked) continue;
    EXPECT_EQ(picked->name, *c.listed);
    // Every accepted row leads to text-editor, so an entry and its executable give the same path,
    // and just the name differs.
    EXPECT_EQ(picked->path, normalize_program_path(editor)) << "an entry stands for the program it starts";
  }
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace program_records_test
}  // namespace veska::platform::activity
