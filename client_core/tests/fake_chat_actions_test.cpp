// The kit's fake chat service under the client's message actions and history
// deletion: who may change which message, and what the history pages show
// afterwards.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/testing/fake_chat_service.hpp"

namespace veska::client_core::test {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace fake_chat_actions_test {

using message_actions::ForwardThread;
using message_actions::MessageAction;
using protocol::DmKey;
using protocol::Position;
using veska::testing::FakeChatService;

class FakeChatActions : public LoopbackFixture {
 protected:
  FakeChatActions() : chats(*server, std::string(k_account)) {
    key = chats.add_conversation({.id = "00000000-0000-4000-8000-000000000001", .username = "bob"});
    // Odd positions are bob's, even ones the own account's.
    chats.add_history(key, 6);
  }
  [[nodiscard]] Uuid id_at(std::int64_t position) const {
    return Uuid::parse(chats.messages(key).at(static_cast<std::size_t>(position - 1)).id).value();
  }
  /// The action's outcome: 0 for success, else the HTTP status.
  int act(std::int64_t position, MessageAction action) {
    auto done = run(message_actions::apply_message_action(api, session(), ForwardThread::dm(protocol::parse_dm_key(key).value()),
                                                          id_at(position), std::move(action)));
    return done ? 0 : done.error().status_code();
  }
  /// The contents the newest history page shows, oldest first.
  std::vector<std::string> shown() {
    auto page = run(dm::fetch_history(api, session(), protocol::parse_dm_key(key).value(), std::nullopt, dm::Peek::Yes));
    std::vector<std::string> out;
    if (!page) return out;
    for (auto it = page->messages.rbegin(); it != page->messages.rend(); ++it) out.push_back(it->message.content);
    return out;
  }

  FakeChatService chats;
  std::string key;
};

TEST_F(FakeChatActions, WhoMayChangeWhichMessage) {
  struct Case {
    const char* name;
    std::int64_t position;
    MessageAction action;
    int status;
  };
  const Case cases[] = {
      {"edit of an own message", 2, {MessageAction::Edit{"исправлено", std::nullopt, std::nullopt, std::nullopt}}, 0},
      {"edit of the peer's message", 1, {MessageAction::Edit{"чужое", std::nullopt, std::nullopt, std::nullopt}}, 403},
      {"deletion of the peer's message for everyone", 3, {MessageAction::Delete{false}}, 403},
      {"deletion of the peer's message for me", 3, {MessageAction::Delete{true}}, 0},
      {"deletion of a hidden message", 3, {MessageAction::Delete{false}}, 404},
      {"deletion of an own message for everyone", 4, {MessageAction::Delete{false}}, 0},
      {"reaction on the peer's message", 5, {MessageAction::React{"👍", true}}, 0},
      {"reaction without an emoji", 5, {MessageAction::React{"", true}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(act(c.position, c.action), c.status);
  }
  const auto stored = chats.messages(key);
  EXPECT_TRUE(stored[1].edited);
  EXPECT_EQ(stored[0].content, "сообщение 1");
  EXPECT_TRUE(stored[2].hidden_for_me);
  EXPECT_TRUE(stored[3].deleted);
  EXPECT_EQ(stored[4].reactions, (std::vector<std::string>{"👍"}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"сообщение 1", "исправлено", "сообщение 5", "сообщение 6"}));
  // A reaction taken back leaves the message.
  EXPECT_EQ(act(5, MessageAction{MessageAction::React{"👍", false}}), 0);
  EXPECT_TRUE(chats.messages(key)[4].reactions.empty());
}

TEST_F(FakeChatActions, AHiddenHistoryLeavesThePagesThroughItsPosition) {
  const DmKey conversation = protocol::parse_dm_key(key).value();
  ASSERT_TRUE(run(message_actions::clear_dm_history(api, session(), conversation, Position::create(4).value())));
  EXPECT_EQ(chats.hidden_through(key), 4);
  EXPECT_EQ(shown(), (std::vector<std::string>{"сообщение 5", "сообщение 6"}));
  // An older position never brings messages back.
  ASSERT_TRUE(run(message_actions::clear_dm_history(api, session(), conversation, Position::create(2).value())));
  EXPECT_EQ(chats.hidden_through(key), 4);
}

}  // namespace fake_chat_actions_test
}  // namespace
}  // namespace veska::client_core::test
