/*
 * Checks how the Preferences record is read from and written to JSON, and how its drafts map
 * behaves when records are copied. Text goes in through read or read_ok, and the tests compare the
 * resulting structs, the exact bytes serialize() gives back, or the exact error message of a
 * refused text. Values sit on the edges of their integer types, so 255 is accepted in one test and
 * 256 refused in another. The last two tests leave JSON mostly aside: they pin down when copies
 * share one drafts map, and that a reader on another thread sees a complete map while the writer
 * keeps replacing it.
 */
#include "veska/desktop/account_files/preferences.hpp"

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "records_support.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace preferences_test {

using testing::expand;
using testing::read_ok;
using testing::uuid;

// The raw literals join into one line without spaces, and the comparison is byte for byte, so key
// order counts. Two members are left out on purpose: desktop_activity_enabled while it is unset,
// and programs inside desktop_activity_exclusions while it is empty. A new preference, or a
// changed default, has to be entered here at its written position.
const std::string k_default_file =
    R"({"notifications":{"enabled":[true,true,true,true,true,true,false,true,true],"volume":50,"audio_controls":true},)"
    R"("general":{"selected":[0,0,0,0],"spelling":true,"translation":false,"voice_overlay":true,)"
    R"("hide_rail_items_in_chat_list":true},)"
    R"("performance":{"toggles":[true,false,false,false,true,true],"density":0,"family":0,"font_size":14,)"
    R"("pause_unfocused_preview":true,"noise_suppression":0},)"
    R"("backgrounds":[0,0],"desktop_activity_exclusions":{"enabled":false,"entries":[]},"peer_levels":{},)"
    R"("muted_peers":{},"screen_audio_level":100,"voice_playback_rate_percent":100,"pinned_items":[],)"
    R"("rail_items":[],"recent_emoji":[],"emoji_tones":{"default_tone":0,"custom":{}},"emoji_panel_docked":false,)"
    R"("favorite_reaction":null,"last_reaction":null,"recent_reactions":[],"synced_updated_at_ms":0,"drafts":{},)"
    R"("share_options":{"quality":"Medium","fps":30,"sound":true,"hardware_acceleration":true},)"
    R"("audio_input_device":null,"audio_output_device":null})";

// Gives deserialize the shape of a plain function on a string, which is what the refusal table at
// the end of its test is handed as its reader.
std::expected<Preferences, json::ReadError> read(const std::string& text) { return Preferences::deserialize(text); }

// An empty array counts as a record whose members all take their defaults, just like an empty
// object. The third text adds spaces and a newline around the braces to show that whitespace
// outside the document is accepted.
TEST(PreferencesTest, EmptyObjectAndArrayGiveTheDefaultRecordWrittenWithEveryKey) {
  for (const char* text : {"{}", "[]", " { } \n"}) {
    const auto read_back = read(text);
    ASSERT_TRUE(read_back.has_value()) << text;
    EXPECT_EQ(*read_back, Preferences{}) << text;
  }
  // Checked in both directions: a default record must write this text, and this text must read
  // back as a default record. Either half alone would miss a default that differs between the
  // reader and the struct.
  EXPECT_EQ(Preferences{}.serialize(), k_default_file);
  EXPECT_EQ(*read(k_default_file), Preferences{});
}

// Sets most members to something other than their defaults, so that a member lost in writing or
// reading shows up as a difference. last_reaction and audio_input_device, among others, stay unset
// so that null is written next to real values.
Preferences full_record() {
  Preferences p;
  p.notifications.enabled[0] = false;
  p.notifications.volume = 80;
  // The last value is 2^64 - 1, the largest unsigned 64-bit integer; it would not survive a detour
  // through a signed integer or a double.
  p.general.selected = {1, 2, 3, 18446744073709551615u};
  p.performance.font_size = 16;
  p.backgrounds = {3, 5};
  p.desktop_activity_enabled = false;
  p.desktop_activity_exclusions.enabled = true;
  p.desktop_activity_exclusions.entries.push_back({"Игра", "C:\\games\\game.exe", "Game", 730});
  // The program key holds a colon, and the inner exclusion has neither game name nor app number,
  // so both must be written as null instead of being dropped.
  p.desktop_activity_exclusions.programs["steam:730"] = {{"Игра", "/usr/bin/game", std::nullopt, std::nullopt}, true,
                                                          false};
  // The higher key goes in before the lower one, here and for the mutes and custom tones below, so
  // that ascending order in the output cannot come from insertion order.
  p.peer_levels[uuid(testing::k_b)] = 150;
  p.peer_levels[uuid(testing::k_a)] = 0;
  p.muted_peers[uuid(testing::k_c)] = PeerMute::until(-5);
  p.muted_peers[uuid(testing::k_a)] = PeerMute::indefinite();
  // 255 and 65535 are the largest values of the 8-bit and 16-bit members; one more is refused in
  // RefusedFiles.
  p.screen_audio_level = 255;
  p.voice_playback_rate_percent = 65535;
  p.pinned_items = {"dm:x", "room:y"};
  p.recent_emoji = {"😀"};
  p.emoji_tones.default_tone = 9;
  p.emoji_tones.custom = {{"b", "x"}, {"a", ""}};
  p.favorite_reaction = "👍";
  p.synced_updated_at_ms = -7;
  // One draft carries the pending flag with an empty text, the other has the flag off and a text
  // with a quote and a newline. Together they cover escaping and the rule that pending_clear is
  // written only when it is true.
  p.drafts["room:1"] = {"", 5, true};
  p.drafts["dm:1"] = {"привет \"\n", -3, false};
  p.share_options = {ShareQuality::High, 60, false, true};
  p.audio_output_device = "Динамики";
  return p;
}

TEST(PreferencesTest, FullRecordRoundTripsInItsFixedForm) {
  const Preferences p = full_record();
  const std::string text = p.serialize();
  const auto read_back = read(text);
  ASSERT_TRUE(read_back.has_value()) << read_back.error().text();
  EXPECT_EQ(*read_back, p);
  // Writing the re-read record must give the same bytes again. Comparing structs alone would not
  // notice an output that depends on how the record was built.
  EXPECT_EQ(read_back->serialize(), text);
  // Maps in ascending key order, flags and options in their written forms.
  for (const std::string& part : std::vector<std::string>{
           R"("backgrounds":[3,5],"desktop_activity_enabled":false,"desktop_activity_exclusions":{"enabled":true,)"
           R"("entries":[{"name":"Игра","path":"C:\\games\\game.exe","game_name":"Game","steam_app":730}],)"
           R"("programs":{"steam:730":{"program":{"name":"Игра","path":"/usr/bin/game","game_name":null,)"
           R"("steam_app":null},"share":true,"added":false}}})",
           expand(R"("peer_levels":{"$A":0,"$B":150},"muted_peers":{"$A":"Indefinite","$C":{"Until":-5}})"),
           R"("emoji_tones":{"default_tone":9,"custom":{"a":"","b":"x"}})",
           R"("favorite_reaction":"👍","last_reaction":null)",
           R"("drafts":{"dm:1":{"text":"привет \"\n","updated_at_ms":-3},)"
           R"("room:1":{"text":"","updated_at_ms":5,"pending_clear":true}})",
           R"("share_options":{"quality":"High","fps":60,"sound":false,"hardware_acceleration":true})",
       }) {
    // The fragments are searched for inside the whole text, so this loop fixes the form within
    // each fragment but not where the fragment stands in the record.
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin " << text;
  }
}

TEST(PreferencesTest, AcceptedInputs) {
  EXPECT_EQ(read_ok<Preferences>(R"({"screen_audio_level":255})").screen_audio_level, 255);
  EXPECT_EQ(read_ok<Preferences>(R"({"voice_playback_rate_percent":65535})").voice_playback_rate_percent, 65535);
  EXPECT_EQ(read_ok<Preferences>(R"({"backgrounds":[3,5]})").backgrounds, (std::array<std::uint64_t, 2>{3, 5}));

  // A null reads as "not set", and an unset value leaves the key out when written. So null goes
  // in, but neither null nor the key comes out.
  const auto absent = read_ok<Preferences>(R"({"desktop_activity_enabled":null})");
  EXPECT_FALSE(absent.desktop_activity_enabled.has_value());
  EXPECT_EQ(absent.serialize().find("desktop_activity_enabled"), std::string::npos);

  // Account maps accept a repeated key, and the last value wins: $A is first 1, then 3, and ends
  // as 3. The braced spelling of an account id names the same account as the plain one. This
  // differs from the record's own fields, where a repeat is refused.
  const auto levels = read_ok<Preferences>(R"({"peer_levels":{"$A":1,"{$B}":2,"$A":3}})");
  EXPECT_EQ(levels.peer_levels, (std::map<Uuid, std::uint8_t>{{uuid(testing::k_a), 3}, {uuid(testing::k_b), 2}}));
  // Upper-case hexadecimal digits are accepted on reading, but the id is written in lower case, so
  // the text changes its spelling after one round trip.
  const auto upper = read_ok<Preferences>(R"({"peer_levels":{"00000000-0000-4000-8000-00000000000A":7}})");
  EXPECT_NE(upper.serialize().find(expand(R"("peer_levels":{"$A":7})")), std::string::npos);

  // An indefinite mute may come as a bare string or as an object with a null value, and both give
  // the same PeerMute. The timed mute needs the object form, because it carries a number.
  const auto mutes =
      read_ok<Preferences>(R"({"muted_peers":{"$A":"Indefinite","$B":{"Indefinite":null},"$C":{"Until":12}}})");
  EXPECT_EQ(mutes.muted_peers.at(uuid(testing::k_a)), PeerMute::indefinite());
  EXPECT_EQ(mutes.muted_peers.at(uuid(testing::k_b)), PeerMute::indefinite());
  EXPECT_EQ(mutes.muted_peers.at(uuid(testing::k_c)), PeerMute::until(12));

  // An unknown key is read past and not written again.
  const auto extra = read_ok<Preferences>(R"({"old_key":{"deep":[1,{"x":null}]},"emoji_panel_docked":true})");
  EXPECT_TRUE(extra.emoji_panel_docked);
  EXPECT_EQ(extra.serialize().find("old_key"), std::string::npos);
}

// A section given as an object takes defaults for the members it lacks; given as an array, it is
// filled by position and the rest is defaulted. Unknown keys inside a section are skipped, however
// deeply nested.
TEST(PreferencesTest, SectionsTakeTheirDefaultsAndBothForms) {
  const auto notifications = read_ok<Preferences>(R"({"notifications":{"volume":80}})").notifications;
  EXPECT_EQ(notifications.volume, 80);
  EXPECT_EQ(notifications.enabled, NotificationValues{}.enabled);
  EXPECT_TRUE(notifications.audio_controls);
  EXPECT_EQ(read_ok<Preferences>(R"({"general":[]})").general, GeneralValues{});
  const auto performance = read_ok<Preferences>(R"({"performance":{"font_size":16,"x":{"y":[{}]}}})").performance;
  EXPECT_EQ(performance.font_size, 16);
  EXPECT_EQ(performance.toggles, PerformanceValues{}.toggles);
  // One array element fills only the first member: "High" sets the quality, while 30 fps, sound
  // and hardware acceleration keep their defaults.
  const auto share = read_ok<Preferences>(R"({"share_options":["High"]})").share_options;
  EXPECT_EQ(share, (ShareOptions{ShareQuality::High, 30, true, true}));
  // The quality may also be written as an object with a null value, as the mutes can. An fps of 0
  // is within the 8-bit range and is kept as read, not replaced by the default 30.
  EXPECT_EQ(read_ok<Preferences>(R"({"share_options":{"quality":{"High":null},"fps":0}})").share_options.fps, 0);
  EXPECT_EQ(read_ok<Preferences>(R"({"emoji_tones":[2]})").emoji_tones, (EmojiTones{2, {}}));
  // The unknown key "tone" is skipped and must not be taken for default_tone. In the custom map
  // "a" appears twice, and the later "y" replaces "x".
  EXPECT_EQ(read_ok<Preferences>(R"({"emoji_tones":{"tone":3,"default_tone":1,"custom":{"a":"x","a":"y"}}})")
                .emoji_tones,
            (EmojiTones{1, {{"a", "y"}}}));
  const auto exclusions = read_ok<Preferences>(R"({"desktop_activity_exclusions":[true]})").desktop_activity_exclusions;
  EXPECT_TRUE(exclusions.enabled);
  EXPECT_TRUE(exclusions.entries.empty());
  // The same program key comes twice, first by position and then by name. The second choice
  // replaces the first as a whole: share goes from true to false, and the program becomes "c" at
  // "d", with the two absent optional members unset.
  const auto entry = read_ok<Preferences>(R"({"desktop_activity_exclusions":{"entries":[["n","p",null,730]],)"
                                          R"("programs":{"k":[["a","b",null,null],true,true],"k":{"program":)"
                                          R"({"name":"c","path":"d"},"share":false,"added":true}}}})")
                         .desktop_activity_exclusions;
  EXPECT_EQ(entry.entries.at(0), (Exclusion{"n", "p", std::nullopt, 730u}));
  ASSERT_EQ(entry.programs.size(), 1u);
  EXPECT_EQ(entry.programs.at("k"), (ProgramChoice{{"c", "d", std::nullopt, std::nullopt}, false, true}));
}

// A draft written as an array may leave out its third element, the flag, which then reads as
// false; the text and the time are required. An unknown key in the object form is skipped.
TEST(PreferencesTest, DraftsKeepTheirFlagAndKeyOrder) {
  const auto drafts = read_ok<Preferences>(
                          R"({"drafts":{"room:x":["a",1],"local-room:1:2":["b",2,true],"dm:y":{"text":"c",)"
                          R"("updated_at_ms":-4,"other":[1]},"local-chat:3":{"text":"d","updated_at_ms":1},)"
                          R"("dm:y":{"text":"e","updated_at_ms":5}}})")
                          .drafts;
  // Five members are read but "dm:y" occurs twice, which leaves four drafts, the later one with
  // text "e" and time 5.
  ASSERT_EQ(drafts.size(), 4u);
  EXPECT_EQ(drafts.at("dm:y"), (SavedDraft{"e", 5, false}));
  EXPECT_EQ(drafts.at("local-room:1:2"), (SavedDraft{"b", 2, true}));
  EXPECT_EQ(drafts.at("room:x"), (SavedDraft{"a", 1, false}));
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  json::serialize_field(writer, "drafts", drafts);
  writer.end_object();
  // The drafts come out in ascending key order, not in the order they were read: room:x was first
  // and is now last. Only the draft whose flag is true gets a pending_clear member.
  EXPECT_EQ(out, R"({"drafts":{"dm:y":{"text":"e","updated_at_ms":5},"local-chat:3":{"text":"d","updated_at_ms":1},)"
                 R"("local-room:1:2":{"text":"b","updated_at_ms":2,"pending_clear":true},)"
                 R"("room:x":{"text":"a","updated_at_ms":1}}})");
}

TEST(PreferencesTest, RefusedFiles) {
  // A std::string rather than a literal, so that the rows below can append it to a literal with +.
  const std::string u8 = ", expected u8";
  // Each row gives a label, the text and the expected error message, so rewording a message in the
  // reader means changing its rows here. Arrays are checked at both ends: too short reports the
  // length found, too long reports trailing characters. As an array the whole record has 23
  // places, which is why the row with 24 elements is refused at its last one.
  testing::expect_refusals(
      {
          {"level above u8", R"({"screen_audio_level":256})", "invalid value: integer" + u8},
          {"rate above u16", R"({"voice_playback_rate_percent":65536})", "invalid value: integer, expected u16"},
          {"one background", R"({"backgrounds":[3]})", "invalid length 1, expected an array of length 2"},
          {"three backgrounds", R"({"backgrounds":[3,4,5]})", "trailing characters"},
          {"negative background", R"({"backgrounds":[-1,0]})", "invalid value: integer, expected u64"},
          {"repeated section", R"({"peer_levels":{},"peer_levels":{}})", "duplicate field `peer_levels`"},
          {"nil account", R"({"peer_levels":{"$N":1}})", "invalid value: nil UUID, expected a non-nil UUID"},
          {"nil muted account", R"({"muted_peers":{"$N":"Indefinite"}})",
           "invalid value: nil UUID, expected a non-nil UUID"},
          {"levels not a map", R"({"peer_levels":[]})", "invalid type: sequence, expected a map"},
          {"bare Until", R"({"muted_peers":{"$A":"Until"}})", "invalid type: unit variant, expected newtype variant"},
          {"unknown mute", R"({"muted_peers":{"$A":"Forever"}})",
           "unknown variant, expected `Until` or `Indefinite`"},
          {"unknown mute key", R"({"muted_peers":{"$A":{"Later":1}}})",
           "unknown variant, expected `Until` or `Indefinite`"},
          {"mute beyond i64", R"({"muted_peers":{"$A":{"Until":9223372036854775808}}})",
           "invalid value: integer, expected i64"},
          {"mute fraction", R"({"muted_peers":{"$A":{"Until":1.5}}})",
           "invalid type: floating point, expected i64"},
          {"mute second member", R"({"muted_peers":{"$A":{"Until":1,"x":2}}})", "expected value"},
          {"mute number", R"({"muted_peers":{"$A":1}})", "expected value"},
          {"second document", R"({} {})", "trailing characters"},
          {"24 elements", "[{},{},{},[0,0],null,{},{},{},100,100,[],[],[],{},false,null,null,[],0,{},{},null,null,1]",
           "trailing characters"},
          {"not a record", R"("x")", "invalid type: string, expected struct Preferences"},
          {"drafts null", R"({"drafts":null})", "invalid type: null, expected a map"},
          {"drafts array", R"({"drafts":[]})", "invalid type: sequence, expected a map"},
          {"draft of one", R"({"drafts":{"k":["a"]}})", "invalid length 1, expected struct SavedDraft with 3 elements"},
          {"draft of none", R"({"drafts":{"k":[]}})", "invalid length 0, expected struct SavedDraft with 3 elements"},
          {"draft of four", R"({"drafts":{"k":["a",1,true,1]}})", "trailing characters"},
          {"draft without time", R"({"drafts":{"k":{"text":"a"}}})", "missing field `updated_at_ms`"},
          {"empty draft", R"({"drafts":{"k":{}}})", "missing field `text`"},
          {"null flag", R"({"drafts":{"k":{"text":"a","updated_at_ms":1,"pending_clear":null}}})",
           "invalid type: null, expected a boolean"},
          {"fraction time", R"({"drafts":{"k":{"text":"a","updated_at_ms":1e3}}})",
           "invalid type: floating point, expected i64"},
          {"entries as map", R"({"desktop_activity_exclusions":{"entries":{}}})",
           "invalid type: map, expected a sequence"},
          {"short exclusion", R"({"desktop_activity_exclusions":{"entries":[["n","p"]]}})",
           "invalid length 2, expected struct Exclusion with 4 elements"},
          {"exclusion without path", R"({"desktop_activity_exclusions":{"entries":[{"name":"n"}]}})",
           "missing field `path`"},
          {"steam app above u32",
           R"({"desktop_activity_exclusions":{"entries":[{"name":"n","path":"p","steam_app":4294967296}]}})",
           "invalid value: integer, expected u32"},
          {"negative steam app",
           R"({"desktop_activity_exclusions":{"entries":[{"name":"n","path":"p","steam_app":-1}]}})",
           "invalid value: integer, expected u32"},
          {"choice without added",
           R"({"desktop_activity_exclusions":{"programs":{"k":{"program":["n","p",null,null],"share":true}}}})",
           "missing field `added`"},
          {"empty choice", R"({"desktop_activity_exclusions":{"programs":{"k":{}}}})", "missing field `program`"},
          {"short choice", R"({"desktop_activity_exclusions":{"programs":{"k":[["n","p",null,null],true]}}})",
           "invalid length 2, expected struct ProgramChoice with 3 elements"},
          {"programs null", R"({"desktop_activity_exclusions":{"programs":null}})",
           "invalid type: null, expected a map"},
          {"exclusions not a record", R"({"desktop_activity_exclusions":1})",
           "invalid type: integer, expected struct Exclusions"},
          {"five share options", R"({"share_options":["High",30,true,true,1]})", "trailing characters"},
          {"lower-case quality", R"({"share_options":{"quality":"medium"}})",
           "unknown variant, expected `Medium` or `High`"},
          {"numeric quality", R"({"share_options":{"quality":1}})", "expected value"},
          {"null quality", R"({"share_options":{"quality":null}})", "expected value"},
          {"fps above u8", R"({"share_options":{"fps":256}})", "invalid value: integer" + u8},
          {"negative fps", R"({"share_options":{"fps":-1}})", "invalid value: integer" + u8},
          {"eight switches", R"({"notifications":{"enabled":[true,true,true,true,true,true,true,true]}})",
           "invalid length 8, expected an array of length 9"},
          {"ten switches", R"({"notifications":{"enabled":[true,true,true,true,true,true,true,true,true,true]}})",
           "trailing characters"},
          {"five toggles", R"({"performance":{"toggles":[true,true,true,true,true]}})",
           "invalid length 5, expected an array of length 6"},
          {"repeated volume", R"({"notifications":{"volume":1,"volume":2}})", "duplicate field `volume`"},
          {"negative selection", R"({"general":{"selected":[0,0,0,-1]}})",
           "invalid value: integer, expected u64"},
          {"notifications name", R"({"notifications":"x"})", "invalid type: string, expected struct Preferences"},
          {"general name", R"({"general":1})", "invalid type: integer, expected struct Values"},
          {"performance name", R"({"performance":true})", "invalid type: boolean, expected struct Values"},
          {"share name", R"({"share_options":null})", "invalid type: null, expected struct ShareOptions"},
          {"tone above u8", R"({"emoji_tones":{"default_tone":256}})", "invalid value: integer" + u8},
          {"negative tone", R"({"emoji_tones":{"default_tone":-1}})", "invalid value: integer" + u8},
          {"fraction tone", R"({"emoji_tones":{"default_tone":1.0}})", "invalid type: floating point" + u8},
          {"null tone", R"({"emoji_tones":{"default_tone":null}})", "invalid type: null" + u8},
          {"null custom", R"({"emoji_tones":{"custom":null}})", "invalid type: null, expected a map"},
          {"numeric variant", R"({"emoji_tones":{"custom":{"a":1}}})", "invalid type: integer, expected a string"},
          {"repeated tone", R"({"emoji_tones":{"default_tone":1,"default_tone":1}})",
           "duplicate field `default_tone`"},
          {"three tone elements", R"({"emoji_tones":[1,{},2]})", "trailing characters"},
          {"tones name", R"({"emoji_tones":"x"})", "invalid type: string, expected struct EmojiTones"},
      },
      read);
}

}  // namespace preferences_test
}  // namespace
}  // namespace veska::desktop

namespace veska::desktop {
namespace {
namespace preferences_test {

// The section writers add their key and value to an object the caller has already opened and must
// close. Three in a row on one writer also show that the commas between them come out right.
TEST(PreferencesTest, SectionWritersAppendTheirMembers) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  Exclusions::serialize_field(writer, Exclusions{});
  EmojiTones::serialize_field(writer, EmojiTones{});
  ShareOptions::serialize_field(writer, ShareOptions{});
  writer.end_object();
  EXPECT_EQ(out, R"({"desktop_activity_exclusions":{"enabled":false,"entries":[]},)"
                 R"("emoji_tones":{"default_tone":0,"custom":{}},)"
                 R"("share_options":{"quality":"Medium","fps":30,"sound":true,"hardware_acceleration":true}})");
  std::string entry;
  json::Writer entry_writer(entry);
  Exclusion::serialize(entry_writer, Exclusion{"n", "p", std::nullopt, std::nullopt});
  EXPECT_EQ(entry, R"({"name":"n","path":"p","game_name":null,"steam_app":null})");
  // Read alone, an exclusion may be an array of four elements; 4294967295 is the largest app
  // number that fits in 32 bits.
  EXPECT_EQ(Exclusion::deserialize(R"(["n","p",null,4294967295])")->steam_app, 4294967295u);
}

// Copying a record only shares the drafts map, and the map is separated when one of the copies is
// changed. The test goes through the ways to change it, namely index, erase, swap, take and
// unshare, and after each group looks at the record that must have stayed the same.
TEST(SavedDraftsTest, CopiesShareTheMapUntilOneOfThemChanges) {
  Preferences first;
  first.drafts["dm:a"] = {"один", 1};
  Preferences second = first;
  EXPECT_TRUE(second.drafts.map_shared_with(first.drafts));
  // Each change leaves the other copy as it was.
  second.drafts["dm:a"] = {"два", 2};
  // The key "dm:b" is in neither record, so this erase has nothing to remove; it must still leave
  // the first copy untouched.
  second.drafts.erase("dm:b");
  EXPECT_EQ(first.drafts.at("dm:a").text, "один");
  EXPECT_EQ(second.drafts.at("dm:a").text, "два");
  Preferences third = first;
  // The third record shares its map with the first when the swap comes. The spare map therefore
  // comes back empty instead of holding "dm:a", and the first record keeps its single draft.
  std::map<std::string, SavedDraft> spare = {{"dm:c", {"три", 3}}};
  third.drafts.swap(spare);
  EXPECT_TRUE(spare.empty());
  EXPECT_EQ(first.drafts.size(), 1U);
  EXPECT_TRUE(third.drafts.contains("dm:c"));
  // Taken from a shared copy, the map is copied; from the last one, moved.
  Preferences fourth = first;
  // take() runs on an rvalue and hands out the map itself. The first record still uses the same
  // map, so the result has to be a copy; moving it out would empty the first record's drafts.
  const auto taken = std::move(fourth.drafts).take();
  EXPECT_EQ(taken, first.drafts.map());
  EXPECT_EQ(first.drafts.at("dm:a").text, "один");
  // The fourth record gave its map away above, so it is assigned anew before it is used again.
  fourth = first;
  fourth.drafts.unshare();
  EXPECT_FALSE(fourth.drafts.map_shared_with(first.drafts));
  EXPECT_EQ(fourth.drafts, first.drafts);
  // A record read back holds the drafts it was written with.
  EXPECT_EQ(read_ok<Preferences>(second.serialize()).drafts, second.drafts);
}

// In each published version all 20 drafts carry the same text, the version number. A reader that
// finds two different texts in one map has seen a mixture of two versions, and that is counted as
// torn.
TEST(SavedDraftsTest, AReaderOnAnotherThreadSeesWholeVersionsWhileTheyAreReplaced) {
  const veska::testing::BusyCores busy;
  constexpr int k_versions = 2'000;
  auto [sender, receiver] = runtime::Watch<Preferences>::channel(Preferences{});
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::thread reader([&, changes = std::move(receiver)]() mutable {
    Preferences held;
    while (!done.load(std::memory_order_acquire)) {
      // The writer's way: a copy of the record, kept as the base, made its own.
      held = changes.get_and_mark_seen();
      // The record the channel starts with has no drafts, so begin() may not be dereferenced
      // unchecked; the loop below then has nothing to compare.
      const std::string expected = held.drafts.empty() ? std::string() : held.drafts.begin()->second.text;
      for (const auto& [key, draft] : held.drafts) {
        // Relaxed order is enough for the count, because it is read only after the reader thread
        // has been joined.
        if (draft.text != expected) torn.fetch_add(1, std::memory_order_relaxed);
      }
      held.drafts.unshare();
    }
  });
  std::map<std::string, SavedDraft> spare;
  std::map<std::string, SavedDraft> drafts;
  for (int version = 0; version < k_versions; ++version) {
    // The interface thread's way: a changed map swapped in.
    for (int key = 0; key < 20; ++key) drafts["dm:" + std::to_string(key)] = {std::to_string(version), version};
    // drafts stays the writer's working map and a copy of it is published. What the swap leaves in
    // spare does not matter, since it is overwritten here in the next round.
    spare = drafts;
    sender.modify([&](Preferences& preferences) { preferences.drafts.swap(spare); });
  }
  // The flag is set only after the last version went out, and the join must come before torn is
  // read and before the locals that the thread captured by reference go out of scope.
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // The versions count from 0, so the last text is "1999".
  EXPECT_EQ(sender.get().drafts.at("dm:0").text, std::to_string(k_versions - 1));
}

}  // namespace preferences_test
}  // namespace
}  // namespace veska::desktop
