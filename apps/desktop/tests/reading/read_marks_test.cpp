// Reading a conversation against the loopback chat service: a chat with 30
// unread messages opens at its first unread one, the rows seen move the
// read position once, the jump to the mark clears it when it is seen, the
// refresh is throttled; and the reading answers' staleness rules.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview::read_marks_test {  // Named: unity batches.

using namespace std::chrono_literals;
using client_core::message_actions::ReadingState;
using protocol::Position;
using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;
using veska::testing::FakeChatService;

Position at(std::int64_t value) { return Position::create(value).value(); }

/// A direct chat whose server keeps reading state, with `count` messages of
/// which those after `read_through` are unread.
struct ReadingChat {
  explicit ReadingChat(std::size_t count = 40, std::int64_t read_through = 10,
                       std::optional<std::int64_t> marked = std::nullopt) {
    conversation = service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    service.chats.add_history(conversation, count);
    service.chats.set_reading(conversation, read_through, marked);
    client.update([&](ChatPreview& view, ViewContext&) {
      const auto key = view.online->session->account_key();
      view.message_tools->capability_sets.reading_state.insert(key);
    });
  }
  void open() {
    client.update([](ChatPreview& view, ViewContext& cx) { view.select_chat(0, cx); });
    client.wait_for(
        [](const ChatPreview& v) {
          const auto found = v.reading.find(0);
          return found != v.reading.end() && found->second.state && !found->second.fetch_in_flight &&
                 !v.chats[0].direct->latest_loading && !v.chats[0].messages.empty();
        },
        "the opened chat");
  }
  void shown(std::set<std::uint64_t> rows) {
    client.update([&](ChatPreview& view, ViewContext& cx) {
      view.on_messages_shown(0, std::move(rows), view.session_marker(), cx);
    });
  }
  [[nodiscard]] const ReadingEntry& entry() const { return client.read().reading.at(0); }

  DirectService service;
  std::string conversation;
  DirectClient client{service, {ClientChat{.peer = 1}}};
};

TEST(ReadMarks, AChatOpensAtItsFirstUnreadAndTheShownRunIsReadOnce) {
  ReadingChat chat;
  chat.open();
  EXPECT_EQ(chat.entry().unread_divider, at(11));
  EXPECT_EQ(chat.entry().state->first_unread, at(11));
  // Rows 11, 12 and 14 seen: the unbroken run from the first unread ends at 12.
  chat.shown({11, 12, 14});
  // A second report while the first request runs sends nothing.
  chat.shown({11, 12, 13, 14});
  chat.client.wait_for([](const ChatPreview& v) { return !v.reading.at(0).read_request_in_flight; }, "the read answer");
  EXPECT_EQ(chat.service.chats.read_puts(), (std::vector<FakeChatService::ReadPut>{{chat.conversation, 12}}));
  EXPECT_EQ(chat.entry().state->read_through, at(12));
  EXPECT_EQ(chat.entry().state->first_unread, at(13));
}

TEST(ReadMarks, NothingIsReadWhileTheFirstUnreadIsNotShownOrSomethingCoversTheChat) {
  ReadingChat chat;
  chat.open();
  chat.shown({12, 13});
  chat.client.update([](ChatPreview& view, ViewContext&) { view.settings_open = true; });
  chat.shown({11, 12});
  chat.client.update([](ChatPreview& view, ViewContext&) {
    view.settings_open = false;
    view.profile_stack.cards.emplace_back();
  });
  chat.shown({11, 12});
  chat.client.update([](ChatPreview& view, ViewContext&) { view.profile_stack.clear(); });
  // A report scheduled in an earlier session is dropped too.
  chat.client.update([](ChatPreview& view, ViewContext& cx) {
    view.on_messages_shown(0, {11}, reading::SessionMarker{.online = true, .epoch = 99}, cx);
  });
  for (int i = 0; i < 20; ++i) chat.client.fx.platform->run_until_idle();
  EXPECT_TRUE(chat.service.chats.read_puts().empty());
  EXPECT_FALSE(chat.entry().read_request_in_flight);
  // Once the card closed, the next report reads.
  chat.shown({11});
  chat.client.wait_for([](const ChatPreview& v) { return !v.reading.at(0).read_request_in_flight; }, "the read answer");
  EXPECT_EQ(chat.service.chats.read_puts().size(), 1U);
}

TEST(ReadMarks, TheJumpToTheMarkClearsItOnceWhenItIsSeen) {
  ReadingChat chat(40, 10, 20);
  chat.open();
  chat.client.update([](ChatPreview& view, ViewContext& cx) { view.jump_in_history(0, reading::k_jump_mark, cx); });
  chat.client.wait_for([](const ChatPreview& v) { return !v.reading.at(0).fetch_in_flight; }, "the mark's state");
  EXPECT_TRUE(chat.entry().clear_mark_when_seen);
  chat.shown({20});
  chat.shown({20});
  chat.client.wait_for([](const ChatPreview& v) { return !v.reading.at(0).mark_request_in_flight; }, "the mark's clearing");
  EXPECT_EQ(chat.service.chats.mark_puts(),
            (std::vector<FakeChatService::MarkPut>{{chat.conversation, std::nullopt, 20}}));
  EXPECT_EQ(chat.entry().state->marked, std::nullopt);
}

TEST(ReadMarks, TheRefreshGoesOutOncePerFiveSecondsWhileTheWindowIsInFront) {
  ReadingChat chat;
  chat.open();
  const std::size_t before = chat.service.chats.reading_gets();
  chat.client.update([](ChatPreview& view, ViewContext& cx) {
    view.banners_suppressed = true;
    view.refresh_reading_state(0, cx);
    view.refresh_reading_state(0, cx);
  });
  chat.client.wait_for([&](const ChatPreview&) { return chat.service.chats.reading_gets() == before + 1; }, "one refresh");
  chat.client.fx.clock->advance(4s);
  chat.client.update([](ChatPreview& view, ViewContext& cx) { view.refresh_reading_state(0, cx); });
  chat.client.fx.clock->advance(1s);
  chat.client.update([](ChatPreview& view, ViewContext& cx) {
    view.banners_suppressed = false;
    view.refresh_reading_state(0, cx);
  });
  chat.client.wait_for([&](const ChatPreview&) { return chat.service.chats.reading_gets() == before + 2; }, "the next refresh");
  // Behind other windows the next one waits 15 s.
  chat.client.fx.clock->advance(14s);
  chat.client.update([](ChatPreview& view, ViewContext& cx) { view.refresh_reading_state(0, cx); });
  for (int i = 0; i < 20; ++i) chat.client.fx.platform->run_until_idle();
  EXPECT_EQ(chat.service.chats.reading_gets(), before + 2);
}

}  // namespace veska::desktop::chat_preview::read_marks_test
