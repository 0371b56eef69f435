// Which communities count as the signed-in session's: only those a click on
// a person in their rooms may open a direct conversation from.

#include <gtest/gtest.h>

#include <cstdint>

#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"

namespace veska::desktop::chat_preview::person_opener_test {
namespace {

using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

TEST(PersonOpener, OnlyServerCommunitiesOfTheSignedInSessionCount) {
  DirectService service;
  // Three room chats, one in each community below.
  DirectClient client{service, {ClientChat{}, ClientChat{}, ClientChat{}}};
  client.update([](ChatPreview& view, ViewContext&) {
    const client_core::session::AccountKey own = view.online->session->account_key();
    client_core::session::AccountKey other = own;
    other.account_id = protocol::Uuid::parse(testing::peer_id(7)).value();
    view.communities.resize(3);
    view.communities[0].community_id = protocol::Uuid(std::array<std::uint8_t, 16>{1});
    view.communities[0].server_key = own;
    view.communities[1].community_id = protocol::Uuid(std::array<std::uint8_t, 16>{2});
    view.communities[1].server_key = other;
    // Community 2 stays a local one.
    for (std::size_t chat = 0; chat < 3; ++chat) view.chats[chat].room = RoomLink{.community = chat, .room = 0};
  });
  struct Case {
    std::uint8_t kind;
    std::size_t index;
    bool belongs;
  };
  const Case cases[] = {
      {2, 0, true},   // a room chat of the session's community
      {2, 1, false},  // another account of the same server
      {2, 2, false},  // a local community
      {2, 9, false},  // no such chat
      {1, 0, true},   // by community index
      {1, 3, false},  // no such community
      {0, 0, false},  // the call's community: no call is drawn yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_session_community(client.read(), c.kind, c.index), c.belongs)
        << "kind " << int{c.kind} << ", index " << c.index;
  }
  // Signed out, nothing belongs.
  client.update([](ChatPreview& view, ViewContext&) { view.online->session.reset(); });
  EXPECT_FALSE(is_session_community(client.read(), 2, 0));
}

}  // namespace
}  // namespace veska::desktop::chat_preview::person_opener_test
