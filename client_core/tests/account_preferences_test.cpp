/*
 * Pins the JSON form and the limits of the account preference records. The table tests pass an
 * input through outcome and compare the result, either the value written back as JSON or an error
 * with its position, with the expanded expectation. Reading and range checking are separate steps:
 * a value can be read or written without trouble and still be refused by is_valid.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"
#include "veska/client_core/account/preferences.hpp"

namespace veska::client_core {
namespace {

namespace json = protocol::json;

using protocol::Uuid;
using test::Case;
using test::expand;
using test::outcome;

constexpr std::string_view k_defaults =
    R"({"notifications_enabled":[true,true,true,true,true,true,false,true,true],"notifications_volume":50,"general_selected":[0,0,0,0],"ui_animations":true,"ui_high_contrast":false,"ui_focus_indicators":true,"ui_keyboard_navigation":true,"backgrounds":[0,0],"peer_levels":{},"screen_audio_level":100,"pinned_items":[],"rail_items":[],"hide_rail_items_in_chat_list":true,"recent_emoji":[]})";

TEST(AccountPreferences, ReadsDefaultsLimitsAndShapes) {
  // The closing brace of k_defaults is cut off so that "named" can follow as the last member; the
  // final brace of the added text closes the object again.
  const std::string named_defaults =
      std::string(k_defaults.substr(0, k_defaults.size() - 1)) +
      R"(,"named":{"notifications":{"enabled":true,"sound":true,"messages":true,"mentions":true,"calls":true,"server_updates":false,"join_leave":true,"screen_share":true},"general":{"language":0,"date_format":0,"time_format":0},"backgrounds":{"chat":0,"voice":0}}})";
  // An absent or null "named" is left out when written, while an empty one is filled with its
  // defaults. An array gives the fields by position, and those past its end keep their defaults. A
  // repeated map key keeps the last value ($B ends as 9, not 5), but a repeated field is an error.
  // Map entries are written in key order, so $A comes before $B although it was read later.
  const Case cases[] = {
      {"{}", k_defaults},
      {R"({"named":null,"unknown":{"deep":[1,{"a":2}]}})", k_defaults},
      {R"({"named":{}})", named_defaults},
      {R"([[true,true,true,true,true,true,false,true,true],70])",
       R"({"notifications_enabled":[true,true,true,true,true,true,false,true,true],"notifications_volume":70,"general_selected":[0,0,0,0],"ui_animations":true,"ui_high_contrast":false,"ui_focus_indicators":true,"ui_keyboard_navigation":true,"backgrounds":[0,0],"peer_levels":{},"screen_audio_level":100,"pinned_items":[],"rail_items":[],"hide_rail_items_in_chat_list":true,"recent_emoji":[]})"},
      {R"({"peer_levels":{"$B":5,"{00000000-0000-4000-8000-00000000000a}":7,"$B":9},"recent_emoji":["😀"]})",
       R"({"notifications_enabled":[true,true,true,true,true,true,false,true,true],"notifications_volume":50,"general_selected":[0,0,0,0],"ui_animations":true,"ui_high_contrast":false,"ui_focus_indicators":true,"ui_keyboard_navigation":true,"backgrounds":[0,0],"peer_levels":{"$A":7,"$B":9},"screen_audio_level":100,"pinned_items":[],"rail_items":[],"hide_rail_items_in_chat_list":true,"recent_emoji":["😀"]})"},
      {R"({"notifications_enabled":[true,true,true,true,true,true,true,true]})", "error: invalid length 8, expected an array of length 9 at line 1 column 66"},
      {R"({"notifications_enabled":[true,true,true,true,true,true,true,true,true,true]})", "error: trailing characters at line 1 column 72"},
      {R"({"notifications_volume":256})", "error: invalid value: integer, expected u8 at line 1 column 27"},
      {R"({"general_selected":[0,0,-1,0]})", "error: invalid value: integer, expected u64 at line 1 column 27"},
      {R"({"peer_levels":{"$N":1}})", "error: invalid value: nil UUID, expected a non-nil UUID at line 1 column 54"},
      {R"({"ui_animations":true,"ui_animations":false})", "error: duplicate field `ui_animations` at line 1 column 37"},
      {R"({"named":{"general":{"language":65536}}})", "error: invalid value: integer, expected u16 at line 1 column 37"},
      {R"({"pinned_items":null})", "error: invalid type: null, expected a sequence at line 1 column 20"},
  };
  // Error columns count the expanded text. For the nil key, 17 characters lead up to the id, its
  // 36 make 53, and the closing quote is column 54.
  for (const auto& c : cases) EXPECT_EQ(outcome<account::SyncedPreferences>(c.input), expand(c.expected)) << c.input;
  EXPECT_THAT(outcome<account::SyncedPreferences>(R"({"peer_levels":{"x":1}})"),
              ::testing::AllOf(::testing::StartsWith("error: UUID parsing failed: "), ::testing::EndsWith(" at line 1 column 19")));
}

TEST(AccountPreferences, ChecksTheLimitsOfAReceivedObject) {
  // Starts from defaults, which are valid, so a refusal can only come from the one change made.
  auto with = [](auto change) {
    account::SyncedPreferences p;
    change(p);
    return p.is_valid();
  };
  // Builds count distinct ids by spreading i over the last two bytes: 513 gives 2 and 1. With one
  // byte, 257 would repeat the id of 1 and the map would come out too small. Counting starts at 1
  // because 0 would give the nil id.
  auto levels = [](std::size_t count, std::uint8_t level) {
    std::map<Uuid, std::uint8_t> out;
    for (std::size_t i = 1; i <= count; ++i) {
      Uuid::Bytes bytes{};
      bytes[14] = static_cast<std::uint8_t>(i >> 8);
      bytes[15] = static_cast<std::uint8_t>(i);
      out[Uuid(bytes)] = level;
    }
    return out;
  };
  EXPECT_TRUE(with([](account::SyncedPreferences&) {}));
  EXPECT_TRUE(with([&](account::SyncedPreferences& p) { p.peer_levels = levels(512, 200); }));
  EXPECT_FALSE(with([&](account::SyncedPreferences& p) { p.peer_levels = levels(513, 1); }));
  EXPECT_FALSE(with([&](account::SyncedPreferences& p) { p.peer_levels = levels(1, 201); }));
  EXPECT_FALSE(with([](account::SyncedPreferences& p) { p.notifications_volume = 101; }));
  EXPECT_FALSE(with([](account::SyncedPreferences& p) { p.screen_audio_level = 201; }));
  EXPECT_TRUE(with([](account::SyncedPreferences& p) { p.pinned_items = {std::string(128, 'a')}; }));
  EXPECT_FALSE(with([](account::SyncedPreferences& p) { p.pinned_items = {std::string(129, 'a')}; }));
  EXPECT_FALSE(with([](account::SyncedPreferences& p) { p.pinned_items = {""}; }));
  // The explicit length keeps the NUL inside the string; built from the literal alone it would be
  // just "a".
  EXPECT_FALSE(with([](account::SyncedPreferences& p) { p.rail_items = {std::string("a\0b", 3)}; }));
  EXPECT_FALSE(with([](account::SyncedPreferences& p) { p.rail_items.assign(201, "r"); }));
  EXPECT_FALSE(with([](account::SyncedPreferences& p) { p.recent_emoji.assign(33, "e"); }));
  EXPECT_FALSE(with([](account::SyncedPreferences& p) { p.recent_emoji = {std::string(65, 'e')}; }));
  // Both emoji limits are met exactly, 32 entries of 64 bytes, and one more of either is refused
  // above.
  EXPECT_TRUE(with([](account::SyncedPreferences& p) { p.recent_emoji.assign(32, std::string(64, 'e')); }));
}

TEST(AccountPreferences, WritesTheEnvelopeAndReadsItBack) {
  account::AccountPreferences envelope;
  // Writing does not check the stamp: -1 goes out as it is, although fetch_preferences refuses it
  // in an answer.
  envelope.updated_at_ms = -1;
  EXPECT_EQ(json::serialize(envelope), R"({"updated_at_ms":-1,"preferences":)" + std::string(k_defaults) + "}");
  envelope.preferences.named.emplace().general.language = 3;
  envelope.preferences.peer_levels[Uuid::parse(test::k_b).value()] = 200;
  envelope.preferences.pinned_items = {"dm:\"x\""};
  const std::string written = json::serialize(envelope);
  EXPECT_EQ(json::deserialize<account::AccountPreferences>(written).value(), envelope) << written;
  // A server's copy may lack either member.
  EXPECT_EQ(json::deserialize<account::AccountPreferences>("{}").value(), account::AccountPreferences{});
  EXPECT_EQ(json::deserialize<account::AccountPreferences>("[7]").value().updated_at_ms, 7);
}

TEST(AccountRecords, ReadsAvatarVersions) {
  // A short array may leave out the nullable avatar_id, which then reads as null, but not
  // account_id, so an empty array fails. A nil avatar id is an error and does not stand for "no
  // avatar".
  const Case avatars[] = {
      {R"([{"account_id":"$A","avatar_id":null},["$B"]])", R"([{"account_id":"$A","avatar_id":null},{"account_id":"$B","avatar_id":null}])"},
      {R"([{"account_id":"$A","avatar_id":"$N"}])", "error: invalid value: nil UUID, expected a non-nil UUID at line 1 column 104"},
      {R"([[]])", "error: invalid length 0, expected struct AccountAvatarVersion with 2 elements at line 1 column 3"},
  };
  for (const auto& c : avatars) EXPECT_EQ(outcome<std::vector<account::AccountAvatarVersion>>(c.input), expand(c.expected)) << c.input;
}

}  // namespace
}  // namespace veska::client_core
