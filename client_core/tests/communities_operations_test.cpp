// The community operations against the loopback service: the exact request
// each one sends and the answers it accepts or refuses.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/endpoint_fixture.hpp"
#include "veska/client_core/communities/community_operations.hpp"

namespace veska::client_core {
namespace {

using namespace test;  // NOLINT: the fixture's identifiers and helpers
using CommunityOperations = EndpointTest;

TEST_F(CommunityOperations, DiscoveryInvitationPermissions) {
  const std::string discover = "/api/v1/communities/discover";
  EXPECT_EQ(answer("GET", discover, "[]", communities::discover(api, session(), "чат 1")), "ok");
  EXPECT_EQ(last().target, discover + "?query=%D1%87%D0%B0%D1%82+1");
  const std::string guild = R"({"id":")" + k_guild.to_string() + R"(","name":"n"})";
  EXPECT_EQ(answer("GET", discover, "[" + guild + "," + guild + "]", communities::discover(api, session(), "")),
            communities::k_bad_community_answer);
  EXPECT_EQ(last().target, discover + "?query=");

  const std::string invitation = "/api/v1/community-invitation/preview";
  EXPECT_EQ(answer("POST", invitation, R"({"guild_name":"g"})", communities::preview_invitation(api, session(), "code")),
            "ok");
  EXPECT_EQ(last().body, R"({"invitation":"code"})");

  const std::string permissions = "/api/v1/rooms/" + k_room.to_string() + "/permissions";
  EXPECT_EQ(answer("GET", permissions, R"([{"role":"admin","view":true,"send":false,"rule":1},{"role":"admin","view":false,"send":false}])",
                   communities::fetch_room_permissions(api, session(), k_room)),
            "ok");
  EXPECT_NE(answer("GET", permissions, R"([{"role":"admin","view":"yes","send":false}])",
                   communities::fetch_room_permissions(api, session(), k_room)),
            "ok");
}

std::string guild_json(std::string extra = "") {
  return R"({"id":")" + k_guild.to_string() + R"(","owner_id":")" + k_own.to_string() +
         R"(","public":false,"role":"owner","revision":"1","name":"g","description":"")" + extra + "}";
}

TEST_F(CommunityOperations, LoadCommunity) {
  const std::string base = "/api/v1/communities/" + k_guild.to_string();
  server->route("GET", base, Response{.chunks = {guild_json(R"(,"member_revision":"4")")}});
  server->route("GET", base + "/categories", Response{.chunks = {R"({"items":[]})"}});
  const std::string room = R"({"id":")" + k_room.to_string() + R"(","guild_id":")" + k_guild.to_string() +
                           R"(","kind":"text","can_send":true,"read_through":"0","unread":0,"visible_after":"0","name":"r","topic":"","private":false,"read_only":false})";
  server->route("GET", base + "/rooms", Response{.chunks = {R"({"items":[)" + room + "]}"}});
  server->route("GET", base + "/members",
                Response{.chunks = {R"({"items":[{"account_id":")" + k_own.to_string() + R"(","role":"owner"}]})"}});

  auto loaded = run(communities::load_community(api, session(), k_guild, pos(3)));
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_TRUE(loaded->members);
  EXPECT_EQ(loaded->members->size(), 1U);
  EXPECT_EQ(loaded->rooms.size(), 1U);
  auto requests = api_requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].target, base);
  EXPECT_EQ(requests[1].target, base + "/categories?limit=100");
  EXPECT_EQ(requests[2].target, base + "/rooms?limit=100");
  EXPECT_EQ(requests[3].target, base + "/members?limit=100");

  auto current = run(communities::load_community(api, session(), k_guild, pos(4)));
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->members);
  EXPECT_EQ(api_requests().size(), 7U) << "no member request when the revision is current";

  server->route("GET", base, Response{.chunks = {guild_json(R"(,"delete_at_ms":5)")}});
  auto deleting = run(communities::load_community(api, session(), k_guild, std::nullopt));
  ASSERT_TRUE(deleting);
  ASSERT_TRUE(deleting->members);
  EXPECT_TRUE(deleting->members->empty());
  EXPECT_EQ(api_requests().size(), 8U);

  server->route("GET", base, Response{.chunks = {guild_json()}});
  std::string foreign_room = room;
  foreign_room.replace(foreign_room.find(k_guild.to_string()), 36, k_other.to_string());
  server->route("GET", base + "/rooms", Response{.chunks = {R"({"items":[)" + foreign_room + "]}"}});
  EXPECT_EQ(outcome(run(communities::load_community(api, session(), k_guild, std::nullopt))),
            communities::k_bad_community_answer);

  // A list that names its only item as the cursor repeats it on the next page.
  server->route("GET", base + "/rooms", Response{.chunks = {R"({"items":[)" + room + R"(],"next_after":")" +
                                                             k_room.to_string() + "\"}"}});
  EXPECT_EQ(outcome(run(communities::load_community(api, session(), k_guild, std::nullopt))),
            communities::k_bad_community_answer);
  EXPECT_EQ(last().target, base + "/rooms?limit=100&after=" + k_room.to_string());
}

std::string room_message_json(std::int64_t position, std::string_view content, const Uuid& room = k_room) {
  return R"({"id":")" + k_other.to_string() + R"(","room_id":")" + room.to_string() + R"(","author_id":")" +
         k_own.to_string() + R"(","client_message_id":")" + k_msg.to_string() + R"(","position":")" +
         std::to_string(position) + R"(","content":")" + std::string(content) + R"(","created_at_ms":1})";
}

TEST_F(CommunityOperations, RoomHistoryAndSend) {
  const std::string path = "/api/v1/rooms/" + k_room.to_string() + "/messages";
  EXPECT_EQ(answer("GET", path, R"({"items":[)" + room_message_json(5, "a") + "," + room_message_json(6, "b") +
                                    R"(],"next_before":"5"})",
                   communities::fetch_room_history(api, session(), k_room, pos(7))),
            "ok");
  EXPECT_EQ(last().target, path + "?before=7");
  EXPECT_EQ(answer("GET", path, R"({"items":[],"next_before":"5"})",
                   communities::fetch_room_history(api, session(), k_room, std::nullopt)),
            communities::k_bad_community_answer);
  EXPECT_EQ(last().target, path);

  communities::OutgoingRoomMessage message;
  message.client_message_id = k_msg;
  message.content = "hi";
  EXPECT_EQ(answer("POST", path, room_message_json(9, "hi"), communities::send_room_message(api, session(), k_room, message)),
            "ok");
  EXPECT_EQ(last().body, message.body());
  EXPECT_FALSE(header(last(), "x-idempotency-key"));
  EXPECT_EQ(answer("POST", path, room_message_json(9, "hi "), communities::send_room_message(api, session(), k_room, message)),
            communities::k_bad_community_answer);
}

}  // namespace
}  // namespace veska::client_core
