// The signed-in chat screen as the user sees it, through the headless
// window against the kit's fake chat service over HTTPS with the test CA:
// restored from a saved sign-in, the list with "Избранное" and three
// conversations, a click on the second showing its newest page, a scroll to
// the top loading the older one, "Привет" with Enter sent once, and with the
// window behind others a delivered message raising a badge and one banner; the
// status row under the message list with its retry buttons, and the view's
// status line. Golden element and accessibility dumps keep the screens.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "account_files_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::direct_chat_screen_test {
namespace {

using desktop::testing::click_element;
using testing::ChainFixture;
using veska::testing::ChatFault;
using veska::testing::ChatRoute;
using veska::testing::FakeChatService;
using veska::testing::LoopbackServer;

const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));
/// 2026-12-18 07:00 UTC: the fake's first message time.
constexpr std::int64_t k_first_message_ms = 1'797'577'200'000;
/// The second conversation's history: a newest page of 50 and 20 older.
constexpr std::size_t k_history = 70;

using testing::person_id;

/// The HTTPS loopback service with the fake chat routes, and the online
/// root view in a 1280×800 headless window; the account has "Избранное"
/// and three conversations, the second in the list holding 70 messages.
struct ChatScreen : ChainFixture {
  FakeChatService chats{*server, std::string(testing::k_account)};
  std::optional<quirn::TestWindow> window;
  std::string anna;
  std::string boris;
  std::string vera;

  ChatScreen() : ChainFixture(testing::DirectRoutes::FromTest, LoopbackServer::Tls::On) {
    // The outbox file needs a protection; the tests' own stands in for the keyring.
    (void)desktop::testing::scramble_protection();
    chats.set_time_ms(k_first_message_ms);
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json({"messages.batch_details"})}});
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey",
                            .display_name = "Алексей Петров"});
    anna = chats.add_conversation({.id = person_id(1), .username = "anna", .display_name = "Анна Смирнова"});
    boris = chats.add_conversation({.id = person_id(2), .username = "boris", .display_name = "Борис"});
    vera = chats.add_conversation({.id = person_id(3), .username = "vera", .display_name = "Вера"});
    // The list is newest first: Вера, Борис, Анна.
    chats.deliver(anna, person_id(1), "Привет! Как дела?");
    chats.add_history(boris, k_history);
    chats.deliver(vera, person_id(3), "До завтра");
  }

  void open_window() {
    window.emplace(open_online_window(
        [](NewViewArgs& args) { args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow"); }));
    // The main window's hooks, as the desktop shell attaches them.
    update([&](ChatPreview& v, ViewContext& cx) { reading::track_window_attention(v, window->window(), cx); });
  }

  /// Restores the saved sign-in and waits for the conversation list, the
  /// session's outbox and the chat wait at rest in the service's held wait
  /// (a chat-wait page arriving later would reload a failed history page).
  void sign_in() {
    open_window();
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    wait_for([](const ChatPreview& v) { return v.chats.size() == 4 && v.online->account_files.has_value(); },
             "the conversation list and the outbox");
    wait_for(
        [&](const ChatPreview& v) { return v.online->chat_wait->chat_version.has_value() && chats.held_waits() == 1; },
        "the held chat wait");
  }

  void wait_for(const std::function<bool(const ChatPreview&)>& done, std::string_view what) {
    wait_view(done, what, &*window);
  }

  /// The banners the queue holds now.
  [[nodiscard]] std::vector<notification_banner::InAppNotification> banners() const {
    if (!read().banner_queue) return {};
    const auto& items = app->read(*read().banner_queue).items.items();
    return {items.begin(), items.end()};
  }

  /// Clicks the second conversation and waits for its newest page.
  void open_second() {
    ASSERT_TRUE(click_element(*window, "chat-2")) << window->dump();
    wait_for([](const ChatPreview& v) { return !v.chats[2].direct->latest_loading; }, "the newest page");
  }

  /// The requests to the conversation's messages route with `method`.
  [[nodiscard]] std::vector<veska::testing::RecordedRequest> message_requests(const std::string& conversation,
                                                                           std::string_view method) const {
    std::vector<veska::testing::RecordedRequest> found;
    for (auto& request : server->requests()) {
      if (request.method == method && request.target.find(conversation + "/messages") != std::string::npos) {
        found.push_back(request);
      }
    }
    return found;
  }
};

std::optional<std::string> header(const veska::testing::RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == b; })) {
      return value;
    }
  }
  return std::nullopt;
}

TEST(DirectChatScreen, RestoredSignInListsOpensPagesBackAndSendsOnce) {
  ChatScreen screen;
  screen.sign_in();

  // "Избранное" first, then the three conversations, newest first.
  const ChatPreview& view = screen.read();
  ASSERT_EQ(view.chats.size(), 4U);
  EXPECT_EQ(view.chats[0].title, "Избранное");
  EXPECT_EQ(view.chats[1].title, "Вера");
  EXPECT_EQ(view.chats[2].title, "Борис");
  EXPECT_EQ(view.chats[3].title, "Анна Смирнова");
  quirn::TestWindow::expect_golden("direct_chat_screen_list", screen.window->dump());
  quirn::TestWindow::expect_golden("direct_chat_screen_list_a11y", screen.window->dump_accessibility());

  // A click on the second conversation shows its newest 50 messages.
  screen.open_second();
  if (::testing::Test::HasFatalFailure()) return;
  {
    const ChatEntry& chat = screen.read().chats[2];
    ASSERT_EQ(chat.messages.size(), 50U);
    EXPECT_EQ(chat.messages.front().text, "сообщение 21");
    EXPECT_EQ(chat.messages.back().text, "сообщение 70");
    EXPECT_EQ(chat.message_list.item_count(), 51U);
  }
  quirn::TestWindow::expect_golden("direct_chat_screen_open", screen.window->dump());
  quirn::TestWindow::expect_golden("direct_chat_screen_open_a11y", screen.window->dump_accessibility());

  // Scrolling up to the top loads the 20 older ones in front.
  screen.window->scroll({800, 400}, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, 100000}});
  screen.window->run_until_idle();
  screen.wait_for([](const ChatPreview& v) { return v.chats[2].messages.size() == k_history; }, "the older page");
  EXPECT_EQ(screen.read().chats[2].messages.front().text, "сообщение 1");
  EXPECT_EQ(screen.read().chats[2].message_list.item_count(), k_history + 1);
  EXPECT_FALSE(screen.read().chats[2].direct->older_cursor.has_value());
  EXPECT_EQ(screen.message_requests(screen.boris, "GET").size(), 2U);

  // "Привет" and Enter in the composer the click focused: one POST with an
  // idempotency key, the message once in the history with its sent mark,
  // and an empty composer.
  const quirn::Entity<ui::TextInput> composer = screen.read().chats[2].composer;
  screen.window->type_text("Привет");
  screen.window->run_until_idle();
  ASSERT_EQ(screen.app->read(composer).text(), "Привет");
  screen.window->keystroke("enter");
  screen.wait_for(
      [](const ChatPreview& v) {
        return v.online->outgoing_queue.empty() && !v.online->sending_key && !v.chats[2].messages.empty() &&
               v.chats[2].messages.back().text == "Привет";
      },
      "the sent message");
  const auto posts = screen.message_requests(screen.boris, "POST");
  ASSERT_EQ(posts.size(), 1U);
  const std::optional<std::string> key = header(posts[0], "x-idempotency-key");
  ASSERT_TRUE(key.has_value());
  const auto stored = screen.chats.messages(screen.boris);
  ASSERT_EQ(stored.back().content, "Привет");
  EXPECT_EQ(stored.back().client_message_id, *key);
  const ChatEntry& chat = screen.read().chats[2];
  EXPECT_EQ(std::ranges::count_if(chat.messages, [](const ChatMessage& m) { return m.text == "Привет"; }), 1);
  EXPECT_TRUE(chat.messages.back().outgoing);
  EXPECT_EQ(chat.message_list.item_count(), chat.messages.size() + 1);
  EXPECT_EQ(screen.app->read(composer).text(), "");
  // The newest row draws the text with the sent mark (one tick).
  const std::string dump = screen.window->dump();
  const std::string row = "div#history-row-" + std::to_string(chat.messages.back().id) + " ";
  const std::size_t at = dump.find(row);
  ASSERT_NE(at, std::string::npos) << dump;
  const std::string drawn = dump.substr(at, dump.find("div#composer ", at) - at);
  // (The bubble pads its text's last line to keep the time clear.)
  EXPECT_NE(drawn.find("text \"Привет "), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("icons/check.svg"), std::string::npos) << drawn;

  // With the window behind others, a message the service then delivers to
  // the third conversation raises its badge and exactly one banner.
  quirn::TestPlatformWindow& platform_window = screen.window->platform_window();
  platform_window.simulate_active(true);
  screen.window->run_until_idle();
  ASSERT_TRUE(screen.read().banners_suppressed);
  platform_window.simulate_active(false);
  screen.window->run_until_idle();
  ASSERT_FALSE(screen.read().banners_suppressed);
  ASSERT_TRUE(screen.banners().empty());
  ASSERT_EQ(screen.read().chats[3].direct->unread_count, 0U);
  screen.chats.deliver(screen.anna, person_id(1), "Ты где?");
  screen.wait_for([](const ChatPreview& v) { return v.chats[3].direct->unread_count == 1; }, "the delivered message");
  screen.platform->run_until_idle();
  screen.window->run_until_idle();
  const auto banners = screen.banners();
  ASSERT_EQ(banners.size(), 1U);
  EXPECT_EQ(banners[0].title, "Анна Смирнова");
  EXPECT_EQ(banners[0].body, "Ты где?");
  EXPECT_EQ(banners[0].target.id, 3U);
  EXPECT_EQ(screen.read().chats[3].direct->preview.text, "Ты где?");
  const std::string list = screen.window->dump();
  const std::size_t badge = list.find("div#chat-unread-3 ");
  ASSERT_NE(badge, std::string::npos) << list;
  EXPECT_NE(list.find("text \"1\"", badge), std::string::npos) << list.substr(badge, 400);
  EXPECT_NE(screen.window->dump_accessibility().find("Непрочитанных сообщений: 1"), std::string::npos);
  // The open chat and the others are left as they were.
  EXPECT_EQ(screen.read().chats[2].direct->unread_count, 0U);
  EXPECT_EQ(screen.read().chats[1].direct->unread_count, 0U);
  EXPECT_EQ(screen.read().selected_chat, std::optional<std::size_t>(2));
}

/// The screen reader's line of the button with `automation_id`.
std::string accessibility_line(const std::string& dump, std::string_view automation_id) {
  const std::size_t at = dump.find("automation-id=\"" + std::string(automation_id) + "\"");
  if (at == std::string::npos) return {};
  const std::size_t start = dump.rfind('\n', at) + 1;
  return dump.substr(start, dump.find('\n', at) - start);
}

// Signed in, the composer's send button works as Enter does, and the
// buttons not built for the online mode yet do not claim to be the local
// example's.
TEST(DirectChatScreen, TheSendButtonSendsAndTheUnbuiltButtonsSaySo) {
  ChatScreen screen;
  screen.sign_in();
  screen.open_second();
  if (::testing::Test::HasFatalFailure()) return;
  std::string dump = screen.window->dump_accessibility();
  struct Button {
    const char* id;
    const char* description;
  };
  // The attach button opens the file dialog, the emoji button the emoji panel.
  EXPECT_EQ(accessibility_line(dump, "attachment").find("[disabled]"), std::string::npos);
  EXPECT_EQ(accessibility_line(dump, "emoji").find("[disabled]"), std::string::npos);
  for (const Button b : {Button{"send", "Сначала введите сообщение"}}) {
    SCOPED_TRACE(b.id);
    const std::string line = accessibility_line(dump, b.id);
    EXPECT_NE(line.find(std::string("description=\"") + b.description + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("[disabled]"), std::string::npos) << line;
  }

  const quirn::Entity<ui::TextInput> composer = screen.read().chats[2].composer;
  screen.window->type_text("Привет");
  screen.window->run_until_idle();
  dump = screen.window->dump_accessibility();
  const std::string send = accessibility_line(dump, "send");
  ASSERT_EQ(send.find("[disabled]"), std::string::npos) << send;
  EXPECT_EQ(send.find("description="), std::string::npos) << send;
  ASSERT_TRUE(click_element(*screen.window, "send")) << screen.window->dump();
  screen.wait_for(
      [](const ChatPreview& v) {
        return v.online->outgoing_queue.empty() && !v.online->sending_key && !v.chats[2].messages.empty() &&
               v.chats[2].messages.back().text == "Привет";
      },
      "the message sent by the button");
  const auto posts = screen.message_requests(screen.boris, "POST");
  ASSERT_EQ(posts.size(), 1U);
  EXPECT_TRUE(header(posts[0], "x-idempotency-key").has_value());
  EXPECT_EQ(screen.chats.messages(screen.boris).back().content, "Привет");
  EXPECT_EQ(screen.app->read(composer).text(), "");
}

/// The drawn list row of chat `chat`, up to the next row.
std::string chat_row(const std::string& dump, std::size_t chat) {
  const std::size_t at = dump.find("div#chat-" + std::to_string(chat) + " ");
  if (at == std::string::npos) return {};
  return dump.substr(at, dump.find("div#social-row-slot-", at) - at);
}

// The open chat shows a page of older history, ending with one of the user's
// own messages, when the peer answers: the answer reaches the list row, not
// the rows on screen, and the row shows it without the own-message tick.
TEST(DirectChatScreen, AnAnswerWhileOlderHistoryIsShownTakesTheTickOffTheRow) {
  ChatScreen screen;
  screen.sign_in();
  screen.open_second();
  if (::testing::Test::HasFatalFailure()) return;
  const auto stored = screen.chats.messages(screen.boris);
  const std::int64_t before = stored[40].position;  // "сообщение 41": the page ends with the own 40th
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    direct_chats::load_direct_history(v, 2, protocol::Position::create(before).value(), cx);
  });
  screen.wait_for([](const ChatPreview& v) { return !v.chats[2].direct->latest_loading; }, "the older page");
  ASSERT_EQ(screen.read().chats[2].messages.back().text, "сообщение 40");
  ASSERT_TRUE(screen.read().chats[2].messages.back().outgoing);

  screen.chats.deliver(screen.boris, person_id(2), "Ты тут?");
  screen.wait_for([](const ChatPreview& v) { return v.chats[2].direct->preview.text == "Ты тут?"; },
                  "the answer in the list");
  screen.window->run_until_idle();
  ASSERT_EQ(screen.read().chats[2].messages.back().text, "сообщение 40");
  const std::string row = chat_row(screen.window->dump(), 2);
  ASSERT_NE(row.find("\"Ты тут?\""), std::string::npos) << row;
  EXPECT_EQ(row.find("icons/check"), std::string::npos) << row;
}

TEST(DirectChatScreen, FailedNewestPageShowsTheStatusRowAndItsRetry) {
  ChatScreen screen;
  screen.chats.fail(ChatRoute::History, ChatFault{.kind = ChatFault::Kind::Status, .status = 404});
  screen.sign_in();
  screen.open_second();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(screen.read().chats[2].direct->latest_due);
  quirn::TestWindow::expect_golden("direct_chat_screen_history_failed", screen.window->dump());
  quirn::TestWindow::expect_golden("direct_chat_screen_history_failed_a11y", screen.window->dump_accessibility());

  // The retry loads the newest page, and the row goes.
  ASSERT_TRUE(click_element(*screen.window, "retry-history")) << screen.window->dump();
  screen.wait_for([](const ChatPreview& v) { return v.chats[2].messages.size() == 50; }, "the newest page again");
  EXPECT_EQ(screen.window->dump().find("#history-status "), std::string::npos);
  EXPECT_EQ(screen.message_requests(screen.boris, "GET").size(), 2U);
}

// The two other retries, each from the state a failure leaves: the older
// page's and the send's (a passing 503 keeps the message queued).
TEST(DirectChatScreen, RetryButtonsRepeatTheFailedRequestOnce) {
  struct Case {
    const char* name;
    ChatRoute route;
    const char* button;
  };
  for (const Case c : {Case{"older page", ChatRoute::History, "retry-older"},
                       Case{"send", ChatRoute::Send, "retry-send"}}) {
    SCOPED_TRACE(c.name);
    ChatScreen screen;
    screen.sign_in();
    screen.open_second();
    if (::testing::Test::HasFatalFailure()) return;
    screen.chats.fail(c.route, ChatFault{.kind = ChatFault::Kind::Status, .status = 503});
    if (c.route == ChatRoute::History) {
      screen.update([](ChatPreview& v, ViewContext& cx) { direct_chats::load_older_direct_history(v, 2, cx); });
      screen.wait_for([](const ChatPreview& v) { return v.chats[2].direct->older_failed; }, "the failed older page");
    } else {
      screen.window->type_text("Привет");
      screen.window->keystroke("enter");
      screen.wait_for([](const ChatPreview& v) { return v.online->outgoing_queue.size() == 1 && !v.online->sending_key; },
                      "the failed send");
    }
    ASSERT_EQ(screen.window->dump().find(std::string("div#") + c.button + " ") == std::string::npos, false)
        << screen.window->dump();
    ASSERT_TRUE(click_element(*screen.window, c.button));
    if (c.route == ChatRoute::History) {
      screen.wait_for([](const ChatPreview& v) { return v.chats[2].messages.size() == k_history; }, "the older page");
      EXPECT_EQ(screen.message_requests(screen.boris, "GET").size(), 3U);
    } else {
      screen.wait_for([](const ChatPreview& v) { return v.online->outgoing_queue.empty() && !v.online->sending_key; },
                      "the retried send");
      const auto posts = screen.message_requests(screen.boris, "POST");
      ASSERT_EQ(posts.size(), 2U);
      EXPECT_EQ(header(posts[0], "x-idempotency-key"), header(posts[1], "x-idempotency-key"));
      EXPECT_EQ(screen.chats.messages(screen.boris).back().content, "Привет");
      EXPECT_EQ(screen.chats.message_count(), k_history + 3);
    }
    EXPECT_EQ(screen.window->dump().find(std::string("div#") + c.button + " "), std::string::npos);
  }
}

TEST(DirectChatScreen, StatusMessageIsTheChatListsFirstLine) {
  ChatScreen screen;
  screen.sign_in();
  EXPECT_EQ(screen.window->dump().find("#status-message "), std::string::npos);
  screen.update([](ChatPreview& v, ViewContext& cx) {
    v.online->status_message = "Не удалось открыть локальную очередь сообщений.";
    cx.notify();
  });
  screen.window->run_until_idle();
  const std::string dump = screen.window->dump();
  const std::size_t line = dump.find("div#status-message ");
  ASSERT_NE(line, std::string::npos) << dump;
  EXPECT_LT(line, dump.find("div#chat-list "));
  EXPECT_NE(dump.find("\"Не удалось открыть локальную очередь сообщений.\"", line), std::string::npos);
  EXPECT_NE(screen.window->dump_accessibility().find("Не удалось открыть локальную очередь сообщений."),
            std::string::npos);
}

// A long list draws only the rows in view; a turn of the wheel to its end
// draws the last rows in their places, and a click there opens that chat.
TEST(DirectChatScreen, ALongChatListDrawsTheRowsInViewWhereverItIsScrolled) {
  ChatScreen screen;
  screen.sign_in();
  constexpr std::size_t k_more = 116;  // 120 chats in all
  screen.update([](ChatPreview& v, ViewContext& cx) {
    const protocol::Uuid own = protocol::Uuid::parse(testing::k_account).value();
    for (std::size_t n = 0; n < k_more; ++n) {
      client_core::dm::ConversationSummary row;
      const protocol::Uuid peer = protocol::Uuid::parse(person_id(static_cast<int>(100 + n))).value();
      row.conversation.id = protocol::DmKey::create(own, peer).value();
      row.conversation.peer_id = peer;
      row.conversation.peer_username = "user" + std::to_string(n);
      row.last_position = protocol::Position::create(static_cast<std::int64_t>(1 + n)).value();
      row.preview = "строка " + std::to_string(n);
      direct_chats::apply_conversation_summary(v, row, cx);
    }
    cx.notify();
  });
  screen.window->run_until_idle();
  const std::size_t last = screen.read().chats.size() - 1;
  ASSERT_EQ(last, 4 + k_more - 1);
  const std::string last_row = "div#chat-" + std::to_string(last) + " ";
  std::string dump = screen.window->dump();
  EXPECT_NE(dump.find("div#chat-0 "), std::string::npos);
  EXPECT_EQ(dump.find(last_row), std::string::npos);

  screen.window->scroll({200, 400}, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, -100000}});
  screen.window->run_until_idle();
  dump = screen.window->dump();
  EXPECT_EQ(dump.find("div#chat-0 "), std::string::npos);
  const auto centre = desktop::testing::find_centre(dump, last_row);
  ASSERT_TRUE(centre.has_value()) << dump;
  // The last row ends where the list does: the rows above it keep their room.
  EXPECT_GT(centre->y, 700.0F);
  EXPECT_LT(centre->y, 792.0F);
  screen.window->click(*centre);
  screen.window->run_until_idle();
  EXPECT_EQ(screen.read().selected_chat, std::optional<std::size_t>(last));
}

// --- What the status row shows, by the chat's state ---

TEST(DirectChatStatusRow, NoticeAndButtonsByState) {
  using direct_chats::HistoryStatus;
  struct Case {
    const char* name;
    void (*set)(ChatEntry&);
    bool send_in_flight;
    HistoryStatus expected;
  };
  const Case cases[] = {
      {"never asked", [](ChatEntry&) {}, false, {}},
      {"newest page loading into an empty chat",
       [](ChatEntry& e) {
         e.direct->history_generation = 1;
         e.direct->latest_loading = true;
       },
       false, {.notice = direct_chats::k_history_loading_text}},
      {"reloading over loaded rows shows nothing",
       [](ChatEntry& e) {
         e.direct->history_generation = 2;
         e.direct->latest_loading = true;
         e.messages.emplace_back();
       },
       false, {}},
      {"empty history", [](ChatEntry& e) { e.direct->history_generation = 1; }, false,
       {.notice = direct_chats::k_history_empty_text}},
      {"failed newest page",
       [](ChatEntry& e) {
         e.direct->history_generation = 1;
         e.direct->latest_due = true;
       },
       false, {.notice = direct_chats::k_history_failed_text, .retry_history = true}},
      {"failed older page",
       [](ChatEntry& e) {
         e.direct->history_generation = 1;
         e.direct->older_failed = true;
         e.messages.emplace_back();
       },
       false, {.notice = {}, .retry_older = true}},
      {"queued message waiting",
       [](ChatEntry& e) {
         e.direct->history_generation = 1;
         e.direct->pending_key = protocol::Uuid{};
         e.messages.emplace_back();
       },
       false, {.notice = {}, .retry_send = true}},
      {"queued message while another send is on its way",
       [](ChatEntry& e) {
         e.direct->history_generation = 1;
         e.direct->pending_key = protocol::Uuid{};
         e.messages.emplace_back();
       },
       true, {}},
      {"its own send on its way",
       [](ChatEntry& e) {
         e.direct->history_generation = 1;
         e.direct->pending_key = protocol::Uuid{};
         e.direct->head_in_flight = true;
         e.messages.emplace_back();
       },
       false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatEntry entry;
    entry.direct.emplace();
    c.set(entry);
    EXPECT_EQ(direct_chats::history_status(entry, c.send_in_flight), c.expected);
  }
  // A chat that is not direct has no row.
  ChatEntry room;
  room.direct.reset();
  EXPECT_EQ(direct_chats::history_status(room, false), HistoryStatus{});
}

}  // namespace
}  // namespace veska::desktop::chat_preview::direct_chat_screen_test
