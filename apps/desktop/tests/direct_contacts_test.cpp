// Contacts against the kit's fake chat service: accepting a peer's contact
// request (success, failure, a refused session), the accounts the user has
// blocked and the contact state of a direct chat with who may write there.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/sign_in_texts.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::direct_contacts_test {
namespace {

using client_core::blocks::BlockEntry;
using client_core::blocks::Blocking;
using testing::peer_id;
using veska::testing::ChatContact;
using veska::testing::ChatRoute;

protocol::Uuid peer(std::size_t n) { return protocol::Uuid::parse(peer_id(n)).value(); }

/// The service with three conversations (peer 2's a contact request), and a
/// client whose chats 0, 1 and 2 are those with peers 1, 2 and 3.
struct Contacts {
  Contacts() {
    for (std::size_t n = 1; n <= 3; ++n) {
      conversations.push_back(service.chats.add_conversation({.id = peer_id(n), .username = "peer" + std::to_string(n)},
                                                             n == 2 ? ChatContact::Pending : ChatContact::Ready));
    }
    service.chats.add_person({.id = peer_id(9), .username = "stranger"});
  }
  testing::DirectService service;
  std::vector<std::string> conversations;
  testing::DirectClient client{service,
                               {{.peer = 1}, {.peer = 2, .status = ConversationStatus::Pending}, {.peer = 3}}};

  [[nodiscard]] const DirectChat& direct(std::size_t chat) const { return *client.read().chats[chat].direct; }
  [[nodiscard]] std::size_t contact_puts() const { return service.requests("PUT", "/contact"); }
  [[nodiscard]] std::size_t block_writes() const {
    return service.requests("PUT", "/api/v1/social/blocks/") + service.requests("DELETE", "/api/v1/social/blocks/");
  }
};

TEST(DirectContacts, ContactAdditionResult) {
  struct Case {
    const char* name;
    std::optional<int> status;  // the route's scripted failure
    ConversationStatus state;
    std::optional<std::string> status_line;
    bool session_ends;
  };
  const Case cases[] = {
      {"accepted", std::nullopt, ConversationStatus::Ready, std::nullopt, false},
      {"refused", 503, ConversationStatus::Pending, client_error_text(client_core::ClientError::status(503)), false},
      {"session refused", 401, ConversationStatus::Pending, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contacts contacts;
    if (c.status) contacts.service.chats.fail(ChatRoute::Contact, {.status = *c.status});
    std::uint64_t revision = 0;
    contacts.client.update([&](ChatPreview& v, ViewContext& cx) {
      revision = v.chats[1].direct->revision;
      direct_chats::accept_contact_request(v, 1, cx);
      direct_chats::accept_contact_request(v, 1, cx);  // one in flight: nothing more
      EXPECT_TRUE(v.chats[1].direct->contact_change_in_flight);
      // A chat whose contact is no request already asks nothing.
      direct_chats::accept_contact_request(v, 0, cx);
    });
    if (c.session_ends) {
      contacts.client.wait_for([](const ChatPreview& v) { return v.online->session == nullptr; }, "the session to end");
      EXPECT_TRUE(contacts.client.read().online->sign_in_message->starts_with("Сеанс завершён."));
      EXPECT_EQ(contacts.contact_puts(), 1U);
      continue;
    }
    contacts.client.wait_for([](const ChatPreview& v) { return !v.chats[1].direct->contact_change_in_flight; },
                             "the contact result");
    EXPECT_EQ(contacts.contact_puts(), 1U);
    EXPECT_EQ(contacts.direct(1).status, c.state);
    EXPECT_GT(contacts.direct(1).revision, revision);
    EXPECT_EQ(contacts.client.read().online->status_message, c.status_line);
    EXPECT_EQ(contacts.service.chats.contact(contacts.conversations[1]) == ChatContact::Ready, !c.status.has_value());
  }
}

TEST(DirectContacts, ContactRequestsOfBlockedPeersAndStaleResultsChangeNothing) {
  Contacts contacts;
  contacts.client.update([&](ChatPreview& v, ViewContext& cx) {
    // A blocked peer's request is not accepted.
    v.direct_chats.blocked_peers.emplace(peer(2), "peer2");
    direct_chats::accept_contact_request(v, 1, cx);
    EXPECT_FALSE(v.chats[1].direct->contact_change_in_flight);
    // A result for chat 1 that names another conversation (the list was
    // rebuilt since) changes nothing.
    v.chats[1].direct->contact_change_in_flight = true;
    const std::uint64_t revision = v.chats[1].direct->revision;
    direct_chats::apply_contact_added(v, {}, 1, protocol::DmKey::create(testing::own_account(), peer(3)).value(), cx);
    direct_chats::apply_contact_added(v, {}, 7, protocol::DmKey::create(testing::own_account(), peer(2)).value(), cx);
    EXPECT_TRUE(v.chats[1].direct->contact_change_in_flight);
    EXPECT_EQ(v.chats[1].direct->status, ConversationStatus::Pending);
    EXPECT_EQ(v.chats[1].direct->revision, revision);
  });
  contacts.client.fx.platform->run_until_idle();
  EXPECT_EQ(contacts.contact_puts(), 0U);
}

TEST(DirectContacts, BlockingShowsAtOnceAndSendsOneRequestPerAccount) {
  Contacts contacts;
  std::vector<std::uint64_t> revisions;
  contacts.client.update([&](ChatPreview& v, ViewContext& cx) {
    reading::select_chat(v, 2, cx);
    for (const ChatEntry& entry : v.chats) revisions.push_back(entry.direct->revision);
    // An account without a conversation: the map changes, no chat's revision does.
    direct_chats::set_peer_blocked(v, peer(9), "stranger", Blocking::Block, cx);
    // The peer of the selected chat: blocked twice before the answer, one request.
    direct_chats::set_peer_blocked(v, peer(3), "peer3", Blocking::Block, cx);
    direct_chats::set_peer_blocked(v, peer(3), "peer3", Blocking::Unblock, cx);
    EXPECT_TRUE(direct_chats::is_peer_blocked(v, peer(9)));
    EXPECT_TRUE(direct_chats::is_peer_blocked(v, peer(3)));
    // Blocking the person one reads closes the chat and takes the focus to the root.
    EXPECT_FALSE(v.chats[2].may_write);
    EXPECT_FALSE(v.selected_chat.has_value());
    EXPECT_TRUE(v.refocus_view);
    EXPECT_EQ(v.chats[0].direct->revision, revisions[0]);
    EXPECT_EQ(v.chats[2].direct->revision, revisions[2] + 1);
  });
  contacts.client.wait_for([](const ChatPreview& v) { return v.direct_chats.block_changes_in_flight.empty(); },
                           "the block answers");
  EXPECT_EQ(contacts.block_writes(), 2U);
  EXPECT_EQ(contacts.service.chats.blocked(), (std::vector<std::string>{peer_id(3), peer_id(9)}));
}

TEST(DirectContacts, BlockedListKeepsTheUsersRunningChoiceAndRefetchesUnblockedConversations) {
  Contacts contacts;
  const std::uint64_t handled = contacts.client.read().online->results_handled;
  contacts.client.update([&](ChatPreview& v, ViewContext& cx) {
    auto& blocked = v.direct_chats.blocked_peers;
    // Peer 1 was blocked and is not listed any more; peer 3's unblock and
    // peer 9's block still run.
    blocked.emplace(peer(1), "peer1");
    blocked.emplace(peer(9), "мой выбор");
    v.direct_chats.block_changes_in_flight = {peer(3), peer(9)};
    std::vector<BlockEntry> listed{
        {.account_id = peer(2), .username = "peer2", .display_name = std::nullopt},
        {.account_id = peer(3), .username = "peer3", .display_name = "Третий"},
        {.account_id = peer(2), .username = "peer2", .display_name = "Второй"},  // the later record wins
    };
    // A list of an ended session, or a failed load, changes nothing.
    direct_chats::apply_blocked_peers(v, listed, v.online->session_epoch + 1, cx);
    direct_chats::apply_blocked_peers(v, std::unexpected(client_core::ClientError::status(503)),
                                      v.online->session_epoch, cx);
    EXPECT_EQ(blocked.size(), 2U);
    direct_chats::apply_blocked_peers(v, listed, v.online->session_epoch, cx);
    EXPECT_EQ(blocked, (std::map<protocol::Uuid, std::string>{{peer(2), "Второй"}, {peer(9), "мой выбор"}}));
    EXPECT_TRUE(v.chats[0].may_write);
    EXPECT_FALSE(v.chats[1].may_write);
    EXPECT_TRUE(v.chats[2].may_write);
  });
  // Peer 1's conversation is fetched again; peer 2, newly blocked, is not.
  contacts.client.wait_results(handled, 1, "the refetched conversation");
  EXPECT_EQ(contacts.service.requests("POST", "/api/v1/dm/conversations"), 1U);
  // Without display names, the user name stands in.
  contacts.service.server->route("GET", "/api/v1/social/blocks",
                                 {.chunks = {R"({"blocked":[{"account_id":")" + peer_id(1) + R"(","username":"peer1"}]})"}});
  contacts.client.update([](ChatPreview& v, ViewContext& cx) {
    v.direct_chats.block_changes_in_flight.clear();
    direct_chats::refresh_blocked_peers(v, cx);
  });
  contacts.client.wait_for([](const ChatPreview& v) { return v.direct_chats.blocked_peers.contains(peer(1)); },
                           "the blocked list");
  EXPECT_EQ(contacts.client.read().direct_chats.blocked_peers.at(peer(1)), "peer1");
}

TEST(DirectContacts, ContactStates) {
  struct Case {
    const char* name;
    std::function<void(ChatPreview&, ViewContext&)> act;
    ConversationStatus state;
    std::uint64_t revisions;  // revision bumps of chat 2
    bool peer_blocked;        // peer 3 in the blocked accounts
    bool may_write;
    bool selected;  // chat 2 stays selected
  };
  const Case cases[] = {
      {"the same state twice bumps the revision once",
       [](ChatPreview& v, ViewContext& cx) {
         direct_chats::set_contact_state(v, 2, ConversationStatus::Pending, cx);
         direct_chats::set_contact_state(v, 2, ConversationStatus::Pending, cx);
       },
       ConversationStatus::Pending, 1, false, true, true},
      {"blocked by you lists the peer under the chat's title and closes the chat",
       [](ChatPreview& v, ViewContext& cx) {
         direct_chats::set_contact_state(v, 2, ConversationStatus::BlockedByYou, cx);
       },
       ConversationStatus::BlockedByYou, 1, true, false, false},
      {"blocked by the peer takes the peer off the blocked accounts and keeps the chat",
       [](ChatPreview& v, ViewContext& cx) {
         v.direct_chats.blocked_peers.emplace(peer(3), "peer3");
         direct_chats::set_contact_state(v, 2, ConversationStatus::BlockedByPeer, cx);
       },
       ConversationStatus::BlockedByPeer, 1, false, false, true},
      {"a running block request decides",
       [](ChatPreview& v, ViewContext& cx) {
         v.direct_chats.block_changes_in_flight.insert(peer(3));
         direct_chats::set_contact_state(v, 2, ConversationStatus::BlockedByPeer, cx);
       },
       ConversationStatus::Ready, 0, false, true, true},
      {"a running contact request decides",
       [](ChatPreview& v, ViewContext& cx) {
         v.chats[2].direct->contact_change_in_flight = true;
         direct_chats::set_contact_state(v, 2, ConversationStatus::BlockedByYou, cx);
       },
       ConversationStatus::Ready, 0, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Contacts contacts;
    contacts.client.update([&](ChatPreview& v, ViewContext& cx) {
      reading::select_chat(v, 2, cx);
      v.refocus_view = false;
      const std::uint64_t revision = v.chats[2].direct->revision;
      c.act(v, cx);
      const ChatEntry& chat = v.chats[2];
      EXPECT_EQ(chat.direct->status, c.state);
      EXPECT_EQ(chat.direct->revision, revision + c.revisions);
      EXPECT_EQ(v.direct_chats.blocked_peers.contains(peer(3)), c.peer_blocked);
      if (c.peer_blocked) {
        EXPECT_EQ(v.direct_chats.blocked_peers.at(peer(3)), "peer3");
      }
      EXPECT_EQ(chat.may_write, c.may_write);
      EXPECT_EQ(v.selected_chat == std::optional<std::size_t>(2), c.selected);
      EXPECT_EQ(v.refocus_view, !c.may_write);
    });
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::direct_contacts_test
