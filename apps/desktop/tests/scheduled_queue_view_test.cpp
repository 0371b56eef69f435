// The scheduled queue page in the signed-in window against the kit's fake
// chat service, in Berlin's zone: its rows under their date headers, the
// status lines, a busy page, and the whole road of a message typed,
// scheduled for tomorrow, listed, edited and withdrawn.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "account_files_support.hpp"
#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/text_input.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::scheduled_queue_view_test {
namespace {

using desktop::testing::click_element;
using testing::ChainFixture;
using veska::testing::ChatFault;
using veska::testing::ChatRoute;
using veska::testing::FakeChatService;
using veska::testing::LoopbackServer;
using Record = FakeChatService::ScheduledRecord;

/// 17.12.2026 09:05 UTC, 10:05 in Berlin.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

/// The signed-in window with "Избранное" and a conversation with Анна
/// (chat 1) on a server with delivery modes.
struct QueueScreen : ChainFixture {
  // The server comes from the base class, which is built before the members, so it can be
  // dereferenced here.
  FakeChatService chats{*server, std::string(testing::k_account)};
  // Empty until sign_in, so a test can fill the queue on the service before the window exists.
  std::optional<quirn::TestWindow> window;
  // The conversation's key as the service returned it. thread() puts "dm/" in front to get the
  // name its queue is kept under.
  std::string anna;

  QueueScreen() : ChainFixture(testing::DirectRoutes::FromTest, LoopbackServer::Tls::On) {
    (void)desktop::testing::scramble_protection();
    // Answers the capabilities request with delivery modes included. sign_in waits for that
    // feature, so without it the tests would not get past signing in.
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "messages.delivery_modes"})}});
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey",
                            .display_name = "Алексей Петров"});
    anna = chats.add_conversation({.id = testing::person_id(1), .username = "anna", .display_name = "Анна Смирнова"});
    // 17.12.2026 08:00 UTC: a conversation is listed once it holds a message.
    chats.set_time_ms(1'797'494'400'000);
    chats.deliver(anna, testing::person_id(1), "Привет! Как дела?");
  }
  [[nodiscard]] std::string thread() const { return "dm/" + anna; }

  // The order matters: the window must exist before the session starts, and the conversation must
  // be in the list before it can be clicked. A failed ASSERT here leaves only this helper.
  void sign_in() {
    window.emplace(open_online_window(
        [](NewViewArgs& args) { args.local_clock = LocalClock::fixed(k_now, "Europe/Berlin"); }));
    // The saved sign-in has to be stored before begin(), which then starts with the session
    // already there.
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    wait_for([](const ChatPreview& v) { return v.chats.size() == 2 && v.online->account_files.has_value(); },
             "the conversation list");
    ASSERT_TRUE(click_element(*window, "chat-1")) << window->dump();
    // Checks that direct is set before reading through it, so the wait can start before the click
    // has taken effect.
    wait_for([](const ChatPreview& v) { return v.chats[1].direct && !v.chats[1].direct->latest_loading; },
             "Анна's newest page");
    // The features answer may come after the other session-start answers.
    wait_for([](const ChatPreview& v) { return message_tools::server::chat_server_supports_delivery_modes(v, 1); },
             "the server's delivery modes");
  }
  void wait_for(const std::function<bool(const ChatPreview&)>& done, std::string_view what) {
    wait_view(done, what, &*window);
  }
  void wait_page_idle(std::string_view what) {
    wait_for(
        [](const ChatPreview& v) {
          const auto& page = v.message_tools->scheduled_queue;
          // Stricter than a plain check for no work under way: a closed page does not pass, so
          // after this wait the page is open and its list has come in.
          return page && page->loaded && !page->loading && !page->busy;
        },
        what);
  }
  // Cuts the window's dump down to the page, so the goldens do not change with the chat list
  // around it.
  [[nodiscard]] std::string page_dump() { return testing::dump_subtree(window->dump(), "div#scheduled-queue-page "); }
  [[nodiscard]] std::string page_a11y() {
    return testing::renumbered_dump(
        testing::dump_subtree(window->dump_accessibility(), "name=\"Отложенные сообщения\""));
  }
  [[nodiscard]] std::string text_of(const quirn::Entity<ui::TextInput>& input) const {
    return std::string(app->read(input).text());
  }
};

TEST(ScheduledQueueView, RowsUnderTheirDateHeadersAndTheStatusLines) {
  QueueScreen screen;
  // Three on 12 March, one on 13 March, two when online, one no local date shows.
  const std::int64_t dated[] = {1'804'838'400'000, 1'804'851'000'000, 1'804'873'500'000, 1'804'928'400'000};
  int n = 0;
  // In Berlin, one hour ahead of UTC in mid-March, these are 09:00, 12:30 and 18:45 on 12.03.2027
  // and 10:00 on 13.03.2027.
  for (const std::int64_t at : dated) {
    // Members of a braced initializer are evaluated in order, so ++n in the id runs before content
    // and failed read n. The first record ends in 1 and is "сообщение 1", and only the second is
    // marked failed.
    screen.chats.add_scheduled(screen.thread(),
                               Record{.id = "00000000-0000-4000-8000-00000000000" + std::to_string(++n),
                                      .at_ms = at,
                                      .content = "сообщение " + std::to_string(n),
                                      .failed = n == 2});
  }
  for (const char* id : {"00000000-0000-4000-8000-000000000005", "00000000-0000-4000-8000-000000000006"}) {
    screen.chats.add_scheduled(screen.thread(), Record{.id = id, .at_ms = std::nullopt, .content = "как будет в сети"});
  }
  // After the when-online ones, still under a header of its own.
  screen.chats.add_scheduled(screen.thread(), Record{.id = "00000000-0000-4000-8000-000000000007",
                                                     .at_ms = std::numeric_limits<std::int64_t>::max(),
                                                     .content = "когда-нибудь"});
  // Signing in comes after the queue is filled, so all seven rows are there for the page's first
  // list.
  screen.sign_in();
  // The list held back: the page says it loads.
  screen.chats.fail(ChatRoute::ScheduledList, ChatFault{.kind = ChatFault::Kind::Stall});
  screen.update(
      [](ChatPreview& view, ViewContext& cx) { message_tools::delivery_modes::open_scheduled_queue(view, 1, cx); });
  screen.window->run_until_idle();
  EXPECT_NE(screen.page_dump().find("text \"Загрузка…\""), std::string::npos) << screen.page_dump();
  // The page takes the place of the chat's header, so the header must be gone while the list is
  // still loading.
  EXPECT_EQ(screen.window->dump().find("div#chat-header "), std::string::npos);
  // Held only once it came in: a release before would leave it unheld.
  screen.wait_for([&](const ChatPreview&) { return screen.chats.scheduled_requests(ChatRoute::ScheduledList) == 1; },
                  "the list request");
  screen.server->release_stalls();
  screen.wait_page_idle("the list");
  quirn::TestWindow::expect_golden("scheduled_queue_rows", screen.page_dump());
  quirn::TestWindow::expect_golden("scheduled_queue_rows_a11y", screen.page_a11y());
  const std::string dump = screen.page_dump();
  // Seven rows share four headers: three rows on the 12th, one on the 13th, two when online and
  // one whose time is too large for a date.
  for (const char* header : {"\"12.03.2027\"", "\"13.03.2027\"", "\"Дата недоступна\"", "\"Когда собеседник в сети\""}) {
    // The second search starts one past the first hit, so it finds only a repeated header. If the
    // header is missing, npos + 1 wraps to 0 and the search covers the whole dump again, still
    // finding nothing.
    const std::size_t first = dump.find(std::string("text ") + header);
    EXPECT_NE(first, std::string::npos) << header;
    EXPECT_EQ(dump.find(std::string("text ") + header, first + 1), std::string::npos) << header << " twice";
  }

  // A row's click makes the page busy: every row's actions are disabled.
  screen.chats.fail(ChatRoute::ScheduledMessage, ChatFault{.kind = ChatFault::Kind::Stall});
  ASSERT_TRUE(click_element(*screen.window, "scheduled-edit"));
  // The stalled request keeps the page busy, so the accessibility dump below is taken in that
  // state for certain.
  screen.wait_for([](const ChatPreview& v) { return v.message_tools->scheduled_queue->busy; }, "the busy page");
  const std::string a11y = screen.page_a11y();
  std::size_t at = 0;
  std::size_t buttons = 0;
  while ((at = a11y.find("name=\"Изменить\"", at)) != std::string::npos) {
    // Each button is judged by its own line of the dump, from its name to the line's end. The next
    // search starts at that end, so no button is counted twice.
    const std::size_t end = a11y.find('\n', at);
    EXPECT_NE(a11y.substr(at, end - at).find("[disabled]"), std::string::npos) << a11y.substr(at, end - at);
    ++buttons;
    at = end;
  }
  // Without this count the loop would also pass on a dump with no buttons at all. Seven is one for
  // each row.
  EXPECT_EQ(buttons, 7U);
  // The page turns busy before the request has arrived, so its arrival is awaited separately
  // before the stall is released.
  screen.wait_for([&](const ChatPreview&) { return screen.chats.scheduled_requests(ChatRoute::ScheduledMessage) == 1; },
                  "the edit's request");
  screen.server->release_stalls();
  screen.wait_for([](const ChatPreview& v) { return !v.message_tools->scheduled_queue->busy; }, "the edit");
}

TEST(ScheduledQueueView, AnEmptyQueueAndTheWayBack) {
  QueueScreen screen;
  screen.sign_in();
  screen.update(
      [](ChatPreview& view, ViewContext& cx) { message_tools::delivery_modes::open_scheduled_queue(view, 1, cx); });
  screen.wait_page_idle("the empty list");
  quirn::TestWindow::expect_golden("scheduled_queue_empty", screen.page_dump());
  ASSERT_TRUE(click_element(*screen.window, "back-from-scheduled"));
  screen.window->run_until_idle();
  // The back button closes the page itself, and the chat header that the page had replaced is
  // drawn again.
  EXPECT_FALSE(screen.read().message_tools->scheduled_queue.has_value());
  EXPECT_NE(screen.window->dump().find("div#chat-header "), std::string::npos);
}

TEST(ScheduledQueueView, TypedScheduledListedEditedAndWithdrawn) {
  QueueScreen screen;
  screen.sign_in();
  screen.window->type_text("Привет");
  screen.window->run_until_idle();
  // Typing goes to whatever has the focus, so this shows that opening the chat put it in Anna's
  // composer. The rest of the test builds on that text.
  ASSERT_EQ(screen.text_of(screen.read().chats[1].composer), "Привет");
  // Tomorrow at 10:00 from the send-mode menu's dialog.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::open_delivery_menu(view, 1, 0, quirn::Point{1200, 760}, "composer-send", cx);
    message_tools::delivery_modes::open_schedule_form(view, 1, false, cx);
    // std::get throws if the menu does not hold the form, so this also checks that the dialog has
    // opened.
    auto& form = std::get<ScheduleForm>(view.message_tools->delivery_menu);
    cx.update_entity(form.date_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("18.12.2026", ui::InputWindow{}, icx);
    });
    cx.update_entity(form.time_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("10:00", ui::InputWindow{}, icx);
    });
  });
  // The dialog has to be drawn before the click, which looks its button up by id in the window.
  screen.window->run_until_idle();
  ASSERT_TRUE(click_element(*screen.window, "apply-scheduled-date")) << screen.window->dump();
  screen.wait_for(
      [](const ChatPreview& v) {
        // Uses find rather than at, because the chat has no count until one has come in and the
        // condition is polled before that.
        const auto count = v.message_tools->scheduled_counts.find(1);
        return v.message_tools->scheduling_chats.empty() && count != v.message_tools->scheduled_counts.end() &&
               count->second == 1;
      },
      "the scheduling and the count");
  EXPECT_EQ(screen.text_of(screen.read().chats[1].composer), "");
  // The hint shows the time in Berlin's zone as it was typed: 10:00 there is 09:00 UTC on that
  // day.
  EXPECT_EQ(screen.read().message_tools->composer_states.at(1).hint, "В очереди · 18.12.2026 · 10:00");
  const auto stored = screen.chats.scheduled(screen.thread());
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].content, "Привет");

  // The composer's button opens the page: the message under tomorrow's header.
  ASSERT_TRUE(click_element(*screen.window, "scheduled-messages")) << screen.window->dump();
  screen.wait_page_idle("the list");
  const std::string dump = screen.page_dump();
  EXPECT_NE(dump.find("text \"18.12.2026\""), std::string::npos) << dump;
  // The bubble's text runs on with the room kept for its time.
  EXPECT_NE(dump.find("text \"Привет "), std::string::npos) << dump;

  // "Изменить": the edit opens with its banner; Enter saves it.
  ASSERT_TRUE(click_element(*screen.window, "scheduled-edit"));
  screen.wait_for(
      [](const ChatPreview& v) { return v.message_tools->composer_states.at(1).scheduled_edit.has_value(); },
      "the edit");
  // The message's id is the client's random one: the golden names it "<id>".
  std::string editing = screen.page_dump();
  // The search goes on from the place just replaced. "<id>" cannot contain the message's id, so
  // the loop moves forward and ends.
  for (std::size_t at = editing.find(stored[0].id); at != std::string::npos; at = editing.find(stored[0].id, at)) {
    editing.replace(at, stored[0].id.size(), "<id>");
  }
  quirn::TestWindow::expect_golden("scheduled_queue_editing", editing);
  // Nothing is clicked first: the edit has the focus and the typed text goes after "Привет", which
  // gives "Привет, Анна" in the stored record.
  screen.window->type_text(", Анна");
  screen.window->keystroke("enter");
  screen.wait_for(
      [](const ChatPreview& v) { return !v.message_tools->composer_states.at(1).scheduled_edit.has_value(); },
      "the save");
  // Checked on the service, so the save really arrived. The page is checked separately once its
  // list has reloaded.
  EXPECT_EQ(screen.chats.scheduled(screen.thread()).at(0).content, "Привет, Анна");
  screen.wait_page_idle("the reloaded list");
  EXPECT_NE(screen.page_dump().find("text \"Привет, Анна "), std::string::npos) << screen.page_dump();

  // "Отменить отправку" withdraws it.
  ASSERT_TRUE(click_element(*screen.window, "scheduled-remove"));
  screen.wait_for(
      [](const ChatPreview& v) {
        // Waits for the empty list and the zero count together, so neither can lag behind. The
        // count's entry has existed since the scheduling above, which lets at(1) be used.
        return v.message_tools->scheduled_queue->messages.empty() && v.message_tools->scheduled_counts.at(1) == 0;
      },
      "the cancel");
  screen.wait_page_idle("the list after it");
  EXPECT_TRUE(screen.chats.scheduled(screen.thread()).empty());
  // The page stays open after its last row has gone and shows the line for an empty queue.
  EXPECT_NE(screen.page_dump().find("text \"Здесь пока нет отложенных сообщений.\""), std::string::npos);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::scheduled_queue_view_test
