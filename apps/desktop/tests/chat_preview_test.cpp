// The root view over the local example in a headless window: construction,
// the example data, the chat screen, opening a chat and sending locally.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "element_centre.hpp"
#include "account_files_support.hpp"
#include "online_support.hpp"
#include "settings_support.hpp"
#include "veska/desktop/chat_preview/notification_banner/banner_line.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/runtime/watch.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/field_handlers.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/oneshot.hpp"
#include "veska/ui/accessibility.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input_element.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;

// The result is unwrapped without a check, so pass only numbers that `create` accepts.
protocol::Position position(std::int64_t value) { return protocol::Position::create(value).value(); }

/// 2026-12-17 09:05 UTC, 12:05 in Moscow.
const LocalClock::TimePoint k_now = LocalClock::TimePoint(std::chrono::seconds(1'797'498'300));

// The fixed clock makes the results exact: labels made now read "12:05" and a message sent now is
// stamped 1'797'498'300'000 ms. `example_data` picks the filled example or the one with just the
// saved messages. Tests of the online view start from here too and set `online` themselves.
NewViewArgs local_args(bool example_data) {
  NewViewArgs args;
  args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", example_data};
  args.local_clock = LocalClock::fixed(k_now, "Europe/Moscow");
  return args;
}

/// A local-example root view in a 1280×800 test window.
struct Screen {
  // The UI is initialised on the app before the window opens, since the window draws the root
  // view. The callback captures this constructor's locals by reference and moves `args` away, so
  // it has to run inside `open`, and once.
  explicit Screen(NewViewArgs args, quirn::Size size = {1280, 800})
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    window.emplace(quirn::TestWindow::open(app, {"", size.width, size.height},
                                           [&](quirn::Window&, quirn::App& a) {
                                             view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
                                               return ChatPreview::new_view(std::move(args), cx);
                                             });
                                             return view;
                                           }));
  }
  const ChatPreview& read() const { return app->read(view); }

  // The order of the members matters. The platform is initialised before the app that takes it,
  // and destruction runs backwards: the window goes first, then the view handle, the app and the
  // platform.
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  // Optional because it can be opened only in the constructor's body, after the UI has been
  // initialised.
  std::optional<quirn::TestWindow> window;
};

// Builds the local example with and without its data. The tests further down use its fixed
// numbers: twelve chats, three communities and messages 1 to 21, so that the first message sent
// gets id 22.
TEST(ChatPreviewConstruction, LocalExampleDataAndIds) {
  struct Case {
    bool example_data;
    std::size_t chats;
    std::size_t communities;
    std::uint64_t next_id;
  };
  // Without example data one chat remains, the saved messages, which is empty; the ids therefore
  // start at 1.
  for (const Case c : {Case{true, 12, 3, 22}, Case{false, 1, 0, 1}}) {
    SCOPED_TRACE(c.example_data);
    Screen screen(local_args(c.example_data));
    const ChatPreview& view = screen.read();
    EXPECT_FALSE(view.online.has_value());
    ASSERT_EQ(view.chats.size(), c.chats);
    EXPECT_EQ(view.communities.size(), c.communities);
    EXPECT_EQ(view.next_local_message_id, c.next_id);
    EXPECT_FALSE(view.selected_chat.has_value());
    EXPECT_EQ(view.chats[0].title, "Избранное");
    EXPECT_TRUE(view.chats[0].favourites);
    ASSERT_TRUE(view.profiles->preview_profile.has_value());
    // The counter runs on from chat to chat and is not reset, so a message id is unique in the
    // whole view and not just within its chat.
    std::uint64_t expected = 1;
    for (const auto& chat : view.chats) {
      // The list holds one item more than there are messages. Code that fills `messages` by hand
      // must reset the list to the count plus one.
      EXPECT_EQ(chat.message_list.item_count(), chat.messages.size() + 1);
      for (const auto& message : chat.messages) {
        EXPECT_EQ(message.id, expected++);
        EXPECT_EQ(message.time_label, "12:05");
        // Example messages carry a label but no time stamp, unlike sent ones, which get the
        // clock's milliseconds.
        EXPECT_EQ(message.created_at_ms, 0);
      }
    }
  }
}

TEST(ChatPreviewConstruction, ComposerPlaceholderPerChat) {
  // The saved messages keep notes; ordinary chats and rooms invite a message.
  struct Case {
    std::size_t chat;
    const char* placeholder;
  };
  Screen screen(local_args(true));
  const ChatPreview& view = screen.read();
  // Chat 0 is the saved messages and the last index is 11, which takes in the far end of the list
  // as well.
  for (const Case c : {Case{0, "Сохранить заметку..."}, Case{1, "Написать сообщение…"},
                       Case{3, "Написать сообщение…"}, Case{view.chats.size() - 1, "Написать сообщение…"}}) {
    SCOPED_TRACE(c.chat);
    ASSERT_LT(c.chat, view.chats.size());
    EXPECT_EQ(screen.app->read(view.chats[c.chat].composer).placeholder(), c.placeholder);
  }
}

TEST(ChatPreviewScreen, OpensAChatByClickAndSendsWithEnter) {
  Screen screen(local_args(true));
  auto& w = *screen.window;
  EXPECT_NE(w.dump().find("Выберите диалог для общения"), std::string::npos);
  // Chat 1 is the second row of the list: 8 px padding, the 32 px search
  // field, 8 px gap, then 56 px rows.
  w.click({100, 130});
  // The rows start at 8 + 32 + 8 = 48, so row 0 covers y from 48 to 104 and row 1 from 104 to 160;
  // the click at 130 is well inside row 1.
  ASSERT_EQ(screen.read().selected_chat, std::optional<std::size_t>(1)) << w.dump();
  // Typed text goes to the focused control, so the selection has to be drawn and the composer
  // focused before typing starts.
  w.run_until_idle();
  w.type_text("Привет всем");
  w.keystroke("enter");
  const ChatPreview& view = screen.read();
  // Six example messages and the new one.
  ASSERT_EQ(view.chats[1].messages.size(), 7u);
  const ChatMessage& sent = view.chats[1].messages.back();
  EXPECT_EQ(sent.id, 22u);
  EXPECT_EQ(sent.text, "Привет всем");
  EXPECT_TRUE(sent.outgoing);
  // The sent message took id 22, so the counter has moved on by one.
  EXPECT_EQ(view.next_local_message_id, 23u);
  EXPECT_TRUE(screen.app->read(view.chats[1].composer).text().empty());
  w.run_until_idle();
  EXPECT_NE(w.dump().find("Привет всем"), std::string::npos);
}


TEST(ChatPreviewConstruction, OnlineReadsTheServerFlagAndDropsAnAccount) {
  struct Case {
    std::vector<std::string> arguments;
    std::string server_override;
  };
  // The first `--server` wins when there are two, a flag without a value gives an empty override,
  // and other flags before it are skipped.
  const Case cases[] = {
      {{"veska-desktop"}, ""},
      {{"veska-desktop", "--server"}, ""},
      {{"veska-desktop", "--server", "https://a.example", "--server", "https://b.example"}, "https://a.example"},
      {{"veska-desktop", "--hardware", "--server", "https://c.example"}, "https://c.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    testing::OnlineFixture fx;
    // Example data is asked for on purpose: the online view has to drop the preview account and
    // start with no chats, no profile and the first message id.
    NewViewArgs args = local_args(true);
    args.online = true;
    args.arguments = c.arguments;
    args.online_setup = fx.setup();
    // The view is created without a window, since only its state after construction is read.
    fx.view = fx.app->new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
    const ChatPreview& view = fx.read();
    ASSERT_TRUE(view.online.has_value());
    EXPECT_EQ(view.online->server_override, c.server_override);
    EXPECT_EQ(view.online->window_title, "Veska — вход");
    EXPECT_FALSE(view.preview_account.has_value());
    EXPECT_FALSE(view.profiles->preview_profile.has_value());
    EXPECT_TRUE(view.chats.empty());
    EXPECT_EQ(view.next_local_message_id, 1u);
    EXPECT_TRUE(view.message_tools.has_value());
    EXPECT_TRUE(view.online->login_identifier_input);
  }
}

// Rooms and chats refer to each other by index. The first loop goes from rooms to chats and the
// second from chats to rooms, so an index that is wrong on either side is found. Anything that
// inserts or moves chats has to keep both in step.
TEST(LocalExampleData, RoomsAndChatsPointAtEachOther) {
  const ExampleData data = example_data(true);
  ASSERT_EQ(data.chats.size(), 12u);
  ASSERT_EQ(data.communities.size(), 3u);
  std::size_t rooms = 0;
  for (std::size_t c = 0; c < data.communities.size(); ++c) {
    const auto& community = data.communities[c];
    EXPECT_TRUE(community.is_local());
    EXPECT_FALSE(community.pending_deletion());
    // The comma expression counts the rooms over all communities while `r` starts again for each
    // of them.
    for (std::size_t r = 0; r < community.rooms.size(); ++r, ++rooms) {
      const RoomEntry& room = community.rooms[r];
      // Checked before the index is used to reach into `chats`.
      ASSERT_LT(room.chat_index, data.chats.size());
      const ExampleChat& chat = data.chats[room.chat_index];
      EXPECT_EQ(chat.room, (RoomLink{c, r}));
      EXPECT_EQ(chat.kind, ExampleChatKind::Room);
      EXPECT_EQ(chat.may_write, room.writable);
      // A voice room has a chat entry like the others, but takes no text and holds no messages.
      if (room.voice) {
        EXPECT_FALSE(chat.may_write) << chat.title;
        EXPECT_TRUE(chat.messages.empty()) << chat.title;
      }
      EXPECT_EQ(room.permissions[3], (RoomPermission{2, 0}));
    }
  }
  // Each room has a chat of its own, so eight of the twelve chats are rooms and four are not.
  EXPECT_EQ(rooms, 8u);
  for (std::size_t i = 0; i < data.chats.size(); ++i) {
    if (const auto& link = data.chats[i].room) {
      EXPECT_EQ(data.communities[link->community].rooms[link->room].chat_index, i);
    }
  }
  // Other tests in this file use these places by number: chat 5 is room 1 of community 0 and takes
  // messages, chat 4 is room 0 and is read-only.
  EXPECT_EQ(data.chats[5].title, "общий");
  EXPECT_EQ(data.communities[0].rooms[1].chat_index, 5u);
  EXPECT_EQ(data.chats[4].title, "объявления");
  EXPECT_FALSE(data.chats[4].may_write);
  EXPECT_FALSE(data.communities[0].rooms[0].writable);
  EXPECT_EQ(data.chats[4].messages.size(), 1u);
  EXPECT_EQ(data.chats[1].messages[3].text, "Может, позовём ещё Марию и Дмитрия?");

  struct Role {
    std::size_t community;
    std::size_t members;
    GuildRole own_role;
    std::size_t categories;
  };
  // The user comes first in each member list. In community 0 they are an ordinary member and the
  // owner is the second entry; communities 1 and 2 belong to the user.
  for (const auto& c : {Role{0, 4, k_role_member, 3}, Role{1, 3, k_role_owner, 2}, Role{2, 1, k_role_owner, 0}}) {
    const auto& community = data.communities[c.community];
    ASSERT_EQ(community.members.size(), c.members);
    EXPECT_TRUE(community.members[0].is_self);
    EXPECT_EQ(community.members[0].role, c.own_role);
    EXPECT_EQ(community.categories.size(), c.categories);
    // Counted over the whole list, so neither a second owner nor a missing one slips through.
    std::size_t owners = 0;
    for (const auto& member : community.members) owners += member.role == k_role_owner ? 1 : 0;
    EXPECT_EQ(owners, 1u);
  }
  EXPECT_EQ(data.communities[0].members[1].role, k_role_owner);
  EXPECT_EQ(data.communities[0].members[1].display_name, k_contact_a);
  EXPECT_TRUE(data.communities[2].rooms.empty());
}

// Gives the chat list's line from either the messages held in the entry or the preview stored with
// a direct chat. No row has both, so the table says nothing about which one goes first.
TEST(ChatListPreviewText, FromTheLastMessageOrTheStoredPreview) {
  struct Case {
    const char* name;
    bool favourites;
    std::optional<LastMessagePreview> direct;
    std::vector<ChatMessage> messages;
    ChatListPreview want;
  };
  auto message = [](std::string text, bool spoiler = false) {
    ChatMessage m;
    m.text = std::move(text);
    m.spoiler = spoiler;
    return m;
  };
  // The two stock texts for an attachment, and a blank text, give way to a placeholder made from
  // the flags, while a real text such as "Отчёт" stays. A voice message replaces whatever text is
  // stored, and a spoiler is not shown. The flags themselves pass through unchanged.
  const Case cases[] = {
      {"empty saved", true, std::nullopt, {}, {"Пока нет сохранённых сообщений", false, false, false}},
      {"empty chat", false, std::nullopt, {}, {"", false, false, false}},
      {"lines", false, std::nullopt, {message("a\nb\tc\rd")}, {"a b c d", false, false, false}},
      {"spoiler", false, std::nullopt, {message("тайна", true)}, {"Сообщение со спойлером", false, false, false}},
      {"attachment image", false, LastMessagePreview{"Вложение", true, false, false}, {}, {"Изображение", true, false, false}},
      {"saved file", false, LastMessagePreview{"Сохранённое вложение", false, true, false}, {}, {"Файл", false, true, false}},
      {"file with text", false, LastMessagePreview{"Отчёт", false, true, false}, {}, {"Отчёт", false, true, false}},
      {"voice", false, LastMessagePreview{"x", true, false, true}, {}, {"Голосовое сообщение", true, false, true}},
      {"blank both", false, LastMessagePreview{"  ", true, true, false}, {}, {"Изображение и файл", true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare view without app or window is enough here, since the text comes from the entry alone.
    ChatPreview view;
    ChatEntry entry;
    entry.favourites = c.favourites;
    if (c.direct) {
      entry.direct.emplace();
      entry.direct->preview = *c.direct;
    }
    entry.messages = c.messages;
    view.chats.push_back(std::move(entry));
    EXPECT_EQ(chat_list_preview(view, 0), c.want);
  }
}

/// Runs `fn(view, cx)` inside an update of the screen's view.
template <typename F>
void with_view(Screen& screen, F&& fn) {
  // The update runs `fn` before it returns, so callbacks may capture a test's locals by reference
  // and the test can read the result on the next line.
  screen.app->update_entity(screen.view, [&](ChatPreview& view, ViewContext& cx) { fn(view, cx); });
}

void set_composer(Screen& screen, std::size_t chat, std::string_view text,
                  std::vector<protocol::TextFormat> spans = {}) {
  with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
    // The composer is an entity of its own, so it is changed in a nested update with its own
    // context.
    cx.update_entity(view.chats[chat].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
      // The text goes in before the spans, because the spans are offsets into it.
      input.set_text(text, ui::InputWindow{}, icx);
      if (!spans.empty()) {
        EXPECT_TRUE(input.set_spans(spans, ui::InputWindow{}, icx));
      }
    });
  });
}

TEST(SubmitComposer, LocalExampleAppendsTrimsAndRefuses) {
  // Offsets count from the untrimmed start of the text, which is why the case with this span
  // expects its outer spaces to stay.
  const protocol::TextFormat bold{1, 3, {protocol::FormatStyle::Kind::Bold, ""}};
  const protocol::TextFormat spaces_bold{0, 2, {protocol::FormatStyle::Kind::Bold, ""}};
  const protocol::TextFormat spoiler{0, 2, {protocol::FormatStyle::Kind::Spoiler, ""}};
  struct Case {
    const char* name;
    // `selected` is the open chat and `submitted` the one whose composer sends; they differ in one
    // case.
    std::size_t selected;
    std::size_t submitted;
    std::string text;
    std::vector<protocol::TextFormat> spans;
    std::optional<std::string> sent;
    bool spoiler = false;
  };
  // Plain text is trimmed. With a span the spaces stay, as removing the first one would shift the
  // offsets. Spaces alone are refused even when bold. A composer of a chat that is not open, and
  // the read-only chat 4, send nothing.
  const Case cases[] = {
      {"plain is trimmed", 1, 1, "  Привет  ", {}, "Привет"},
      {"only spaces", 1, 1, "   ", {}, std::nullopt},
      {"formatted keeps its spaces", 1, 1, " hi ", {bold}, " hi "},
      {"spaces with a bold span", 1, 1, "   ", {spaces_bold}, std::nullopt},
      {"spoiler span", 1, 1, "ok", {spoiler}, "ok", true},
      {"another chat's Enter", 2, 1, "Привет", {}, std::nullopt},
      {"no composer in announcements", 4, 4, "Привет", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(local_args(true));
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, c.selected, cx); });
    set_composer(screen, c.submitted, c.text, c.spans);
    // Counted after the composer is filled and just before the submit, so the difference is the
    // submit's own work.
    const std::size_t before = screen.read().chats[c.submitted].messages.size();
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) { submit_composer(view, c.submitted, 2, cx); });
    const ChatPreview& view = screen.read();
    const auto& messages = view.chats[c.submitted].messages;
    if (!c.sent) {
      EXPECT_EQ(messages.size(), before);
      // A refused send uses up no id; the counter still stands at 22.
      EXPECT_EQ(view.next_local_message_id, 22u);
      continue;
    }
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back().text, *c.sent);
    EXPECT_EQ(messages.back().id, 22u);
    EXPECT_EQ(messages.back().author, "Алексей Петров");
    EXPECT_EQ(messages.back().time_label, "12:05");
    // The clock's seconds times 1000, in contrast to the zero of the example messages.
    EXPECT_EQ(messages.back().created_at_ms, 1'797'498'300'000);
    EXPECT_EQ(messages.back().spoiler, c.spoiler);
    // One for the new message and one for the list's extra item.
    EXPECT_EQ(view.chats[c.submitted].message_list.item_count(), before + 2);
    EXPECT_TRUE(screen.app->read(view.chats[c.submitted].composer).text().empty());
  }
}

TEST(SubmitComposer, LocalLimitOfFiveHundredKeepsTheDraft) {
  struct Case {
    std::size_t existing;
    bool accepted;
  };
  // With 499 messages one more fits and makes 500; with 500 the send is refused.
  for (const Case c : {Case{499, true}, Case{500, false}}) {
    SCOPED_TRACE(c.existing);
    Screen screen(local_args(false));
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      view.chats[0].messages.resize(c.existing);
      // The messages were resized directly, so the list has to be told the new count plus its
      // extra item, or the two would disagree when the send adds to them.
      view.chats[0].message_list.reset(c.existing + 1);
      reading::select_chat(view, 0, cx);
    });
    set_composer(screen, 0, "ещё одна");
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) { submit_composer(view, 0, 2, cx); });
    const ChatPreview& view = screen.read();
    const ui::TextInput& input = screen.app->read(view.chats[0].composer);
    // The count is 500 either way, 499 + 1 or 500 + 0, so it cannot tell the cases apart. The
    // composer does: it is empty after a send and keeps the draft with an error after a refusal.
    EXPECT_EQ(view.chats[0].messages.size(), c.accepted ? 500u : 500u);
    EXPECT_EQ(input.text(), c.accepted ? "" : "ещё одна");
    EXPECT_EQ(input.error_text(), c.accepted ? std::nullopt
                                             : std::optional<std::string>("В локальном примере достигнут лимит "
                                                                          "сообщений. Черновик сохранён."));
  }
}

TEST(SubmitComposer, EditingToTheSameTextLeavesEditMode) {
  struct Case {
    std::string text;
    std::string after;
  };
  // The first text is what the message already says. The second differs and has outer spaces,
  // which are trimmed as in an ordinary send.
  for (const auto& c : {Case{"Отлично, обсудим вечером.", "Отлично, обсудим вечером."},
                        Case{"  Обсудим завтра. ", "Обсудим завтра."}}) {
    Screen screen(local_args(true));
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      reading::select_chat(view, 2, cx);
      // The target is the message's id, not its place in the list: id 10 is the second message of
      // chat 2.
      view.message_tools->composer_states[2].edit_target = 10;  // "Отлично, обсудим вечером."
    });
    set_composer(screen, 2, c.text);
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) { submit_composer(view, 2, 2, cx); });
    const ChatPreview& view = screen.read();
    EXPECT_FALSE(view.message_tools->composer_states.at(2).edit_target.has_value());
    // An edit changes the message in place; the count, the id and the next free id stay as they
    // were.
    ASSERT_EQ(view.chats[2].messages.size(), 3u);
    EXPECT_EQ(view.chats[2].messages[1].id, 10u);
    EXPECT_EQ(view.chats[2].messages[1].text, c.after);
    // Only a changed text marks the message as edited.
    const auto loaded = view.message_tools->loaded_messages.find({2, 10});
    // The edited mark is looked up by chat and message id. No entry counts as not edited, which is
    // a valid result for the unchanged text.
    EXPECT_EQ(loaded != view.message_tools->loaded_messages.end() && loaded->second.edited,
              c.after != "Отлично, обсудим вечером.");
    EXPECT_EQ(view.next_local_message_id, 22u);
  }
}

/// How many times `needle` occurs in `dump`.
std::size_t occurrences(const std::string& dump, std::string_view needle) {
  // Counts matches that do not overlap, since the search goes on after the whole needle. The
  // needle must not be empty: an empty one is found again at the same place and the loop would not
  // end.
  std::size_t count = 0;
  for (std::size_t at = dump.find(needle); at != std::string::npos; at = dump.find(needle, at + needle.size())) ++count;
  return count;
}

TEST(ChatPreviewScreen, MessagesSentAfterTheExampleOnesStayUnderTodaysPill) {
  Screen screen(local_args(true));
  auto& w = *screen.window;
  w.click({100, 130});
  w.run_until_idle();
  // The example messages have no time stamp and these two have a real one. Both kinds belong to
  // today, so a second day heading between them would be wrong.
  for (const char* text : {"Первое", "Второе"}) {
    w.type_text(text);
    w.keystroke("enter");
    w.run_until_idle();
  }
  const std::string dump = w.dump();
  // The needle starts with a quotation mark, so it matches text that begins with the word.
  ASSERT_NE(dump.find("\"Второе"), std::string::npos) << dump;
  EXPECT_EQ(occurrences(dump, "text \"Сегодня\""), 1u) << dump;
}

TEST(ChatPreviewScreen, TheGeneralPagesTimeChoiceIsTheClockOfTheChatRowAndTheBubbles) {
  Screen screen(local_args(true));
  with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
    // 19:05 differs from the "12:05" of the other chats, so the count below takes in chat 1's
    // texts alone. It is also an afternoon time, which looks different on a 12-hour clock.
    for (ChatMessage& message : view.chats[1].messages) message.time_label = "19:05";
    reading::select_chat(view, 1, cx);
  });
  screen.window->run_until_idle();
  // Counted once before any choice is made; later counts are compared with it, so no place that
  // shows the time may be left out.
  const std::size_t shown = occurrences(screen.window->dump(), "text \"19:05\"");
  ASSERT_GE(shown, 2u) << "the chat's row and at least one bubble";
  // The page's state exists from here on: its first choice is still 24 hours.
  const auto choose = [&](std::size_t option) {
    // Changing the page's state does not redraw by itself, hence the notify and the run until idle
    // before the dump is taken.
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      settings::ensure_general_settings(view, cx).choices[settings::k_time_format_choice].selected = option;
      cx.notify();
    });
    screen.window->run_until_idle();
    return screen.window->dump();
  };
  EXPECT_EQ(occurrences(choose(0), "text \"19:05\""), shown);
  const std::string twelve = choose(1);
  // The same number of places now shows 07:05 PM, and the next check finds none left in the old
  // form.
  EXPECT_EQ(occurrences(twelve, "text \"07:05 PM\""), shown) << twelve;
  EXPECT_EQ(occurrences(twelve, "text \"19:05\""), 0u);
  EXPECT_EQ(occurrences(choose(0), "text \"19:05\""), shown) << "back to 24 hours";
}

TEST(ChatPreviewScreen, SavingAnEditClosesTheBarAndMarksTheMessage) {
  Screen screen(local_args(true));
  auto& w = *screen.window;
  w.click({100, 130});
  w.run_until_idle();
  // Up in the empty composer edits the last own message.
  w.keystroke("up");
  w.run_until_idle();
  // The space after the id keeps longer ids that start the same way from matching.
  ASSERT_NE(w.dump().find("div#edit-bar "), std::string::npos) << w.dump();
  // The edit starts with the old text in the composer; selecting it lets the typed text replace it
  // rather than add to it.
  w.keystroke("ctrl-a");
  w.type_text("Буду в восемь.");
  w.keystroke("enter");
  w.run_until_idle();
  const std::string dump = w.dump();
  EXPECT_EQ(dump.find("div#edit-bar "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"Буду в восемь."), std::string::npos) << dump;
  // Exactly one mark: the edited message has it and the others do not.
  EXPECT_EQ(occurrences(dump, "\"изм.\""), 1u) << dump;
  // The fifth of six messages. The last one is not the user's own, and Up went past it.
  EXPECT_EQ(screen.read().chats[1].messages[4].text, "Буду в восемь.");
  // The chat's own composer has the focus back.
  w.type_text("дальше");
  // No click comes before the typing, so the text can arrive here only if saving gave the focus
  // back.
  EXPECT_EQ(screen.app->read(screen.read().chats[1].composer).text(), "дальше");
}

TEST(ChatPreviewScreen, LocalExampleControlsWithoutTheServiceSaySo) {
  Screen screen(local_args(true));
  auto& w = *screen.window;
  w.click({100, 130});
  w.run_until_idle();
  // The disabled attach button opens no menu of entries that would pick nothing.
  w.mouse_move(desktop::testing::centre_of(w, "attachment"));
  w.run_until_idle();
  // Hovering would open the menu, so its id must be missing from the dump after the pointer has
  // come to rest.
  EXPECT_EQ(w.dump().find("attach-hover-menu"), std::string::npos) << w.dump();
  const std::string a11y = w.dump_accessibility();
  // The needles hold name, description, id and state in one piece. The attach button must say why
  // it is disabled, and the call button must be usable, with its focus and click actions listed.
  for (const char* control : {"name=\"Прикрепить файл\" description=\"Недоступно в локальном примере\" "
                              "automation-id=\"attachment\" [disabled]",
                              // The call button rings the example's simulated call instead.
                              "name=\"Голосовой звонок\" automation-id=\"voice\" actions=focus,click"}) {
    EXPECT_NE(a11y.find(control), std::string::npos) << control << "\n" << a11y;
  }
}

using testing::test_session;

/// An online view with a direct chat (0) and a room chat (1) of one community.
struct OnlineChats {
  // Both chats are added inside the callback that creates the view, so it has them from its first
  // moment. No session is set here; tests that need one sign in themselves.
  OnlineChats() {
    NewViewArgs args;
    args.online = true;
    args.online_setup = fx.setup();
    args.local_clock = LocalClock::fixed(k_now, "UTC");
    fx.view = fx.app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview view = ChatPreview::new_view(std::move(args), cx);
      // A text room of a server community of the test session.
      CommunityEntry community;
      // The community carries the test session's account key, which ties it to the account the
      // tests sign in with.
      community.server_key = testing::test_session()->account_key();
      community.community_id = protocol::Uuid::parse("c0000000-0000-4000-8000-000000000001").value();
      RoomEntry& room = community.rooms.emplace_back();
      // Has to agree with the room link given to chat 1 below.
      room.chat_index = 1;
      room.server = RoomServer::Text;
      room.room_id = protocol::Uuid::parse("d0000000-0000-4000-8000-000000000001").value();
      // The server's id is held twice, as a UUID and as text; both come from the same value.
      room.server_room = room.room_id.to_string();
      room.history.emplace();
      view.communities.push_back(std::move(community));
      for (std::size_t i = 0; i < 2; ++i) {
        ChatEntry entry;
        // The composer is made for index `i`, which is right only because the entry is added at
        // that very place at the end of this round.
        entry.composer = message_tools::composer::new_composer_input(view, i, false, true, cx);
        if (i == 0) {
          entry.direct.emplace();
          // The first member is the test account itself and the second is the peer.
          entry.direct->first_member = protocol::Uuid::parse(testing::k_account).value();
          entry.direct->second_member = protocol::Uuid::parse("00000000-0000-4000-8000-000000000007").value();
        }
        if (i == 1) entry.room = RoomLink{0, 0};
        view.chats.push_back(std::move(entry));
      }
      return view;
    });
  }
  // Declared after the constructor, but members are initialised before the constructor's body
  // runs, so it is ready for use there.
  testing::OnlineFixture fx;
};

TEST(SubmitComposer, OnlineOrdinarySendGoesToTheRoomOrTheDirectQueue) {
  struct Case {
    std::size_t chat;
    std::uint8_t mode;
    std::size_t direct, room;
  };
  // Mode 2 is the ordinary send: chat 0 puts one message into the direct queue, chat 1 one into
  // its room. Modes 1 and 3 must leave both empty.
  for (const Case c : {Case{0, 2, 1, 0}, Case{1, 2, 0, 1}, Case{0, 1, 0, 0}, Case{1, 3, 0, 0}}) {
    // The cast is for printing; a `std::uint8_t` would come out as a character.
    SCOPED_TRACE(::testing::Message() << c.chat << " mode " << int(c.mode));
    // A fresh folder for each round, so that no outbox of an earlier round is read back.
    testing::LocalAppData folders;
    (void)veska::desktop::testing::scramble_protection();
    OnlineChats online;
    online.fx.update([&](ChatPreview& view, ViewContext& cx) {
      // A signed-in session with its outbox in a fresh folder.
      view.online->session = test_session();
      // The folder's scope takes its account and session ids from the session, so the session has
      // to be set first.
      view.online->account_files = AccountFilesScope{.folder = folders.root(),
                                                     .account_id = view.online->session->account_id(),
                                                     .session_id = view.online->session->identity().session_id};
      reading::select_chat(view, c.chat, cx);
      cx.update_entity(view.chats[c.chat].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text("  Привет  ", ui::InputWindow{}, icx);
      });
      submit_composer(view, c.chat, c.mode, cx);
    });
    const OnlineState& state = online.fx.online();
    // Right after the submit the direct message is not in the queue yet: it waits here for the
    // outbox write.
    ASSERT_EQ(state.pending_queue_writes.size(), c.direct);
    const auto& pending = online.fx.read().communities[0].rooms[0].pending_message;
    ASSERT_EQ(pending.has_value(), c.room == 1);
    // Its request is on its way (it may have failed by the time the outbox
    // write below is done: the test session has no server).
    EXPECT_EQ(online.fx.read().communities[0].rooms[0].send_in_flight, c.room == 1);
    // The direct message joins the queue once the outbox holds it.
    testing::wait_real(
        [&] {
          online.fx.platform->run_until_idle();
          return state.pending_queue_writes.empty();
        },
        "the outbox write");
    // The queue is read after the wait. Before the write has finished it would be empty even for a
    // direct message.
    ASSERT_EQ(state.outgoing_queue.size(), c.direct);
    if (c.direct == 1) {
      EXPECT_EQ(state.outgoing_queue.front().content, "Привет");
    }
    if (pending) {
      // The room's message waits with its client id until the service
      // answers, and a failed send keeps it for the next one.
      EXPECT_EQ(pending->content, "Привет");
      EXPECT_FALSE(pending->client_message_id.is_nil());
    }
    // An online send adds nothing to the chat's own messages here, unlike the local example, which
    // appends at once.
    EXPECT_TRUE(online.fx.read().chats[c.chat].messages.empty());
  }
}

// The reply is started with the local message id 7, but what goes out has to name the server's id
// of that message. Both ways out are covered: the direct queue for chat 0 and the room's pending
// message for chat 1.
TEST(SubmitComposer, AnOnlineReplyNamesTheRepliedMessagesServerId) {
  const auto replied = protocol::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-000000000007").value();
  for (const std::size_t chat : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(chat);
    testing::LocalAppData folders;
    (void)veska::desktop::testing::scramble_protection();
    OnlineChats online;
    online.fx.update([&](ChatPreview& view, ViewContext& cx) {
      if (!view.message_tools) view.message_tools = MessageTools::create(cx);
      view.online->session = test_session();
      view.online->account_files = AccountFilesScope{.folder = folders.root(),
                                                     .account_id = view.online->session->account_id(),
                                                     .session_id = view.online->session->identity().session_id};
      view.chats[chat].may_write = true;
      // The message has both ids, and they differ, so a mix-up would show.
      view.chats[chat].messages.push_back(ChatMessage{.id = 7, .text = "Вопрос", .author = "Ира", .server_id = replied});
      reading::select_chat(view, chat, cx);
      // The reply belongs to the chat's composer, so it is started after the chat is opened and
      // before the submit that takes it along.
      message_tools::composer::start_reply(view, chat, 7, cx);
      cx.update_entity(view.chats[chat].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text("Ответ", ui::InputWindow{}, icx);
      });
      submit_composer(view, chat, 2, cx);
    });
    const OnlineState& state = online.fx.online();
    if (chat == 0) {
      // The direct message is queued with the replied message's id once the
      // outbox holds it, and the composer's reply goes with it.
      testing::wait_real(
          [&] {
            online.fx.platform->run_until_idle();
            return state.pending_queue_writes.empty();
          },
          "the outbox write");
      ASSERT_EQ(state.outgoing_queue.size(), 1u);
      EXPECT_EQ(state.outgoing_queue[0].reply, std::optional<protocol::Uuid>(replied));
      const auto& states = online.fx.read().message_tools->composer_states;
      const auto found = states.find(0);
      // A missing composer state and a state without a reply target are equally good; both mean
      // that the next message is no reply.
      EXPECT_TRUE(found == states.end() || !found->second.reply_target.has_value());
      continue;
    }
    // The room's message is pending as soon as the submit returns, so no wait is needed here.
    const auto& pending = online.fx.read().communities[0].rooms[0].pending_message;
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->reply_to, std::optional<protocol::Uuid>(replied));
  }
}

// Holds a background job open until the test sends a value. The receiver is taken by value, so it
// lives in the coroutine as long as the wait; -1 stands for a wait that ended without a value.
runtime::Async<int> value_after(runtime::Oneshot<int>::Receiver gate) {
  auto value = co_await runtime::wait(std::move(gate));
  co_return value.value_or(-1);
}

TEST(ReturnToSignIn, EndsTheSessionAndDropsLateResults) {
  OnlineChats online;
  auto& fx = online.fx;
  // Shared, because the handler given to the background job keeps its own copy.
  auto delivered = std::make_shared<int>(0);
  auto [gate, gate_rx] = runtime::Oneshot<int>::channel();
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    reading::select_chat(view, 1, cx);
    // The job starts under the old session and is still waiting when the session ends in the same
    // update, which makes its result a late one.
    spawn_background(view, cx, value_after(std::move(gate_rx)),
                     [delivered](ChatPreview&, int, ViewContext&) { ++*delivered; });
    online::return_to_sign_in(view, cx, std::string("Сеанс завершён"));
  });
  const ChatPreview& view = fx.read();
  EXPECT_TRUE(view.chats.empty());
  EXPECT_TRUE(view.communities.empty());
  EXPECT_FALSE(view.selected_chat.has_value());
  EXPECT_EQ(view.selection_generation, 0u);
  // The session counter has moved on, which tells results of the old session from those of the new
  // state.
  EXPECT_EQ(view.online->session_epoch, 1u);
  EXPECT_EQ(view.online->window_title, "Veska — вход");
  EXPECT_EQ(view.online->sign_in_message, std::optional<std::string>("Сеанс завершён"));
  gate.send(5);
  // Waits until the late result has been handled. Without this the zero below would also hold if
  // the result simply had not arrived yet.
  fx.platform->run_until([&] { return fx.online().results_handled == 1; });
  EXPECT_EQ(*delivered, 0);

  // The local example has no session: nothing changes.
  Screen screen(local_args(true));
  with_view(screen,
            [](ChatPreview& local, ViewContext& cx) { online::return_to_sign_in(local, cx, std::string("x")); });
  EXPECT_EQ(screen.read().chats.size(), 12u);
}

// Tab from the composer walks the whole screen and comes back round: the
// composer's buttons, the search field, every chat row; Shift+Tab walks it
// backwards. Every stop is a control a person can use.
TEST(ChatPreviewScreen, TabWalksTheChatScreenFromTheComposer) {
  Screen screen(local_args(true));
  auto& w = *screen.window;
  with_view(screen, [](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 1, cx); });
  w.run_until_idle();
  // A composer is named by its chat's index. Opening the chat has focused it, which gives the walk
  // a known start.
  ASSERT_EQ(desktop::testing::focused_control(w), "composer-1");
  std::string forward = "composer-1\n";
  std::vector<std::string> stops{"composer-1"};
  // Forty steps are an upper limit, so a focus order that does not come back fails the check after
  // the loop instead of running on.
  for (int i = 0; i < 40; ++i) {
    w.keystroke("tab");
    w.run_until_idle();
    const std::string name = desktop::testing::focused_control(w);
    ASSERT_FALSE(name.empty()) << "Tab left the focus nowhere after " << forward;
    if (name == "composer-1") break;
    forward += name + "\n";
    stops.push_back(name);
  }
  ASSERT_EQ(desktop::testing::focused_control(w), "composer-1") << forward;
  // The stops are joined line by line and compared with the stored order, so a new or moved
  // control shows up as a changed line.
  quirn::TestWindow::expect_golden("chat_screen_tab_order", forward);
  // Goes from the last stop down to index 1: with four stops it checks 3, 2 and 1. Index 0 is the
  // composer, where the walk began.
  for (std::size_t i = stops.size(); i-- > 1;) {
    w.keystroke("shift-tab");
    w.run_until_idle();
    EXPECT_EQ(desktop::testing::focused_control(w), stops[i]);
  }
  // The chat list is one stop, on the open chat's row; Down steps to the
  // next row, and Enter on it opens that chat with its composer focused.
  for (int i = 0; i < 40 && desktop::testing::focused_control(w) != "Алексей"; ++i) {
    w.keystroke("tab");
    w.run_until_idle();
  }
  // The loop above may also end because it ran out of steps, so the name is checked before the
  // arrow key is used.
  ASSERT_EQ(desktop::testing::focused_control(w), "Алексей");
  w.keystroke("down");
  w.run_until_idle();
  // Down has moved the focus alone. The chat opens with the Enter that follows.
  ASSERT_EQ(desktop::testing::focused_control(w), "Мария");
  w.keystroke("enter");
  w.run_until_idle();
  EXPECT_EQ(screen.read().selected_chat, std::optional<std::size_t>(2));
  EXPECT_EQ(desktop::testing::focused_control(w), "composer-2");
}

TEST(ChatPreviewScreen, GoldenChatScreens) {
  struct Case {
    const char* golden;
    std::optional<std::size_t> selected;
    bool palette;
  };
  // The three states of the window: nothing open, a chat open and the search palette open.
  const Case cases[] = {
      {"chat_screen_nothing_selected", std::nullopt, false},
      {"chat_screen_chat1_selected", 1, false},
      {"chat_screen_search_palette", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    NewViewArgs args = local_args(true);
    // The goldens include the title bar that the app draws itself.
    args.custom_titlebar = true;
    Screen screen(std::move(args));
    auto& w = *screen.window;
    if (c.selected) {
      with_view(screen, [&](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, *c.selected, cx); });
    }
    // The custom title bar pushes the content down, so y = 60 falls into the search field, which
    // covers 8 to 40 without it.
    if (c.palette) w.click({100, 60});
    w.run_until_idle();
    EXPECT_EQ(screen.read().search_palette_open, c.palette);
    EXPECT_EQ(root_accessible_name(screen.read()), "Veska — локальные чаты");
    // Two goldens for each case: the drawn tree, and under the same name with a suffix the
    // accessibility tree.
    quirn::TestWindow::expect_golden(c.golden, w.dump());
    quirn::TestWindow::expect_golden(std::string(c.golden) + "_a11y", w.dump_accessibility());
  }
}

TEST(ChatPreviewScreen, ChatRowStates) {
  struct Case {
    const char* name;
    std::function<void(ChatPreview&, ViewContext&)> setup;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The peer types, as an activity page told a moment ago.
  auto typing_for_a_while = [](ViewContext& cx) {
    // The end of the typing mark is counted from the test clock, so it is still ahead while the
    // row is drawn.
    return ChatActivity{.typing_names = {std::make_shared<const std::string>("Собеседник")},
                        .typing_until = cx.app().foreground_executor().now() + std::chrono::seconds(32)};
  };
  auto direct = [](ChatPreview& view, std::uint64_t unread) {
    // Makes chat 1 a direct chat, which is where the unread count is kept.
    view.chats[1].direct.emplace();
    view.chats[1].direct->unread_count = unread;
  };
  const Case cases[] = {
      {"local own last message: one tick",
       [](ChatPreview&, ViewContext&) {},
       {"div#chat-3 ", "icons/check.svg\" 3"},
       {"check-check", "печатает"}},
      {"draft beats typing and keeps the badge",
       [&](ChatPreview& view, ViewContext& cx) {
         direct(view, 3);
         view.message_tools->server_context = true;
         view.message_tools->chat_activity[1] = typing_for_a_while(cx);
         // The stored draft is one hour older than the clock, 12:05 − 1:00, so the row has to show
         // "11:05". Its text differs from the composer's, and the row is expected to show the
         // composer's, with the white space collapsed.
         view.drafts["local-chat:1"] = {"черновик", 1'797'498'300'000 - 3'600'000};
         // Put in as a restored draft: typing would save it again at the current time.
         cx.update_entity(view.chats[1].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
           input.replace_text_quietly("  набросок\n\nответа ", icx);
         });
       },
       {"Черновик:", "набросок ответа", "div#chat-unread-1", "\"3\"", "\"11:05\""},
       {"печатает"}},
      {"typing peer",
       [&](ChatPreview& view, ViewContext& cx) {
         direct(view, 0);
         view.message_tools->server_context = true;
         view.message_tools->chat_activity[1] = typing_for_a_while(cx);
       },
       {"печатает..."},
       {"div#chat-unread-1"}},
      {"typing whose mark ran out",
       [&](ChatPreview& view, ViewContext& cx) {
         direct(view, 0);
         view.message_tools->server_context = true;
         ChatActivity ended = typing_for_a_while(cx);
         // The mark ends at this very moment, and the end itself already counts as over.
         ended.typing_until = cx.app().foreground_executor().now();
         view.message_tools->chat_activity[1] = std::move(ended);
       },
       {},
       {"печатает"}},
      {"read through the own last message",
       [&](ChatPreview& view, ViewContext&) {
         view.message_tools->server_context = true;
         // 21 is the highest id in the example, so it covers the last message of chat 3 whatever
         // its own number is.
         view.message_tools->chat_activity[3] = ChatActivity{.read_through_known = true, .peers_read_through = 21};
         // Only a message the server acknowledged carries a mark.
         view.chats[3].messages.back().server_id = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000021").value();
       },
       {"icons/check-check.svg"},
       {}},
      {"pin, then the reading mark in its place",
       [&](ChatPreview& view, ViewContext&) { view.pinned_items.push_back(pins::item_pin_key(view, false, 2)); },
       {"icons/pin.svg"},
       {"chat-reading-mark"}},
      {"reading mark",
       [&](ChatPreview& view, ViewContext&) {
         // The same pin as in the case before, now together with a reading mark. The two share one
         // place, and the mark wins.
         view.pinned_items.push_back(pins::item_pin_key(view, false, 2));
         view.reading[2].state.emplace().marked = position(7);
       },
       {"div#chat-reading-mark-2"},
       {"icons/pin.svg"}},
      {"unread badge hides pin and mark",
       [&](ChatPreview& view, ViewContext&) {
         // 120 is above the badge's limit and shows as "99+". Pin and mark are both set as well,
         // to prove that the badge takes their place.
         direct(view, 120);
         view.pinned_items.push_back(pins::item_pin_key(view, false, 1));
         view.reading[1].state.emplace().marked = position(7);
       },
       {"div#chat-unread-1", "\"99+\""},
       {"icons/pin.svg", "chat-reading-mark"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(local_args(true));
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      // The setup changes the state directly, so the redraw has to be asked for afterwards.
      c.setup(view, cx);
      cx.notify();
    });
    screen.window->run_until_idle();
    const std::string dump = screen.window->dump();
    // Plain text searches in the dump: a needle found anywhere in the window counts as present,
    // and an unwanted one must appear nowhere.
    for (const auto& want : c.present) EXPECT_NE(dump.find(want), std::string::npos) << want;
    for (const auto& unwanted : c.absent) EXPECT_EQ(dump.find(unwanted), std::string::npos) << unwanted;
  }
}

TEST(ChatPreviewScreen, ComposerShowsOnlyWhereTheChatTakesInput) {
  struct Case {
    std::size_t chat;
    bool side_panel;
    float width;
    bool shown;
  };
  // Chat 5 is the room "общий", 4 the read-only announcements, 7 a voice room.
  for (const Case c : {Case{1, false, 800, true}, Case{4, false, 800, false}, Case{7, false, 800, false},
                       Case{5, true, 719, false}, Case{5, true, 720, true}, Case{1, true, 600, true}}) {
    SCOPED_TRACE(::testing::Message() << c.chat << " at " << c.width);
    Screen screen(local_args(true));
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      reading::select_chat(view, c.chat, cx);
      // The switch and the width are set and read within one update. A render in between would
      // store a width of its own.
      view.message_tools->side_panel = c.side_panel;
      view.conversation_width = c.width;
      // A side panel hides the composer of room 5 at 719 px and leaves it at 720. The ordinary
      // chat 1 keeps its composer even at 600 px, and chats 4 and 7 have none at any rate.
      EXPECT_EQ(active_composer_input(view, cx).has_value(), c.shown);
    });
  }
}
TEST(SendTyping, AtMostOneSignalEveryTwoPointFourSeconds) {
  OnlineChats online;
  auto& fx = online.fx;
  // The signal times are compared with this moment, on the clock that `advance_clock` moves.
  const quirn::Instant start = fx.app->foreground_executor().now();
  // A server that never announced the batch details gets no typing signal.
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    view.online->session = test_session();
    cx.update_entity(view.chats[0].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("x", ui::InputWindow{}, icx);
    });
  });
  fx.platform->run_until_idle();
  // The text has changed and a session exists, but without the announced feature not even a time
  // is recorded.
  EXPECT_FALSE(fx.read().message_tools->typing.contains(0));
  fx.update([&](ChatPreview& view, ViewContext&) {
    // The feature is stored by account key, so it applies to this session's account.
    view.message_tools->capability_sets.batch_details.insert(view.online->session->account_key());
  });
  struct Step {
    std::chrono::milliseconds advance;
    std::string text;
    /// When the last typing signal went out; none: the indicator was withdrawn.
    std::optional<std::chrono::milliseconds> signal_at;
  };
  // The advances add up. At 1000 ms the last signal is 1 s old and stays; at 2400 ms the limit is
  // reached and a new one goes out. The emptied text at 2500 ms removes the entry, although the
  // limit has not passed again.
  const Step steps[] = {
      {0ms, "п", 0ms},
      {1000ms, "пр", 0ms},
      {1400ms, "при", 2400ms},
      {100ms, "", std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.text);
    // The clock moves before the edit, because the throttle looks at the time of the change.
    fx.platform->advance_clock(step.advance);
    fx.update([&](ChatPreview& view, ViewContext& cx) {
      cx.update_entity(view.chats[0].composer, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(step.text, ui::InputWindow{}, icx);
      });
    });
    fx.platform->run_until_idle();
    const auto& typing = fx.read().message_tools->typing;
    ASSERT_EQ(typing.contains(0), step.signal_at.has_value());
    if (step.signal_at) {
      EXPECT_EQ(typing.at(0) - start, std::chrono::duration_cast<quirn::Duration>(*step.signal_at));
    }
  }
}

TEST(SidePanelWidth, ByTheServersFeatures) {
  struct Case {
    const char* name;
    bool signed_in;
    bool batch_details;
    bool gif_catalog;
    bool selected;
    std::optional<float> width;
  };
  // A panel needs a session, the batch details and a selected chat; with one of them missing there
  // is no width. The GIF catalog only decides how wide it is, and 1200 px give 320 or 390.
  const Case cases[] = {
      {"signed out", false, false, false, true, std::nullopt},
      {"no batch details", true, false, true, true, std::nullopt},
      {"nothing selected", true, true, false, false, std::nullopt},
      {"without the GIF catalog", true, true, false, true, 320.0F},
      {"with the GIF catalog", true, true, true, true, 390.0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnlineChats online;
    online.fx.update([&](ChatPreview& view, ViewContext&) {
      view.message_tools->side_panel = true;
      if (c.signed_in) view.online->session = test_session();
      // The key comes from a separate `test_session()` call, so it fits the view's session because
      // the test sessions share one account key.
      const client_core::session::AccountKey key = test_session()->account_key();
      if (c.batch_details) view.message_tools->capability_sets.batch_details.insert(key);
      if (c.gif_catalog) view.message_tools->capability_sets.gif_catalog.insert(key);
      // Set directly, without opening the chat, as only the width is asked for and nothing is
      // drawn.
      if (c.selected) view.selected_chat = 0;
    });
    EXPECT_EQ(side_panel_width(online.fx.read(), 0, 1200), c.width);
  }
}

/// The y of the history list in the window's dump.
float list_top(const std::string& dump) {
  // Finds the first list line and reads the number between its comma and the next space: " list
  // 432,96 " gives 96.
  const auto line = dump.find(" list ") + 1;
  const auto comma = dump.find(',', line);
  return std::stof(dump.substr(comma + 1, dump.find(' ', comma) - comma - 1));
}

TEST(ChatPreviewScreen, HistorySlidesAfterAJumpAndStops) {
  struct Case {
    std::chrono::milliseconds age;
    bool animations;
    float offset;
    bool running;
  };
  // The values follow the slide rule: 80 px after 200 ms of 400 leave 10. The slide that has run
  // its time and the one with animations off both stand at rest and must end.
  for (const Case c : {Case{200ms, true, 10, true}, Case{400ms, true, 0, false}, Case{0ms, false, 0, false}}) {
    SCOPED_TRACE(c.age.count());
    Screen screen(local_args(true));
    with_view(screen, [](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 1, cx); });
    screen.window->run_until_idle();
    // The resting place is measured first, so the check depends on the shift and not on where the
    // list happens to be.
    const float resting = list_top(screen.window->dump());
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      view.animations_enabled = c.animations;
      // Started `age` ago; a running slide asks for frame after frame, so
      // the test draws exactly one instead of running until idle.
      view.reading[1].scroll_motion.step =
          ScrollMotion::Running{cx.app().foreground_executor().now() - c.age, 80};
    });
    // Draws a single frame. The slide's state is read after it, so that one frame must also have
    // ended a finished slide.
    screen.window->platform_window().simulate_frame(true);
    EXPECT_NEAR(list_top(screen.window->dump()) - resting, c.offset, 0.01);
    // A null pointer means that no slide is running any more.
    EXPECT_EQ(screen.read().reading.at(1).scroll_motion.running() != nullptr, c.running);
  }
}

using desktop::testing::click_element;

TEST(ChatPreviewScreen, ReadingNavigationButtons) {
  struct Case {
    const char* name;
    std::function<void(ChatPreview&)> setup;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"nothing to jump to", [](ChatPreview&) {}, {}, {"reading-navigation"}},
      {"a saved reading place and the mark",
       [](ChatPreview& view) {
         // Two separate buttons come from these two values: one back to the place that was left
         // and one to the message marked while reading.
         view.reading[1].back_place = ListPlace{true, position(4), 0};
         view.reading[1].state.emplace().marked = position(4);
       },
       {"div#reading-back", "div#reading-marked"},
       {"reading-event-count", "reading-mention"}},
      {"mentions left: reported less passed",
       [](ChatPreview& view) {
         // The count on the button is the reported mentions less those already passed: 3 − 1 = 2.
         client_core::message_actions::ReadingState& state = view.reading[1].state.emplace();
         state.next_mention = position(6);
         state.unread_mentions = 3;
         view.reading[1].mentions_passed = 1;
       },
       {"div#reading-mention", "div#reading-event-count", "\"2\""},
       {}},
      {"anchored at the next mention already",
       [](ChatPreview& view) {
         view.reading[1].state.emplace().next_mention = position(6);
         // The view already stands at message 6, which is the next mention, so there is nowhere to
         // jump.
         view.reading[1].mention_anchor = 6;
       },
       {},
       {"reading-mention"}},
      {"a hundred new reactions",
       [](ChatPreview& view) {
         // The inbox keeps the unread reactions by the chat's thread.
         DirectChat& direct = view.chats[1].direct.emplace();
         // Both members are set before the thread key is asked for below. The key is optional and
         // is dereferenced at once, so the chat has to be complete enough to have one.
         direct.first_member = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000001").value();
         direct.second_member = protocol::Uuid::parse("cccccccc-dddd-4eee-8fff-000000000002").value();
         view.message_tools->reaction_threads[*pins::chat_thread_key(view, 1)].unread = 100;
       },
       {"div#reading-reaction", "\"99+\""},
       {}},
      {"direct history short of the newest message",
       [](ChatPreview& view) {
         view.chats[1].direct.emplace();
         // The history in hand ends before the newest message, so the way to it is offered;
         // without new events it shows no count.
         view.chats[1].history_at_newest = false;
       },
       {"div#reading-latest"},
       {"reading-event-count"}},
      {"direct history cut off from the newest message",
       [](ChatPreview& view) { view.chats[1].direct.emplace().detached = true; },
       {"div#reading-latest"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(local_args(true));
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      // The chat is opened first, since these buttons belong to the open chat's history.
      reading::select_chat(view, 1, cx);
      c.setup(view);
    });
    screen.window->run_until_idle();
    const std::string dump = screen.window->dump();
    for (const auto& want : c.present) EXPECT_NE(dump.find(want), std::string::npos) << want;
    for (const auto& unwanted : c.absent) EXPECT_EQ(dump.find(unwanted), std::string::npos) << unwanted;
  }
  // A click jumps: back at the reading place, the button has done its work.
  Screen screen(local_args(true));
  with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
    // The saved place is the chat's first message, named by its real id, so the jump has somewhere
    // to go.
    reading::select_chat(view, 1, cx);
    view.reading[1].back_place =
        ListPlace{true, position(static_cast<std::int64_t>(view.chats[1].messages.front().id)), 0};
  });
  screen.window->run_until_idle();
  // Fails here if the button was not found, before the checks on what its click did.
  ASSERT_TRUE(click_element(*screen.window, "reading-back"));
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().reading.at(1).back_place.has_value());
  EXPECT_EQ(screen.window->dump().find("reading-back"), std::string::npos);
}

TEST(BannerActivation, RaisesTheWindowAndOpensTheTarget) {
  protocol::Uuid::Bytes room_bytes{};
  // One byte is enough to make the id recognisable and different from the empty one.
  room_bytes[0] = 0x42;
  const protocol::Uuid room(room_bytes);
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint64_t id;
    bool known_room;
    std::optional<std::size_t> selected;
  };
  // Kind 0 takes its target from `id`, an index into the chats, and kind 3 from the UUID, matched
  // with the rooms' server ids. Kind 4 has no target, so its id 2 must not open anything.
  const Case cases[] = {
      {"a chat", 0, 2, false, 2},
      {"a chat beyond the list only raises", 0, 99, false, std::nullopt},
      {"no target only raises", 4, 2, false, std::nullopt},
      {"a room of a community", 3, 0, true, 5},
      {"a room not in the list", 3, 0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(local_args(true));
    auto& platform_window = screen.window->platform_window();
    // The window starts hidden and inactive, so that raising it can be observed.
    platform_window.set_visible(false, false);
    // Kept as a base, since opening the window may have counted as an activation already.
    const int activations = platform_window.activations();
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      (void)testing::show_settings(view, cx);
      // The room "общий" (chat 5) as the server knows it.
      if (c.known_room) view.communities[0].rooms[1].server_room = room.to_string();
      notification_banner::InAppNotification record;
      record.kind = c.kind;
      record.target.id = c.id;
      record.target.uuid = room;
      notification_banner::activate_notification(view, record, screen.window->window(), cx);
    });
    EXPECT_EQ(platform_window.activations(), activations + 1);
    EXPECT_TRUE(platform_window.visible());
    EXPECT_EQ(screen.read().selected_chat, c.selected);
    // The settings are open before the banner is used. A banner with a target closes them even if
    // the target is not found; the one without a target leaves them open.
    EXPECT_EQ(settings::settings_shown(screen.read()), c.kind == 4);
  }
}

TEST(BannerActivation, AClickOnAListedToastOpensWhatItsBannerOpens) {
  struct Case {
    const char* name;
    std::string_view group;
    std::uint64_t tag;
    std::optional<std::size_t> selected;
  };
  // A toast is found by group and tag together. The right tag under another group and an unknown
  // tag under the right group both do nothing.
  const Case cases[] = {
      {"the session's toast", "acc", 7, 2},
      {"a toast of another session", "other", 7, std::nullopt},
      {"a toast forgotten since", "acc", 6, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(local_args(true));
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      notification_banner::InAppNotification record;
      record.kind = 0;
      record.target.id = 2;
      view.toast_group = "acc";
      // The listed record is what gets opened later, so the click itself has to carry no more than
      // the group and the tag.
      view.listed_toasts.emplace_back(7, std::make_shared<const notification_banner::InAppNotification>(record));
      notification_banner::activate_listed_toast(view, c.group, c.tag, screen.window->window(), cx);
    });
    EXPECT_EQ(screen.read().selected_chat, c.selected);
  }
}

// Makes an id that differs from the others in its first byte, so a wrong one is easy to tell in a
// failed check.
protocol::Uuid uuid_of(std::uint8_t first) {
  protocol::Uuid::Bytes bytes{};
  bytes[0] = first;
  return protocol::Uuid(bytes);
}

TEST(BannerActivation, CallsMessagesAndUnloadedCommunities) {
  const protocol::Uuid call = uuid_of(0x11);
  const protocol::Uuid conversation = uuid_of(0x22);
  const protocol::Uuid room = uuid_of(0x33);
  const protocol::Uuid community = uuid_of(0x44);
  struct Case {
    const char* name;
    bool online;
    bool signed_in;
    std::uint8_t kind;
    bool ringing;
    bool direct;
    bool room_loaded;
    // How often the window was raised and the two hooks were called. Zeros matter as much as ones:
    // a banner must take one way and not two.
    int raised;
    int linked;
    int fetched;
    std::optional<std::size_t> selected_chat;
    std::optional<std::size_t> selected_community;
  };
  // Kind 1 raises the window only while the call rings, and not in the local example. Kind 2 goes
  // to the message lookup, except that a room not loaded yet has its community fetched first when
  // signed in. Kind 3 opens a loaded room with its community, or selects the community and fetches
  // it.
  const Case cases[] = {
      {"a call that no longer rings does nothing", true, true, 1, false, false, false, 0, 0, 0, {}, {}},
      {"a ringing call raises its window", true, true, 1, true, false, false, 1, 0, 0, {}, {}},
      {"the local example has no calls", false, false, 1, true, false, false, 0, 0, 0, {}, {}},
      {"a direct message goes to the linked lookup", true, true, 2, false, true, true, 1, 1, 0, {}, {}},
      {"a message of a loaded room goes to the lookup", true, true, 2, false, false, true, 1, 1, 0, {}, {}},
      {"a message of an unloaded community fetches it", true, true, 2, false, false, false, 1, 0, 1, {}, {}},
      {"the same signed out goes to the lookup", true, false, 2, false, false, false, 1, 1, 0, {}, {}},
      {"the local example's message goes to the lookup", false, false, 2, false, false, false, 1, 1, 0, {}, {}},
      {"a loaded room opens with its community", true, true, 3, false, false, true, 1, 0, 0, 0, 0},
      {"an unloaded room selects its community and fetches", true, true, 3, false, false, false, 1, 0, 1, {}, 0},
      {"an unloaded room signed out only raises", true, false, 3, false, false, false, 1, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewViewArgs args = local_args(true);
    args.online = c.online;
    Screen screen(std::move(args));
    auto& platform_window = screen.window->platform_window();
    const int activations = platform_window.activations();
    int linked = 0;
    int fetched = 0;
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      view.hooks.incoming_call_window = [&](ChatPreview&, const protocol::Uuid& id,
                                            quirn::App&) -> std::optional<quirn::WindowId> {
        // Answers for the one call under test. The window it names is the test's own, so raising
        // the call's window shows in the same activation count.
        if (!c.ringing || id != call) return std::nullopt;
        return screen.window->window().id();
      };
      view.hooks.fetch_linked_message = [&](ChatPreview&, const notification_banner::BannerTarget& target,
                                            ViewContext&) {
        // The last part of the target has to arrive at the lookup unchanged.
        EXPECT_EQ(target.fourth, uuid_of(0x55));
        ++linked;
      };
      view.hooks.fetch_target_community = [&](ChatPreview&, std::size_t index, std::uint8_t kind,
                                              const notification_banner::BannerTarget&, std::uint64_t, ViewContext&) {
        // The community is handed on by its index, here the only one, along with the banner's
        // kind, so the fetch knows what to open afterwards.
        EXPECT_EQ(index, 0U);
        EXPECT_EQ(kind, c.kind);
        ++fetched;
      };
      if (c.online) {
        if (c.signed_in) view.online->session = test_session();
        CommunityEntry entry;
        entry.community_id = community;
        entry.server_key = client_core::session::AccountKey{};
        entry.rooms.push_back(RoomEntry{});
        // A room counts as loaded when its server id is known; without it the target cannot be
        // matched.
        if (c.room_loaded) entry.rooms.back().server_room = room.to_string();
        view.communities.push_back(std::move(entry));
        ChatEntry chat;
        // Index 0 is right because the online view starts without chats.
        chat.composer = message_tools::composer::new_composer_input(view, 0, false, true, cx);
        chat.room = RoomLink{0, 0};
        chat.message_list = quirn::ListState(1, quirn::ListAlignment::Bottom, 300,
                                             [](std::size_t, quirn::ElementContext&) -> quirn::AnyElement {
                                               return quirn::AnyElement(quirn::div().h(20));
                                             });
        view.chats.push_back(std::move(chat));
      }
      notification_banner::InAppNotification record;
      record.kind = c.kind;
      // The same field holds the call's id for kind 1 and the room's id otherwise.
      record.target.uuid = c.kind == 1 ? call : room;
      // Its presence alone makes the message a direct one, although room and community are filled
      // in as well.
      if (c.direct) record.target.first = conversation;
      record.target.second = room;
      record.target.third = community;
      record.target.fourth = uuid_of(0x55);
      notification_banner::activate_notification(view, record, screen.window->window(), cx);
    });
    screen.window->run_until_idle();
    // Compared with the count from before the update, so only activations made by the banner are
    // seen.
    EXPECT_EQ(platform_window.activations(), activations + c.raised);
    EXPECT_EQ(linked, c.linked);
    EXPECT_EQ(fetched, c.fetched);
    EXPECT_EQ(screen.read().selected_chat, c.selected_chat);
    EXPECT_EQ(screen.read().selected_community, c.selected_community);
  }
}

/// An online screen, signed in or not, with the saved-messages chat listed.
Screen online_screen() {
  // Starts without a session and without chats; `sign_in_with_a_chat` adds both.
  NewViewArgs args = local_args(false);
  args.online = true;
  return Screen(std::move(args));
}

// Expects an empty chat list, because the composer is made for index 0. That holds for a new
// online view and after a return to sign-in, which clears the chats.
void sign_in_with_a_chat(ChatPreview& view, ViewContext& cx) {
  view.online->session = test_session();
  ChatEntry chat;
  chat.composer = message_tools::composer::new_composer_input(view, 0, true, true, cx);
  chat.title = "Избранное";
  chat.favourites = true;
  view.chats.push_back(std::move(chat));
}

/// A message list of one plain row.
quirn::ListState plain_list() {
  return quirn::ListState(1, quirn::ListAlignment::Bottom, 300,
                          [](std::size_t, quirn::ElementContext&) -> quirn::AnyElement {
                            return quirn::AnyElement(quirn::div().h(20));
                          });
}

/// Signed in with the saved-messages chat (0), a direct chat with peer 0x66
/// (1) and room 0 of a local community (2).
void sign_in_with_direct_and_room(ChatPreview& view, ViewContext& cx) {
  // Puts the saved messages at 0. The two entries after it rely on that order, as their composers
  // are made for 1 and 2.
  sign_in_with_a_chat(view, cx);
  ChatEntry direct;
  direct.composer = message_tools::composer::new_composer_input(view, 1, false, true, cx);
  direct.message_list = plain_list();
  DirectChat& members = direct.direct.emplace();
  // One member has to be the session's own account; the other is then the peer, whose id the
  // blocked set is checked against.
  members.first_member = test_session()->account_id();
  members.second_member = uuid_of(0x66);
  view.chats.push_back(std::move(direct));
  ChatEntry room;
  room.composer = message_tools::composer::new_composer_input(view, 2, false, true, cx);
  room.message_list = plain_list();
  room.room = RoomLink{0, 0};
  view.chats.push_back(std::move(room));
  CommunityEntry community;
  // The way back from the room to its chat, matching the link set above.
  community.rooms.emplace_back().chat_index = 2;
  view.communities.push_back(std::move(community));
}

TEST(ChatSelection, RefusedChatsChangeNothing) {
  struct Case {
    const char* name;
    std::size_t chat;
    std::function<void(ChatPreview&)> prepare;
    bool opens;
    // Left out for the room cases, which do not ask whether the chat is blocked.
    std::optional<bool> blocked = std::nullopt;
  };
  // Makes a setup step for a given status. The value is captured by copy, as the step runs long
  // after this call has returned.
  auto status = [](ConversationStatus value) {
    return [value](ChatPreview& v) { v.chats[1].direct->status = value; };
  };
  auto room = [](ChatPreview& v) -> RoomEntry& { return v.communities[0].rooms[0]; };
  // Being blocked and being refused are different things: a chat blocked by the peer counts as
  // blocked but still opens. A room is refused when its index, its community, its permission or
  // its state does not allow it, and a private room opens for an admin but not without such a
  // role.
  const Case cases[] = {
      {"a ready direct chat", 1, [](ChatPreview&) {}, true, false},
      {"blocked by the user", 1, status(ConversationStatus::BlockedByYou), false, true},
      {"blocked by the peer still shows its history", 1, status(ConversationStatus::BlockedByPeer), true, true},
      {"a peer in the blocked set", 1, [](ChatPreview& v) { v.direct_chats.blocked_peers[uuid_of(0x66)] = "p"; },
       false, true},
      {"the saved-messages chat ignores the blocked set", 1,
       [](ChatPreview& v) {
         // The peer is in the blocked set here too; the favourites flag alone makes the difference
         // from the case before.
         v.direct_chats.blocked_peers[uuid_of(0x66)] = "p";
         v.chats[1].favourites = true;
       },
       true, false},
      {"a room open to everyone", 2, [](ChatPreview&) {}, true},
      {"a room index beyond the community's rooms", 2, [](ChatPreview& v) { v.chats[2].room->room = 3; }, false},
      {"a room of a hidden community", 2, [](ChatPreview& v) { v.communities[0].hidden = true; }, false},
      {"a deleted room", 2, [&](ChatPreview& v) { room(v).deleted = true; }, false},
      {"a room the member may not view", 2, [&](ChatPreview& v) { room(v).permissions[3].view = 0; }, false},
      {"a private room for a member", 2, [&](ChatPreview& v) { room(v).is_private = true; }, false},
      {"a private room for its admin", 2,
       [&](ChatPreview& v) {
         room(v).is_private = true;
         // The user's role is read from the community's own member list, from the entry marked as
         // self; without such an entry there is no admin right.
         MemberEntry self;
         self.is_self = true;
         self.role = GuildRole::Admin;
         v.communities[0].members.push_back(std::move(self));
       },
       true},
      {"a room of a server community about to be deleted", 2,
       [](ChatPreview& v) {
         // A deletion date is set together with a server key, which makes this a server community.
         v.communities[0].server_key = test_session()->account_key();
         v.communities[0].deletion_at = 1;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen = online_screen();
    std::uint64_t generation = 0;
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      sign_in_with_direct_and_room(view, cx);
      c.prepare(view);
      // Taken after the setup and before the selection, so the difference counts selections alone.
      generation = view.selection_generation;
      reading::select_chat(view, c.chat, cx);
    });
    EXPECT_EQ(screen.read().selected_chat, c.opens ? std::optional(c.chat) : std::nullopt);
    // A refused chat leaves no trace: neither the selection nor its counter moves.
    EXPECT_EQ(screen.read().selection_generation, generation + (c.opens ? 1 : 0));
    if (c.blocked) {
      EXPECT_EQ(reading::is_chat_blocked(screen.read(), c.chat), *c.blocked);
    }
    // The rest is about chats that did open.
    if (!c.opens) continue;
    // Selecting it again counts as a new selection too.
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, c.chat, cx); });
    // The counter moves even though the chat stays the same, so work started for the earlier
    // selection can be told apart.
    EXPECT_EQ(screen.read().selection_generation, generation + 2);
  }
}

TEST(WindowAttention, ActivationAndHidingMoveTheStateAndReadTheSelectedChat) {
  Screen screen = online_screen();
  quirn::TestPlatformWindow& window = screen.window->platform_window();
  // The window is made active before the tracking starts, so the first state is already an
  // attended one.
  window.simulate_active(true);
  with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
    sign_in_with_direct_and_room(view, cx);
    reading::select_chat(view, 1, cx);
    // Called after the chat is open, since coming back to the window is expected to read the
    // selected chat.
    reading::track_window_attention(view, screen.window->window(), cx);
  });
  const quirn::Instant start = screen.app->foreground_executor().now();
  struct Step {
    const char* name;
    // Each step is an action followed by the whole expected state, so a step also proves what it
    // leaves alone.
    std::function<void()> act;
    bool suppressed;
    bool shown;
    bool attended;
    bool attended_since_moved;
    bool left;
    bool read;
  };
  // The steps build on each other in one window. Attended means shown and active together. The
  // time of leaving is set when another program comes to the front of a visible window, but not
  // when the window is minimised, not even if another program follows.
  const Step steps[] = {
      {"another program comes to the front", [&] { window.simulate_active(false); }, false, true, false, false, true,
       false},
      {"back to the window", [&] { window.simulate_active(true); }, true, true, true, true, false, true},
      {"minimised while active", [&] { window.simulate_minimized(true); }, false, false, false, false, false, false},
      {"restored while active", [&] { window.simulate_minimized(false); }, true, true, true, true, false, true},
      {"minimised, then another program", [&] {
         window.simulate_minimized(true);
         window.simulate_active(false);
       },
       false, false, false, false, false, false},
      {"restored behind another program", [&] { window.simulate_minimized(false); }, false, true, false, false, false,
       false},
  };
  std::optional<quirn::Instant> attended_since = screen.read().attention->attended_since;
  ASSERT_TRUE(screen.read().banners_suppressed);
  // The first attention began at the start time, which is the base for the first comparison in the
  // loop.
  ASSERT_EQ(attended_since, start);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // One second passes before each step, so a renewed start of attention differs from the old
    // one.
    screen.platform->advance_clock(1s);
    // Put in anew each time, because a step that counts as looking takes it out.
    with_view(screen, [&](ChatPreview& view, ViewContext&) { view.pending_read_positions[1] = position(7); });
    step.act();
    screen.window->run_until_idle();
    const ChatPreview& view = screen.read();
    EXPECT_EQ(view.banners_suppressed, step.suppressed);
    EXPECT_EQ(view.attention->window_shown, step.shown);
    EXPECT_EQ(view.window_attended, step.attended);
    // Also checks the clearing steps indirectly: coming back must give a new start and not revive
    // the old one.
    EXPECT_EQ(view.attention->attended_since != attended_since, step.attended_since_moved);
    if (step.attended_since_moved) {
      EXPECT_EQ(view.attention->attended_since, screen.app->foreground_executor().now());
    }
    EXPECT_EQ(view.attention->left_since.has_value(), step.left);
    // A pending read position is taken (and sent) only when the user looks again.
    EXPECT_EQ(!view.pending_read_positions.contains(1), step.read);
    // Carried over, so the next step is compared with this one and not with the beginning.
    attended_since = view.attention->attended_since;
  }
}

TEST(WindowLifecycle, SecondaryWindowsAreForgottenAsTheyClose) {
  Screen screen = online_screen();
  int overlay_syncs = 0;
  with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
    sign_in_with_a_chat(view, cx);
    // The hook stands in for the overlay and counts how often it is asked to follow.
    view.hooks.sync_voice_overlay = [&](ChatPreview&, ViewContext&) { ++overlay_syncs; };
    // Without the call surface's state nothing is recorded; the overlay still follows.
    view.call_surface_state.reset();
    reading::on_voice_overlay_close_requested(view, cx);
    reading::on_voice_overlay_open_failed(view, cx);
    reading::on_call_popout_closed(view, cx);
    EXPECT_FALSE(view.call_surface_state.has_value());
    // The three calls above ask for one sync between them, even though there was no call state to
    // change.
    EXPECT_EQ(overlay_syncs, 1);
    // A failed overlay leaves no opening mark behind.
    auto& calls = view.call_surface_state.emplace();
    // The mark is set by hand, as if the overlay were just being opened.
    calls.voice_overlay_opening = true;
    reading::on_voice_overlay_open_failed(view, cx);
    EXPECT_FALSE(calls.voice_overlay_opening);
    // The popped-out call returns to the main window without a second close.
    calls.popout_window = calls::CallPopoutWindow{quirn::WindowId{5}, 0};
    // Not docked means that the call is shown in its own window; closing that window has to turn
    // this back.
    calls.docked = false;
    reading::on_call_popout_closed(view, cx);
    EXPECT_FALSE(calls.popout_window.has_value());
    EXPECT_TRUE(calls.docked);
    // One more sync since the first check, from the two handlers called in between.
    EXPECT_EQ(overlay_syncs, 2);
    // Closing the main window closes the overlay and brings the call back first.
    calls.voice_overlay_window = quirn::WindowId{6};
    calls.popout_window = calls::CallPopoutWindow{quirn::WindowId{7}, 0};
    calls.docked = false;
    // The result lets the window close. By then both secondary windows have to be forgotten, so
    // that nothing refers to them afterwards.
    EXPECT_TRUE(reading::on_main_window_close_requested(view, cx));
    EXPECT_FALSE(calls.voice_overlay_window.has_value());
    EXPECT_FALSE(calls.popout_window.has_value());
    EXPECT_TRUE(calls.docked);
    // The media viewer's close empties its slot.
    ASSERT_TRUE(view.message_tools.has_value());
    // A stored file stands for a viewer in use; the close has to bring the slot back to empty from
    // there.
    view.message_tools->viewer.state = MediaViewerSlot::State::FileStored;
    reading::on_media_viewer_close_requested(view, cx);
    EXPECT_EQ(view.message_tools->viewer.state, MediaViewerSlot::State::Empty);
  });
  // The settings close with their own window (a second one, as the call's
  // pop-out is) and with the session, not with another window.
  struct Case {
    const char* name;
    bool close_their_window;
    bool end_session;
    bool closes;
  };
  const Case cases[] = {
      {"their window closes", true, false, true},
      {"another window closes", false, false, false},
      {"the session ends", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Further windows over the same root view. What matters is which of them the settings were
    // opened in, not what they draw.
    auto second = [&](quirn::Window&, quirn::App&) { return screen.view; };
    std::optional<quirn::TestWindow> theirs(quirn::TestWindow::open(screen.app, {"", 800, 600}, second));
    std::optional<quirn::TestWindow> other(quirn::TestWindow::open(screen.app, {"", 800, 600}, second));
    // The settings remember the window they are opened with, and that is what tells the first two
    // cases apart.
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) { settings::open_settings(view, theirs->window(), cx); });
    ASSERT_TRUE(settings::settings_shown(screen.read()));
    if (c.end_session) {
      // Here both extra windows stay open, so it can only be the end of the session that closes
      // the settings.
      with_view(screen, [](ChatPreview& view, ViewContext& cx) { online::return_to_sign_in(view, cx, std::nullopt); });
    } else {
      (c.close_their_window ? theirs : other)->window().close();
    }
    screen.window->run_until_idle();
    EXPECT_EQ(settings::settings_shown(screen.read()), !c.closes);
    with_view(screen, [](ChatPreview& view, ViewContext& cx) {
      // The cases share one screen. The settings are dropped and a lost session is restored, so
      // the next case starts from the same state.
      settings::drop_settings(view, cx);
      if (!view.online->session) sign_in_with_a_chat(view, cx);
    });
  }
}

TEST(RootRender, WindowDisplayFlagsFollowTheGraphicsPage) {
  struct Case {
    const char* name;
    bool online;
    bool signed_in;
    /// The page's four switches; none: no page state.
    std::optional<std::array<bool, 4>> switches;
    ui::WindowDisplayFlags flags;
  };
  // The last two rows differ in the third switch, and it alone turns the second flag off. With the
  // switches all on, the local example and the signed-out view still use neither.
  const Case cases[] = {
      {"the local example uses neither", false, false, std::array{true, true, true, true}, {false, false}},
      {"signed out uses neither", true, false, std::array{true, true, true, true}, {false, false}},
      {"pages not built yet", true, true, std::nullopt, {false, false}},
      {"high contrast only", true, true, std::array{true, true, false, true}, {true, false}},
      {"both", true, true, std::array{true, true, true, true}, {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewViewArgs args = local_args(true);
    args.online = c.online;
    Screen screen(std::move(args));
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      if (c.signed_in) sign_in_with_a_chat(view, cx);
      if (c.switches) {
        // The page is created first and its switches are then overwritten, so stored or default
        // values play no part.
        view.settings->performance.emplace(settings::PerformancePage::create(cx.app())).switches = *c.switches;
      } else {
        // Makes sure that there is no page state, which has to read as both flags off.
        view.settings->performance.reset();
      }
      cx.notify();
    });
    screen.window->run_until_idle();
    // Read back from the UI layer by window id, so this covers the way from the page through the
    // render to the window.
    EXPECT_EQ(ui::window_accessibility(*screen.app, screen.window->window().id()), c.flags);
  }
}

TEST(RootRender, TheSettingsPageStatesAreBuiltFromTheStoredPreferencesOncePerSession) {
  Screen screen = online_screen();
  Preferences stored;
  // Each number picks an option of one choice; the checks below find the language at 1, the date
  // format at 2 and the time format at 1.
  stored.general.selected = {1, 0, 2, 1};
  // Six stored toggles, while the page has four switches, so the values are picked and not copied
  // one to one.
  stored.performance.toggles = {false, true, true, true, false, true};
  // The first is a valid preset. The second lies past the presets and has to fall back to 0
  // instead of being used as an index.
  stored.backgrounds = {3, 9};
  stored.notifications.enabled[4] = false;
  // Above the slider's range on purpose; 100 is expected.
  stored.notifications.volume = 250;
  with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
    // Signed in but without preferences, so a render at this point has nothing to build the pages
    // from.
    sign_in_with_a_chat(view, cx);
    cx.notify();
  });
  screen.window->run_until_idle();
  // No preferences yet: nothing is built.
  EXPECT_FALSE(screen.read().settings->notifications);
  // Puts the preferences into the view through a watch channel and renders once more. Only the
  // first half of the channel is kept, so the pages are built from the value it was created with.
  auto share = [&](const Preferences& preferences) {
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      view.shared_preferences.emplace(runtime::Watch<Preferences>::channel(preferences).first);
      cx.notify();
    });
    screen.window->run_until_idle();
  };
  share(stored);
  const settings::SettingsSurface& pages = *screen.read().settings;
  // Checked together before the pages are dereferenced below.
  ASSERT_TRUE(pages.notifications && pages.general && pages.performance && pages.appearance);
  EXPECT_EQ(pages.general->choices[settings::k_language_choice].selected, 1U);
  EXPECT_EQ(pages.general->choices[settings::k_date_format_choice].selected, 2U);
  EXPECT_EQ(pages.general->choices[settings::k_time_format_choice].selected, 1U);
  EXPECT_EQ(pages.performance->switches, (std::array<bool, 4>{false, true, false, true}));
  EXPECT_EQ(pages.appearance->selected[0], 3U);
  EXPECT_TRUE(pages.appearance->background_images[0].has_value()) << "the stored preset is drawn";
  EXPECT_EQ(pages.appearance->selected[1], 0U) << "a stored index past the presets";
  EXPECT_FALSE(pages.notifications->switches[4]);
  EXPECT_EQ(screen.app->read(pages.notifications->volume).value(), 100) << "capped";
  // The slider is an entity with an id of its own. Pages that were built again would have a new
  // one, so the id shows whether they were kept.
  const quirn::EntityId slider = pages.notifications->volume.id();
  // Later renders keep the states.
  with_view(screen, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
  screen.window->run_until_idle();
  // The same id after another render: changes the user made on a page are not overwritten by the
  // stored values.
  EXPECT_EQ(screen.read().settings->notifications->volume.id(), slider);
  // A new session's account builds them again from its own values.
  with_view(screen, [](ChatPreview& view, ViewContext& cx) {
    online::return_to_sign_in(view, cx, std::nullopt);
    sign_in_with_a_chat(view, cx);
  });
  // Default preferences differ from the first ones, so the new pages can be told apart by value as
  // well as by id.
  share(Preferences{});
  ASSERT_TRUE(screen.read().settings->notifications);
  EXPECT_NE(screen.read().settings->notifications->volume.id(), slider);
  EXPECT_EQ(screen.read().settings->general->choices[settings::k_language_choice].selected, 0U);
}

TEST(RootRender, CallChecksRunWhereTheRenderReachesThem) {
  struct Case {
    const char* name;
    bool signed_in;
    bool replacement;
    std::vector<std::string> calls;
  };
  // The order is room, upkeep, view. A replacement view ends the render after the first, and
  // without a session the render stops before the last.
  const Case cases[] = {
      {"a replacement view stops after the room check", true, true, {"room"}},
      {"the sign-in screen publishes no call view", false, false, {"room", "upkeep"}},
      {"the chat screen runs all three", true, false, {"room", "upkeep", "view"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen = online_screen();
    std::vector<std::string> calls;
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      // The three checks are replaced by recorders that write to one list, so their order can be
      // read from it.
      view.call_checks.check_room_call = [&](ChatPreview&, ViewContext&) { calls.push_back("room"); };
      view.call_checks.upkeep = [&](ChatPreview&, quirn::Window* window, ViewContext&) {
        // The upkeep may be called without a window in general; from a render it has to get one.
        EXPECT_NE(window, nullptr);
        calls.push_back("upkeep");
      };
      view.call_checks.publish_call_view = [&](ChatPreview&, ViewContext&) { calls.push_back("view"); };
      if (c.signed_in) sign_in_with_a_chat(view, cx);
      if (c.replacement) {
        view.slots.replacement_view = [](ChatPreview&, quirn::Size, quirn::ElementContext&,
                                         ViewContext&) -> std::optional<quirn::AnyElement> {
          return quirn::AnyElement(quirn::div().id("lan-room").size_full());
        };
      }
      cx.notify();
    });
    screen.window->run_until_idle();
    ASSERT_FALSE(calls.empty());
    // One render's calls, in order.
    const std::vector<std::string> last(calls.end() - static_cast<std::ptrdiff_t>(c.calls.size()), calls.end());
    EXPECT_EQ(last, c.calls);
  }
}

TEST(FieldHandlers, TheTopProfileCardAndTheHistoryPeriodDialog) {
  Screen screen(local_args(true));
  int submits = 0;
  int periods = 0;
  // Declared outside the update because they are created in it and used for the events afterwards.
  quirn::Entity<ui::TextInput> below, top, period;
  with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
    auto field = [&](const char* id) {
      return cx.new_entity<ui::TextInput>(
          [&](quirn::Context<ui::TextInput>&) { return ui::TextInput::create(id, "Поле", ""); });
    };
    below = field("card-below");
    top = field("card-top");
    period = field("period-from");
    view.hooks.submit_community_form = [&](ChatPreview&, ViewContext&) { ++submits; };
    view.hooks.apply_history_period = [&](ChatPreview&, ViewContext&) { ++periods; };
    // The card keeps the id of its input, which is how an event is matched to a card.
    const auto form_card = [](quirn::EntityId input, std::optional<std::string> error, std::optional<std::string> status) {
      ProfileCard card;
      card.input = input;
      card.error = std::move(error);
      card.status = std::move(status);
      CommunityForm form{community_view::CreateGuild{}};
      form.community_form = true;
      card.content = std::move(form);
      return card;
    };
    view.profile_stack.cards.push_back(form_card(below.id(), std::nullopt, std::nullopt));
    // Added last, so it is the top card. It starts with an error and a status, to show what a
    // change clears.
    view.profile_stack.cards.push_back(form_card(top.id(), std::string("ошибка"), std::string("статус")));
    // Both inputs are watched, so the handler itself has to see that the lower card is not on top.
    watch_profile_card_input(view, below, cx);
    watch_profile_card_input(view, top, cx);
    // The subscription is stored in the view, which keeps it alive after this update.
    view.subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
        period, [](ChatPreview& v, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event,
                   ViewContext& vcx) { on_history_period_input(v, event, vcx); }));
    // One handle serves for the three places, as focus plays no part here.
    const quirn::FocusHandle focus = cx.app().focus_handle();
    view.message_tools->history_period_dialog = DialogFocus{focus, focus, focus};
    view.message_tools->history_period_error = "Неверный период";
  });
  auto emit = [&](const quirn::Entity<ui::TextInput>& input, ui::TextInputEvent event) {
    // The event is sent from inside the input's own update, as a real one would be; the run until
    // idle lets the subscribers act before the next check.
    screen.app->update_entity(input, [&](ui::TextInput&, ui::TextInput::Cx& icx) { icx.emit(event); });
    screen.window->run_until_idle();
  };
  // The card below the top one is not acted on.
  emit(below, ui::TextInputEvent::Submitted);
  emit(below, ui::TextInputEvent::Changed);
  // Neither event of the lower card did anything: no submit was made and the top card still shows
  // its error.
  EXPECT_EQ(submits, 0);
  EXPECT_EQ(screen.read().profile_stack.cards.back().error, std::optional<std::string>("ошибка"));
  emit(top, ui::TextInputEvent::Changed);
  EXPECT_FALSE(screen.read().profile_stack.cards.back().error.has_value());
  // A change clears the status along with the error, since both spoke about the old text.
  EXPECT_FALSE(screen.read().profile_stack.cards.back().status.has_value());
  emit(top, ui::TextInputEvent::Rejected);
  // A refused edit does not clear the message but puts the length limit in its place.
  EXPECT_EQ(screen.read().profile_stack.cards.back().error, std::optional<std::string>("Достигнут предел длины поля"));
  emit(top, ui::TextInputEvent::Submitted);
  EXPECT_EQ(submits, 1);
  // The history period dialog: a change clears its error, Enter applies.
  emit(period, ui::TextInputEvent::Rejected);
  // In this dialog a refused edit leaves the error alone, unlike in the profile card.
  EXPECT_TRUE(screen.read().message_tools->history_period_error.has_value());
  emit(period, ui::TextInputEvent::Changed);
  EXPECT_FALSE(screen.read().message_tools->history_period_error.has_value());
  emit(period, ui::TextInputEvent::Submitted);
  EXPECT_EQ(periods, 1);
}

TEST(RootSlots, SurfacesInTheirPlaces) {
  // Makes a slot that draws an empty box with the given id, so its place can be found in the dump.
  // The pointer is captured, which is fine for the string literals used here.
  auto surface = [](const char* id) {
    return [id](ChatPreview&, quirn::Size, quirn::ElementContext&, ViewContext&) -> std::optional<quirn::AnyElement> {
      return quirn::AnyElement(quirn::div().id(id).size_full());
    };
  };
  struct Case {
    const char* name;
    std::function<void(ChatPreview&)> fill;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The first two surfaces take the whole window and leave no chat root. The call surface stays
  // inside the root but removes the chat list and the title bar. The inline library wins over
  // community management when both are filled.
  const Case cases[] = {
      {"a replacement view is the whole window",
       [&](ChatPreview& view) { view.slots.replacement_view = surface("lan-room"); },
       {"div#lan-room"},
       {"chat-root"}},
      {"a full-screen share is the whole window",
       [&](ChatPreview& view) { view.slots.screen_fullscreen = surface("screen-fullscreen"); },
       {"div#screen-fullscreen"},
       {"chat-root"}},
      {"the call surface replaces the content and the title bar",
       [&](ChatPreview& view) { view.slots.call_surface = surface("call-surface"); },
       {"div#chat-root", "div#call-surface"},
       {"chat-list", "titlebar"}},
      {"the inline library keeps community management out",
       [&](ChatPreview& view) {
         view.slots.community_management = surface("community-management");
         // This overlay slot is the one drawn inline beside the chats, so filling it is enough to
         // show the library.
         view.overlay_slots[1] = [](ChatPreview&, const OverlayFrame&, quirn::ElementContext&,
                                    ViewContext&) -> std::optional<quirn::AnyElement> {
           return quirn::AnyElement(quirn::div().id("library-inline"));
         };
       },
       {"div#library-inline"},
       {"community-management"}},
      {"community management, the player bar and the period dialog",
       [&](ChatPreview& view) {
         view.slots.community_management = surface("community-management");
         view.slots.voice_player_bar = surface("voice-player");
         view.slots.history_period_dialog = surface("history-period-dialog");
       },
       {"div#community-management", "div#voice-player", "div#history-period-dialog", "div#chat-list"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewViewArgs args = local_args(true);
    // With the title bar on, its absence behind the call surface means something.
    args.custom_titlebar = true;
    Screen screen(std::move(args));
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      c.fill(view);
      cx.notify();
    });
    screen.window->run_until_idle();
    const std::string dump = screen.window->dump();
    for (const auto& want : c.present) EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump;
    for (const auto& unwanted : c.absent) EXPECT_EQ(dump.find(unwanted), std::string::npos) << unwanted;
    // The LAN screen's back control brings the chat screen back.
    with_view(screen, [](ChatPreview& view, ViewContext& cx) { lan_back(view, cx); });
    screen.window->run_until_idle();
    // Going back removes the LAN screen but not a full-screen share, which still covers the root,
    // so that case is left out.
    if (!screen.read().slots.screen_fullscreen) {
      EXPECT_NE(screen.window->dump().find("chat-root"), std::string::npos);
    }
  }
}

TEST(ChatSearch, EnterOpensALinkedMessageOrAUsersConversation) {
  constexpr std::string_view path = "/m/room/11111111-2222-4333-8444-555555555555/66666666-7777-4888-8999-aaaaaaaaaaaa";
  struct Case {
    std::string text;
    bool online;
    int links;
    std::vector<std::string> names;
  };
  // A link goes to the message, a valid name to the conversation, and a text that is neither does
  // nothing. In the local example even a valid name opens no conversation.
  const Case cases[] = {
      {std::string(path), true, 1, {}},
      {" @Maria_2024 ", true, 0, {"maria_2024"}},
      {"abcd", true, 0, {}},
      {"@Maria_2024", false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NewViewArgs args = local_args(true);
    args.online = c.online;
    Screen screen(std::move(args));
    int links = 0;
    int searches = 0;
    std::vector<std::string> names;
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      // The hooks record instead of asking a server, so each case shows both what was called and
      // what was not.
      view.hooks.fetch_message_link = [&](ChatPreview&, const protocol::MessageLink&, ViewContext&) { ++links; };
      view.hooks.open_direct_conversation = [&](ChatPreview&, const std::string& name, ViewContext&) {
        names.push_back(name);
      };
      view.hooks.run_people_search = [&](ChatPreview&, ViewContext&) { ++searches; };
      cx.update_entity(*view.chat_search_input, [&](ui::TextInput& input, ui::TextInput::Cx& icx) {
        input.set_text(c.text, ui::InputWindow{}, icx);
      });
    });
    screen.window->run_until_idle();
    // This holds for the local example too. It is the text change that starts the search, before
    // Enter comes into play.
    EXPECT_EQ(searches, 1) << "a changed text restarts the people search";
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      // The event is sent by the input itself, so the field needs no focus for it.
      cx.update_entity(*view.chat_search_input,
                       [](ui::TextInput&, ui::TextInput::Cx& icx) { icx.emit(ui::TextInputEvent::Submitted); });
    });
    screen.window->run_until_idle();
    EXPECT_EQ(links, c.links);
    // The name arrives trimmed, without the @ and in lower case.
    EXPECT_EQ(names, c.names);
  }
}

TEST(RootRender, LibraryCountsStartOnlyWhenTheShownScopeChanges) {
  Screen screen(local_args(true));
  std::optional<LibraryScope> shown;
  bool server_context = true;
  std::vector<std::vector<std::size_t>> started;
  int drops = 0;
  with_view(screen, [&](ChatPreview& view, ViewContext&) {
    // Reads the local variable at each render, so the test changes the open library by assigning
    // to it.
    view.library.shown_scope = [&](const ChatPreview&) { return shown; };
    view.library.scope_chats = [](const ChatPreview&, const LibraryScope& scope) {
      // Kind 0 stands for the single chat at `index`; other kinds give two fixed chats, which
      // makes them easy to recognise.
      return scope.kind == 0 ? std::vector<std::size_t>{scope.index} : std::vector<std::size_t>{4, 5};
    };
    view.library.start_count = [&](ChatPreview&, const LibraryScope&, const std::vector<std::size_t>& chats,
                                   ViewContext&) -> std::optional<quirn::Task<void>> {
      // No task means that nothing can be counted. The call is not recorded in that case, so
      // `started` holds real jobs alone.
      if (!server_context) return std::nullopt;
      started.push_back(chats);
      return quirn::Task<void>();
    };
    view.library.drop_counts = [&](ChatPreview&) { ++drops; };
  });
  // Sets the scope and lets one more render notice it; the count starts from there and not from
  // the assignment.
  auto render = [&](std::optional<LibraryScope> scope) {
    shown = scope;
    with_view(screen, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
    screen.window->run_until_idle();
  };
  using Chats = std::vector<std::vector<std::size_t>>;
  render(LibraryScope{0, 1, 0});
  // Kept to tell the first request from a later one for a library opened again.
  const std::uint64_t first_request = screen.read().library_count_key->request_id;
  render(LibraryScope{0, 1, 0});
  EXPECT_EQ(started, (Chats{{1}})) << "the same library open: no second job";
  render(LibraryScope{0, 2, 0});
  EXPECT_EQ(started, (Chats{{1}, {2}}));
  render(std::nullopt);
  EXPECT_FALSE(screen.read().library_count_key.has_value());
  // Closing drops the key and the counts once, which is why opening the same library again has to
  // start a new job.
  EXPECT_EQ(drops, 1);
  render(LibraryScope{0, 2, 0});
  EXPECT_EQ(started, (Chats{{1}, {2}, {2}})) << "closed and opened again";
  // The new number keeps an answer to the earlier request from being taken for this one.
  EXPECT_NE(screen.read().library_count_key->request_id, first_request);
  render(LibraryScope{1, 0, 0});
  EXPECT_EQ(started.back(), (std::vector<std::size_t>{4, 5}));
  // No chat of the scope has a server context: the key keeps no chats.
  server_context = false;
  render(LibraryScope{2, 0, 1});
  ASSERT_TRUE(screen.read().library_count_key.has_value());
  // The scope is remembered although no job could start, so later renders see that it is already
  // dealt with.
  EXPECT_EQ(screen.read().library_count_key->scope, (LibraryScope{2, 0, 1}));
  EXPECT_TRUE(screen.read().library_count_key->chats.empty());
  EXPECT_FALSE(screen.read().library_count_key->job.has_value());
  // Without message tools nothing is counted.
  server_context = true;
  // The number of jobs so far, as the earlier ones stay in the record.
  const std::size_t jobs = started.size();
  with_view(screen, [](ChatPreview& view, ViewContext&) { view.message_tools.reset(); });
  render(LibraryScope{0, 3, 0});
  EXPECT_EQ(started.size(), jobs);
}

TEST(RootRender, SideGifPanelOpensBesideTheSelectedChatAndResetsWhenHidden) {
  struct Case {
    const char* name;
    std::function<void(ChatPreview&, ViewContext&)> change;
    int opened;
    bool shown;
    int resets;
  };
  // The panel stays when it fits, or when the chat itself holds the picker; otherwise it is hidden
  // and reset. The settings, another side view and a profile card push it away even where there is
  // room.
  const Case cases[] = {
      {"the side panel fits", [](ChatPreview&, ViewContext&) {}, 1, true, 0},
      {"the settings open", [](ChatPreview& view, ViewContext& cx) { (void)testing::show_settings(view, cx); }, 0, false, 1},
      {"another side view of the chat", [](ChatPreview& view, ViewContext&) { view.message_tools->side_views[1] = SideView::PeerProfile; },
       0, false, 1},
      {"a profile card on top", [](ChatPreview& view, ViewContext&) { view.profile_stack.cards.push_back(ProfileCard{}); }, 0, false, 1},
      {"too narrow, the chat's side view holds the picker",
       [](ChatPreview& view, ViewContext&) {
         // The list at its widest leaves 1100 − 560 − 24 = 516 px, below the 648 px a panel needs.
         view.user_list_width = 560;
         // The picker now lives in the chat's own side view, so it stays shown, with neither a new
         // load nor a reset.
         view.message_tools->side_views[1] = SideView::GifPicker;
       },
       0, true, 0},
      {"too narrow, the side panel was shown for this chat",
       [](ChatPreview& view, ViewContext&) {
         view.user_list_width = 560;
         // The panel was already shown for this chat, so it is kept even though the window has
         // become too narrow for it.
         view.message_tools->side_panel_chat = 1;
       },
       0, true, 0},
      {"too narrow", [](ChatPreview& view, ViewContext&) { view.user_list_width = 560; }, 0, false, 1},
      {"another chat selected", [](ChatPreview& view, ViewContext&) { view.selected_chat = 2; }, 1, true, 0},
      {"the side-panel switch off", [](ChatPreview& view, ViewContext&) { view.message_tools->side_panel = false; }, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 1100 px: 1100 − 408 − 24 = 668 px of conversation leave room for the
    // panel; a 560 px list leaves 516 px, too narrow.
    Screen screen(local_args(true), {1100, 800});
    std::vector<std::size_t> opened;
    int resets = 0;
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      view.hooks.load_gif_picker = [&](ChatPreview&, std::size_t chat, ViewContext&) { opened.push_back(chat); };
      view.hooks.reset_gif_picker = [&](ChatPreview&) { ++resets; };
      // Switched on before the chat is opened, so the first render already has a panel to place.
      view.message_tools->side_panel = true;
      reading::select_chat(view, 1, cx);
      cx.notify();
    });
    screen.window->run_until_idle();
    with_view(screen, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
    screen.window->run_until_idle();
    // The starting point for every case: the picker is open for chat 1. Without it a case that
    // expects a reset would prove nothing.
    ASSERT_TRUE(screen.read().message_tools->gif_picker.shown);
    ASSERT_EQ(screen.read().message_tools->gif_picker.chat, std::optional<std::size_t>(1));
    // The change, then two renders: the first stores the new widths.
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      c.change(view, cx);
      cx.notify();
    });
    screen.window->run_until_idle();
    // Counted after the first of the two renders, so what follows comes from a render with settled
    // widths.
    const std::size_t before = opened.size();
    with_view(screen, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
    screen.window->run_until_idle();
    // Compares whether a load was asked for, not how many; the record only grows, so the
    // difference cannot wrap around.
    EXPECT_EQ(opened.size() - before > 0, c.opened > 0);
    EXPECT_EQ(screen.read().message_tools->gif_picker.shown, c.shown);
    // Counted over both renders: the reset must come once, when the panel goes, and not again
    // while it stays hidden.
    EXPECT_EQ(resets, c.resets);
  }
}

TEST(ChatPreviewScreen, OnlyTheOpenChatKeepsItsStoredDraftMark) {
  struct Case {
    const char* name;
    std::optional<std::size_t> chat;
    std::optional<std::size_t> community;
    bool settings;
    std::set<std::string> kept;
  };
  // Chat 5 is the room "общий" of community 0.
  const Case cases[] = {
      {"the open chat's mark stays", 1, std::nullopt, false, {"local-chat:1"}},
      {"nothing open", std::nullopt, std::nullopt, false, {}},
      {"settings open", 1, std::nullopt, true, {}},
      {"a chat with a community selected", 1, 0, false, {}},
      {"a room with its community", 5, 0, false, {"local-room:0:1"}},
      {"a room without its community", 5, std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Screen screen(local_args(true));
    with_view(screen, [&](ChatPreview& view, ViewContext& cx) {
      // Set directly and not through `select_chat`, which makes it possible to try pairs of chat
      // and community that do not fit together.
      view.selected_chat = c.chat;
      view.selected_community = c.community;
      if (c.settings) (void)testing::show_settings(view, cx);
      // Three marks go in, and at most the one of the open chat may remain. A room's key holds
      // community and room, so chat 5 is "local-room:0:1".
      view.stored_drafts = {"local-chat:1", "local-chat:2", "local-room:0:1"};
      cx.notify();
    });
    screen.window->run_until_idle();
    EXPECT_EQ(screen.read().stored_drafts, c.kept);
  }
}

TEST(ChatPreviewScreen, FocusLeavesAComposerThatIsNoLongerShown) {
  Screen screen(local_args(true));
  with_view(screen, [](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 5, cx); });
  screen.window->run_until_idle();
  const ChatPreview& view = screen.read();
  // The handle is taken while the composer is shown, so its focus can still be asked for after it
  // has gone.
  const quirn::FocusHandle composer = ui::text_input_focus_handle(*screen.app, view.chats[5].composer);
  ASSERT_TRUE(screen.window->is_focused(composer));
  // A composition is still open in the composer when it disappears.
  int changes = 0;
  // The subscription is kept in a local, so it goes on counting until the end of the test.
  auto counter = screen.app->subscribe<ui::TextInputEvent>(
      view.chats[5].composer,
      [&](const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event, quirn::App&) {
        if (event == ui::TextInputEvent::Changed) ++changes;
      });
  with_view(screen, [](ChatPreview& preview, ViewContext& cx) {
    cx.update_entity(preview.chats[5].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      ui::InputWindow window;
      window.focused = true;
      // Puts in the letters as an open composition, as an input method does before the user
      // confirms them. The window state says focused, as it would while typing.
      input.input_method_replace(true, std::nullopt, "при", std::nullopt, window, icx);
    });
  });
  screen.window->run_until_idle();
  // Counted after the composition began, so that the later difference shows the commit alone.
  const int typed = changes;
  // Makes sure that the composition is open; otherwise the checks at the end would hold without a
  // commit.
  ASSERT_TRUE(screen.app->read(view.chats[5].composer).draft().marked().has_value());
  with_view(screen, [](ChatPreview& preview, ViewContext& cx) {
    // Community management takes the place of the conversation, so the composer disappears while
    // it has the focus.
    preview.community_management_open = true;
    cx.notify();
  });
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.window->is_focused(composer));
  // The focus goes to the root and not to nothing, so the keyboard still has a target.
  EXPECT_TRUE(screen.window->is_focused(*screen.read().focus_handle));
  // The composition was committed into the history before the focus moved.
  const ui::TextInput& input = screen.app->read(screen.read().chats[5].composer);
  EXPECT_FALSE(input.draft().marked().has_value());
  EXPECT_EQ(input.text(), "при");
  // The composition is one step in the history, so a single undo takes it back.
  EXPECT_EQ(input.draft().undo_depth(), 1U);
  // The commit reports one change, so whatever follows the text sees its final state once.
  EXPECT_EQ(changes, typed + 1);
}

TEST(ComposerEvents, EditTimeLimitNoticeAndStaleIndices) {
  Screen screen(local_args(true));
  shell::MainWindowShell record;
  record.diagnostics.key_downs.emplace();
  // One key press that no edit has answered yet: a time and an empty edit time.
  record.diagnostics.key_downs->push_back({100, std::nullopt});
  screen.app->set_global(std::move(record));
  // Returns a copy of the log, so it has to be called again after each step to see what has
  // changed.
  auto key_downs = [&] { return *screen.app->global<shell::MainWindowShell>().diagnostics.key_downs; };
  auto error_of = [&](std::size_t chat) { return screen.app->read(screen.read().chats[chat].composer).error_text(); };
  with_view(screen, [](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 1, cx); });

  // A change in another chat's composer leaves the key-down log alone.
  with_view(screen,
            [](ChatPreview& view, ViewContext& cx) { on_composer_event(view, 2, ui::TextInputEvent::Changed, cx); });
  // Chat 1 is open and the event came from chat 2, so the key press still waits for its edit.
  EXPECT_FALSE(key_downs()[0].edit_unix_us.has_value());
  // The first change of the selected chat completes the newest entry, later ones do not touch it.
  set_composer(screen, 1, "a");
  ASSERT_TRUE(key_downs()[0].edit_unix_us.has_value());
  const std::uint64_t first = *key_downs()[0].edit_unix_us;
  set_composer(screen, 1, "ab");
  // The entry keeps the time of the first edit. A later change must not move it, or the measured
  // delay would grow.
  EXPECT_EQ(key_downs()[0].edit_unix_us, first);

  // A refused edit keeps the text and shows the limit; the next change clears it.
  with_view(screen,
            [](ChatPreview& view, ViewContext& cx) { on_composer_event(view, 1, ui::TextInputEvent::Rejected, cx); });
  // The limit is shown as the composer's error, and the next check confirms that the text is still
  // there.
  EXPECT_EQ(error_of(1), "Лимит локального примера — 16 КиБ. Текст сохранён.");
  EXPECT_EQ(screen.app->read(screen.read().chats[1].composer).text(), "ab");
  set_composer(screen, 1, "abc");
  EXPECT_FALSE(error_of(1).has_value());

  // Enter without a server session sends the ordinary way.
  const std::size_t before = screen.read().chats[1].messages.size();
  with_view(screen,
            [](ChatPreview& view, ViewContext& cx) { on_composer_event(view, 1, ui::TextInputEvent::Submitted, cx); });
  // The text "abc" from the step above is what gets sent.
  EXPECT_EQ(screen.read().chats[1].messages.size(), before + 1);

  // An index left over from a longer chat list is dropped, whatever the event.
  for (auto event : {ui::TextInputEvent::Submitted, ui::TextInputEvent::Changed, ui::TextInputEvent::Rejected}) {
    // The index equals the number of chats, one past the last. The handler has to check it before
    // it reaches into the list, for each of the three events.
    with_view(screen,
              [&](ChatPreview& view, ViewContext& cx) { on_composer_event(view, view.chats.size(), event, cx); });
  }
  EXPECT_EQ(screen.read().chats[1].messages.size(), before + 1);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
