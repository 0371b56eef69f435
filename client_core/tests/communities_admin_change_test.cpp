// The management changes of a community against the loopback service: the
// exact request of every kind, the answer checks, the compatibility path of
// a community patch and the details load.

#include "veska/client_core/communities/admin_change.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"

namespace veska::client_core::test {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace communities_admin_change_test {

using namespace communities;
using veska::testing::RecordedRequest;
using veska::testing::Response;

// Meant for literals: value() throws on text that does not parse, and for the constants below that
// would end the program before a test runs.
Uuid uid(std::string_view text) { return Uuid::parse(text).value(); }

// These constants are built at start-up in the order they are written, and later ones are made
// from earlier ones: k_guild, then G, then k_community. Moving one above its source would read a
// string that is not constructed yet.
const Uuid k_guild = uid("00000000-0000-4000-8000-000000000001");
const Uuid k_room = uid("00000000-0000-4000-8000-000000000002");
const Uuid k_item = uid("00000000-0000-4000-8000-000000000003");
const std::string G = k_guild.to_string();
const std::string R = k_room.to_string();
const std::string I = k_item.to_string();
const std::string k_community = "/api/v1/communities/" + G;
const std::string k_room_path = "/api/v1/rooms/" + R;
// Holds an underscore, so the accepted cases also show that this character is allowed. The refused
// codes are cut from it: dropping the first letter gives 21 characters, and the first 20 plus ".w"
// keeps the length at 22 but brings in a dot.
const std::string k_code = "abcdefghijklmnopqrst_w";  // 22 characters

// The extra text goes straight after the description, so it must be empty or start with a comma,
// as in ,"public":true. Without it the answer names no public flag, header or voice block, which
// the refusal cases rely on.
std::string guild_json(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","owner_id":")" + I + R"(","role":"owner","name":"n","description":"d")" + extra + "}";
}
// The kind is fixed to text. The voice room case in the request test gets this same answer and
// still ends as done, so that case passes on the ids of the room and its community.
std::string room_json(const std::string& id, const std::string& guild) {
  return R"({"id":")" + id + R"(","guild_id":")" + guild +
         R"(","kind":"text","can_send":true,"read_through":"0","unread":0,"name":"r"})";
}
// The code member lands in the middle of the object, so it must be empty or bring its own trailing
// comma; a missing one would break the JSON and test the parser instead of the code check.
std::string issued_json(const std::string& id, const std::string& code_member) {
  return R"({"token":"t",)" + code_member + R"("id":")" + id + R"(","uses":0,"max_uses":null})";
}

// Folds a result into one string, so that a table can hold successes and failures in the same
// column. An error becomes its text, and an invitation code is followed by the id of its record
// when that came along, which shows that both reached the caller.
std::string outcome(const std::expected<AdminOutcome, ClientError>& result) {
  if (!result) return result.error().text();
  switch (result->kind) {
    case AdminOutcome::Kind::Done: return "done";
    case AdminOutcome::Kind::CommunityCreated: return "created";
    case AdminOutcome::Kind::CommunityUpdated: return "updated";
    case AdminOutcome::Kind::InvitationCode:
      // The invitation's own record comes with its code.
      return "code " + result->code + (result->invitation ? " of " + result->invitation->id.to_string() : "");
  }
  return "?";
}

struct AdminChangeTest : LoopbackFixture {
  // Takes the change by value and moves it into the call. The tables are const, so passing an
  // entry makes a copy and the same entry can be sent a second time.
  std::string apply(AdminChange change) { return outcome(run(apply_admin_change(api, session(), std::move(change)))); }
};

TEST_F(AdminChangeTest, EveryKindSendsItsExactRequest) {
  // The empty third value, the position, leaves no member in the request body, whereas an empty
  // voice limit is written as null. The room layout case further down sets the position to -1 and
  // shows it being sent.
  const communities::RoomLayout layout{k_item, std::nullopt, std::nullopt};
  const communities::RoomConfiguration settings{"r", "t", true, false, std::nullopt};
  const communities::GuildHeader block{communities::GuildColorBlock{1, 2, 3, 4}};
  struct Case {
    std::string name;
    AdminChange change;
    Response answer;
    std::string method;
    std::string target;
    std::string body;
    std::string expected;
  };
  // Bodies are compared as text, so member order and the treatment of empty values both count. An
  // unset public flag, room_id or role is left out, but max_uses, expires_in_hours and the
  // position of a new category are sent as null. Some kinds choose their request by value: a ban
  // is PUT and lifting it DELETE, a permission without a rule is DELETE, and a room update with a
  // layout goes to /configuration. An empty permission list is still sent, as [].
  const std::vector<Case> cases = {
      {"create community", CreateCommunity{k_guild, std::nullopt, "n", "d", std::nullopt, std::nullopt},
       {.chunks = {guild_json(G, R"(,"public":true)")}}, "POST", "/api/v1/communities",
       R"({"id":")" + G + R"(","name":"n","description":"d"})", "created"},
      {"create public community", CreateCommunity{k_guild, true, "n", "d", communities::GuildHeader{}, false},
       {.chunks = {guild_json(G, R"(,"public":true)")}}, "POST", "/api/v1/communities",
       R"({"id":")" + G + R"(","public":true,"name":"n","description":"d","header_style":{"kind":"plain"},"block_voice_messages":false})",
       "created"},
      {"bare invitation", CreateInvitation{k_guild, k_item, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {.chunks = {issued_json(I, R"("short_code":")" + k_code + "\",")}}, "POST", k_community + "/invitations",
       R"({"id":")" + I + R"(","max_uses":null,"expires_in_hours":null})", "code " + k_code + " of " + I},
      {"full invitation", CreateInvitation{k_guild, k_item, 5, 24, k_room, communities::GuildRole::Moderator},
       {.chunks = {issued_json(I, R"("short_code":")" + k_code + "\",")}}, "POST", k_community + "/invitations",
       R"({"id":")" + I + R"(","max_uses":5,"expires_in_hours":24,"room_id":")" + R + R"(","role":"moderator"})",
       "code " + k_code + " of " + I},
      {"update community", UpdateCommunity{k_guild, "n", "d", block, std::nullopt},
       {.chunks = {guild_json(G, R"(,"header_style":{"kind":"color_block","start_color":1,"end_color":2,"width":3,"slant":4})")}},
       "PUT", k_community,
       R"({"name":"n","description":"d","header_style":{"kind":"color_block","start_color":1,"end_color":2,"width":3,"slant":4}})",
       "updated"},
      {"empty patch", PatchCommunity{k_guild, true, std::nullopt, std::nullopt}, {.chunks = {guild_json(G)}}, "PATCH",
       k_community, "{}", "updated"},
      {"remove member", RemoveMember{k_guild, k_item}, {.status = 204}, "DELETE", k_community + "/members/" + I, "",
       "done"},
      {"member role", SetMemberRole{k_guild, k_item, communities::GuildRole::Admin},
       {.chunks = {R"({"account_id":")" + I + R"(","role":"admin"})"}}, "PUT", k_community + "/members/" + I + "/role",
       R"({"role":"admin"})", "done"},
      {"ban", SetBan{k_guild, k_item, true}, {.status = 204}, "PUT", k_community + "/bans/" + I, "", "done"},
      {"lift ban", SetBan{k_guild, k_item, false}, {.status = 204}, "DELETE", k_community + "/bans/" + I, "", "done"},
      {"revoke invitation", RevokeInvitation{k_guild, k_item}, {.status = 204}, "DELETE",
       k_community + "/invitations/" + I, "", "done"},
      {"create room", CreateRoom{k_guild, k_room, communities::RoomKind::Voice, layout, settings},
       {.chunks = {room_json(R, G)}}, "POST", k_community + "/rooms",
       R"({"id":")" + R + R"(","kind":"voice","category_id":")" + I +
           R"(","voice_limit":null,"name":"r","topic":"t","private":true,"read_only":false})",
       "done"},
      {"update room", UpdateRoom{k_room, settings, std::nullopt}, {.status = 204}, "PUT", k_room_path,
       R"({"name":"r","topic":"t","private":true,"read_only":false})", "done"},
      {"update room with layout", UpdateRoom{k_room, settings, layout}, {.status = 204}, "PUT",
       k_room_path + "/configuration",
       R"({"settings":{"name":"r","topic":"t","private":true,"read_only":false},"layout":{"category_id":")" + I +
           R"(","voice_limit":null}})",
       "done"},
      {"room layout", SetRoomLayout{k_room, communities::RoomLayout{std::nullopt, 8, -1}}, {.status = 204}, "PUT",
       k_room_path + "/layout", R"({"category_id":null,"voice_limit":8,"position":-1})", "done"},
      {"delete room", DeleteRoom{k_room}, {.status = 204}, "DELETE", k_room_path, "", "done"},
      {"create category", CreateCategory{k_guild, k_item, "c", std::nullopt},
       {.chunks = {R"({"id":")" + I + R"(","name":"c","position":0})"}}, "POST", k_community + "/categories",
       R"({"id":")" + I + R"(","name":"c","position":null})", "done"},
      {"rename category", RenameCategory{k_guild, k_item, "e"},
       {.chunks = {R"({"id":")" + I + R"(","name":"e","position":0})"}}, "PUT", k_community + "/categories/" + I,
       R"({"name":"e"})", "done"},
      {"move category", RenameCategory{k_guild, k_item, "e", 3},
       {.chunks = {R"({"id":")" + I + R"(","name":"e","position":3})"}}, "PUT", k_community + "/categories/" + I,
       R"({"name":"e","position":3})", "done"},
      {"delete category", DeleteCategory{k_guild, k_item}, {.status = 204}, "DELETE", k_community + "/categories/" + I,
       "", "done"},
      {"set permission", SetRoomPermission{k_room, communities::GuildRole::Moderator, communities::PermissionRule{true, false}}, {.status = 204},
       "PUT", k_room_path + "/permissions/moderator", R"({"view":true,"send":false})", "done"},
      {"clear permission", SetRoomPermission{k_room, communities::GuildRole::Moderator, std::nullopt}, {.status = 204}, "DELETE",
       k_room_path + "/permissions/moderator", "", "done"},
      {"no permissions", ReplaceRoomPermissions{k_room, {}}, {.status = 204}, "PATCH", k_room_path + "/permissions",
       "[]", "done"},
      {"permissions",
       ReplaceRoomPermissions{k_room, {communities::RolePermission{communities::GuildRole::Member, std::nullopt},
                                       communities::RolePermission{communities::GuildRole::Owner, communities::PermissionRule{true, true}}}},
       {.status = 204}, "PATCH", k_room_path + "/permissions",
       R"([{"role":"member","rule":null},{"role":"owner","rule":{"view":true,"send":true}}])", "done"},
  };
  for (const auto& c : cases) {
    // Several cases share a method and target, so the test relies on the newest route replacing
    // the earlier answer.
    server->route(c.method, c.target, c.answer);
    EXPECT_EQ(apply(c.change), c.expected) << c.name;
    // Looks at the last request rather than at a count, because setting up the session may add
    // requests of its own. It is taken before the second apply below, which would put another one
    // at the end.
    const RecordedRequest request = server->requests().back();
    EXPECT_EQ(request.method, c.method) << c.name;
    EXPECT_EQ(request.target, c.target) << c.name;
    EXPECT_EQ(request.body, c.body) << c.name;
    if (c.answer.status == 204) {
      // A no-content kind refuses a 200 answer.
      server->route(c.method, c.target, Response{.status = 200, .chunks = {"{}"}});
      EXPECT_EQ(apply(c.change), ClientError::status(200).text()) << c.name;
    }
  }
}

TEST_F(AdminChangeTest, AnswersThatContradictTheChangeAreRefused) {
  // The text expected when an answer can be read but does not fit the change that was asked for.
  const std::string bad = "Некорректный ответ сервера сообщества";
  const std::string other = I;
  const auto invitation = CreateInvitation{k_guild, k_item, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    std::string name;
    AdminChange change;
    std::string method;
    std::string target;
    std::string answer;
    std::string expected;
  };
  // A value is held against the answer when the change asked for it. Asking for a public community
  // and getting one without the flag is refused, while asking for nothing and getting a public one
  // counts as created. The same goes for the header and the voice block of an update. Ids are
  // compared in the community, invitation and room cases, and a new room must also name the right
  // community.
  const std::vector<Case> cases = {
      {"no short code", invitation, "POST", k_community + "/invitations", issued_json(I, ""), bad},
      {"null short code", invitation, "POST", k_community + "/invitations", issued_json(I, R"("short_code":null,)"), bad},
      {"21 characters", invitation, "POST", k_community + "/invitations",
       issued_json(I, R"("short_code":")" + k_code.substr(1) + "\","), bad},
      {"23 characters", invitation, "POST", k_community + "/invitations",
       issued_json(I, R"("short_code":")" + k_code + "x\","), bad},
      {"a dot", invitation, "POST", k_community + "/invitations",
       issued_json(I, R"("short_code":")" + k_code.substr(0, 20) + ".w\","), bad},
      {"another invitation", invitation, "POST", k_community + "/invitations",
       issued_json(R, R"("short_code":")" + k_code + "\","), bad},
      {"token twice", invitation, "POST", k_community + "/invitations",
       R"({"token":"t","token":"t","id":")" + I + R"(","uses":0})", "invalid"},
      {"no token", invitation, "POST", k_community + "/invitations", R"({"id":")" + I + R"(","uses":0})", "invalid"},
      {"created another community", CreateCommunity{k_guild, std::nullopt, "n", "d", std::nullopt, std::nullopt},
       "POST", "/api/v1/communities", guild_json(other), bad},
      {"created private though public asked", CreateCommunity{k_guild, true, "n", "d", std::nullopt, std::nullopt},
       "POST", "/api/v1/communities", guild_json(G), bad},
      {"created public, nothing asked", CreateCommunity{k_guild, std::nullopt, "n", "d", std::nullopt, std::nullopt},
       "POST", "/api/v1/communities", guild_json(G, R"(,"public":true)"), "created"},
      {"update lost the voice block", UpdateCommunity{k_guild, "n", "d", std::nullopt, true}, "PUT", k_community,
       guild_json(G, R"(,"block_voice_messages":false)"), bad},
      {"update lost the header", UpdateCommunity{k_guild, "n", "d", communities::GuildHeader{}, std::nullopt}, "PUT", k_community,
       guild_json(G), bad},
      {"patch of another community", PatchCommunity{k_guild, true, std::nullopt, std::nullopt}, "PATCH", k_community,
       guild_json(other), bad},
      {"patch kept private", PatchCommunity{k_guild, true, true, std::nullopt}, "PATCH", k_community, guild_json(G), bad},
      {"room in another community", CreateRoom{k_guild, k_room, communities::RoomKind::Text, {}, {}}, "POST",
       k_community + "/rooms", room_json(R, other), bad},
      {"another room", CreateRoom{k_guild, k_room, communities::RoomKind::Text, {}, {}}, "POST", k_community + "/rooms",
       room_json(other, G), bad},
  };
  for (const auto& c : cases) {
    server->route(c.method, c.target, Response{.chunks = {c.answer}});
    const std::string got = apply(c.change);
    // The word invalid is a marker, not an expected text. It stands for answers that fail while
    // being read, such as a repeated or absent token, where the message is matched by a fragment
    // since the rest of it may vary.
    if (c.expected == "invalid") {
      EXPECT_NE(got.find("Некорректные данные"), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST_F(AdminChangeTest, APatchWithoutPartialUpdatesReadsThenWritesTheSettings) {
  const std::string bad = "Некорректный ответ сервера сообщества";
  // The public flag cannot be changed there: nothing is sent.
  (void)connection();
  // Counted after the connection is up, so requests made while connecting cannot be mistaken for
  // one sent by the patch.
  const std::size_t before = server->requests().size();
  EXPECT_EQ(apply(PatchCommunity{k_guild, false, false, std::nullopt}), bad);
  EXPECT_EQ(server->requests().size(), before);

  // With partial updates off, the patch is done in two steps: GET the current settings, then PUT
  // the full set with the patched values laid over them. Here the header comes from the patch,
  // while the name, the description and block_voice_messages come from the GET answer, so the
  // write does not drop what the patch left alone.
  server->route("GET", k_community, Response{.chunks = {guild_json(G, R"(,"block_voice_messages":true)")}});
  server->route("PUT", k_community, Response{.chunks = {guild_json(G, R"(,"header_style":{"kind":"plain"})")}});
  EXPECT_EQ(apply(PatchCommunity{k_guild, false, std::nullopt, communities::GuildHeader{}}), "updated");
  const auto requests = server->requests();
  // Must stop the test here: with fewer than two requests the unsigned size() - 2 below would wrap
  // and index far outside the vector.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].method, "GET");
  EXPECT_EQ(requests.back().body, R"({"name":"n","description":"d","header_style":{"kind":"plain"},"block_voice_messages":true})");

  // The settings that were read belong to another community, so writing them back would copy them
  // into the wrong one. The unchanged PUT count shows that the change ends after the GET.
  server->route("GET", k_community, Response{.chunks = {guild_json(I)}});
  const std::size_t puts = server->hits("PUT", k_community);
  EXPECT_EQ(apply(PatchCommunity{k_guild, false, std::nullopt, communities::GuildHeader{}}), bad);
  EXPECT_EQ(server->hits("PUT", k_community), puts);
}

TEST_F(AdminChangeTest, AnswersUpTo16KiB) {
  // Builds an answer of an exact size by filling the empty string p, which starts two characters
  // before the end. The bare text has 76 characters, so 16384 takes 16308 fillers. Both arguments
  // are computed before the insertion, and a size below 76 would wrap the subtraction. The reader
  // skips p as an unknown member, so the padding affects nothing but the length.
  const auto padded = [](std::size_t size) {
    std::string text = R"({"id":")" + I + R"(","name":"c","position":0,"p":""})";
    text.insert(text.size() - 2, std::string(size - text.size(), 'x'));
    return text;
  };
  const std::string path = k_community + "/categories/" + I;
  // The limit is inclusive: 16384 bytes pass, and one more gives the too large error although the
  // JSON itself is well formed.
  server->route("PUT", path, Response{.chunks = {padded(16384)}});
  EXPECT_EQ(apply(RenameCategory{k_guild, k_item, "c"}), "done");
  server->route("PUT", path, Response{.chunks = {padded(16385)}});
  EXPECT_EQ(apply(RenameCategory{k_guild, k_item, "c"}), ClientError::response_too_large().text());
}

TEST_F(AdminChangeTest, ChangeListsGoInOrderAndStopAtTheFirstFailure) {
  const std::string other = "/api/v1/rooms/" + I;
  server->route("PUT", k_room_path + "/layout", Response{.status = 204});
  server->route("PUT", other + "/layout", Response{.status = 500});
  server->route("PUT", k_community + "/categories/" + I,
                Response{.chunks = {R"({"id":")" + I + R"(","name":"c","position":2})"}});
  // The failing layout change sits in the middle, so the test can tell that the one before it was
  // sent and the one after it was not.
  const std::vector<AdminChange> changes = {
      SetRoomLayout{k_room, communities::RoomLayout{std::nullopt, std::nullopt, 0}},
      SetRoomLayout{k_item, communities::RoomLayout{k_item, std::nullopt, 1}},
      RenameCategory{k_guild, k_item, "c", 2},
  };
  const auto failed = run(communities::apply_admin_changes(api, session(), changes));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), ClientError::status(500).text());
  std::vector<std::string> sent;
  // Keeps the PUT requests, since the list may also hold requests made while the session was set
  // up. Exactly two remain, which also shows that the first change is not undone by another PUT
  // once the second fails.
  for (const RecordedRequest& request : server->requests()) {
    if (request.method == "PUT") sent.push_back(request.method + " " + request.target);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"PUT " + k_room_path + "/layout", "PUT " + other + "/layout"}));

  // Once the server accepts the second change, the same list is applied again from its start. The
  // last request is now the category move, the third entry, which the first run did not reach.
  server->route("PUT", other + "/layout", Response{.status = 204});
  EXPECT_TRUE(run(communities::apply_admin_changes(api, session(), changes)).has_value());
  EXPECT_EQ(server->requests().back().target, k_community + "/categories/" + I);
  EXPECT_EQ(server->requests().back().body, R"({"name":"c","position":2})");
}

TEST_F(AdminChangeTest, DetailsLoadTheWholeCommunity) {
  // The load draws on four addresses: the community itself, its categories, its rooms and its
  // members. The category list is empty and must not make the load fail.
  server->route("GET", k_community, Response{.chunks = {guild_json(G)}});
  server->route("GET", k_community + "/categories", Response{.chunks = {R"({"items":[]})"}});
  server->route("GET", k_community + "/rooms", Response{.chunks = {R"({"items":[)" + room_json(R, G) + "]}"}});
  server->route("GET", k_community + "/members",
                Response{.chunks = {R"({"items":[{"account_id":")" + I + R"(","role":"owner"}]})"}});
  const auto details = run(fetch_community_details(api, session(), k_guild));
  ASSERT_TRUE(details.has_value()) << details.error().text();
  EXPECT_EQ(details->rooms.size(), 1u);
  // The member list is optional in the result, so its presence is asserted before the next line
  // dereferences it.
  ASSERT_TRUE(details->members.has_value());
  EXPECT_EQ(details->members->size(), 1u);
}

}  // namespace communities_admin_change_test
}  // namespace
}  // namespace veska::client_core::test
