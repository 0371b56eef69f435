// Reading a conversation against the loopback chat service: a chat with 30
// unread messages opens at its first unread one, the rows seen move the
// read position once, a chat opened before its server's features came
// reads once they do, the jump to the mark clears it when it is seen, the
// refresh is throttled, a read whose answer was dropped still ends; each
// reading target's fetch and where it leaves the list; the mention search's
// pages; and the reading answers' staleness rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "direct_client_support.hpp"
#include "element_centre.hpp"
#include "settings_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"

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
    client.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 0, cx); });
    client.wait_for(
        [](const ChatPreview& v) {
          const auto found = v.reading.find(0);
          return found != v.reading.end() && found->second.state && !found->second.fetch_in_flight &&
                 !v.chats[0].direct->latest_loading && !v.chats[0].messages.empty();
        },
        "the opened chat");
  }
  /// Waits until no reading fetch, step or newest-page load runs.
  void settle() {
    client.wait_for(
        [](const ChatPreview& v) {
          const auto found = v.reading.find(0);
          return found != v.reading.end() && !found->second.fetch_in_flight && found->second.phase == 0 &&
                 !v.chats[0].direct->latest_loading;
        },
        "the reading step");
    for (int i = 0; i < 5; ++i) client.fx.platform->run_until_idle();
  }
  /// The `from` of each reading fetch since request `since` (-1: none), sorted.
  [[nodiscard]] std::vector<std::int64_t> reading_froms(std::size_t since) const {
    std::vector<std::int64_t> froms;
    const auto requests = service.server->requests();
    for (std::size_t i = since; i < requests.size(); ++i) {
      const std::string& target = requests[i].target;
      if (requests[i].method != "GET" || target.find("/reading") == std::string::npos) continue;
      const auto at = target.find("from=");
      froms.push_back(at == std::string::npos ? -1 : std::stoll(target.substr(at + 5)));
    }
    std::ranges::sort(froms);
    return froms;
  }
  /// The message position of the list's first shown row; none at the end.
  [[nodiscard]] std::optional<std::int64_t> top(float* offset = nullptr) const {
    const ChatEntry& entry = client.read().chats[0];
    const quirn::ListOffset first = entry.message_list.logical_scroll_top();
    if (offset != nullptr) *offset = first.offset_in_item;
    if (first.item_ix == 0 || first.item_ix > entry.messages.size()) return std::nullopt;
    return static_cast<std::int64_t>(entry.messages[first.item_ix - 1].id);
  }
  void shown(std::set<std::uint64_t> rows) {
    client.update([&](ChatPreview& view, ViewContext& cx) {
      reading::on_messages_shown(view, 0, std::move(rows), reading::session_marker(view), cx);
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

TEST(ReadMarks, AChatOpenedBeforeItsServersFeaturesCameReadsOnceTheyCome) {
  DirectService service;
  const std::string conversation = service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
  service.chats.add_history(conversation, 30);
  service.chats.set_reading(conversation, 25);
  service.server->route(
      "GET", "/api/v1/capabilities",
      {.chunks = {testing::capabilities_json({"messages.batch_details", "messages.reading_state"})}});
  DirectClient client{service, {ClientChat{.peer = 1}}};
  client.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 0, cx); });
  testing::wait_newest_page(client);
  ASSERT_FALSE(client.read().reading.contains(0) && client.read().reading.at(0).state);

  client.update([](ChatPreview& view, ViewContext& cx) { online::refresh_server_features(view, cx); });
  client.wait_for(
      [](const ChatPreview& v) {
        const auto found = v.reading.find(0);
        return found != v.reading.end() && found->second.state.has_value();
      },
      "the chat's reading state");
  // Of 26 to 30 the peer wrote 27 and 29; the rest is the user's own.
  EXPECT_EQ(client.read().reading.at(0).state->first_unread, at(27));
  EXPECT_EQ(client.read().chats[0].direct->unread_count, 2U);
  client.update([](ChatPreview& view, ViewContext& cx) {
    reading::on_messages_shown(view, 0, {26, 27, 28, 29, 30}, reading::session_marker(view), cx);
  });
  client.wait_for([](const ChatPreview& v) { return v.chats[0].direct->unread_count == 0; }, "the read answer");
  EXPECT_EQ(service.chats.read_puts(), (std::vector<FakeChatService::ReadPut>{{conversation, 30}}));
}

TEST(ReadMarks, NothingIsReadWhileTheFirstUnreadIsNotShownOrSomethingCoversTheChat) {
  ReadingChat chat;
  chat.open();
  chat.shown({12, 13});
  chat.client.update([](ChatPreview& view, ViewContext& cx) { (void)testing::show_settings(view, cx); });
  chat.shown({11, 12});
  chat.client.update([](ChatPreview& view, ViewContext& cx) {
    settings::drop_settings(view, cx);
    view.profile_stack.cards.emplace_back();
  });
  chat.shown({11, 12});
  chat.client.update([](ChatPreview& view, ViewContext&) { view.profile_stack.clear(); });
  // A report scheduled in an earlier session is dropped too.
  chat.client.update([](ChatPreview& view, ViewContext& cx) {
    reading::on_messages_shown(view, 0, {11}, reading::SessionMarker{.online = true, .epoch = 99}, cx);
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
  chat.client.update(
      [](ChatPreview& view, ViewContext& cx) { reading::jump_in_history(view, 0, reading::k_jump_mark, cx); });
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
    reading::refresh_reading_state(view, 0, cx);
    reading::refresh_reading_state(view, 0, cx);
  });
  chat.client.wait_for([&](const ChatPreview&) { return chat.service.chats.reading_gets() == before + 1; }, "one refresh");
  chat.client.fx.clock->advance(4s);
  chat.client.update([](ChatPreview& view, ViewContext& cx) { reading::refresh_reading_state(view, 0, cx); });
  chat.client.fx.clock->advance(1s);
  chat.client.update([](ChatPreview& view, ViewContext& cx) {
    view.banners_suppressed = false;
    reading::refresh_reading_state(view, 0, cx);
  });
  chat.client.wait_for([&](const ChatPreview&) { return chat.service.chats.reading_gets() == before + 2; }, "the next refresh");
  // Behind other windows the next one waits 15 s.
  chat.client.fx.clock->advance(14s);
  chat.client.update([](ChatPreview& view, ViewContext& cx) { reading::refresh_reading_state(view, 0, cx); });
  for (int i = 0; i < 20; ++i) chat.client.fx.platform->run_until_idle();
  EXPECT_EQ(chat.service.chats.reading_gets(), before + 2);
}

// A read whose answer comes for a row that meanwhile holds another
// conversation is dropped, and still ends: when the conversation is back in
// its row, the next rows seen are read.
TEST(ReadMarks, AReadWhoseAnswerWasDroppedLetsTheChatReadOn) {
  ReadingChat chat;
  chat.open();
  const std::string read_path = "/api/v1/social/dm/" + chat.conversation + "/read";
  chat.service.server->route("PUT", read_path, veska::testing::Response{.status = 204, .stall = true});
  chat.shown({11, 12});
  chat.client.wait_for([&](const ChatPreview&) { return chat.service.requests("PUT", read_path) == 1; },
                       "the held read");
  const auto put_row = [](ChatPreview& view, std::size_t peer) {
    const auto key = protocol::DmKey::create(testing::own_account(),
                                             protocol::Uuid::parse(testing::peer_id(peer)).value())
                         .value();
    view.chats[0].direct->first_member = key.low();
    view.chats[0].direct->second_member = key.high();
  };
  // The list is rebuilt with another conversation in the row; the held answer then comes.
  chat.client.update([&](ChatPreview& view, ViewContext&) { put_row(view, 2); });
  chat.service.server->route("PUT", read_path, veska::testing::Response{.status = 204});
  chat.service.server->release_stalls();
  chat.client.wait_for([](const ChatPreview& v) { return !v.reading.at(0).read_request_in_flight; },
                       "the end of the read whose answer was dropped");
  EXPECT_NE(chat.entry().state->read_through, at(12)) << "the answer was for another conversation";

  chat.client.update([&](ChatPreview& view, ViewContext&) { put_row(view, 1); });
  chat.client.fx.clock->advance(1s);
  chat.shown({11, 12, 13});
  chat.client.wait_for([&](const ChatPreview&) { return chat.service.requests("PUT", read_path) == 2; },
                       "a read after the dropped answer");
}

/// Moves chat 0's list so that the message at `position` is its first row.
void scroll_to(ChatPreview& view, std::int64_t position) {
  const auto& messages = view.chats[0].messages;
  const auto at = std::ranges::find(messages, static_cast<std::uint64_t>(position), &ChatMessage::id);
  ASSERT_NE(at, messages.end());
  view.chats[0].message_list.set_logical_scroll_top({static_cast<std::size_t>(at - messages.begin()) + 1, 0});
}

TEST(ReadingTargets, EachTargetFetchesFromItsPlaceAndLeavesTheListThere) {
  /// The first loaded message, whichever it is.
  constexpr std::int64_t k_first_loaded = -2;
  using Prepare = std::function<void(ChatPreview&, ViewContext&, ReadingChat&)>;
  struct Case {
    const char* name;
    std::uint8_t target;
    Prepare prepare;
    std::vector<std::int64_t> froms;
    std::optional<std::int64_t> top;
    float offset = 0;
  };
  const Case cases[] = {
      {"the first unread",
       reading::k_jump_first_unread,
       [](ChatPreview& v, ViewContext&, ReadingChat&) { scroll_to(v, 30); },
       {-1},
       11},
      {"opening at an anchored place keeps its offset",
       reading::k_jump_open,
       [](ChatPreview& v, ViewContext&, ReadingChat&) {
         v.reading[0].saved_place = ListPlace{.anchored = true, .position = at(25), .offset_px = 7};
       },
       {25},
       25,
       7},
      {"opening with nothing unread and no place goes to the end",
       reading::k_jump_open,
       [](ChatPreview& v, ViewContext&, ReadingChat& chat) {
         v.reading[0].saved_place = ListPlace{};
         chat.service.chats.set_reading(chat.conversation, 40, 20);
         scroll_to(v, 30);
       },
       {-1},
       std::nullopt},
      {"the mark", reading::k_jump_mark, [](ChatPreview&, ViewContext&, ReadingChat&) {}, {20}, 20},
      {"back to an anchored reading place",
       reading::k_jump_back,
       [](ChatPreview& v, ViewContext&, ReadingChat&) {
         v.reading[0].back_place = ListPlace{.anchored = true, .position = at(30), .offset_px = 4};
       },
       {30},
       30,
       4},
      {"back without an anchored place: the newest page, no fetch",
       reading::k_jump_back,
       [](ChatPreview& v, ViewContext&, ReadingChat&) {
         v.reading[0].back_place = ListPlace{.anchored = false, .position = at(30), .offset_px = 0};
       },
       {},
       std::nullopt},
      {"the newer window from loaded message 0",
       reading::k_jump_newer_window,
       [](ChatPreview&, ViewContext&, ReadingChat&) {},
       {40},
       k_first_loaded},
      {"the newest while a move runs does nothing",
       reading::k_jump_latest,
       [](ChatPreview& v, ViewContext& cx, ReadingChat&) {
         scroll_to(v, 5);
         v.reading[0].scroll_motion.step = ScrollMotion::Running{cx.app().foreground_executor().now(), 100};
       },
       {},
       5},
      {"the newest without animations jumps to the end",
       reading::k_jump_latest,
       [](ChatPreview& v, ViewContext&, ReadingChat&) {
         v.animations_enabled = false;
         scroll_to(v, 5);
       },
       {},
       std::nullopt},
      {"of two fast presses only the second answer applies",
       reading::k_jump_first_unread,
       [](ChatPreview& v, ViewContext& cx, ReadingChat&) { reading::jump_in_history(v, 0, reading::k_jump_mark, cx); },
       {-1, 20},
       11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingChat chat(40, 10, 20);
    chat.open();
    chat.settle();
    const std::size_t since = chat.service.server->requests().size();
    std::optional<std::int64_t> first_loaded;
    chat.client.update([&](ChatPreview& view, ViewContext& cx) {
      c.prepare(view, cx, chat);
      first_loaded = static_cast<std::int64_t>(view.chats[0].messages.front().id);
      reading::jump_in_history(view, 0, c.target, 0, cx);
    });
    chat.settle();
    EXPECT_EQ(chat.reading_froms(since), c.froms);
    float offset = 0;
    EXPECT_EQ(chat.top(&offset), c.top == k_first_loaded ? first_loaded : c.top);
    EXPECT_EQ(offset, c.offset);
    // Going back uses the reading place up.
    if (c.target == reading::k_jump_back) {
      EXPECT_FALSE(chat.entry().back_place.has_value());
    }
  }
}

TEST(ReadingTargets, TheMentionSearchPagesAtMostTwentyTimes) {
  struct Case {
    const char* name;
    std::int64_t read_through;
    std::set<std::int64_t> seen;
    std::size_t page_size;
    bool stuck_cursor;
    std::size_t searches;
    std::optional<AwaitedMention> awaited;
    std::optional<std::int64_t> progress;
  };
  std::set<std::int64_t> all_but_11;
  for (std::int64_t p = 12; p <= 40; ++p) all_but_11.insert(p);
  std::set<std::int64_t> all_unread = all_but_11;
  all_unread.insert(11);
  const Case cases[] = {
      {"nothing above the read position", 40, {}, 50, false, 1, std::nullopt, 35},
      {"two unseen: the list goes to the first", 10, {}, 50, false, 1, AwaitedMention{at(40), std::nullopt},
       std::nullopt},
      {"the last one left brings its progress", 10, all_but_11, 50, false, 1, AwaitedMention{at(11), at(35)},
       std::nullopt},
      {"thirty pages of seen mentions: failed after twenty", 10, all_unread, 1, false, 20, std::nullopt,
       std::nullopt},
      {"a cursor that does not move fails at once", 10, {30}, 50, true, 2, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingChat chat(40, 10);
    chat.service.chats.set_search_page_size(c.page_size);
    if (c.stuck_cursor) {
      // Every page names the same next cursor.
      chat.service.server->route(
          "GET", "/api/v1/social/dm/" + chat.conversation + "/search",
          {.chunks = {R"({"messages":[{"id":"00000000-0000-4000-a000-00000000001e","author_id":")" +
                      testing::peer_id(1) + R"(","content":"x","position":"30","created_at_ms":1}],"next_before":"30"})"}});
    }
    chat.open();
    chat.settle();
    const std::size_t before = chat.service.requests("GET", "/search");
    chat.client.update([&](ChatPreview& view, ViewContext& cx) {
      ReadingEntry& entry = view.reading.at(0);
      entry.state->read_through = at(c.read_through);
      entry.state->latest_mention = at(35);
      for (const std::int64_t p : c.seen) entry.seen_mentions.insert(at(p));
      reading::jump_in_history(view, 0, reading::k_jump_mention, 0, cx);
      EXPECT_TRUE(entry.fetch_in_flight);
      // A second press while the search runs starts nothing.
      reading::jump_in_history(view, 0, reading::k_jump_mention, 0, cx);
    });
    chat.client.wait_for([](const ChatPreview& v) { return !v.reading.at(0).fetch_in_flight; }, "the mention search");
    EXPECT_EQ(chat.service.requests("GET", "/search") - before, c.searches);
    const ReadingEntry& entry = chat.entry();
    EXPECT_EQ(entry.awaited_mention.has_value(), c.awaited.has_value());
    if (entry.awaited_mention && c.awaited) {
      EXPECT_EQ(entry.awaited_mention->position, c.awaited->position);
      EXPECT_EQ(entry.awaited_mention->progress_when_shown, c.awaited->progress_when_shown);
    }
    EXPECT_EQ(entry.mention_progress, c.progress ? std::optional(at(*c.progress)) : std::nullopt);
  }
}

}  // namespace veska::desktop::chat_preview::read_marks_test

// A long conversation read as a person reads it, through the headless window
// against the kit's fake chat service on a server that keeps reading state:
// scrolled to its first unread message and down to its end, answered, and
// opened again after the client was restarted on the same account files.
namespace veska::desktop::chat_preview::read_on_screen_test {  // Named: unity batches.

using desktop::testing::click_element;
using veska::testing::FakeChatService;

constexpr std::size_t k_messages = 300;

struct LongChatScreen : testing::ChainFixture {
  FakeChatService chats{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;
  std::string anna;

  LongChatScreen() : ChainFixture(testing::DirectRoutes::FromTest) {
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "messages.reading_state"})}});
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey",
                            .display_name = "Алексей Петров"});
    anna = chats.add_conversation({.id = testing::person_id(1), .username = "anna", .display_name = "Анна"});
    chats.deliver(anna, testing::person_id(1), "Привет");
    // Nothing of it read yet.
    chats.set_reading(anna, 1);
  }

  /// Starts the client with the saved sign-in and waits for its list.
  void start() {
    window.emplace(open_online_window());
    update([&](ChatPreview& v, ViewContext& cx) { reading::track_window_attention(v, window->window(), cx); });
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    wait(
        [](const ChatPreview& v) {
          return v.chats.size() == 2 && v.online->account_files.has_value() &&
                 message_tools::server::chat_server_supports_reading_state(v, 1);
        },
        "the conversation list and the server's features");
  }
  /// Ends the client as closing the program does; the service, the account
  /// files and the saved sign-in stay for the next start.
  void stop() {
    window.reset();
    view.reset();
    app.reset();
    platform.reset();
    clock = runtime::TestClock::create();
    platform = std::make_shared<quirn::TestPlatform>(clock);
    app = quirn::App::create(platform);
  }
  void wait(const std::function<bool(const ChatPreview&)>& done, std::string_view what) {
    wait_view(done, what, &*window);
  }
  /// Clicks Анна's row and waits until her chat's opening step is done.
  void open_anna() {
    ASSERT_TRUE(click_element(*window, "chat-1")) << window->dump();
    settle("the opened chat");
  }
  void settle(std::string_view what) {
    for (int round = 0; round < 3; ++round) {
      // A second passes for a read position that waits for its turn.
      if (const auto found = read().reading.find(1); found != read().reading.end() &&
                                                     found->second.read_through_flush_armed) {
        clock->advance(std::chrono::seconds(1));
      }
      wait(
          [](const ChatPreview& v) {
            const auto found = v.reading.find(1);
            return v.selected_chat == 1u && found != v.reading.end() && found->second.phase == 0 &&
                   !found->second.fetch_in_flight && !found->second.read_request_in_flight &&
                   !v.chats[1].direct->latest_loading && !v.chats[1].direct->older_loading &&
                   !v.chats[1].messages.empty();
          },
          what);
    }
  }
  [[nodiscard]] const ChatEntry& chat() const { return read().chats[1]; }
  /// The first message the list shows and the pixels of its row above the
  /// viewport; 0 for the header item above the oldest message.
  [[nodiscard]] std::pair<std::uint64_t, float> top() const {
    const quirn::ListOffset first = chat().message_list.logical_scroll_top();
    if (first.item_ix == 0 || first.item_ix > chat().messages.size()) return {0, first.offset_in_item};
    return {chat().messages[first.item_ix - 1].id, first.offset_in_item};
  }
  /// The list shows its header item, above the oldest message.
  [[nodiscard]] bool at_top() const { return chat().message_list.logical_scroll_top().item_ix == 0; }
  [[nodiscard]] bool shows_badge() const { return window->dump().find("div#chat-unread-1 ") != std::string::npos; }
  /// The read positions the service was sent for Анна's conversation.
  [[nodiscard]] std::vector<std::int64_t> reads() const {
    std::vector<std::int64_t> positions;
    for (const auto& put : chats.read_puts()) {
      if (put.conversation == anna) positions.push_back(put.position);
    }
    return positions;
  }
};

TEST(ReadOnScreen, AChatReadToItsEndLosesItsBadgeAndOpensThereAfterARestart) {
  LongChatScreen screen;
  screen.start();
  screen.open_anna();
  if (::testing::Test::HasFatalFailure()) return;
  // The rest arrives while the chat is open and everything in it was read.
  screen.chats.add_history(screen.anna, k_messages - 1);
  screen.wait([](const ChatPreview& v) { return v.chats[1].direct->last_message_id == k_messages; },
              "the messages that arrived");
  screen.settle("the arrived rows");
  ASSERT_EQ(screen.chat().messages.front().id, 1u);
  ASSERT_TRUE(screen.shows_badge()) << screen.window->dump();

  // Up to the first message, then down to the end a screen at a time.
  for (int step = 0; step < 20 && !screen.at_top(); ++step) {
    screen.window->scroll({800, 400}, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, 100000}});
    screen.settle("the top of the history");
  }
  ASSERT_TRUE(screen.at_top());
  for (int step = 0; step < 200 && !screen.chat().message_list.shows_end(); ++step) {
    screen.window->scroll({800, 400}, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, -300}});
    screen.settle("the rows below");
  }
  ASSERT_TRUE(screen.chat().message_list.shows_end());
  screen.window->draw();
  screen.settle("the last read");
  const std::vector<std::int64_t> reads = screen.reads();
  ASSERT_FALSE(reads.empty());
  // Onwards only, each run of seen rows once, the newest exactly once.
  EXPECT_TRUE(std::ranges::is_sorted(reads));
  EXPECT_EQ(std::ranges::adjacent_find(reads), reads.end());
  EXPECT_EQ(reads.back(), static_cast<std::int64_t>(k_messages));
  EXPECT_FALSE(screen.shows_badge()) << screen.window->dump();

  // An answer is read where it shows.
  screen.window->type_text("Привет");
  screen.window->keystroke("enter");
  screen.wait([](const ChatPreview& v) { return v.chats[1].direct->last_message_id == k_messages + 1; },
              "the answer");
  screen.window->draw();
  screen.settle("the answer read");
  EXPECT_EQ(screen.reads().back(), static_cast<std::int64_t>(k_messages + 1));
  EXPECT_FALSE(screen.shows_badge()) << screen.window->dump();
  const std::size_t sent_reads = screen.reads().size();

  // Started again on the same account files: no badge, and the chat opens
  // at its end without reading anything again.
  screen.stop();
  screen.start();
  EXPECT_FALSE(screen.shows_badge()) << screen.window->dump();
  screen.open_anna();
  if (::testing::Test::HasFatalFailure()) return;
  screen.window->draw();
  screen.settle("the chat opened again");
  EXPECT_TRUE(screen.chat().message_list.shows_end());
  EXPECT_EQ(screen.chat().messages.back().id, k_messages + 1);
  EXPECT_FALSE(screen.shows_badge()) << screen.window->dump();
  EXPECT_EQ(screen.reads().size(), sent_reads);
}

TEST(ReadOnScreen, APartlyReadChatIsReadOnThroughItsNewerWindowsAndKeepsItsPlace) {
  LongChatScreen screen;
  screen.chats.add_history(screen.anna, k_messages - 1);
  screen.chats.set_reading(screen.anna, 100);
  screen.start();
  screen.open_anna();
  if (::testing::Test::HasFatalFailure()) return;
  // It opens at its first unread message (Анна's 102: 101 is the user's
  // own), in the window of the history around it, with the divider above it.
  EXPECT_EQ(screen.top(), (std::pair<std::uint64_t, float>{102, 0}));
  EXPECT_LT(screen.chat().messages.back().id, k_messages);
  EXPECT_NE(screen.window->dump().find("div#unread-divider "), std::string::npos);

  // Down with the wheel: each window's end brings the next, to the newest.
  for (int step = 0; step < 200 && !(screen.chat().message_list.shows_end() && screen.chat().history_at_newest);
       ++step) {
    screen.window->scroll({800, 400}, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, -300}});
    screen.settle("the rows below");
  }
  ASSERT_TRUE(screen.chat().history_at_newest);
  ASSERT_EQ(screen.chat().messages.back().id, k_messages);
  screen.window->draw();
  screen.settle("the last read");
  const std::vector<std::int64_t> reads = screen.reads();
  ASSERT_FALSE(reads.empty());
  EXPECT_GT(reads.front(), 100);
  EXPECT_TRUE(std::ranges::is_sorted(reads));
  EXPECT_EQ(std::ranges::adjacent_find(reads), reads.end());
  EXPECT_EQ(reads.back(), static_cast<std::int64_t>(k_messages));
  EXPECT_FALSE(screen.shows_badge()) << screen.window->dump();

  // Up a little, away to the other chat and back: the same place.
  screen.window->scroll({800, 400}, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, 1000}});
  screen.settle("the rows above");
  const std::pair<std::uint64_t, float> place = screen.top();
  ASSERT_FALSE(screen.chat().message_list.shows_end());
  ASSERT_TRUE(click_element(*screen.window, "chat-0"));
  screen.wait([](const ChatPreview& v) { return v.selected_chat == 0u; }, "the other chat");
  screen.open_anna();
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(screen.top().first, place.first);
  EXPECT_NEAR(screen.top().second, place.second, 0.5);

  // Started again on the same account files: no badge, and the chat opens
  // at its end, where the reading stopped.
  screen.stop();
  screen.start();
  EXPECT_FALSE(screen.shows_badge()) << screen.window->dump();
  screen.open_anna();
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_TRUE(screen.chat().message_list.shows_end());
  EXPECT_EQ(screen.chat().messages.back().id, k_messages);
  EXPECT_FALSE(screen.shows_badge()) << screen.window->dump();
  EXPECT_EQ(screen.reads(), reads);
}

}  // namespace veska::desktop::chat_preview::read_on_screen_test
