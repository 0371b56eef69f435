/*
 * Tests the catalog of installed games against files in a temporary folder and registries held in
 * memory. The source tests write Steam, Epic, GOG or Store data first, then build a catalog over
 * it, refresh it and look up program paths. A refresh is what reads the sources, so data written
 * later stays unseen until the next scan is due. Other tests add entries by hand to check ranking
 * and the choice of candidate processes.
 */
#include "veska/platform/activity/installed_catalog.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/platform/activity/registry.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::platform::activity {
namespace {

// A path as Steam writes it into its lists: each backslash doubled.
std::string vdf_escaped(const std::filesystem::path& path) {
  std::string text;
  for (const char c : path.string()) {
    // C:\Games becomes C:\\Games, and a path without backslashes comes back unchanged.
    if (c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  return text;
}

// Knows one value, the Steam folder of the current user, and answers every other query with
// nothing. A catalog that asked for another key would find no Steam games.
class SteamPathRegistry final : public Registry {
 public:
  explicit SteamPathRegistry(std::string steam_path) : m_steam_path(std::move(steam_path)) {}
  std::optional<std::string> read_string(RegistryRoot root, std::string_view key,
                                         std::string_view value) const override {
    if (root == RegistryRoot::CurrentUser && key == R"(Software\Valve\Steam)" && value == "SteamPath") {
      return m_steam_path;
    }
    return std::nullopt;
  }
  std::optional<std::uint32_t> read_u32(RegistryRoot, std::string_view, std::string_view) const override {
    return std::nullopt;
  }

 private:
  std::string m_steam_path;
};

// Gives every test a new folder and removes it afterwards, so files from one test can't show up in
// another's scan.
class SteamFixture : public ::testing::Test {
 protected:
  void SetUp() override { m_root = testing::make_temp_folder("veska-catalog-"); }
  void TearDown() override { std::filesystem::remove_all(m_root); }

  // Creates missing parent folders and writes the bytes as given, without newline conversion. The
  // file is closed when the call returns, so a refresh may follow directly.
  void write(const std::filesystem::path& relative, std::string_view text) const {
    const std::filesystem::path path = m_root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The values go in unescaped, so tests can pass broken ids and folder names. The key names are
  // in mixed case, while notes.txt further down spells them in lower case.
  void manifest(std::string_view library, std::string_view file, std::string_view app_id,
                std::string_view install_dir, std::string_view name = "Game") const {
    write(std::filesystem::path(library) / "steamapps" / file,
          "\"AppState\"\n{\n\t\"AppID\"\t\t\"" + std::string(app_id) + "\"\n\t\"Name\"\t\t\"" + std::string(name) +
              "\"\n\t\"InstallDir\"\t\t\"" + std::string(install_dir) + "\"\n}\n");
  }
  // Gives the normalised form that the catalog uses for its folders and that sharing rules compare
  // against.
  std::string key(std::string_view relative) const { return normalize_program_path(m_root / relative); }

  std::filesystem::path m_root;
};

TEST_F(SteamFixture, ReadsLibrariesAndManifests) {
  // The main folder comes from the registry, the second library from its
  // list; the library's own list is not read.
  const std::string library = vdf_escaped(m_root / "Library");
  // The block holds both "path" and "Path". The first one counts, so the game in the Ignored
  // folder must not turn up.
  write("Steam/steamapps/libraryfolders.vdf",
        "\"libraryfolders\" { \"0\" { \"path\" \"" + library + "\" \"Path\" \"" + vdf_escaped(m_root / "Ignored") +
            "\" } }");
  // If this list were followed, app 9 in the Third folder would be found as well.
  write("Library/steamapps/libraryfolders.vdf", "\"path\" \"" + vdf_escaped(m_root / "Third") + "\"");
  manifest("Third", "appmanifest_9.acf", "9", "third");
  // A plus sign before the id is accepted, and the blanks around the name are trimmed.
  manifest("Steam", "appmanifest_730.acf", "+730", "Counter-Strike Global Offensive", "  Counter-Strike 2 ");
  manifest("Library", "appmanifest_570.acf", "570", "dota 2 beta", "Dota 2");
  manifest("Ignored", "appmanifest_1.acf", "1", "ignored");
  // An id must be a whole number from 1 to 4294967295, so 4294967296 is one too many and 730x has
  // a stray letter. The install folder must be a single plain name, which rules out separators,
  // drives, dots and an empty string.
  const struct {
    std::string_view app_id;
    std::string_view install_dir;
  } refused[] = {{"-730", "a"}, {"0", "a"}, {"4294967296", "a"}, {"730x", "a"}, {"731", ".."},
                 {"732", "a\\b"}, {"733", "a/b"}, {"734", "."}, {"735", "C:\\Games\\X"}, {"736", ""}};
  int index = 0;
  for (const auto& bad : refused) {
    manifest("Library", "appmanifest_bad" + std::to_string(index++) + ".acf", bad.app_id, bad.install_dir);
  }
  // Holds valid fields, but the file name is not that of a manifest, so app 5 must not appear.
  write("Library/steamapps/notes.txt", R"("appid" "5" "name" "x" "installdir" "x")");

  const SteamPathRegistry registry((m_root / "Steam").string());
  InstalledCatalog catalog({{}, &registry});
  catalog.refresh();
  std::vector<std::pair<std::string, std::uint32_t>> found;
  for (const CatalogEntry& entry : catalog.entries()) found.emplace_back(entry.name, entry.identity.steam_app);
  // Sorted because the order in which a folder lists its files is not fixed.
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::uint32_t>>{{"Counter-Strike 2", 730}, {"Dota 2", 570}}));

  // The program sits a level below the install folder and is written in capitals, and it still
  // belongs to the game.
  const CatalogMatch cs2 = catalog.lookup(m_root / "Steam/steamapps/common/Counter-Strike Global Offensive/game/CS2.EXE");
  EXPECT_EQ(cs2.name, "Counter-Strike 2");
  EXPECT_EQ(cs2.short_name, "CS2");
  EXPECT_EQ(cs2.identity, (ProgramIdentity{ProgramKind::SteamApp, 730}));
  EXPECT_EQ(catalog.lookup(m_root / "Library/steamapps/common/dota 2 beta/dota2.exe").short_name, std::nullopt);
  // This folder's name starts with "dota 2 beta" but is a different folder, so comparing text
  // prefixes alone would match wrongly.
  EXPECT_EQ(catalog.lookup(m_root / "Library/steamapps/common/dota 2 betas/dota2.exe").identity.kind,
            ProgramKind::Absent);
  // A launcher is not taken for the game, even inside the game's own folder.
  EXPECT_EQ(catalog.lookup(m_root / "Library/steamapps/common/dota 2 beta/DotaLauncher.exe").identity.kind,
            ProgramKind::Absent);
}

TEST_F(SteamFixture, RescansOnlyAfterNinetySeconds) {
  manifest("Steam", "appmanifest_1.acf", "1", "one");
  InstalledCatalog catalog({{m_root / "Steam"}, nullptr});
  // An hour past the clock's zero point leaves room to subtract 500 seconds below without going
  // negative.
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  catalog.refresh(start);
  ASSERT_EQ(catalog.entries().size(), 1u);
  manifest("Steam", "appmanifest_2.acf", "2", "two");
  // One millisecond short of the interval, so the second manifest stays unseen.
  catalog.refresh(start + std::chrono::milliseconds(89'999));
  EXPECT_EQ(catalog.entries().size(), 1u);
  catalog.refresh(start - std::chrono::seconds(500));
  EXPECT_EQ(catalog.entries().size(), 1u) << "a last scan in the future counts as recent";
  // Exactly 90 seconds is enough. It also shows that the skipped calls did not move the time of
  // the last scan, or this one would be skipped too.
  catalog.refresh(start + std::chrono::seconds(90));
  EXPECT_EQ(catalog.entries().size(), 2u);
}

// A Steam entry beats a longer folder, a longer folder beats a shorter one, and of two equal
// folders the later entry wins.
TEST_F(SteamFixture, RanksSteamThenLongestFolderThenLatest) {
  InstalledCatalog catalog({{}, nullptr});
  catalog.add_folder_entry(m_root / "games", "Games", {ProgramKind::Named, 0});
  catalog.add_folder_entry(m_root / "games/foo", "Foo", {ProgramKind::Named, 0});
  catalog.add_folder_entry(m_root / "steam/common/foo/bin", "Bin tool", {ProgramKind::Named, 0});
  catalog.add_folder_entry(m_root / "steam/common/foo", "Foo Steam", {ProgramKind::SteamApp, 5});
  // The trailing slash is dropped, which makes this the same folder as the earlier Foo entry. Both
  // are kept, and the later one wins the lookup.
  catalog.add_folder_entry(m_root / "games/foo/", "Foo again", {ProgramKind::Named, 0});
  catalog.add_folder_entry("relative/folder", "Relative", {ProgramKind::Named, 0});
  catalog.add_folder_entry(m_root / "blank", " \t ", {ProgramKind::Named, 0});
  // Seven are added and two refused: the relative folder and the name made of blanks.
  EXPECT_EQ(catalog.entries().size(), 5u);
  EXPECT_EQ(catalog.lookup(m_root / "games/foo/foo.exe").name, "Foo again");
  EXPECT_EQ(catalog.lookup(m_root / "games/bar/bar.exe").name, "Games");
  // Bin tool has the longer matching folder, yet the Steam entry one level up wins.
  EXPECT_EQ(catalog.lookup(m_root / "steam/common/foo/bin/x.exe").name, "Foo Steam");
  // Falls back to the games folder, because foobar is not inside foo.
  EXPECT_EQ(catalog.lookup(m_root / "games/foobar/x.exe").name, "Games");
  // This name passes, while Uninstall.exe in the same folder is turned away.
  EXPECT_EQ(catalog.lookup(m_root / "games/foo/unins000.exe").name, "Foo again");
  EXPECT_EQ(catalog.lookup(m_root / "games/foo/Uninstall.exe").identity.kind, ProgramKind::Absent);
#ifndef _WIN32
  // The byte FF never occurs in valid UTF-8. File names can hold such bytes where paths are plain
  // byte strings, so this is checked outside Windows only.
  EXPECT_EQ(catalog.lookup(m_root / "games/foo/bad\xff.exe").identity.kind, ProgramKind::Absent);
#endif
}

// Only pid 2 has a window here. A path the user shared is enough by itself. Otherwise the catalog
// must know the program, and without a window its file name must also be that of a known game, as
// with cs2.exe.
TEST_F(SteamFixture, CandidateProcesses) {
  InstalledCatalog catalog({{}, nullptr});
  catalog.add_folder_entry(m_root / "known", "Known", {ProgramKind::Named, 0});
  const std::string shared_key = key("other/tool.exe");
  const auto shared = [&](std::string_view path_key) { return path_key == shared_key; };
  const std::set<std::uint32_t> windowed{2};
  const struct {
    RunningProcess process;
    bool candidate;
  } cases[] = {
      {{m_root / "known/app.exe", {}, 1}, false},       // windowless, not a known game
      {{m_root / "known/cs2.exe", {}, 1}, true},        // windowless known game the catalog knows
      {{m_root / "other/cs2.exe", {}, 1}, false},       // known game the catalog does not know
      {{m_root / "known/app.exe", {}, 2}, true},        // windowed and catalogued
      {{m_root / "other/app.exe", {}, 2}, false},       // windowed, unknown, not shared
      {{m_root / "other/tool.exe", {}, 1}, true},       // shared by path
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_candidate_process(c.process, shared, windowed, catalog), c.candidate) << c.process.image_path;
  }
}

// Registry keys as a table: values by key and value name, subkeys by key.
class TableRegistry final : public Registry {
 public:
  std::map<std::pair<std::string, std::string>, std::string> strings;
  std::map<std::string, std::vector<std::string>> children;

  std::optional<std::string> read_string(RegistryRoot root, std::string_view key,
                                         std::string_view value) const override {
    // Answers for the local machine only, so a lookup in the wrong root finds nothing.
    if (root != RegistryRoot::LocalMachine) return std::nullopt;
    const auto found = strings.find({std::string(key), std::string(value)});
    return found == strings.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<std::uint32_t> read_u32(RegistryRoot, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  // Returns the subkeys in the order the test listed them. The GOG test relies on that when it
  // compares names without sorting.
  std::vector<std::string> subkeys(RegistryRoot root, std::string_view key) const override {
    if (root != RegistryRoot::LocalMachine) return {};
    const auto found = children.find(std::string(key));
    return found == children.end() ? std::vector<std::string>{} : found->second;
  }
};

TEST_F(SteamFixture, ReadsEpicManifestsByTheirLaunchExecutable) {
  const std::string install = vdf_escaped(m_root / "Epic Games" / "Fortnite");
  // Every manifest written this way has the same valid install folder, so a refusal comes from the
  // other fields.
  const auto item = [&](std::string_view file, std::string_view fields) {
    write(std::filesystem::path("ProgramData/Epic/EpicGamesLauncher/Data/Manifests") / file,
          "{\"InstallLocation\": \"" + install + "\", " + std::string(fields) + "}");
  };
  // Shows what is tolerated: blanks around the name, a number among the categories, and an
  // incomplete flag that is the text "true" and not a boolean.
  item("good.item", R"("DisplayName": " Fortnite ", "LaunchExecutable": "Binaries/Win64/Game.EXE",)"
                    R"( "AppCategories": ["games", "applications/x", 5], "bIsIncompleteInstall": "true")");
  // Each of these breaks one rule. The category must not be an engine or a plugin alone, the
  // install must be complete, and the name and executable must be text. The executable must be a
  // relative path that stays inside the folder and has both a name and an extension.
  const struct {
    std::string_view file;
    std::string_view fields;
  } refused[] = {
      {"engine.item", R"("DisplayName": "E", "LaunchExecutable": "e.exe", "AppCategories": ["engines/ue"])"},
      {"plugin.item", R"("DisplayName": "P", "LaunchExecutable": "p.exe", "AppCategories": ["plugins"])"},
      {"incomplete.item", R"("DisplayName": "I", "LaunchExecutable": "i.exe", "bIsIncompleteInstall": true)"},
      {"up.item", R"("DisplayName": "U", "LaunchExecutable": "..\\Game.exe")"},
      {"bare.item", R"("DisplayName": "B", "LaunchExecutable": "Game")"},
      {"dot.item", R"("DisplayName": "D", "LaunchExecutable": "bin/.exe")"},
      {"nameless.item", R"("DisplayName": 5, "LaunchExecutable": "n.exe")"},
      {"rooted.item", R"("DisplayName": "R", "LaunchExecutable": "/r.exe")"},
      {"launch.item", R"("DisplayName": "L", "LaunchExecutable": 7)"},
  };
  for (const auto& c : refused) item(c.file, c.fields);
  // Cut off in the middle of the JSON. The good manifest must still load, so one broken file may
  // not end the scan.
  write("ProgramData/Epic/EpicGamesLauncher/Data/Manifests/broken.item", "{\"InstallLocation\": ");
  // A relative install folder is refused, even though the other fields are fine.
  write("ProgramData/Epic/EpicGamesLauncher/Data/Manifests/relative.item",
        R"({"InstallLocation": "Games/X", "DisplayName": "X", "LaunchExecutable": "x.exe"})");

  InstalledCatalog catalog({{}, nullptr, m_root / "ProgramData"});
  catalog.refresh();
  ASSERT_EQ(catalog.entries().size(), 1u);
  EXPECT_EQ(catalog.entries()[0].name, "Fortnite");
  EXPECT_EQ(catalog.entries()[0].folder, key("Epic Games/Fortnite")) << "no separator added";
  const CatalogMatch match = catalog.lookup(m_root / "Epic Games/Fortnite/Binaries/Win64/Game.EXE");
  EXPECT_EQ(match.name, "Fortnite");
  EXPECT_EQ(match.identity.kind, ProgramKind::Named);
  // The folder matches but the program does not. Steam entries differ here, since they cover the
  // programs in their folder.
  EXPECT_EQ(catalog.lookup(m_root / "Epic Games/Fortnite/Binaries/Win64/Other.exe").identity.kind, ProgramKind::Absent)
      << "an Epic entry knows its own executable only";
}

TEST_F(SteamFixture, ReadsGogGamesAndUninstallKeysUnderBothRoots) {
  TableRegistry registry;
  const std::string games = R"(SOFTWARE\GOG.com\Games)";
  registry.children[games] = {"1", "2", "3", "4"};
  const auto game = [&](const std::string& key, const std::string& folder, const std::string& name) {
    registry.strings[{key, "path"}] = path_text(m_root / folder);
    registry.strings[{key, "gameName"}] = name;
  };
  game(games + R"(\1)", "GOG/Witcher", "The Witcher");
  game(games + R"(\2)", "GOG/Blank", "Blank");
  // A dependsOn value marks an add-on, but a blank one or "0" counts as none. Games 2 and 4
  // therefore stay, and game 3 goes.
  registry.strings[{games + R"(\2)", "dependsOn"}] = "  ";
  game(games + R"(\3)", "GOG/Addon", "Addon");
  registry.strings[{games + R"(\3)", "dependsOn"}] = "1207658924";
  game(games + R"(\4)", "GOG/Zero", "Zero");
  registry.strings[{games + R"(\4)", "dependsOn"}] = "0";
  const std::string uninstall = R"(SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall)";
  // A subkey counts only if it is a number followed by _is1 in lower case. That rules out
  // "abc_is1", "_is1" and "1207658927_IS1".
  registry.children[uninstall] = {"1207658924_is1", "1207658925_is1", "1207658926_is1", "abc_is1", "_is1",
                                  "1207658927_IS1", "1207658928_is1"};
  const auto installed = [&](const std::string& subkey, const std::string& folder, const std::string& publisher) {
    const std::string key = uninstall + "\\" + subkey;
    registry.strings[{key, "Publisher"}] = publisher;
    registry.strings[{key, "InstallLocation"}] = path_text(m_root / folder);
    // The display name is the part after the slash, so "Uninstall/Own" is shown as "Own".
    registry.strings[{key, "DisplayName"}] = folder.substr(folder.find('/') + 1);
  };
  installed("1207658924_is1", "Uninstall/Own", "GOG.com");
  // The root id is the game's own id, so this is a base game. The add-on below names another
  // game's id as its root and is left out.
  write("Uninstall/Own/goggame-1207658924.info", R"({"rootGameId": "1207658924"})");
  installed("1207658925_is1", "Uninstall/Addon", "GOG.com");
  write("Uninstall/Addon/goggame-1207658925.info", R"({"rootGameId": "1207658924"})");
  // The id is well formed, but the publisher is someone else.
  installed("1207658926_is1", "Uninstall/Other", "Other Ltd");
  for (const char* name : {"abc_is1", "_is1", "1207658927_IS1"}) installed(name, "Uninstall/Named", "gog.com");
  // Without an info file nothing marks it as an add-on, so it is kept. The publisher in lower case
  // is accepted too.
  installed("1207658928_is1", "Uninstall/NoInfo", "gog.com");

  InstalledCatalog catalog({{}, &registry});
  catalog.refresh();
  std::vector<std::string> names;
  for (const CatalogEntry& entry : catalog.entries()) names.push_back(entry.name);
  // Left unsorted on purpose: entries from the games key come before those from the uninstall key,
  // each group in subkey order.
  EXPECT_EQ(names, (std::vector<std::string>{"The Witcher", "Blank", "Zero", "Own", "NoInfo"}));
  EXPECT_EQ(catalog.lookup(m_root / "GOG/Witcher/bin/witcher.exe").name, "The Witcher");
}

TEST_F(SteamFixture, FindsStoreGamesByTheNearestConfigListingThem) {
  const auto config = [&](std::string_view folder, std::string_view body) {
    write(std::filesystem::path(folder) / "MicrosoftGame.config", body);
  };
  config("XboxGames/Game/Content",
         R"(<?xml version="1.0"?><Game xmlns="http://schemas.microsoft.com/MicrosoftGame/2022/06" configVersion="1">)"
         R"(<ExecutableList><Executable Name="bin\game.exe" OverrideDisplayName="  Halo  "/>)"
         R"(<Executable Name=".\bin\tool.exe" OverrideDisplayName="ms-resource:Tool"/>)"
         R"(<Executable Name="..\up.exe" OverrideDisplayName="Up"/></ExecutableList>)"
         R"(<ShellVisuals DefaultDisplayName="Halo Infinite"/></Game>)");
  // The config inside Content doesn't list other_game.exe, so the search goes one folder up and
  // finds it here. The default name is a resource reference, in capitals this time, and can't be
  // shown. The file name is used instead, with its underscore turned into a space.
  config("XboxGames/Game", R"(<Game><ShellVisuals DefaultDisplayName="MS-RESOURCE:Name"/>)"
                           R"(<ExecutableList><Executable Name="Content/other_game.exe"/></ExecutableList></Game>)");
  // A config with a document type declaration is refused as a whole, although the rest of it is
  // well formed.
  config("XboxGames/Typed/Content", R"(<!DOCTYPE Game [<!ENTITY a "b">]><Game><ExecutableList>)"
                                    R"(<Executable Name="t.exe" OverrideDisplayName="Typed"/></ExecutableList></Game>)");
  // The root element has to be Game, so this list is not read.
  config("XboxGames/Rooted/Content", R"(<Other><ExecutableList><Executable Name="r.exe" OverrideDisplayName="R"/>)"
                                     R"(</ExecutableList></Other>)");
  // The last argument turns on the search for Store configs. No other source is given, so every
  // name below comes from a config.
  InstalledCatalog catalog({{}, nullptr, std::nullopt, true});
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  catalog.refresh(start);
  const struct {
    std::string_view exe;
    std::string_view name;  // empty: absent
  } cases[] = {
      {"XboxGames/Game/Content/bin/game.exe", "Halo"},
      {"XboxGames/Game/Content/bin/tool.exe", "Halo Infinite"},   // unusable override: the default
      {"XboxGames/Game/Content/other_game.exe", "other game"},    // listed a folder up, no name: its own
      {"XboxGames/Game/up.exe", ""},
      {"XboxGames/Typed/Content/t.exe", ""},
      {"XboxGames/Rooted/Content/r.exe", ""},
  };
  for (const auto& c : cases) {
    const CatalogMatch match = catalog.lookup(m_root / c.exe);
    EXPECT_EQ(match.name, c.name) << c.exe;
    EXPECT_EQ(match.identity.kind, c.name.empty() ? ProgramKind::Absent : ProgramKind::Named) << c.exe;
    EXPECT_FALSE(match.short_name) << c.exe;
  }
  // An outcome stays until the next scan, a config written since included.
  EXPECT_EQ(catalog.lookup(m_root / "XboxGames/Late/late.exe").name, "");
  config("XboxGames/Late", R"(<Game><ExecutableList><Executable Name="late.exe" OverrideDisplayName="Late"/>)"
                           R"(</ExecutableList></Game>)");
  EXPECT_EQ(catalog.lookup(m_root / "XboxGames/Late/late.exe").name, "") << "the outcome was kept";
  // The next scan is due exactly 90 seconds after the first. It forgets the remembered outcomes,
  // so the config written in between is now read.
  catalog.refresh(start + std::chrono::seconds(90));
  EXPECT_EQ(catalog.lookup(m_root / "XboxGames/Late/late.exe").name, "Late");
}

}  // namespace
}  // namespace veska::platform::activity
