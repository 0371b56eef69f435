// Who reacted, against the kit's fake chat service: a reaction count's
// click opens the popup and the people the service names fill it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::reaction_people_test {
namespace {

// A service with one conversation, with peer 1, and three messages in it. The conversation is
// added first because its returned id names both the history and the route of the details request.
struct Service : testing::DirectService {
  Service() {
    conversation = chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    chats.add_history(conversation, 3);
    server->route("POST", "/api/v1/social/dm/" + conversation + "/message-details", {.stall = true});
  }
  std::string conversation;
};

struct Client : testing::DirectClient {
  // Peer 1 comes first, so the conversation with history is chat 0, the index both tests use.
  explicit Client(Service& service) : DirectClient(service, {{.peer = 1}, {.peer = 0}}) {
    update([](ChatPreview& v, ViewContext& cx) {
      // The chat view's popups open only where the server tells message details.
      v.message_tools->capability_sets.batch_details.insert(v.online->session->account_key());
      v.selected_chat = 0;
      direct_chats::load_direct_history(v, 0, std::nullopt, cx);
    });
    // The tests index into the messages right after construction, so the constructor does not
    // return before the page has loaded.
    wait_for([](const ChatPreview& v) { return !v.chats[0].direct->latest_loading; }, "the history page");
  }
};

TEST(ReactionPeopleKit, TheCountsClickFillsThePopupWithTheServicesPeople) {
  Service service;
  Client client(service);
  ASSERT_EQ(client.read().chats[0].messages.size(), 3U);
  // A copy, so it stays valid while the view changes below. The service is keyed by the message's
  // `server_id`, but the popup is opened with the view's own `id`.
  const ChatMessage second = client.read().chats[0].messages[1];
  service.chats.set_reaction_people(second.server_id.to_string(), "🔥", {"Анна", "Борис"}, true);

  // Read before the click, so that the wait counts results from this point and cannot miss a quick
  // answer.
  const std::uint64_t from = client.read().online->results_handled;
  client.update([&](ChatPreview& v, ViewContext& cx) {
    ASSERT_TRUE(v.hooks.open_reaction_people);
    v.hooks.open_reaction_people(v, 0, second.id, "🔥", cx);
    // Loading until the answer comes.
    ASSERT_TRUE(v.reaction_people.has_value());
    // A list without names means the request is running, which is different from an empty list of
    // names.
    EXPECT_FALSE(v.reaction_people->names.has_value());
  });
  client.wait_results(from, 1, "the people of the reaction");

  EXPECT_EQ(service.chats.reaction_people_requests(), 1U);
  const auto& list = client.read().reaction_people;
  ASSERT_TRUE(list && list->names);
  EXPECT_EQ(*list->names, (std::vector<std::string>{"Анна", "Борис"}));
  // Comes from the `true` passed to `set_reaction_people` above.
  EXPECT_TRUE(list->cut);
  const auto& popup = client.read().message_tools->chat_popup;
  ASSERT_TRUE(popup.has_value());
  EXPECT_EQ(popup->kind, ChatPopupKind::ReactionDetails);
  EXPECT_EQ(popup->key_a, second.id);
}

TEST(ReactionPeopleKit, AnUnknownReactionLeavesTheListNotAvailable) {
  Service service;
  Client client(service);
  const ChatMessage first = client.read().chats[0].messages.front();
  const std::uint64_t from = client.read().online->results_handled;
  client.update([&](ChatPreview& v, ViewContext& cx) {
    // The service was told of no people for this reaction, so it refuses the request.
    message_tools::forwarding::open_reaction_people(v, 0, first.id, "👍", cx);
  });
  client.wait_results(from, 1, "the refused people request");
  // The refusal removes the whole list; a list left without names would look as if it were still
  // loading.
  EXPECT_FALSE(client.read().reaction_people.has_value());
}

}  // namespace
}  // namespace veska::desktop::chat_preview::reaction_people_test
