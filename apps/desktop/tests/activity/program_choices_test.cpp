/*
 * Checks how stored per-program choices and an exclusion list together decide whether a running
 * program is shared as activity. A path, an identity and a name go in; a choice found in the
 * programs map wins, and the list counts only while it is enabled. Keys of that map take three
 * shapes: "steam:" with the app id, "game:" with a lower-cased name, or the bare path. The last
 * test reaches the same decisions through activity_choices, after the list it was built from has
 * been emptied.
 */
#include <string>

#include <gtest/gtest.h>

#include "veska/desktop/account_files/preferences.hpp"

namespace veska::desktop {
namespace {

using platform::activity::ProgramIdentity;
using platform::activity::ProgramKind;

constexpr ProgramIdentity k_steam{ProgramKind::SteamApp, 730};
constexpr ProgramIdentity k_named{ProgramKind::Named, 0};
constexpr ProgramIdentity k_none{};

// The path fills only the stored field. Callers pick the map key themselves, so the two may
// differ.
ProgramChoice choice(bool share, std::string path = "c:\\x.exe") { return {{"X", std::move(path), {}, {}}, share, false}; }

TEST(ActivityChoices, SharingDecisions) {
  Exclusions list;
  list.enabled = true;
  // Each entry sets a single criterion, so an excluded case points to the one that matched.
  list.entries = {{"CS", "c:\\steam\\cs2.exe", std::nullopt, std::nullopt},
                  {"Dota", "", "dota 2", std::nullopt},
                  {"App", "", std::nullopt, 570},
                  {"Upper", "", "Upper Game", std::nullopt}};
  // Only the running program's name is lower-cased: "Dota 2" becomes "dota 2" and hits its entry,
  // while "upper game" cannot equal the stored "Upper Game". Stored names must therefore already
  // be lower case.
  const struct {
    std::string_view label;
    std::string_view path;
    ProgramIdentity identity;
    std::string_view name;
    bool shared;
  } cases[] = {
      {"no game without a choice", "c:\\tool.exe", k_none, "", false},
      {"excluded by path", "c:\\steam\\cs2.exe", k_steam, "Counter-Strike 2", false},
      {"path compared exactly", "C:\\steam\\cs2.exe", k_steam, "Counter-Strike 2", true},
      {"excluded by lower-cased name", "d:\\d.exe", k_named, "Dota 2", false},
      {"excluded by app id", "d:\\a.exe", {ProgramKind::SteamApp, 570}, "A", false},
      {"a named game never by app id", "d:\\a.exe", k_named, "A", true},
      {"upper-case entry names never match", "d:\\u.exe", k_named, "Upper Game", true},
      {"not listed", "d:\\other.exe", k_named, "Other", true},
  };
  for (const auto& c : cases) EXPECT_EQ(list.is_shared(c.path, c.identity, c.name), c.shared) << c.label;

  // Switching the list off shares the excluded game, yet a program without an identity stays
  // private, since that default does not come from the list.
  list.enabled = false;
  EXPECT_TRUE(list.is_shared("c:\\steam\\cs2.exe", k_steam, "Counter-Strike 2")) << "the list is off";
  EXPECT_FALSE(list.is_shared("c:\\tool.exe", k_none, ""));
  list.enabled = true;
  list.programs["steam:730"] = choice(true);
  list.programs["c:\\tool.exe"] = choice(true, "c:\\tool.exe");
  EXPECT_TRUE(list.is_shared("c:\\steam\\cs2.exe", k_steam, "Counter-Strike 2")) << "a choice beats the list";
  EXPECT_TRUE(list.is_shared("c:\\tool.exe", k_none, ""));
  list.programs["game:dota 2"] = choice(false);
  list.enabled = false;
  EXPECT_FALSE(list.is_shared("d:\\d.exe", k_named, "DOTA 2")) << "a choice beats the switch";
}

TEST(ActivityChoices, FindsAGamesChoiceUnderItsIdThenItsPath) {
  std::map<std::string, ProgramChoice> programs;
  // With only the path key present, the lookup misses "steam:730" and falls back to the path.
  programs["c:\\games\\cs2.exe"] = choice(false, "c:\\games\\cs2.exe");
  EXPECT_EQ(Exclusions::find_choice(programs, "c:\\games\\cs2.exe", k_steam, "CS"), &programs["c:\\games\\cs2.exe"]);
  programs["steam:730"] = choice(true);
  EXPECT_EQ(Exclusions::find_choice(programs, "c:\\games\\cs2.exe", k_steam, "CS"), &programs["steam:730"]);
  // Lower-casing has to cover Cyrillic too, or "ИГРА" would miss this key.
  programs["game:игра"] = choice(true);
  EXPECT_EQ(Exclusions::find_choice(programs, "", k_named, "ИГРА"), &programs["game:игра"]);
  EXPECT_EQ(Exclusions::find_choice(programs, "steam:730", k_none, ""), &programs["steam:730"])
      << "an absent identity looks up the path text as it is";
  EXPECT_EQ(Exclusions::find_choice(programs, "c:\\none.exe", k_named, "None"), nullptr);
}

TEST(ActivityChoices, ForgettingRemovesTheKeyAndThePath) {
  Exclusions list;
  const Exclusion game{"Counter-Strike 2", "c:\\games\\cs2.exe", "counter-strike 2", 730};
  EXPECT_EQ(program_key(game), "steam:730");
  EXPECT_EQ(program_key({"Dota 2", "c:\\d.exe", "dota 2", std::nullopt}), "game:dota 2");
  // An app id without a name is ignored: 5 does not give "steam:5", and the path becomes the key.
  EXPECT_EQ(program_key({"Tool", "c:\\tool.exe", std::nullopt, 5}), "c:\\tool.exe");
  list.programs["steam:730"] = choice(true);
  list.programs["c:\\games\\cs2.exe"] = choice(true);
  list.programs["c:\\other.exe"] = choice(true);
  // Both keys must go. If the path entry stayed, find_choice would fall back to it and the
  // forgotten choice would still apply.
  list.forget_program(game);
  EXPECT_EQ(list.programs.size(), 1u);
  EXPECT_TRUE(list.programs.contains("c:\\other.exe"));
  list.forget_program({"Nothing", "c:\\nothing.exe", std::nullopt, std::nullopt});
  EXPECT_EQ(list.programs.size(), 1u);
}

}  // namespace
}  // namespace veska::desktop

#include "veska/desktop/chat_preview/activity/activity_choices.hpp"

namespace veska::desktop {
namespace {

TEST(ActivityChoices, TheDetectionAsksACopy) {
  Exclusions list;
  list.programs["/opt/tool/tool"] = {{"Мой инструмент", "/opt/tool/tool", {}, {}}, true, true};
  const platform::activity::ActivityChoices choices = activity::activity_choices(list);
  // A mere view of the list would lose the tool's entry here, and without an identity the tool
  // would then count as not shared.
  list.programs.clear();
  EXPECT_TRUE(choices.is_shared("/opt/tool/tool", {}, ""));
  EXPECT_EQ(choices.chosen_name("/opt/tool/tool"), "Мой инструмент");
  EXPECT_EQ(choices.chosen_name("/opt/other"), std::nullopt);
  EXPECT_TRUE(choices.is_shared("/games/x", {platform::activity::ProgramKind::Named, 0}, "X"));
}

}  // namespace
}  // namespace veska::desktop
