#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records.hpp"
#include "veska/client_core/communities/guild.hpp"
#include "veska/client_core/communities/invitation.hpp"
#include "veska/client_core/communities/notification.hpp"
#include "veska/client_core/communities/room.hpp"

namespace veska::client_core::communities {
namespace {

using test::Case;
using test::expand;
using test::outcome;

std::string describe_room(const communities::Room& room) {
  return room.id.to_string() + " " + std::string(room.kind == communities::RoomKind::Voice ? "voice" : "text") +
         " send=" + std::to_string(room.can_send) + " read=" + room.read_through.to_string() +
         " unread=" + std::to_string(room.unread) + " after=" + room.visible_after.to_string() +
         " denied=" + std::to_string(room.member_view_denied) + " " + room.layout.serialize() + " " +
         room.configuration.serialize();
}

constexpr std::string_view k_room_keys = R"("id":"$A","guild_id":"$B","kind":"voice","can_send":true,"read_through":"7","unread":3)";

TEST(CommunitiesRoom, ReadsOwnKeysThenLayoutThenConfiguration) {
  const std::string head = "{" + std::string(k_room_keys);
  const Case cases[] = {
      {R"(,"name":"общая"})",
       R"($A voice send=1 read=7 unread=3 after=0 denied=0 {"category_id":null,"voice_limit":null} {"name":"общая","topic":"","private":false,"read_only":false})"},
      {R"(,"name":"n","visible_after":"9","member_view_denied":true,"category_id":"$B","voice_limit":65535,"position":-4,"topic":"t","private":true,"read_only":true,"block_voice_messages":false,"x":[{}],"x":1})",
       R"($A voice send=1 read=7 unread=3 after=9 denied=1 {"category_id":"$B","voice_limit":65535,"position":-4} {"name":"n","topic":"t","private":true,"read_only":true,"block_voice_messages":false})"},
      {R"(,"name":"n","category_id":null,"voice_limit":null,"position":null})",
       R"($A voice send=1 read=7 unread=3 after=0 denied=0 {"category_id":null,"voice_limit":null} {"name":"n","topic":"","private":false,"read_only":false})"},
      // Errors of own keys come at their place, errors of the parts at the end of the object.
      {R"(,"name":"n","visible_after":null})", "error: invalid type: null, expected a string at line 1 column 187"},
      {R"(,"name":"n","kind":"text"})", "error: duplicate field `kind` at line 1 column 173"},
      {R"(,"name":"n","voice_limit":65536})", "error: invalid value: integer, expected u16 at line 1 column 187"},
      {R"(,"name":"n","category_id":"$N"})", "error: invalid value: nil UUID, expected a non-nil UUID at line 1 column 220"},
      {R"(,"name":"n","position":1,"position":2})", "error: duplicate field `position` at line 1 column 193"},
      {R"(})", "error: missing field `name` at line 1 column 156"},
      {R"(,"private":"yes"})", "error: invalid type: string, expected a boolean at line 1 column 172"},
      {R"(,"name":"n","topic":null})", "error: invalid type: null, expected a string at line 1 column 180"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<communities::Room>(head + std::string(c.input), describe_room), expand(c.expected)) << c.input;
  }
}

TEST(CommunitiesRoom, RefusesWrongShapesAndMissingOwnKeys) {
  const Case cases[] = {
      {R"({"name":"n"})", "error: missing field `id` at line 1 column 12"},
      {R"({"id":"$A","guild_id":"$B","kind":"Voice"})", "error: unknown variant, expected `text` or `voice` at line 1 column 109"},
      {R"(["$A"])", "error: invalid type: sequence, expected struct Room at line 1 column 0"},
      {R"({"id":"$A","guild_id":"$B","kind":"text","can_send":true,"read_through":"07","unread":0,"name":"n"})",
       "error: Некорректная позиция в истории at line 1 column 144"},
      {R"({"id":"$A","guild_id":"$B","kind":"text","can_send":true,"read_through":"0","unread":9223372036854775808,"name":"n"})",
       "error: invalid value: integer, expected i64 at line 1 column 172"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<communities::Room>(c.input, describe_room), expand(c.expected)) << c.input;
  auto list = communities::Room::deserialize_list(expand("[{" + std::string(k_room_keys) + R"(,"name":"a"},{)" +
                                         std::string(k_room_keys) + R"(,"name":"b"}])"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].configuration.name, "b");
  const auto null_room = communities::Room::deserialize("null");
  ASSERT_FALSE(null_room.has_value());
  EXPECT_EQ(null_room.error().text(), "invalid type: null, expected struct Room at line 1 column 4");
}

TEST(CommunitiesRoom, WritesLayoutConfigurationAndRule) {
  communities::RoomLayout layout;
  EXPECT_EQ(layout.serialize(), R"({"category_id":null,"voice_limit":null})");
  layout = {protocol::Uuid::parse(test::k_a).value(), 10, 0};
  EXPECT_EQ(layout.serialize(), expand(R"({"category_id":"$A","voice_limit":10,"position":0})"));
  communities::RoomConfiguration configuration{"Комната \"1\"", "", false, true, std::nullopt};
  EXPECT_EQ(configuration.serialize(), R"({"name":"Комната \"1\"","topic":"","private":false,"read_only":true})");
  configuration.block_voice_messages = true;
  EXPECT_EQ(configuration.serialize(),
            R"({"name":"Комната \"1\"","topic":"","private":false,"read_only":true,"block_voice_messages":true})");
  EXPECT_EQ((communities::PermissionRule{true, false}).serialize(), R"({"view":true,"send":false})");
  // What the writers write reads back the same.
  EXPECT_EQ(json::deserialize<communities::RoomLayout>(layout.serialize()).value(), layout);
  EXPECT_EQ(json::deserialize<communities::RoomConfiguration>(configuration.serialize()).value(), configuration);
  EXPECT_EQ(json::deserialize<communities::PermissionRule>(R"({"view":true,"send":false})").value(), (communities::PermissionRule{true, false}));
}

TEST(CommunitiesRecords, CategoryMemberAndRole) {
  const Case categories[] = {
      {R"(["$A","Общее",-2147483648])", R"({"id":"$A","name":"Общее","position":-2147483648})"},
      {R"({"id":"$A","name":"a","position":2147483648})", "error: invalid value: integer, expected i32 at line 1 column 77"},
      {R"(["$A","a"])", "error: invalid length 2, expected struct Category with 3 elements at line 1 column 44"},
  };
  for (const auto& c : categories) EXPECT_EQ(outcome<communities::Category>(c.input), expand(c.expected)) << c.input;
  const Case members[] = {
      {R"(["$A","admin"])", R"({"account_id":"$A","role":"admin","username":null,"display_name":null,"avatar_id":null})"},
      {R"({"account_id":"$A","role":{"member":null},"username":"u","avatar_id":"$B"})",
       R"({"account_id":"$A","role":"member","username":"u","display_name":null,"avatar_id":"$B"})"},
      {R"({"account_id":"$A","role":"Admin"})",
       "error: unknown variant, expected one of `owner`, `admin`, `moderator`, `member` at line 1 column 67"},
      {R"({"account_id":"$A","role":3})", "error: expected value at line 1 column 61"},
      {R"({"account_id":"$A","role":{"member":null,"x":null}})", "error: expected value at line 1 column 74"},
      {R"({"account_id":"$A"})", "error: missing field `role` at line 1 column 53"},
  };
  for (const auto& c : members) EXPECT_EQ(outcome<communities::Member>(c.input), expand(c.expected)) << c.input;

  EXPECT_EQ(communities::guild_role_from_str("moderator"), communities::GuildRole::Moderator);
  EXPECT_EQ(communities::guild_role_from_str("Member"), std::nullopt);
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  communities::serialize_role_field(writer, communities::GuildRole::Moderator);
  writer.end_object();
  EXPECT_EQ(out, R"({"role":"moderator"})");
}

std::string describe_header(const std::optional<communities::GuildHeader>& header) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  communities::GuildHeader::serialize_field(writer, header);
  writer.end_object();
  return out;
}

TEST(CommunitiesHeader, ReadsTaggedObjectsAndArrays) {
  const Case cases[] = {
      {R"({"width":53,"slant":32,"kind":"color_block","start_color":14254373,"end_color":16761957})",
       R"({"header_style":{"kind":"color_block","start_color":14254373,"end_color":16761957,"width":53,"slant":32}})"},
      {R"({"kind":"plain","start_color":1,"width":true})", R"({"header_style":{"kind":"plain"}})"},
      {R"({"kind":"color_block","start_color":1,"end_color":2,"width":3,"slant":4,"name":1})",
       R"({"header_style":{"kind":"color_block","start_color":1,"end_color":2,"width":3,"slant":4}})"},
      {R"({"kind":0})", R"({"header_style":{"kind":"plain"}})"},
      {R"(["plain"])", R"({"header_style":{"kind":"plain"}})"},
      {R"(["color_block",4294967295,2,3,255])",
       R"({"header_style":{"kind":"color_block","start_color":4294967295,"end_color":2,"width":3,"slant":255}})"},
      {R"({"kind":"color_block","start_color":1,"end_color":2,"width":3})", "error: missing field `slant` at line 1 column 62"},
      {R"({"kind":"color_block"})", "error: missing field `start_color` at line 1 column 22"},
      {R"({"kind":1})", "error: missing field `start_color` at line 1 column 10"},
      {R"({"start_color":1})", "error: missing field `kind` at line 1 column 17"},
      {R"({"kind":"plain","kind":"plain"})", "error: duplicate field `kind` at line 1 column 31"},
      {R"({"kind":"Plain"})", "error: unknown variant, expected `plain` or `color_block` at line 1 column 16"},
      {R"({"kind":2})", "error: invalid value: integer, expected variant index 0 <= i < 2 at line 1 column 10"},
      {R"({"kind":-1})", "error: invalid type: integer, expected variant identifier at line 1 column 11"},
      {R"(["plain",1])", "error: invalid length 1, expected 0 elements in sequence at line 1 column 11"},
      {R"(["color_block",1,2,3])", "error: invalid length 3, expected struct GuildColorBlock with 4 elements at line 1 column 21"},
      {R"(["color_block",1,2,3,4,5])", "error: invalid length 5, expected 4 elements in sequence at line 1 column 25"},
      {R"([])", "error: missing field `kind` at line 1 column 2"},
      {R"("plain")", "error: invalid type: string, expected internally tagged enum GuildHeader at line 1 column 7"},
      {R"(["color_block",1,2,3,256])", "error: invalid value: integer, expected u8 at line 1 column 25"},
      {R"({"kind":"color_block","start_color":1,"end_color":2,"width":256,"slant":4})",
       "error: invalid value: integer, expected u8 at line 1 column 74"},
      {R"({"kind":"color_block","start_color":4294967296,"end_color":2,"width":3,"slant":4})",
       "error: invalid value: integer, expected u32 at line 1 column 81"},
      {R"({"kind":"color_block","start_color":1,"end_color":1.5,"width":3,"slant":4})",
       "error: invalid type: floating point, expected u32 at line 1 column 74"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<communities::GuildHeader>(c.input, [](const communities::GuildHeader& h) { return describe_header(h); }), c.expected)
        << c.input;
  }
}

TEST(CommunitiesHeader, WriterRoundTrips) {
  EXPECT_EQ(describe_header(std::nullopt), R"({"header_style":null})");
  const communities::GuildHeader headers[] = {communities::GuildHeader{}, communities::GuildHeader{communities::GuildColorBlock{0, 0xFFC465, 53, 32}}};
  for (const auto& header : headers) {
    const std::string written = json::serialize(header);
    EXPECT_EQ(json::deserialize<communities::GuildHeader>(written).value(), header) << written;
  }
  EXPECT_EQ(json::serialize(headers[1]),
            R"({"kind":"color_block","start_color":0,"end_color":16761957,"width":53,"slant":32})");
}

std::string describe_guild(const communities::Guild& g) {
  std::string out = std::string(communities::guild_role_name(g.role)) + " public=" + std::to_string(g.is_public) +
                    " muted=" + std::to_string(g.notifications_muted) + " rev=" + g.revision.to_string() +
                    " mrev=" + (g.member_revision ? g.member_revision->to_string() : "none") +
                    " delete=" + (g.delete_at_ms ? std::to_string(*g.delete_at_ms) : "none") +
                    " summary=" + json::serialize(g.summary) + " avatar=" + json::serialize(g.avatar_id) +
                    " name=" + g.profile.name + " desc=" + g.profile.description +
                    " block=" + json::serialize(g.profile.block_voice_messages) + " ";
  return out + describe_header(g.profile.header_style);
}

TEST(CommunitiesGuild, ReadsOwnKeysAndProfile) {
  const std::string head = expand(R"({"id":"$A","owner_id":"$B","role":"owner")");
  const Case cases[] = {
      {R"(,"name":"Клуб"})",
       R"(owner public=0 muted=0 rev=0 mrev=none delete=none summary=null avatar=null name=Клуб desc= block=null {"header_style":null})"},
      {R"(,"name":"n","summary":null,"header_style":null})",
       R"(owner public=0 muted=0 rev=0 mrev=none delete=none summary=null avatar=null name=n desc= block=null {"header_style":null})"},
      {R"(,"summary":[3,1,0],"public":true,"notifications_muted":true,"revision":"12","member_revision":"4","delete_at_ms":-1,"avatar_id":"$A","name":"n","description":"d","block_voice_messages":true,"header_style":{"kind":"plain"}})",
       R"(owner public=1 muted=1 rev=12 mrev=4 delete=-1 summary={"members":3,"visible_rooms":1,"in_voice":0,"last_message_at_ms":null} avatar="$A" name=n desc=d block=true {"header_style":{"kind":"plain"}})"},
      {R"(,"name":"n","summary":{"members":1,"visible_rooms":2,"in_voice":3,"last_message_at_ms":5}})",
       R"(owner public=0 muted=0 rev=0 mrev=none delete=none summary={"members":1,"visible_rooms":2,"in_voice":3,"last_message_at_ms":5} avatar=null name=n desc= block=null {"header_style":null})"},
      {R"(,"name":"n","revision":5})", "error: invalid type: integer, expected a string at line 1 column 133"},
      {R"(,"name":"n","public":null})", "error: invalid type: null, expected a boolean at line 1 column 134"},
      {R"(,"name":"n","summary":[1,2]})", "error: invalid length 2, expected struct GuildSummary with 4 elements at line 1 column 136"},
      {R"(,"name":"n","name":"m"})", "error: duplicate field `name` at line 1 column 132"},
      {R"(,"name":"n","description":null})", "error: invalid type: null, expected a string at line 1 column 140"},
      {R"(,"header_style":{}})", "error: missing field `kind` at line 1 column 128"},
      {R"(,"name":"n","header_style":{}})", "error: missing field `kind` at line 1 column 139"},
      {R"(,"name":"n","header_style":"plain"})",
       "error: invalid type: string, expected internally tagged enum GuildHeader at line 1 column 144"},
      {R"(})", "error: missing field `name` at line 1 column 110"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<communities::Guild>(head + std::string(c.input), describe_guild), expand(c.expected)) << c.input;
  }
  EXPECT_EQ(outcome<communities::Guild>(R"({"owner_id":"$B","name":"n"})", describe_guild),
            "error: missing field `id` at line 1 column 62");
  EXPECT_EQ(outcome<communities::Guild>(R"([])", describe_guild), "error: invalid type: sequence, expected struct Guild at line 1 column 0");
  auto list = communities::Guild::deserialize_list(head + R"(,"name":"a"}])");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().text(), "invalid type: map, expected a sequence at line 1 column 0");
  list = communities::Guild::deserialize_list("[" + head + R"(,"name":"a"}])");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->at(0).profile.name, "a");
}

TEST(CommunitiesGuild, ReadsACollectedCommunityWithTheSameRules) {
  auto read = [](std::string_view text) -> std::string {
    const std::string document = expand(text);
    json::TextReader reader(document);
    json::Value value;
    EXPECT_TRUE(reader.collect(value)) << text;
    auto guild = communities::Guild::deserialize_content(value, {2, 7});
    if (!guild) return "error: " + guild.error().text();
    return describe_guild(*guild);
  };
  EXPECT_EQ(read(R"({"name":"n","role":"member","summary":[1,2,3,4],"id":"$A","owner_id":"$B","header_style":["plain"]})"),
            R"(member public=0 muted=0 rev=0 mrev=none delete=none summary={"members":1,"visible_rooms":2,"in_voice":3,"last_message_at_ms":4} avatar=null name=n desc= block=null {"header_style":{"kind":"plain"}})");
  EXPECT_EQ(read(R"({"id":"$A","owner_id":"$B","role":"member"})"), "error: missing field `name` at line 2 column 7");
  EXPECT_EQ(read(R"({"id":"$A","id":"$A"})"), "error: duplicate field `id` at line 2 column 7");
  EXPECT_EQ(read(R"({"owner_id":"$B","name":"n"})"), "error: missing field `id` at line 2 column 7");
  EXPECT_EQ(read(R"({"id":"$A","owner_id":"$B","role":"member","name":1})"),
            "error: invalid type: integer, expected a string at line 2 column 7");
  EXPECT_EQ(read(R"(["$A"])"), "error: invalid type: sequence, expected struct Guild at line 2 column 7");
}

TEST(CommunitiesRecords, InvitationsBansAndNotifications) {
  const Case invitations[] = {
      {R"({"id":"$A","uses":0})", R"({"id":"$A","max_uses":null,"uses":0,"expires_at_ms":null})"},
      {R"({"id":"$A","uses":-3,"max_uses":65535,"expires_at_ms":-9223372036854775808,"token":"t","short_code":"c"})",
       R"({"id":"$A","max_uses":65535,"uses":-3,"expires_at_ms":-9223372036854775808})"},
      {R"(["$A",null,1,null])", R"({"id":"$A","max_uses":null,"uses":1,"expires_at_ms":null})"},
      {R"(["$A",null,1])", "error: invalid length 3, expected struct Invitation with 4 elements at line 1 column 47"},
      {R"({"id":"$A"})", "error: missing field `uses` at line 1 column 45"},
      {R"({"id":"$N","uses":0})", "error: invalid value: nil UUID, expected a non-nil UUID at line 1 column 44"},
      {R"({"id":"$A","uses":0,"max_uses":65536})", "error: invalid value: integer, expected u16 at line 1 column 70"},
      {R"({"id":"$A","uses":0,"max_uses":-1})", "error: invalid value: integer, expected u16 at line 1 column 67"},
      {R"({"id":"$A","uses":2147483648})", "error: invalid value: integer, expected i32 at line 1 column 62"},
  };
  for (const auto& c : invitations) EXPECT_EQ(outcome<communities::Invitation>(c.input), expand(c.expected)) << c.input;
  EXPECT_EQ(communities::Invitation::field_from_str("expires_at_ms"), 3u);
  EXPECT_EQ(communities::Invitation::field_from_str("token"), std::nullopt);

  const Case bans[] = {
      {R"({"account_id":"$A"})", R"({"account_id":"$A","username":null,"display_name":null})"},
      {R"(["$A",null])", R"({"account_id":"$A","username":null,"display_name":null})"},
      {R"(["$A"])", "error: invalid length 1, expected struct BannedMember with 3 elements at line 1 column 40"},
  };
  for (const auto& c : bans) EXPECT_EQ(outcome<communities::BannedMember>(c.input), expand(c.expected)) << c.input;
  EXPECT_EQ(test::outcome<std::vector<communities::BannedMember>>(R"([{"account_id":"$A"},{"username":"u"}])"),
            "error: missing field `account_id` at line 1 column 71");
  EXPECT_EQ(test::outcome<std::vector<communities::BannedMember>>("null"), "error: invalid type: null, expected a sequence at line 1 column 4");

  const Case notifications[] = {
      {R"(["5","$A","$B","$A","reaction_burst"])",
       R"({"position":"5","room_id":"$A","message_id":"$B","actor_id":"$A","kind":"reaction_burst","preview":null})"},
      {R"({"position":"0","room_id":"$A","message_id":"$B","actor_id":"$A","kind":"mention","preview":"Привет"})",
       R"({"position":"0","room_id":"$A","message_id":"$B","actor_id":"$A","kind":"mention","preview":"Привет"})"},
      {R"({"position":5,"room_id":"$A"})", "error: invalid type: integer, expected a string at line 1 column 13"},
      {R"({"position":"1","room_id":"$A","message_id":"$B","actor_id":"$N","kind":"mention"})",
       "error: invalid value: nil UUID, expected a non-nil UUID at line 1 column 166"},
      {R"(["5","$A","$B","$A"])", "error: invalid length 4, expected struct CommunityNotification with 6 elements at line 1 column 122"},
  };
  for (const auto& c : notifications) EXPECT_EQ(outcome<communities::CommunityNotification>(c.input), expand(c.expected)) << c.input;
}

}  // namespace
}  // namespace veska::client_core::communities
