// The direct chats of a signed-in account against the kit's fake chat
// service: the first list load shows "Избранное" and the conversations
// (golden element and accessibility dumps), a click shows a chat's newest
// page, and tables of the list-row and newest-page merge cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/init.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::direct_chats_test {
namespace {

using testing::ChainFixture;
using veska::testing::ChatPerson;
using veska::testing::FakeChatService;

// The clock is fixed so that the times drawn in the rows come out the same on every run. It stands
// 21 h 55 min before k_first_message_ms: 1,797,577,200 s minus 1,797,498,300 s is 78,900 s.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));
/// 2026-12-18 07:00 UTC: the fake's first message time.
constexpr std::int64_t k_first_message_ms = 1'797'577'200'000;

using testing::person_id;

/// The loopback service with the fake chat routes, and the online root
/// view in a 1280×800 headless window, restored from a saved sign-in.
struct ChatsScreen : ChainFixture {
  // Built on the server of the ChainFixture base, which is constructed before this member. The
  // account id passed here is the one under which tests add their own conversation, the one listed
  // as chat 0.
  FakeChatService chats{*server, std::string(testing::k_account)};
  // Empty until open_window() runs, so a test can fill the fake service and the keymap before any
  // view exists. Dereferencing it before sign_in() or open_window() is undefined behaviour.
  std::optional<quirn::TestWindow> window;

  // The message time and the capabilities answer are set here, before a test delivers anything or
  // signs in. Every delivery therefore starts from the same time, and the sign-in already finds
  // the batch_details feature offered.
  ChatsScreen() : ChainFixture(testing::DirectRoutes::FromTest) {
    chats.set_time_ms(k_first_message_ms);
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json({"messages.batch_details"})}});
  }

  // The view gets its clock through the arguments, so it draws 07:00 UTC as 10:00, Moscow being
  // three hours ahead. Calling this again replaces the earlier window.
  void open_window() {
    window.emplace(open_online_window(
        [](NewViewArgs& args) { args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow"); }));
  }

  /// Restores the saved sign-in and waits for the first conversation load.
  void sign_in() {
    // The order matters: the window has to exist first, then the session is stored under the key
    // built from this installation and connection, and begin() starts the restore that looks for
    // it. Conversations have to be added to the fake before this call to appear in the first load.
    open_window();
    save_sign_in(std::string(k_session_target_prefix) + session_key(folders.installations(), connection()).value());
    begin();
    // A session alone is not enough, since the sign-in may still be in flight when it appears. The
    // idle run after it lets the remaining work of the window finish before a test reads the list.
    run_until([](const OnlineState& s) { return s.session != nullptr && !s.sign_in_in_flight; });
    window->run_until_idle();
  }

  // Hands the window to wait_view along with the condition; `what` names the awaited state for a
  // failed wait.
  void wait_for(const std::function<bool(const ChatPreview&)>& done, std::string_view what) {
    wait_view(done, what, &*window);
  }
};

// Returns an optional so that the result compares directly with older_cursor and next_before,
// which may hold no position. The value must be one that Position::create accepts, as value() is
// called unchecked.
std::optional<protocol::Position> at(std::int64_t value) { return protocol::Position::create(value).value(); }

using desktop::testing::click_element;

// Compares the colours of one row before and after the account's high contrast switch is toggled.
// The first check fixes the grey starting colour, so the white seen later has to come from the
// switch.
TEST(DirectChatsScreen, HighContrastDrawsTheRowsPreviewAndTimeWhite) {
  ChatsScreen screen;
  screen.chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
  const std::string anna = screen.chats.add_conversation({.id = person_id(1), .username = "anna"});
  screen.chats.deliver(anna, person_id(1), "Привет! Как дела?");
  screen.sign_in();
  // The row count alone would let the test run too early: the switch belongs to the account's
  // performance settings, which arrive separately. The two chats are the account's own
  // conversation and anna.
  screen.wait_for([](const ChatPreview& v) { return v.settings->performance.has_value() && v.chats.size() == 2; },
                  "the list and the account's interface switches");
  // The dump line of the text drawn as `text`.
  const auto line_of = [&](std::string_view text) {
    // The dump describes what was last drawn, so a draw comes first to pick up the latest state.
    screen.window->draw();
    const std::string dump = screen.window->dump();
    // The quotes are part of the needle, so a longer text that merely contains this one does not
    // match. On a last line without a newline the length computed below is huge, and substr cuts
    // it at the end of the string.
    const auto at = dump.find("text \"" + std::string(text) + "\"");
    return at == std::string::npos ? dump : dump.substr(at, dump.find('\n', at) - at);
  };
  EXPECT_NE(line_of("Привет! Как дела?").find("color=#8B8D94FF"), std::string::npos) << line_of("Привет! Как дела?");
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    settings::toggle_performance_switch(v, settings::k_high_contrast_switch, screen.window->window(), cx);
  });
  screen.window->run_until_idle();
  // The switch is toggled, not set, so this confirms that it ended up on before the colours are
  // judged.
  ASSERT_TRUE(settings::interface_high_contrast(screen.read()));
  // Both secondary texts of the row are checked: the preview and the time, 07:00 UTC shown as
  // 10:00 in Moscow.
  for (const std::string_view text : {std::string_view("Привет! Как дела?"), std::string_view("10:00")}) {
    EXPECT_NE(line_of(text).find("color=#FFFFFFFF"), std::string::npos) << line_of(text);
  }
}

// Follows one row through its looks: opened by the pointer, focused from the keyboard, left with
// Down, regained with Up, and focused again with the indicators off. Each step relies on the
// selection and focus left by the one before, so the steps can't be reordered.
TEST(DirectChatsScreen, TheRowHoldingTheListsKeyboardFocusDrawsItsFocusLook) {
  ChatsScreen screen;
  // Batches are numbered from 1, and the last one is included. They are bound before the window
  // opens, because the test later drives the list by keystrokes alone.
  for (int batch = 1; batch <= k_key_table_batches; ++batch) {
    screen.app->keymap().add_bindings(key_table_batch(batch));
  }
  screen.chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
  const std::string anna = screen.chats.add_conversation({.id = person_id(1), .username = "anna"});
  screen.chats.deliver(anna, person_id(1), "Привет! Как дела?");
  screen.sign_in();
  screen.wait_for([](const ChatPreview& v) { return v.settings->performance.has_value() && v.chats.size() == 2; },
                  "the list and the account's interface switches");
  ASSERT_TRUE(settings::interface_focus_indicators(screen.read()));
  quirn::TestWindow& w = *screen.window;
  // The dump line that starts with `needle`.
  const auto line_of = [&](const std::string& needle) {
    w.draw();
    const std::string dump = w.dump();
    // Takes the first match. Needles for elements end in a space, so "div#chat-1 " can't match a
    // line for chat-10.
    const auto at = dump.find(needle);
    return at == std::string::npos ? dump : dump.substr(at, dump.find('\n', at) - at);
  };
  const auto text_line = [&](std::string_view text) { return line_of("text \"" + std::string(text) + "\""); };
  const auto has = [](const std::string& line, std::string_view what) { return line.find(what) != std::string::npos; };
  // Lets the window settle after every key, so the next check or key sees the focus and selection
  // that this one produced.
  const auto key = [&](std::string_view keys) {
    w.keystroke(keys);
    w.run_until_idle();
  };
  // Анна's chat opened by the pointer, a badge on its row.
  ASSERT_TRUE(click_element(w, "chat-1")) << w.dump();
  // Waits for the rows so that the history load can't change the view in the middle of the focus
  // steps.
  screen.wait_for([](const ChatPreview& v) { return !v.chats[1].messages.empty(); }, "Анна's history");
  // The count is written straight into the view, since no new message is delivered in this test.
  // It exists to give the open row a badge whose fill can be compared.
  screen.update([](ChatPreview& v, ViewContext&) { v.chats[1].direct->unread_count = 3; });
  ASSERT_TRUE(screen.read().chat_list_focus.has_value());
  // The list has one focus handle for all its rows. Keeping a copy lets the later checks tell
  // "focus is in the list" apart from "this row has the look".
  const quirn::FocusHandle stop = *screen.read().chat_list_focus;
  // The open row's preview is a lighter grey than the #8B8D94FF of the unopened row in the high
  // contrast test. This is the colour it has to return to when the focus look leaves it.
  EXPECT_TRUE(has(text_line("Привет! Как дела?"), "color=#B8BAC0FF")) << text_line("Привет! Как дела?");
  const std::string pointer_badge = line_of("div#unread-count ");
  // Back from the composer, Shift+Tab enters the list on the open row.
  for (int n = 0; n < 12 && !w.is_focused(stop); ++n) key("shift-tab");
  // The loop above stops at the handle or after 12 presses, so a broken tab order fails here,
  // naming the control that holds the focus, and does not hang.
  ASSERT_TRUE(w.is_focused(stop)) << desktop::testing::focused_control(w);
  EXPECT_TRUE(has(line_of("div#chat-1 "), "bg=#2F6CA4FF")) << line_of("div#chat-1 ");
  // Focused, the row's preview and time turn white and its badge changes its fill.
  for (const std::string_view text : {std::string_view("Привет! Как дела?"), std::string_view("10:00")}) {
    EXPECT_TRUE(has(text_line(text), "color=#FFFFFFFF")) << text_line(text);
  }
  // The badge normally has the same fill as a focused row, #2F6CA4FF, and would vanish into it.
  // That is why the next check wants its line to differ while the row is focused.
  EXPECT_TRUE(has(pointer_badge, "bg=#2F6CA4FF")) << pointer_badge;
  EXPECT_NE(line_of("div#unread-count "), pointer_badge);
  // Down carries the look to the row below (Анна's, the newest, is first); the
  // open row is back to its selection.
  key("down");
  // Down moves the look between rows while the focus stays on the same handle. Element ids carry
  // the index in v.chats and not the place on screen: chat-1 is drawn above chat-0 here.
  ASSERT_TRUE(w.is_focused(stop));
  EXPECT_TRUE(has(line_of("div#chat-0 "), "bg=#2F6CA4FF")) << line_of("div#chat-0 ");
  EXPECT_FALSE(has(line_of("div#chat-1 "), "bg=#2F6CA4FF")) << line_of("div#chat-1 ");
  EXPECT_TRUE(has(text_line("Привет! Как дела?"), "color=#B8BAC0FF")) << text_line("Привет! Как дела?");
  // The whole dump line is compared, so nothing else about the badge may have changed either.
  EXPECT_EQ(line_of("div#unread-count "), pointer_badge);
  key("up");
  EXPECT_TRUE(has(text_line("Привет! Как дела?"), "color=#FFFFFFFF")) << text_line("Привет! Как дела?");
  // With the account's focus indicators off the texts keep their colours under the keyboard.
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    settings::toggle_performance_switch(v, settings::k_focus_indicators_switch, w.window(), cx);
  });
  // Confirms the toggle's direction, as the switch was asserted on at the start of the test.
  ASSERT_FALSE(settings::interface_focus_indicators(screen.read()));
  // Toggling may have moved the focus, so the list is reached again; if it still has the focus the
  // loop presses nothing.
  for (int n = 0; n < 12 && !w.is_focused(stop); ++n) key("shift-tab");
  ASSERT_TRUE(w.is_focused(stop)) << desktop::testing::focused_control(w);
  EXPECT_TRUE(has(text_line("Привет! Как дела?"), "color=#B8BAC0FF")) << text_line("Привет! Как дела?");
  // Enter opens the row the stop is on.
  key("down");
  // Chat 1 was opened by the click, so a selection of 0 can only come from Enter acting on the row
  // that Down reached.
  key("enter");
  EXPECT_EQ(screen.read().selected_chat, 0U);
}

// Walks one chat from the first list load to the start of its history: 120 messages arrive as
// pages of 50, 50 and 20.
TEST(DirectChatsScreen, SignedInListShowsFavouritesAndThreeConversations) {
  ChatsScreen screen;
  screen.chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey",
                                 .display_name = "Алексей Петров"});
  const std::string anna = screen.chats.add_conversation({.id = person_id(1), .username = "anna",
                                                          .display_name = "Анна Смирнова"});
  // Added without a display name, so its row falls back to the username as its title.
  const std::string boris = screen.chats.add_conversation({.id = person_id(2), .username = "boris"});
  const std::string vera = screen.chats.add_conversation({.id = person_id(3), .username = "vera",
                                                          .display_name = "Вера"});
  screen.chats.deliver(anna, person_id(1), "Привет! Как дела?");
  screen.chats.add_history(boris, 120);
  // This text is what the service leaves for a deleted message. The list recognises it and keeps
  // an empty preview, as checked below.
  screen.chats.deliver(vera, person_id(3), "Сообщение удалено");
  screen.sign_in();

  const ChatPreview& view = screen.read();
  ASSERT_EQ(view.chats.size(), 4U);
  EXPECT_EQ(view.chats[0].title, "Избранное");
  EXPECT_TRUE(view.chats[0].favourites);
  EXPECT_EQ(view.direct_chats.account_display_name, "Алексей Петров");
  EXPECT_EQ(view.online->window_title, "Veska — Алексей Петров");
  // The list is newest first: Вера's deleted message, then Борис's history,
  // then Анна.
  EXPECT_EQ(view.chats[1].title, "Вера");
  EXPECT_EQ(view.chats[1].direct->preview.text, "");
  EXPECT_EQ(view.chats[2].title, "boris");
  EXPECT_EQ(view.chats[3].title, "Анна Смирнова");
  EXPECT_EQ(view.chats[3].direct->preview.text, "Привет! Как дела?");
  // Both dumps are taken before any click, so the golden files hold the list with no chat opened
  // by the test. A change in the data above changes them too.
  quirn::TestWindow::expect_golden("direct_chats_list", screen.window->dump());
  quirn::TestWindow::expect_golden("direct_chats_list_a11y", screen.window->dump_accessibility());

  // The second conversation shows its newest page: 50 of its 120 messages.
  ASSERT_TRUE(click_element(*screen.window, "chat-2")) << screen.window->dump();
  screen.wait_for([](const ChatPreview& v) { return v.chats[2].messages.size() == 50; }, "the newest page of boris");
  const ChatEntry& chat = screen.read().chats[2];
  EXPECT_EQ(chat.messages.back().text, "сообщение 120");
  EXPECT_EQ(chat.messages.front().text, "сообщение 71");
  EXPECT_EQ(chat.message_list.item_count(), 51U);  // the header item and the rows
  // A cursor has to be left, as messages 1 to 70 are not loaded yet; paging back starts from it.
  ASSERT_TRUE(chat.direct->older_cursor.has_value());
  EXPECT_NE(screen.window->dump().find("сообщение 120"), std::string::npos);

  // Scrolling up to the top pages back: the 50 older ones come in front,
  // and while the top rows stay in view the last 20 follow.
  screen.window->scroll({800, 400}, quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, 100000}});
  screen.window->run_until_idle();
  // Drawing is part of the polled condition: the list has to be laid out with the rows just put in
  // front before it can find its top in view and ask for the next page.
  testing::wait_real(
      [&] {
        screen.platform->run_until_idle();
        screen.window->draw();
        return screen.read().chats[2].messages.size() == 120;
      },
      "the older pages of boris");
  EXPECT_EQ(screen.read().chats[2].messages.front().text, "сообщение 1");
  EXPECT_EQ(screen.read().chats[2].message_list.item_count(), 121U);
  // The page of 20 reaches the start of the history, so the cursor is cleared and nothing further
  // can be requested.
  EXPECT_FALSE(screen.read().chats[2].direct->older_cursor.has_value());
  std::vector<std::string> befores;
  for (const auto& request : screen.server->requests()) {
    // Counts the requests for this conversation's messages alone, as the log holds the other
    // routes as well. A duplicate page request, or an extra one after the last page, would raise
    // the number above 3.
    if (request.method == "GET" && request.target.find(boris + "/messages") != std::string::npos) {
      befores.push_back(request.target.substr(request.target.find("/messages")));
    }
  }
  // The newest page, then one request per older page.
  EXPECT_EQ(befores.size(), 3U);
}

// Checks the preview both as data, with its text and media flags, and as drawn text, for uploads
// with and without a caption, voice messages and a mix of image and file.
TEST(DirectChatsScreen, AChatWhoseLastMessageIsAFileNamesItInTheListAfterAStart) {
  // A start (a restart: the saved sign-in restored) knows the last messages
  // only from the conversation list, never from having sent or seen them.
  using Upload = FakeChatService::StoredUpload;
  // `shown` is the expected row text, while `image` and `file` are the expected flags. A written
  // caption wins over the description of the files, as in the "отчёт" case, and a voice message
  // counts as a file as well as a voice.
  struct Case {
    const char* peer;
    bool own;  // sent by the account itself, as from the previous run
    std::string content;
    std::vector<Upload> files;
    bool voice;
    std::string shown;
    bool image;
    bool file;
  };
  const Case cases[] = {
      {"anna", true, "", {{.id = person_id(801), .name = "note.txt", .body = "note"}}, false, "Файл", false, true},
      {"boris", false, "", {{.id = person_id(802), .name = "photo.png", .body = "png", .inline_image = true}}, false,
       "Изображение", true, false},
      {"vera", false, "отчёт", {{.id = person_id(803), .name = "report.pdf", .body = "%PDF-1.4"}}, false, "отчёт",
       false, true},
      {"gleb", false, "", {{.id = person_id(804), .name = "voice.ogg", .body = "ogg"}}, true, "Голосовое сообщение",
       false, true},
      {"dina", true, "",
       {{.id = person_id(805), .name = "cat.png", .body = "png", .inline_image = true},
        {.id = person_id(806), .name = "list.csv", .body = "a,b"}},
       false, "Изображение и файл", true, true},
  };
  ChatsScreen screen;
  screen.chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string peer = person_id(i + 1);
    const std::string key = screen.chats.add_conversation({.id = peer, .username = c.peer});
    // An ordinary text goes in first, so a row that failed to take up the newer upload would show
    // "раньше".
    screen.chats.deliver(key, peer, "раньше");
    const std::string author = c.own ? std::string(testing::k_account) : peer;
    if (c.voice) {
      (void)screen.chats.deliver_voice(key, author, c.files.front());
    } else {
      (void)screen.chats.deliver_files(key, author, c.content, c.files);
    }
  }
  screen.sign_in();
  const ChatPreview& view = screen.read();
  const std::string dump = screen.window->dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    // Rows are looked up by title because the list runs newest first, the reverse of the order in
    // which the cases were delivered. The peers have no display names, so the title equals the
    // username.
    const auto row = std::find_if(view.chats.begin(), view.chats.end(),
                                  [&](const ChatEntry& entry) { return entry.title == c.peer; });
    ASSERT_NE(row, view.chats.end());
    const ChatListPreview preview = chat_list_preview(view, static_cast<std::size_t>(row - view.chats.begin()));
    EXPECT_EQ(preview.text, c.shown);
    EXPECT_EQ(preview.has_image, c.image);
    EXPECT_EQ(preview.has_file, c.file);
    EXPECT_EQ(preview.is_voice, c.voice);
    EXPECT_NE(dump.find(c.shown), std::string::npos);
  }
}

// 60 conversations make one full page of 50 and a rest of 10. With the account's own row the list
// grows from 51 to 61.
TEST(DirectChatsScreen, FurtherListPagesComeOnlyWhileTheServiceHasThem) {
  ChatsScreen screen;
  screen.chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
  for (int n = 1; n <= 60; ++n) {
    const std::string key = screen.chats.add_conversation({.id = person_id(n), .username = "user" + std::to_string(n)});
    screen.chats.deliver(key, person_id(n), "привет " + std::to_string(n));
  }
  screen.sign_in();
  // The own conversation, then the first page of 50 (favourites has no message, so it is not on it).
  EXPECT_EQ(screen.read().chats.size(), 51U);
  ASSERT_TRUE(screen.read().direct_chats.conversations_older_cursor.has_value());
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // Both calls run inside one update, so no answer can arrive between them. The first marks the
    // page as loading, which is what makes the second return without a request.
    direct_chats::load_more_conversations(v, cx);
    direct_chats::load_more_conversations(v, cx);  // a page already loading: nothing more
  });
  screen.wait_for([](const ChatPreview& v) { return !v.direct_chats.conversation_page_loading; }, "the next page");
  EXPECT_EQ(screen.read().chats.size(), 61U);
  EXPECT_FALSE(screen.read().direct_chats.conversations_older_cursor.has_value());
  std::size_t older_pages = 0;
  for (const auto& request : screen.server->requests()) {
    // The first list load carries no `before`, so this counts the further pages alone.
    if (request.target.starts_with("/api/v1/dm/conversations?before=")) ++older_pages;
  }
  EXPECT_EQ(older_pages, 1U);
  // No cursor: nothing is asked.
  const std::uint64_t handled = screen.online().results_handled;
  screen.update([](ChatPreview& v, ViewContext& cx) { direct_chats::load_more_conversations(v, cx); });
  screen.platform->run_until_idle();
  EXPECT_FALSE(screen.read().direct_chats.conversation_page_loading);
  EXPECT_EQ(screen.online().results_handled, handled);
}

/// A signed-in screen whose chat 1 ("boris") shows its newest page of 50.
struct OpenChat : ChatsScreen {
  // The order of delivery decides the indices used by the tests below: anna's message comes first
  // and boris's history after it, so boris is chat 1 and anna chat 2, behind the account's own
  // chat 0.
  OpenChat() {
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    boris = chats.add_conversation({.id = person_id(2), .username = "boris"});
    anna = chats.add_conversation({.id = person_id(1), .username = "anna"});
    chats.deliver(anna, person_id(1), "привет");
    chats.add_history(boris, 120);
    sign_in();
    update([](ChatPreview& v, ViewContext& cx) { reading::select_chat(v, 1, cx); });
    wait_for([](const ChatPreview& v) { return v.chats[1].messages.size() == 50; }, "the newest page of boris");
  }
  // Builds a message as the mailbox would bring it. Author 0 is the account itself, and other
  // numbers go through person_id. Author 1 puts the message in anna's conversation, every other
  // author in boris's.
  client_core::dm::MailboxMessage message(std::int64_t position, int author, std::string text) const {
    client_core::dm::MailboxMessage m;
    m.position = protocol::Position::create(position).value();
    // The position is padded with zeros to the 12 digits of the last UUID group: 1500 becomes
    // 000000001500, so each position has its own id. A position of more than 12 digits would make
    // the unsigned subtraction wrap.
    m.message.id = protocol::Uuid::parse("dddddddd-0000-4000-8000-" + std::string(12 - std::to_string(position).size(), '0') +
                                         std::to_string(position))
                       .value();
    m.message.conversation_id = protocol::parse_dm_key(author == 1 ? anna : boris).value();
    m.message.author_id = protocol::Uuid::parse(author == 0 ? std::string(testing::k_account) : person_id(author)).value();
    m.message.content = std::move(text);
    m.message.created_at_ms = k_first_message_ms;
    return m;
  }
  std::string boris;
  std::string anna;
};

TEST(DirectChatsMessages, OneMessageAppliedToTheListRowAndTheOpenChat) {
  OpenChat screen;
  // A row's id is its position in the conversation, so the messages below can be placed exactly on
  // the newest row or after it.
  const std::int64_t newest = static_cast<std::int64_t>(screen.read().chats[1].messages.back().id);
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // The newest row again: one row stays.
    direct_chats::apply_direct_message(v, 1, screen.message(newest, 2, "сообщение 120"), cx);
    // The jump of 100 positions is accepted: a newer message is appended even if the numbers in
    // between are absent.
    direct_chats::apply_direct_message(v, 1, screen.message(newest + 100, 2, "новое"), cx);
    // Another chat's message counts as unread there.
    direct_chats::apply_direct_message(v, 2, screen.message(newest + 101, 1, "ещё"), cx);
    // A chat index outside the list is dropped (a late result of a rebuilt list).
    direct_chats::apply_direct_message(v, 99, screen.message(newest + 102, 1, "никуда"), cx);
  });
  const ChatPreview& view = screen.read();
  // 50 rows plus the new one: the repeated newest message added none. The list holds one item
  // more, its header.
  ASSERT_EQ(view.chats[1].messages.size(), 51U);
  EXPECT_EQ(view.chats[1].messages.back().text, "новое");
  EXPECT_EQ(view.chats[1].message_list.item_count(), 52U);
  EXPECT_EQ(view.chats[1].direct->preview.text, "новое");
  EXPECT_EQ(view.chats[2].direct->unread_count, 1U);
  EXPECT_EQ(view.chats[2].direct->preview.text, "ещё");
  EXPECT_EQ(view.chats[2].messages.size(), 0U);  // not open: no rows
}

TEST(DirectChatsMessages, The501stRowDropsTheOldestAndMovesTheOlderCursor) {
  OpenChat screen;
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    ChatEntry& chat = v.chats[1];
    // 500 rows loaded: positions 1000 … 1499.
    chat.messages.clear();
    // Only the ids are filled in, as the trimming below goes by row order and position.
    for (std::int64_t p = 1000; p < 1500; ++p) {
      ChatMessage row;
      row.id = static_cast<std::uint64_t>(p);
      chat.messages.push_back(row);
    }
    // The rows were replaced by hand, so the list's item count has to be brought back in step,
    // with one extra for the header.
    chat.message_list.reset(chat.messages.size() + 1);
    direct_chats::apply_direct_message(v, 1, screen.message(1500, 2, "пятьсот первое"), cx);
  });
  const ChatEntry& chat = screen.read().chats[1];
  ASSERT_EQ(chat.messages.size(), 500U);
  EXPECT_EQ(chat.messages.front().id, 1001U);
  EXPECT_EQ(chat.messages.back().text, "пятьсот первое");
  EXPECT_EQ(chat.message_list.item_count(), 501U);
  // The cursor has to follow the trimmed front. Position 1000 was dropped, so the next older page
  // must end just before 1001; with the earlier cursor the dropped row could not be loaded again.
  EXPECT_EQ(chat.direct->older_cursor, at(1001));
}

// Each history request carries a generation, and an answer is applied when its generation and chat
// index still fit. The test plays late answers by calling the apply functions itself while a real
// request is in flight.
TEST(DirectChatsMessages, HistoryRequestsOneOfAKindAndStaleAnswersChangeNothing) {
  OpenChat screen;
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // Set by hand to show that asking for the newest page, with no position given, clears it at
    // once and not when the answer comes.
    v.chats[1].direct->detached = true;
    direct_chats::load_direct_history(v, 1, std::nullopt, cx);
    EXPECT_FALSE(v.chats[1].direct->detached);  // the newest page is asked for
    // An older page while the newest loads: nothing.
    direct_chats::load_older_direct_history(v, 1, cx);
    EXPECT_FALSE(v.chats[1].direct->older_loading);
    // Late answers of other generations, or for a chat the list does not hold, change nothing.
    const std::uint64_t generation = v.chats[1].direct->history_generation;
    // The pages passed in are empty, so one that was wrongly applied would disturb the 50 rows or
    // the loading state checked below.
    direct_chats::apply_direct_history_page(v, client_core::dm::HistoryPage{}, 1, generation - 1, false, cx);
    direct_chats::apply_older_direct_history(v, client_core::dm::HistoryPage{}, 1, generation - 1, 0, cx);
    direct_chats::apply_direct_history_page(v, client_core::dm::HistoryPage{}, 99, generation, false, cx);
    direct_chats::apply_older_direct_history(v, client_core::dm::HistoryPage{}, 99, generation, 0, cx);
  });
  EXPECT_EQ(screen.read().chats[1].messages.size(), 50U);
  // Still loading: a stale answer must not end the request that is really in flight, or a second
  // one could start beside it.
  EXPECT_TRUE(screen.read().chats[1].direct->latest_loading);
  screen.wait_for([](const ChatPreview& v) { return !v.chats[1].direct->latest_loading; }, "the newest page again");
  EXPECT_EQ(screen.read().chats[1].messages.size(), 50U);
}

TEST(DirectChatsMessages, AReactionChipClickSendsOneReaction) {
  OpenChat screen;
  // The newest message shows the peer's thumb as a chip.
  std::uint64_t row = 0;
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    row = v.chats[1].messages.back().id;
    // The chip is put into the view's state alone, keyed by chat index and row id. The fake
    // service knows nothing of this reaction, which matters for the last check.
    v.message_tools->loaded_messages[{1, row}].reactions["👍"] = message_list::MessageReaction{1, false};
    cx.notify();
  });
  screen.window->run_until_idle();
  const auto reactions = [&] {
    std::size_t count = 0;
    for (const auto& request : screen.server->requests()) {
      if (request.method == "PUT" && request.target.ends_with("/reaction")) ++count;
    }
    return count;
  };
  // The chip's element id is made of the row id and the emoji, so the click lands on this
  // message's chip.
  ASSERT_TRUE(click_element(*screen.window, "reaction-" + std::to_string(row) + "-👍")) << screen.window->dump();
  screen.wait_for(
      [&](const ChatPreview& v) {
        // Waiting for the pending actions to empty as well as for the first request gives a
        // wrongly sent second one the time to show up in the count.
        return reactions() >= 1 && v.message_tools->server->pending_message_actions.empty();
      },
      "the reaction request");
  EXPECT_EQ(reactions(), 1U);
  const auto stored = screen.chats.messages(screen.boris);
  ASSERT_FALSE(stored.empty());
  // The store started without reactions, so the single thumb here is the one the click sent.
  EXPECT_EQ(stored.back().reactions, (std::vector<std::string>{"👍"}));
}

// The conversation opens by itself when its answer arrives, unless the user has picked another
// chat meanwhile; it is then added to the list but not selected.
TEST(DirectChatsOpen, OneOpenRequestPerSearchAndSelectionState) {
  struct Case {
    const char* name;
    bool select_between;
    bool selected;
  };
  for (const Case c : {Case{"nothing between", false, true}, Case{"a selection between", true, false}}) {
    SCOPED_TRACE(c.name);
    ChatsScreen screen;
    screen.chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    // A person without a conversation: the row for them can appear only through the open request.
    screen.chats.add_person({.id = person_id(7), .username = "maria_k", .display_name = "Мария"});
    screen.sign_in();
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      direct_chats::open_direct_conversation(v, client_core::dm::ConversationTarget::username("maria_k"), cx);
      // The same request again while the first is in flight: nothing.
      direct_chats::open_direct_conversation(v, client_core::dm::ConversationTarget::username("maria_k"), cx);
      // Runs before the answer can be handled, as it is in the same update as the request.
      if (c.select_between) reading::select_chat(v, 0, cx);
    });
    // The guard is held while an open request is in flight, and is also what turns the repeated
    // request away. Its release marks the end of the opening.
    screen.wait_for([](const ChatPreview& v) { return !v.direct_chats.open_guard.has_value(); }, "the opened conversation");
    const ChatPreview& view = screen.read();
    EXPECT_EQ(screen.server->hits("POST", "/api/v1/dm/conversations"), 2U);  // the own one and Мария's
    ASSERT_EQ(view.chats.size(), 2U);
    EXPECT_EQ(view.chats[1].title, "Мария");
    EXPECT_EQ(view.selected_chat == std::optional<std::size_t>(1), c.selected);
  }
}

// The same opening as above, but started from a people result and so by account id where the other
// test gives a username.
TEST(DirectChatsOpen, APeopleResultOpensTheConversationByItsAccount) {
  ChatsScreen screen;
  screen.chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
  screen.chats.add_person({.id = person_id(7), .username = "maria_k", .display_name = "Мария"});
  screen.sign_in();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    open_person_result(v, protocol::Uuid::parse(person_id(7)).value(), cx);
  });
  screen.wait_for([](const ChatPreview& v) { return !v.direct_chats.open_guard.has_value(); }, "the opened conversation");
  const ChatPreview& view = screen.read();
  ASSERT_EQ(view.chats.size(), 2U);
  EXPECT_EQ(view.chats[1].title, "Мария");
  EXPECT_EQ(view.selected_chat, std::optional<std::size_t>(1));
}

// --- The pure merges ---

ChatMessage row(std::uint64_t position, std::string text = {}) {
  ChatMessage message;
  message.id = position;
  // An empty text gets a default made from the position, such as "m101", so rows built for the
  // same position are equal in text too.
  message.text = text.empty() ? "m" + std::to_string(position) : std::move(text);
  return message;
}

// Both ends are included: 101 to 150 gives 50 rows. A first position above the last gives none.
std::vector<ChatMessage> rows_between(std::uint64_t first, std::uint64_t last) {
  std::vector<ChatMessage> rows;
  for (std::uint64_t p = first; p <= last; ++p) rows.push_back(row(p));
  return rows;
}

TEST(DirectChatsMerge, NewestPageMerges) {
  using Kind = direct_chats::NewestMerge::Kind;
  // `loaded` is what the chat holds and `page` what the service answered. `rows`, `first` and
  // `last` describe the merged result, and `cursor` matters only where `store_cursor` is set.
  struct Case {
    const char* name;
    std::vector<ChatMessage> loaded;
    std::vector<ChatMessage> page;
    std::optional<protocol::Position> next_before;
    bool same_request;
    Kind kind;
    std::size_t rows;
    std::uint64_t first;
    std::uint64_t last;
    bool store_cursor;
    std::optional<protocol::Position> cursor;
  };
  // Without an overlap the page replaces older rows but keeps newer ones, at most 100 in all: 50 +
  // 70 leaves 121 to 220, and the cursor moves to 121. With an overlap older rows stay, at most
  // 500: 1 to 510 is cut to 11 to 510, cursor 11. Below that limit the stored cursor is left
  // alone, since it already belongs to the older front row.
  const Case cases[] = {
      {"50 with 3 newer loaded", rows_between(151, 153), rows_between(101, 150), at(101), false, Kind::Replaced, 53,
       101, 153, true, at(101)},
      {"120 keep the newest 100", rows_between(151, 220), rows_between(101, 150), at(101), false, Kind::Replaced, 100,
       121, 220, true, at(121)},
      {"identical reload", rows_between(101, 150), rows_between(101, 150), at(101), true, Kind::Unchanged, 50, 101, 150,
       true, at(101)},
      {"same rows of another request", rows_between(101, 150), rows_between(101, 150), at(101), false, Kind::Replaced,
       50, 101, 150, true, at(101)},
      {"overlap keeps older loaded rows", rows_between(61, 140), rows_between(101, 150), at(101), false, Kind::Overlap,
       90, 61, 150, false, at(101)},
      {"overlap up to 500 rows", rows_between(1, 480), rows_between(451, 500) , at(451), false,
       Kind::Overlap, 500, 1, 500, false, at(451)},
      {"overlap past 500", rows_between(1, 490), rows_between(461, 510), at(461), false, Kind::Overlap, 500, 11, 510,
       true, at(11)},
      {"a gap replaces", rows_between(1, 40), rows_between(101, 150), at(101), false, Kind::Replaced, 50, 101, 150, true,
       at(101)},
      {"empty page keeps newer loaded", rows_between(1, 3), {}, std::nullopt, false, Kind::Replaced, 3, 1, 3, true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChatMessage> rows = c.loaded;
    // The rows are merged in place, so a copy of the case's loaded rows is passed. The return
    // value tells what happened and whether the cursor has to be stored.
    const direct_chats::NewestMerge merge = direct_chats::merge_newest_page(c.page, c.next_before, c.same_request, rows);
    EXPECT_EQ(merge.kind, c.kind);
    // An assertion, as front() and back() below need at least one row.
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows.front().id, c.first);
    EXPECT_EQ(rows.back().id, c.last);
    EXPECT_EQ(merge.store_cursor, c.store_cursor);
    if (c.store_cursor) {
      EXPECT_EQ(merge.older_cursor, c.cursor);
    }
    // Strictly rising ids prove both the order and that no position present on both sides was kept
    // twice.
    for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_LT(rows[i - 1].id, rows[i].id);
  }
}

TEST(DirectChatsMerge, ConversationSummaryRows) {
  const protocol::Uuid own = protocol::Uuid::parse(testing::k_account).value();
  const protocol::Uuid peer = protocol::Uuid::parse(person_id(1)).value();
  const auto clock = LocalClock::fixed(k_now, "Europe/Moscow");
  // Builds one list entry. The time is the same for every summary, so what decides between two of
  // them is the position.
  auto summary = [&](std::int64_t position, std::string preview, std::optional<protocol::Uuid> author,
                     std::optional<client_core::dm::PreviewMedia> media) {
    client_core::dm::ConversationSummary s;
    s.conversation.id = protocol::DmKey::create(own, peer).value();
    s.last_position = protocol::Position::create(position).value();
    s.last_author_id = author;
    s.preview = std::move(preview);
    s.preview_media = media;
    s.updated_at_ms = k_first_message_ms;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<client_core::dm::ConversationSummary> summaries;
    std::string text;
    std::int64_t position;
    bool own_last;
    bool image;
  };
  const client_core::dm::PreviewMedia image{.image = true};
  // Summaries are applied in the order listed. After position 7, position 6 is ignored, while 9
  // after 8 replaces the text and drops the image flag. A deleted message still advances the
  // position to 5 though its preview is empty.
  const Case cases[] = {
      {"a deleted message leaves no preview", {summary(5, "Сообщение удалено", peer, std::nullopt)}, "", 5, false, false},
      {"an older summary changes nothing",
       {summary(7, "новое", own, std::nullopt), summary(6, "старое", peer, std::nullopt)}, "новое", 7, true, false},
      {"a newer summary without media clears them",
       {summary(8, "фото", peer, image), summary(9, "ещё", peer, std::nullopt)}, "ещё", 9, false, false},
      {"media set for the position", {summary(8, "фото", peer, image)}, "фото", 8, false, true},
      {"no author keeps the own flag", {summary(3, "моё", own, std::nullopt), summary(4, "без автора", std::nullopt,
                                                                                       std::nullopt)},
       "без автора", 4, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirectChat chat;
    // Starts from an empty chat and applies each summary on top of the last, so a case with two
    // shows what the second keeps or overwrites.
    for (const auto& s : c.summaries) direct_chats::apply_summary_to_row(chat, s, false, own, *clock);
    EXPECT_EQ(chat.preview.text, c.text);
    EXPECT_EQ(chat.last_message_id, c.position);
    EXPECT_EQ(chat.last_message_own, c.own_last);
    EXPECT_EQ(chat.preview.has_image, c.image);
    EXPECT_EQ(chat.last_activity_ms, k_first_message_ms);
  }
}

// The real start is replaced by a counter, so the conditions are tested without running a call
// service.
TEST(DirectChatsScreen, TheDirectCallServiceStartsOncePerSessionWithAWindowAndTheFeature) {
  const struct {
    const char* name;
    bool window;
    bool feature;
    int starts;
  } cases[] = {
      {"window and feature", true, true, 1},
      {"no main window", false, true, 0},
      {"no direct calls on the server", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChatsScreen screen;
    screen.chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey"});
    screen.sign_in();
    int starts = 0;
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // Installed after the sign-in, so a start attempted during the first conversation load is
      // not counted.
      v.call_checks.start_direct_call_service = [&starts](ChatPreview&, ViewContext&) { ++starts; };
      v.main_window_handle = c.window ? std::optional<std::uint64_t>(7) : std::nullopt;
      v.online->features.direct_calls = c.feature;
      // The sign-in may already have set this flag, which would block the calls below; clearing it
      // gives every case a fresh session state.
      v.online->direct_call_service_started = false;
      direct_chats::start_direct_call_service(v, cx);
      // A second conversation load of the same session starts no second service.
      direct_chats::start_direct_call_service(v, cx);
    });
    EXPECT_EQ(starts, c.starts);
    // The flag is set by an actual start and not by the attempt: without a window or the feature
    // it stays false, so a later call can still start the service.
    EXPECT_EQ(screen.read().online->direct_call_service_started, c.starts == 1);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::direct_chats_test
