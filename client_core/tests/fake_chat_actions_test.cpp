// The kit's fake chat service under the client's message actions and history
// deletion: who may change which message, and what the history pages show
// afterwards; the pin write and the reading state answered with the pins.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/client_core/message_actions/message_writes.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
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

// Runs the client's message operations against one direct conversation with six stored messages.
// gtest builds a new fixture for each test, so what one test edits, hides or deletes is not seen
// by another.
class FakeChatActions : public LoopbackFixture {
 protected:
  // The fake attaches to the base fixture's server, which exists by then because bases are built
  // first. The key is kept as text and parsed again at each use.
  FakeChatActions() : chats(*server, std::string(k_account)) {
    key = chats.add_conversation({.id = "00000000-0000-4000-8000-000000000001", .username = "bob"});
    // Odd positions are bob's, even ones the own account's.
    chats.add_history(key, 6);
  }
  // Positions count from 1 and the stored list from 0, so position 3 reads element 2. Deleted and
  // hidden messages stay in that list, which keeps the mapping valid after an action. Position 0
  // becomes a huge index, and at() throws.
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
    // No cursor is given, so this is the newest page.
    auto page = run(dm::fetch_history(api, session(), protocol::parse_dm_key(key).value(), std::nullopt, dm::Peek::Yes));
    std::vector<std::string> out;
    // A failed fetch shows up as an empty list, so the comparison in the test fails instead of an
    // error being dereferenced.
    if (!page) return out;
    // The page holds the newest message first; walking it backwards gives the order in which the
    // messages were written.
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
  // The cases share one conversation, so their order matters. Position 3 is first refused with
  // 403, then hidden for the own account, and only after that does the same deletion answer 404.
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
  // Taken after all the cases, straight from the fake's store. Indexes are one below the positions
  // used above: stored[1] is the message edited at position 2.
  const auto stored = chats.messages(key);
  EXPECT_TRUE(stored[1].edited);
  // The refused edit at position 1 must leave the peer's text as it was.
  EXPECT_EQ(stored[0].content, "сообщение 1");
  EXPECT_TRUE(stored[2].hidden_for_me);
  EXPECT_TRUE(stored[3].deleted);
  EXPECT_EQ(stored[4].reactions, (std::vector<std::string>{"👍"}));
  // Of six messages, position 3 is hidden and position 4 deleted, so 1, 2, 5 and 6 remain, with
  // the edited text at 2.
  EXPECT_EQ(shown(), (std::vector<std::string>{"сообщение 1", "исправлено", "сообщение 5", "сообщение 6"}));
  // A reaction taken back leaves the message.
  EXPECT_EQ(act(5, MessageAction{MessageAction::React{"👍", false}}), 0);
  EXPECT_TRUE(chats.messages(key)[4].reactions.empty());
}

TEST_F(FakeChatActions, AHiddenHistoryLeavesThePagesThroughItsPosition) {
  const DmKey conversation = protocol::parse_dm_key(key).value();
  // The given position is hidden too: 4 takes away messages 1 to 4 and leaves 5 and 6.
  ASSERT_TRUE(run(message_actions::clear_dm_history(api, session(), conversation, Position::create(4).value())));
  EXPECT_EQ(chats.hidden_through(key), 4);
  EXPECT_EQ(shown(), (std::vector<std::string>{"сообщение 5", "сообщение 6"}));
  // An older position never brings messages back.
  ASSERT_TRUE(run(message_actions::clear_dm_history(api, session(), conversation, Position::create(2).value())));
  // The mark only moves forward here: asking for 2 after 4 succeeds but leaves 4 in place.
  EXPECT_EQ(chats.hidden_through(key), 4);
}

// --- Message pins and the reading state ---

using Pins = std::vector<FakeChatService::StoredPin>;

// A conversation of three messages for the pin tests. Unlike the fixture above, its id_at gives
// the id as text, the form in which the fake lists its pins.
class FakeChatPins : public LoopbackFixture {
 protected:
  FakeChatPins() : chats(*server, std::string(k_account)) {
    key = chats.add_conversation({.id = "00000000-0000-4000-8000-000000000001", .username = "bob"});
    chats.add_history(key, 3);
  }
  [[nodiscard]] ForwardThread thread() const { return ForwardThread::dm(protocol::parse_dm_key(key).value()); }
  [[nodiscard]] std::string id_at(std::int64_t position) const {
    return chats.messages(key).at(static_cast<std::size_t>(position - 1)).id;
  }
  /// The pin change's outcome: 0 for success, else the HTTP status.
  int pin(const Uuid& message, bool shared, bool enabled) {
    // The two flags are independent: shared picks the pin for everyone or the own one, enabled
    // sets or removes it.
    auto done = run(message_actions::set_message_pin(api, session(), thread(), message, shared, enabled));
    return done ? 0 : done.error().status_code();
  }

  FakeChatService chats;
  std::string key;
};

TEST_F(FakeChatPins, PinChangesByScope) {
  const Uuid first = Uuid::parse(id_at(1)).value();
  const Uuid second = Uuid::parse(id_at(2)).value();
  struct Case {
    const char* name;
    Uuid message;
    bool shared;
    bool enabled;
    int status;
    Pins pins;
  };
  // Each row gives the full pin list expected after it, in the order the pins were added, and
  // builds on the rows before. A message can hold a shared and an own pin at once, so the fifth
  // row removes only {1, false}.
  const Case cases[] = {
      {"for everyone", first, true, true, 0, {{id_at(1), true}}},
      {"for me beside it", first, false, true, 0, {{id_at(1), true}, {id_at(1), false}}},
      {"the same again: kept once", first, true, true, 0, {{id_at(1), true}, {id_at(1), false}}},
      {"another message for me", second, false, true, 0, {{id_at(1), true}, {id_at(1), false}, {id_at(2), false}}},
      {"unpinned for me: the pin for everyone stays", first, false, false, 0, {{id_at(1), true}, {id_at(2), false}}},
      {"a message not in the conversation", Uuid::parse("00000000-0000-4000-8000-0000000000ff").value(), true, true,
       404, {{id_at(1), true}, {id_at(2), false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pin(c.message, c.shared, c.enabled), c.status);
    // Checked for the refused row as well: the 404 must leave the list as the fifth row left it.
    EXPECT_EQ(chats.pins(key), c.pins);
  }
  // Without the right to share, a pin for everyone is refused with 403.
  chats.set_can_share_pin(false);
  EXPECT_EQ(pin(second, true, true), 403);
  // Refused changes are counted too: six rows and the one after them make 7.
  EXPECT_EQ(chats.pin_requests(), std::size(cases) + 1);
}

TEST_F(FakeChatPins, TheReadingStateCarriesThePinsOfShownMessages) {
  ASSERT_EQ(pin(Uuid::parse(id_at(2)).value(), true, true), 0);
  ASSERT_EQ(pin(Uuid::parse(id_at(3)).value(), false, true), 0);
  auto state = run(message_actions::fetch_reading_state(api, session(), thread(), std::nullopt));
  ASSERT_TRUE(state.has_value());
  // The three stored messages count as read, so the mark stands at the last position and nothing
  // is unread.
  EXPECT_EQ(state->read_through.to_string(), "3");
  EXPECT_EQ(state->unread_count, 0U);
  EXPECT_TRUE(state->can_share_pin);
  // Stops the test here on a wrong count, because the lines below index both entries.
  ASSERT_EQ(state->pins.size(), 2U);
  EXPECT_EQ(state->pins[0].message.id.to_string(), id_at(2));
  EXPECT_EQ(state->pins[0].message.content, "сообщение 2");
  EXPECT_TRUE(state->pins[0].shared);
  EXPECT_FALSE(state->pins[1].shared);

  // A message deleted for everyone leaves the pins the state shows.
  ASSERT_EQ(run(message_actions::apply_message_action(api, session(), thread(), Uuid::parse(id_at(2)).value(),
                                                      message_actions::MessageAction{
                                                          message_actions::MessageAction::Delete{false}}))
                .has_value(),
            true);
  // Fetched anew, since the first answer is only a copy from before the deletion.
  state = run(message_actions::fetch_reading_state(api, session(), thread(), std::nullopt));
  ASSERT_TRUE(state.has_value());
  // The shared pin went with message 2; the own pin on message 3 is now the first entry.
  ASSERT_EQ(state->pins.size(), 1U);
  EXPECT_EQ(state->pins[0].message.id.to_string(), id_at(3));
}

}  // namespace fake_chat_actions_test
}  // namespace
}  // namespace veska::client_core::test
