// Resolving a room chat into the ids and session its requests need.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_rules/room_target.hpp"

namespace veska::desktop::chat_preview::chat_rules {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace room_target_test {

using client_core::session::Session;
const protocol::Uuid k_installation = protocol::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
const protocol::Uuid k_account = protocol::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
const protocol::Uuid k_community = protocol::Uuid::parse("cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
// Kept as text because a room entry stores its server id as a string; the resolved target has to
// carry the parsed id.
constexpr std::string_view k_room = "dddddddd-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// Sessions built here share account and installation ids and differ only in their address. The
// case of another server therefore depends on the address being part of the account key.
std::shared_ptr<const Session> session_at(std::string base_url) {
  const client_core::Connection connection{
      client_core::InstanceInfo{1, k_installation, client_core::Hosting{client_core::HostingMode::Private, std::nullopt}},
      std::move(base_url)};
  client_core::session::IssuedSession issued;
  issued.token = Secret(std::string("t"));
  issued.identity = client_core::session::Identity{k_account, k_installation, k_installation, k_installation, -1};
  return std::make_shared<const Session>(client_core::session::attach_session(connection, std::move(issued)).value());
}

struct Fixture {
  std::vector<ChatEntry> chats;
  std::vector<CommunityEntry> communities;
};

/// Chat 0 a direct chat, chat 1 room 0 of community 0, served by `session`.
Fixture served_by(const Session& session) {
  Fixture fixture;
  fixture.chats.resize(2);
  // The link holds the community index first and the room index second. The room's chat_index
  // below points back to this chat, so the two must be changed together.
  fixture.chats[1].room = RoomLink{0, 0};
  CommunityEntry community;
  community.community_id = k_community;
  // Taking the key from the session is what makes the community belong to it; a community without
  // a key counts as a local example.
  community.server_key = session.account_key();
  RoomEntry room;
  room.server_room = std::string(k_room);
  room.chat_index = 1;
  community.rooms.push_back(room);
  fixture.communities.push_back(std::move(community));
  return fixture;
}

// The untouched fixture must resolve first. Each later row then spoils a single condition, so a
// refusal can be put down to that condition and not to a broken fixture.
TEST(RoomTargetOf, ServedRoomsOnly) {
  const auto session = session_at("https://veska.invalid/");
  const auto elsewhere = session_at("https://other.invalid/");
  {
    const Fixture fixture = served_by(*session);
    const auto target = room_target_of(fixture.chats, fixture.communities, session, 1);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->room_id, protocol::Uuid::parse(k_room).value());
    EXPECT_EQ(target->community_id, k_community);
    // Shared pointers compare by address, so the target must hold this very session and not an
    // equal one.
    EXPECT_EQ(target->session, session);
  }
  // The defaults describe the good situation: chat 1, online, on the right server. A row names
  // only what it changes.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    std::size_t chat = 1;
    bool offline = false;
    bool other_server = false;
  };
  // The fixture has two chats, so index 2 is the first one past the end, while chat 0 exists but
  // has no room link.
  const Case cases[] = {
      {"chat past the end", [](Fixture&) {}, 2},
      {"a direct chat", [](Fixture&) {}, 0},
      {"community index out of range", [](Fixture& f) { f.chats[1].room = RoomLink{3, 0}; }},
      {"room index out of range", [](Fixture& f) { f.chats[1].room = RoomLink{0, 5}; }},
      {"a local example community", [](Fixture& f) { f.communities[0].server_key.reset(); }},
      {"a hidden community", [](Fixture& f) { f.communities[0].hidden = true; }},
      {"a deleted room", [](Fixture& f) { f.communities[0].rooms[0].deleted = true; }},
      {"a local room", [](Fixture& f) { f.communities[0].rooms[0].server_room.reset(); }},
      {"offline", [](Fixture&) {}, 1, true},
      {"a community of another server", [](Fixture&) {}, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, since the change edits it and would otherwise leak into the next
    // case.
    Fixture fixture = served_by(*session);
    c.change(fixture);
    // A null session stands for being offline, and that choice wins over the other server.
    const std::shared_ptr<const Session> current = c.offline ? nullptr : c.other_server ? elsewhere : session;
    EXPECT_FALSE(room_target_of(fixture.chats, fixture.communities, current, c.chat).has_value());
  }
}

}  // namespace room_target_test
}  // namespace
}  // namespace veska::desktop::chat_preview::chat_rules
