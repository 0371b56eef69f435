/*
 * Pins down the text rules that turn a path, a version name or a file name into the keys and names
 * by which programs are told apart, and the rules for which files count as programs at all. Most
 * tests are tables run through one function, each row a boundary of the rule. Only the naming test
 * needs a probe, a stub with a fixed version name, and only the eligibility test touches the disk,
 * as that answer depends on file contents and permissions.
 */
#include "veska/platform/activity/program_identity.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "veska/platform/activity/known_games.hpp"
#include "veska/platform/activity/probes.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::platform::activity {
namespace {

// Answers the version name it was built with, whatever the path, and nothing for the other
// queries, so a name can come only from that version or from the file name.
class VersionOnlyProbe final : public DesktopProbe {
 public:
  explicit VersionOnlyProbe(std::optional<std::string> version) : m_version(std::move(version)) {}
  DesktopSnapshot take_desktop_snapshot(const SnapshotRules&) const override { return {}; }
  std::optional<RunningProcess> query_process_in_own_session(std::uint32_t) const override { return {}; }
  IconBuffer extract_program_icon(const std::filesystem::path&) const override { return {}; }
  std::optional<std::string> version_display_name(const std::filesystem::path&) const override { return m_version; }
  std::optional<std::uint32_t> active_steam_account() const override { return {}; }

 private:
  std::optional<std::string> m_version;
};

TEST(ActivityIdentity, WindowsPathKeys) {
  const struct {
    std::string_view path;
    std::string_view key;
  } cases[] = {
      {R"(\\?\C:\Games\Foo/Bin/FOO.EXE)", R"(c:\games\foo\bin\foo.exe)"},
      {R"(\\?\)", ""},
      {R"(\\?)", R"(\\?)"},
      {R"(C:\a\\?\b)", R"(c:\a\\?\b)"},
      {R"(\\Server\Share\Game.exe)", R"(\\server\share\game.exe)"},
      {"C:/Games/../Foo./", R"(c:\games\..\foo.\)"},
      {"D:\\ИГРЫ\\Ёлка.exe", "d:\\игры\\ёлка.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_windows_path_text(c.path), c.key) << c.path;
}

TEST(ActivityIdentity, CleansDisplayNames) {
  const std::string long_name(150, 'x');
  // Control characters are removed, not replaced by spaces, and inner spaces stay. The length 11
  // takes in the literal's closing NUL, which must vanish too. Trimming has to follow the cut: 119
  // y, a space and z are cut to 120, which leaves a space at the end, and the result is 119 y. A
  // byte that is not UTF-8 becomes U+FFFD.
  const struct {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"  Dota   2 \t", "Dota   2"},
      {std::string("Do\0ta\t2\xc2\x85!", 11), "Dota2!"},
      {long_name, std::string(120, 'x')},
      {std::string(119, 'y') + " z", std::string(119, 'y')},
      {"\x01\x02", ""},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_display_name(c.raw), c.expected) << c.raw;
}

TEST(ActivityIdentity, ProgramIds) {
  EXPECT_EQ(activity_program_id("Dota 2", {ProgramKind::Named, 0}), "game:dota 2");
  EXPECT_EQ(activity_program_id("ignored", {ProgramKind::SteamApp, 730}), "steam:730");
  EXPECT_EQ(activity_program_id("ИГРА", {ProgramKind::Named, 0}), "game:игра");
  // A capital sigma at the end of a word lowers to ς, not σ. Lowering each letter without its
  // neighbours would give this name another id.
  EXPECT_EQ(activity_program_id("ΟΔΟΣ", {ProgramKind::Named, 0}), "game:οδος");
  EXPECT_EQ(activity_program_id("x", {ProgramKind::Absent, 0}), "");
}

TEST(ActivityIdentity, NamesFromExecutables) {
  // A version name that is blank once cleaned counts as none, and the file name takes over. Only
  // the last extension is dropped, and underscores and hyphens become spaces. A leading dot starts
  // a name, not an extension.
  const struct {
    std::optional<std::string> version;
    std::string_view file;
    std::string_view name;
  } cases[] = {
      {"  Notepad ", "notepad.exe", "Notepad"},
      {" \t", "my_cool-game.exe", "my cool game"},
      {std::nullopt, "archive.tar.gz", "archive.tar"},
      {std::nullopt, ".hidden", ".hidden"},
      {std::nullopt, "..", ""},
  };
  for (const auto& c : cases) {
    const VersionOnlyProbe probe(c.version);
    EXPECT_EQ(display_name_from_exe(std::filesystem::path("games") / c.file, probe), c.name) << c.file;
  }
}

TEST(ActivityIdentity, Extensions) {
  EXPECT_TRUE(has_extension("Tools/App.EXE", "exe"));
  EXPECT_FALSE(has_extension("App.exe.lnk", "exe"));
  // A name that is nothing but a leading dot and letters has no extension, as in std::filesystem.
  EXPECT_FALSE(has_extension(".exe", "exe"));
  EXPECT_FALSE(has_extension("..", "exe"));
  EXPECT_FALSE(has_extension("game", "exe"));
}

TEST(KnownGames, ExactLowerCaseFileNames) {
  // The lookup neither lowers, trims nor strips folders, so the caller must pass a bare file name
  // in lower case. The row ending in .exex shows that a known name as a prefix is not enough.
  const struct {
    std::string_view name;
    std::optional<std::string_view> display;
    std::optional<std::string_view> short_name;
  } cases[] = {
      {"cs2.exe", "Counter-Strike 2", "CS2"},
      {"CS2.EXE", std::nullopt, std::nullopt},
      {"cs2", std::nullopt, std::nullopt},
      {"cs2.exe ", std::nullopt, std::nullopt},
      {"c:\\games\\cs2.exe", std::nullopt, std::nullopt},
      {"gta5.exe", "Grand Theft Auto V", "GTA V"},
      {"gta5_enhanced.exe", "Grand Theft Auto V Enhanced", "GTA V"},
      {"eldenring.exe", "ELDEN RING", std::nullopt},
      {"league of legends.exe", "League of Legends", "LoL"},
      {"fortniteclient-win64-shipping.exe", "Fortnite", std::nullopt},
      {"fortniteclient-win64-shipping.exex", std::nullopt, std::nullopt},
      {"a.exe", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<KnownGame> game = known_game(c.name);
    // Must stop the test on a mismatch, since the display name is dereferenced below whenever a
    // game was found.
    ASSERT_EQ(game.has_value(), c.display.has_value()) << c.name;
    if (!game) continue;
    EXPECT_EQ(game->display_name, *c.display);
    EXPECT_EQ(game->short_name, c.short_name) << c.name;
  }
}

TEST(ActivityProbes, SameProcessComparesPathsByComponent) {
  // The values are path, start time and pid. All three must agree, so a pid reused by the same
  // program later is another process, and an unknown start time does not match a known one.
  const RunningProcess game{"/games//foo/game.exe", 5, 10};
  EXPECT_TRUE(same_process(game, {"/games/foo/game.exe", 5, 10}));
  EXPECT_FALSE(same_process(game, {"/games/foo/Game.exe", 5, 10}));
  EXPECT_FALSE(same_process(game, {"/games/foo/game.exe", std::nullopt, 10}));
  EXPECT_FALSE(same_process(game, {"/games/foo/game.exe", 5, 11}));
#ifdef _WIN32
  EXPECT_TRUE(same_path(L"C:\\Games\\Foo.exe", L"C:/Games//Foo.exe"));
  // Separators are equal here but letter case is not, unlike in the normalized keys, where both
  // spellings would give one key.
  EXPECT_FALSE(same_path(L"C:\\Games\\Foo.exe", L"c:\\games\\foo.exe"));
#endif
}

TEST(ActivityProbes, EligibleExecutables) {
  const std::filesystem::path folder = testing::make_temp_folder("veska-eligible-");
  const auto write = [&](std::string_view name, std::string_view bytes, bool executable) {
    const std::filesystem::path path = folder / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    if (executable) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    }
    return path;
  };
  // The files are written while the table is initialized, row by row, so the bin folder exists by
  // the time its own row is checked. The MZ files have no execute bit and pass on their content,
  // whereas ELF files and scripts need the bit as well. A Binaries or plugins folder alone
  // excludes nothing, as the second and third rows show.
  const struct {
    std::filesystem::path path;
    bool eligible;
  } cases[] = {
      {write("Foo/Engine/Plugins/Web/Binaries/Win64/Tool.exe", "MZ", false), false},
      {write("Foo/Binaries/Win64/Foo.exe", "MZ", false), true},
      {write("Foo/plugins/Binaries/Foo.exe", "MZ", false), true},
      {write("Windows/Explorer.EXE", "MZ", false), false},
      {write("Steam/STEAM.EXE", "MZ", false), false},
      {write("Steam/steamwebhelper.exe", "MZ", false), false},
#ifndef _WIN32
      {write("bin/game", "\x7f" "ELF....", true), true},
      {write("bin/script", "#!/bin/sh\n", true), true},
      {write("bin/not-run", "\x7f" "ELF....", false), false},
      {write("bin/text", "hello", true), false},
      {folder / "bin", false},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(is_eligible_executable(c.path), c.eligible) << c.path;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace veska::platform::activity
