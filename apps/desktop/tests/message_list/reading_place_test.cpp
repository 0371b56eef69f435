// The message list through the headless window against the kit's fake chat
// service, on a server that keeps reading state: a chat left and opened
// again shows the place the user left it at (or its newest end), and the
// rows near the top ask for the older page once, and not again after the
// older page failed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "account_files_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::reading_place_test {
namespace {

using desktop::testing::click_element;
using testing::ChainFixture;
using veska::testing::ChatRoute;
using veska::testing::FakeChatService;
using veska::testing::LoopbackServer;

const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));
constexpr std::int64_t k_first_message_ms = 1'797'577'200'000;
/// Борис's history: a newest page of 50 and 20 older.
constexpr std::size_t k_history = 70;
/// Chat indices: "Избранное", Вера, Борис.
constexpr std::size_t k_vera = 1;
constexpr std::size_t k_boris = 2;

using testing::person_id;

/// The loopback service announcing reading state and message details, and
/// the signed-in root view in a 1280×800 headless window; the list holds
/// "Избранное", Вера (one message) and Борис (70 messages).
struct ReadingScreen : ChainFixture {
  FakeChatService chats{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;
  std::string boris;

  ReadingScreen() : ChainFixture(testing::DirectRoutes::FromTest) {
    (void)desktop::testing::scramble_protection();
    chats.set_time_ms(k_first_message_ms);
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "messages.reading_state"})}});
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey",
                            .display_name = "Алексей Петров"});
    boris = chats.add_conversation({.id = person_id(2), .username = "boris", .display_name = "Борис"});
    const std::string vera = chats.add_conversation({.id = person_id(3), .username = "vera", .display_name = "Вера"});
    chats.add_history(boris, k_history);
    chats.deliver(vera, person_id(3), "До завтра");
  }

  void sign_in() {
    window.emplace(open_online_window(
        [](NewViewArgs& args) { args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow"); }));
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    wait_for([](const ChatPreview& v) { return v.chats.size() == 3 && v.online->account_files.has_value(); },
             "the conversation list and the outbox");
    wait_for(
        [&](const ChatPreview& v) { return v.online->chat_wait->chat_version.has_value() && chats.held_waits() == 1; },
        "the held chat wait");
    ASSERT_EQ(read().chats[k_boris].title, "Борис");
  }

  void wait_for(const std::function<bool(const ChatPreview&)>& done, std::string_view what) {
    wait_view(done, what, &*window);
  }

  /// Clicks chat `chat` in the list and waits for its newest page.
  void open(std::size_t chat) {
    ASSERT_TRUE(click_element(*window, "chat-" + std::to_string(chat))) << window->dump();
    // Opening may ask for the reading state before the page goes out.
    wait_for([chat](const ChatPreview& v) { return !v.chats[chat].direct->latest_loading && !v.chats[chat].messages.empty(); },
             "the newest page");
    // The reading step (its state, the page's details) may still move the
    // list, and a chat left mid-step keeps no place: it ends first.
    wait_for(
        [chat](const ChatPreview& v) {
          const auto found = v.reading.find(chat);
          if (found == v.reading.end()) return true;
          const ReadingEntry& r = found->second;
          return r.phase == 0 && !r.fetch_in_flight && !r.loading_newer && r.scroll_request.kind == 0 &&
                 !r.scroll_request_pending &&
                 !r.target_pending && !r.scroll_to_latest;
        },
        "the reading place");
    ASSERT_FALSE(read().chats[chat].messages.empty());
  }

  /// Turns the wheel over the message list by `pixels` (positive: towards older messages).
  void wheel(float pixels) {
    window->scroll({800, 400}, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, pixels}});
    window->run_until_idle();
  }

  /// Moves Борис's list to its top without a wheel turn.
  void show_top() {
    update([](ChatPreview& v, ViewContext& cx) {
      v.chats[k_boris].message_list.set_logical_scroll_top({0, 0});
      cx.notify();
    });
    window->draw();
    window->run_until_idle();
  }

  [[nodiscard]] std::size_t history_requests() const {
    std::size_t count = 0;
    for (const auto& request : server->requests()) {
      if (request.method == "GET" && request.target.find(boris + "/messages") != std::string::npos) ++count;
    }
    return count;
  }
};

TEST(MessageListReadingPlace, LeavingAndReopeningAChatKeepsItsPlace) {
  ReadingScreen screen;
  screen.sign_in();
  if (::testing::Test::HasFatalFailure()) return;
  screen.open(k_boris);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(message_tools::server::chat_server_supports_reading_state(screen.read(), k_boris));

  // A few wheel steps up, well away from the top and the end.
  screen.wheel(700);
  const quirn::ListOffset place = screen.read().chats[k_boris].message_list.logical_scroll_top();
  ASSERT_GT(place.item_ix, 7U);
  ASSERT_FALSE(screen.read().chats[k_boris].message_list.shows_end());
  const std::uint64_t first_shown = screen.read().chats[k_boris].messages[place.item_ix - 1].id;

  // Leaving keeps the place and unloads the chat.
  screen.open(k_vera);
  if (::testing::Test::HasFatalFailure()) return;
  {
    const ChatPreview& view = screen.read();
    EXPECT_TRUE(view.chats[k_boris].messages.empty());
    const ListPlace& saved = view.reading.at(k_boris).saved_place;
    EXPECT_TRUE(saved.anchored);
    EXPECT_EQ(saved.position.value(), static_cast<std::int64_t>(first_shown));
    EXPECT_FLOAT_EQ(saved.offset_px, place.offset_in_item);
  }

  // Back again: the newest page comes and the list stands where it stood
  // (rows drawn above the place may page back; the older rows go in above it).
  screen.open(k_boris);
  if (::testing::Test::HasFatalFailure()) return;
  screen.wait_for([](const ChatPreview& v) { return !v.chats[k_boris].direct->older_loading; }, "an older page");
  {
    const ChatEntry& chat = screen.read().chats[k_boris];
    const quirn::ListState& list = chat.message_list;
    const quirn::ListOffset top = list.logical_scroll_top();
    ASSERT_GE(top.item_ix, 1U);
    ASSERT_LE(top.item_ix, chat.messages.size());
    EXPECT_EQ(chat.messages[top.item_ix - 1].id, first_shown);
    EXPECT_NEAR(top.offset_in_item, place.offset_in_item, 0.5);
    EXPECT_FALSE(list.shows_end());
    EXPECT_EQ(screen.read().reading.at(k_boris).scroll_request.kind, 0U);
    const std::string dump = screen.window->dump();
    EXPECT_NE(dump.find("div#history-row-" + std::to_string(first_shown) + " "), std::string::npos) << dump;
  }

  // Left at its newest end, the chat opens at its newest end. Reopened at
  // its place, the chat loads its newer pages as the list nears its end:
  // the end is the one reached once no newer page is on its way.
  for (int turn = 0; turn < 10; ++turn) {
    screen.wheel(-100000);
    screen.window->draw();
    screen.window->run_until_idle();
    if (!screen.read().reading.at(k_boris).loading_newer) break;
    screen.wait_for([](const ChatPreview& v) { return !v.reading.at(k_boris).loading_newer; }, "a newer page");
  }
  ASSERT_TRUE(screen.read().chats[k_boris].message_list.shows_end());
  screen.open(k_vera);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_FALSE(screen.read().reading.at(k_boris).saved_place.anchored);
  screen.open(k_boris);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_TRUE(screen.read().chats[k_boris].message_list.shows_end());
  const std::string dump = screen.window->dump();
  EXPECT_NE(dump.find("div#history-row-" + std::to_string(screen.read().chats[k_boris].messages.back().id) + " "),
            std::string::npos);
}

TEST(MessageListReadingPlace, RowsNearTheTopAskTheOlderPageOnceAndNotAfterAFailure) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the older page fails" : "the older page comes");
    ReadingScreen screen;
    screen.sign_in();
    if (::testing::Test::HasFatalFailure()) return;
    screen.open(k_boris);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(screen.history_requests(), 1U);
    if (fails) screen.chats.fail(ChatRoute::History, {.status = 503});
    // The top rows drawn (no wheel turn: the rows alone ask).
    screen.show_top();
    screen.wait_for([](const ChatPreview& v) { return !v.chats[k_boris].direct->older_loading; }, "the older page");
    // More frames with the top rows in view ask for nothing more.
    for (int frame = 0; frame < 3; ++frame) {
      screen.update([](ChatPreview&, ViewContext& cx) { cx.notify(); });
      screen.window->draw();
      screen.window->run_until_idle();
      screen.platform->run_until_idle();
    }
    const ChatPreview& view = screen.read();
    EXPECT_GT(view.history_row_builds, 0U);
    EXPECT_LE(view.chats[k_boris].message_list.logical_scroll_top().item_ix, 6U);
    EXPECT_FALSE(view.chats[k_boris].direct->older_loading);
    EXPECT_EQ(screen.history_requests(), 2U);
    EXPECT_EQ(view.chats[k_boris].direct->older_failed, fails);
    EXPECT_EQ(view.chats[k_boris].messages.size(), fails ? 50U : k_history);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::reading_place_test
