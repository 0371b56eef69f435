#include "veska/platform/activity/installed_catalog.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "veska/platform/activity/registry.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::platform::activity {
namespace {

// A path as Steam writes it into its lists: each backslash doubled.
std::string vdf_escaped(const std::filesystem::path& path) {
  std::string text;
  for (const char c : path.string()) {
    if (c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  return text;
}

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

class SteamFixture : public ::testing::Test {
 protected:
  void SetUp() override { m_root = testing::make_temp_folder("veska-catalog-"); }
  void TearDown() override { std::filesystem::remove_all(m_root); }

  void write(const std::filesystem::path& relative, std::string_view text) const {
    const std::filesystem::path path = m_root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void manifest(std::string_view library, std::string_view file, std::string_view app_id,
                std::string_view install_dir, std::string_view name = "Game") const {
    write(std::filesystem::path(library) / "steamapps" / file,
          "\"AppState\"\n{\n\t\"AppID\"\t\t\"" + std::string(app_id) + "\"\n\t\"Name\"\t\t\"" + std::string(name) +
              "\"\n\t\"InstallDir\"\t\t\"" + std::string(install_dir) + "\"\n}\n");
  }
  std::string key(std::string_view relative) const { return normalize_program_path(m_root / relative); }

  std::filesystem::path m_root;
};

TEST_F(SteamFixture, ReadsLibrariesAndManifests) {
  // The main folder comes from the registry, the second library from its
  // list; the library's own list is not read.
  const std::string library = vdf_escaped(m_root / "Library");
  write("Steam/steamapps/libraryfolders.vdf",
        "\"libraryfolders\" { \"0\" { \"path\" \"" + library + "\" \"Path\" \"" + vdf_escaped(m_root / "Ignored") +
            "\" } }");
  write("Library/steamapps/libraryfolders.vdf", "\"path\" \"" + vdf_escaped(m_root / "Third") + "\"");
  manifest("Third", "appmanifest_9.acf", "9", "third");
  manifest("Steam", "appmanifest_730.acf", "+730", "Counter-Strike Global Offensive", "  Counter-Strike 2 ");
  manifest("Library", "appmanifest_570.acf", "570", "dota 2 beta", "Dota 2");
  manifest("Ignored", "appmanifest_1.acf", "1", "ignored");
  const struct {
    std::string_view app_id;
    std::string_view install_dir;
  } refused[] = {{"-730", "a"}, {"0", "a"}, {"4294967296", "a"}, {"730x", "a"}, {"731", ".."},
                 {"732", "a\\b"}, {"733", "a/b"}, {"734", "."}, {"735", "C:\\Games\\X"}, {"736", ""}};
  int index = 0;
  for (const auto& bad : refused) {
    manifest("Library", "appmanifest_bad" + std::to_string(index++) + ".acf", bad.app_id, bad.install_dir);
  }
  write("Library/steamapps/notes.txt", R"("appid" "5" "name" "x" "installdir" "x")");

  const SteamPathRegistry registry((m_root / "Steam").string());
  InstalledCatalog catalog({{}, &registry});
  catalog.refresh();
  std::vector<std::pair<std::string, std::uint32_t>> found;
  for (const CatalogEntry& entry : catalog.entries()) found.emplace_back(entry.name, entry.identity.steam_app);
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::uint32_t>>{{"Counter-Strike 2", 730}, {"Dota 2", 570}}));

  const CatalogMatch cs2 = catalog.lookup(m_root / "Steam/steamapps/common/Counter-Strike Global Offensive/game/CS2.EXE");
  EXPECT_EQ(cs2.name, "Counter-Strike 2");
  EXPECT_EQ(cs2.short_name, "CS2");
  EXPECT_EQ(cs2.identity, (ProgramIdentity{ProgramKind::SteamApp, 730}));
  EXPECT_EQ(catalog.lookup(m_root / "Library/steamapps/common/dota 2 beta/dota2.exe").short_name, std::nullopt);
  EXPECT_EQ(catalog.lookup(m_root / "Library/steamapps/common/dota 2 betas/dota2.exe").identity.kind,
            ProgramKind::Absent);
  EXPECT_EQ(catalog.lookup(m_root / "Library/steamapps/common/dota 2 beta/DotaLauncher.exe").identity.kind,
            ProgramKind::Absent);
}

TEST_F(SteamFixture, RescansOnlyAfterNinetySeconds) {
  manifest("Steam", "appmanifest_1.acf", "1", "one");
  InstalledCatalog catalog({{m_root / "Steam"}, nullptr});
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  catalog.refresh(start);
  ASSERT_EQ(catalog.entries().size(), 1u);
  manifest("Steam", "appmanifest_2.acf", "2", "two");
  catalog.refresh(start + std::chrono::milliseconds(89'999));
  EXPECT_EQ(catalog.entries().size(), 1u);
  catalog.refresh(start - std::chrono::seconds(500));
  EXPECT_EQ(catalog.entries().size(), 1u) << "a last scan in the future counts as recent";
  catalog.refresh(start + std::chrono::seconds(90));
  EXPECT_EQ(catalog.entries().size(), 2u);
}

TEST_F(SteamFixture, RanksSteamThenLongestFolderThenLatest) {
  InstalledCatalog catalog({{}, nullptr});
  catalog.add_folder_entry(m_root / "games", "Games", {ProgramKind::Named, 0});
  catalog.add_folder_entry(m_root / "games/foo", "Foo", {ProgramKind::Named, 0});
  catalog.add_folder_entry(m_root / "steam/common/foo/bin", "Bin tool", {ProgramKind::Named, 0});
  catalog.add_folder_entry(m_root / "steam/common/foo", "Foo Steam", {ProgramKind::SteamApp, 5});
  catalog.add_folder_entry(m_root / "games/foo/", "Foo again", {ProgramKind::Named, 0});
  catalog.add_folder_entry("relative/folder", "Relative", {ProgramKind::Named, 0});
  catalog.add_folder_entry(m_root / "blank", " \t ", {ProgramKind::Named, 0});
  EXPECT_EQ(catalog.entries().size(), 5u);
  EXPECT_EQ(catalog.lookup(m_root / "games/foo/foo.exe").name, "Foo again");
  EXPECT_EQ(catalog.lookup(m_root / "games/bar/bar.exe").name, "Games");
  EXPECT_EQ(catalog.lookup(m_root / "steam/common/foo/bin/x.exe").name, "Foo Steam");
  EXPECT_EQ(catalog.lookup(m_root / "games/foobar/x.exe").name, "Games");
  EXPECT_EQ(catalog.lookup(m_root / "games/foo/unins000.exe").name, "Foo again");
  EXPECT_EQ(catalog.lookup(m_root / "games/foo/Uninstall.exe").identity.kind, ProgramKind::Absent);
#ifndef _WIN32
  EXPECT_EQ(catalog.lookup(m_root / "games/foo/bad\xff.exe").identity.kind, ProgramKind::Absent);
#endif
}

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

}  // namespace
}  // namespace veska::platform::activity
