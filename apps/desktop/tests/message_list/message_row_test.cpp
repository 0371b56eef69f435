// The full message row over the local example: its "message-actions"
// column, the centred caption, the reply preview and the forwarded header
// with its comment bubble, the reaction chips, and what the pointer and the
// keyboard do on them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dump_support.hpp"
#include "message_list/message_rows_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/animation.hpp"
#include "veska/quirn/scene.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview::message_row_test {
namespace {

using namespace std::chrono;
namespace actions = client_core::message_actions;

constexpr std::size_t k_direct = 1;
constexpr std::size_t k_room = 5;

using testing::person;
using testing::row;

ReplyTarget reply_to(std::uint64_t position, std::string author, std::string excerpt) {
  return ReplyTarget{std::nullopt, position, std::move(author), std::move(excerpt)};
}

/// A local-example root view in a 1280×800 window with chat `chat` open,
/// its messages and loaded messages replaced by `fill`.
struct RowScreen {
  template <class Fill>
  RowScreen(std::size_t chat_index, Fill fill)
      : chat(chat_index), platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    update([&](ChatPreview& self, ViewContext& cx) {
      reading::select_chat(self, chat, cx);
      fill(self);
      self.chats[chat].message_list.reset(self.chats[chat].messages.size() + 1);
    });
  }

  template <class Step>
  void update(Step step) {
    app->update_entity(view, [&](ChatPreview& self, ViewContext& cx) {
      step(self, cx);
      cx.notify();
    });
    window->run_until_idle();
  }
  const ChatPreview& read() const { return app->read(view); }

  /// The centre of the first element of `dump` whose line starts with `head` (after the indent).
  quirn::Point centre_of(const std::string& head) const {
    const std::string dump = window->dump();
    const std::size_t at = dump.find(head + " ");
    EXPECT_NE(at, std::string::npos) << head << "\n" << dump;
    float x = 0, y = 0, w = 0, h = 0;
    if (at == std::string::npos ||
        std::sscanf(dump.c_str() + at + head.size() + 1, "%f,%f %fx%f", &x, &y, &w, &h) != 4) {
      ADD_FAILURE() << "no bounds for " << head;
      return {};
    }
    return {x + w / 2, y + h / 2};
  }

  std::size_t chat;
  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

const year_month_day k_day_one = 2025y / March / 5;
const year_month_day k_day_two = 2025y / March / 6;

/// The three-author room over two days: a quoted reply, a forwarded reply
/// with a comment, a spoiler, a centred caption and reactions (one with its
/// people list).
void fill_room(ChatPreview& view) {
  const protocol::FormatStyle spoiler{protocol::FormatStyle::Kind::Spoiler, {}};
  auto& messages = view.chats[k_room].messages;
  messages = {row(1, "Анна", 1, k_day_one, false, "09:00", "Завтра встреча в десять"),
              row(2, "Борис", 2, k_day_one, false, "09:05", "Я приду"),
              row(3, "Алексей Петров", 9, k_day_one, true, "09:10", "Отлично, до встречи"),
              row(4, "Борис", 2, k_day_one, false, "09:20", "Новая версия вышла"),
              row(5, "Анна", 1, k_day_two, false, "10:00", "Концовка: все выжили"),
              row(6, "Борис", 2, k_day_two, false, "10:05", "Борис закрепил сообщение"),
              row(7, "Алексей Петров", 9, k_day_two, true, "10:10", "Спасибо!")};
  messages[4].spoiler = true;
  auto& loaded = view.message_tools->loaded_messages;
  loaded[{k_room, 1}].reactions = {{"👍", {2, false}}, {"❤️", {1, true}}};
  loaded[{k_room, 3}].reply_target = reply_to(1, "Анна", "встреча");
  loaded[{k_room, 3}].quote_start = 7;
  actions::Forwarded forwarded;
  forwarded.name = "Вера";
  forwarded.author_id = person(3);
  forwarded.source = actions::ThreadMessage{actions::ForwardThread::room(person(40)), person(41)};
  forwarded.comment = "Смотрите, что нашёл";
  loaded[{k_room, 4}].forwarded = forwarded;
  loaded[{k_room, 4}].reply_target = reply_to(2, "Борис", "Вложение");
  loaded[{k_room, 5}].extras.formats = {{18, 37, spoiler}};
  loaded[{k_room, 6}].centred_caption = true;
  loaded[{k_room, 7}].reactions = {{"🔥", {3, false}}};
  loaded[{k_room, 7}].reaction_people = {
      {"🔥", {actions::ReactionActor{person(1), {}}, actions::ReactionActor{person(2), {}},
              actions::ReactionActor{person(3), {}}}}};
}

CommunityEntry& community_of(ChatPreview& view) { return view.communities[view.chats[k_room].room->community]; }
RoomEntry& room_of(ChatPreview& view) { return community_of(view).rooms[view.chats[k_room].room->room]; }

void fill_direct(ChatPreview& view) {
  auto& messages = view.chats[k_direct].messages;
  messages = {row(1, "Мария", 4, k_day_two, false, "11:00", "Привет! Как дела?"),
              row(2, "Алексей Петров", 9, k_day_two, true, "11:02", "Хорошо, спасибо"),
              row(3, "Мария", 4, k_day_two, false, "11:03", "Пришлю файл вечером")};
  auto& loaded = view.message_tools->loaded_messages;
  loaded[{k_direct, 2}].reply_target = reply_to(1, "Мария", "Как дела?");
  loaded[{k_direct, 3}].reactions = {{"👍", {1, true}}};
}

// A server room's row goes by its server message id, so its state survives a
// reload that renumbers positions; any other row goes by its position.
TEST(MessageListRow, RowIdsGoByServerIdOnlyInAServerRoom) {
  struct Case {
    const char* name;
    void (*change)(ChatPreview&);
    bool by_server_id;
  };
  const Case cases[] = {
      {"server room", [](ChatPreview&) {}, true},
      {"community of zero availability",
       [](ChatPreview& v) {
         community_of(v).server_key = client_core::session::AccountKey{};
       },
       true},
      {"community not available",
       [](ChatPreview& v) {
         community_of(v).server_key = client_core::session::AccountKey{};
         community_of(v).deletion_at = 1;
       },
       false},
      {"hidden community", [](ChatPreview& v) { community_of(v).hidden = true; }, false},
      {"deleted room", [](ChatPreview& v) { room_of(v).deleted = true; }, false},
      {"local room", [](ChatPreview& v) { room_of(v).server_room.reset(); }, false},
      {"no server id", [](ChatPreview& v) { v.chats[k_room].messages[1].server_id = {}; }, false},
  };
  for (const Case& c : cases) {
    RowScreen room(k_room, [&](ChatPreview& view) {
      fill_room(view);
      room_of(view).server_room = "room-server";
      for (ChatMessage& message : view.chats[k_room].messages) {
        message.server_id = person(100 + static_cast<unsigned>(message.id));
      }
      c.change(view);
    });
    const std::string dump = room.window->dump();
    const bool by_server_id = dump.find("div#room-message-" + person(102).to_string() + " ") != std::string::npos;
    const bool by_position = dump.find("div#history-row-2 ") != std::string::npos;
    EXPECT_EQ(by_server_id, c.by_server_id) << c.name;
    EXPECT_EQ(by_position, !c.by_server_id) << c.name;
  }
}

TEST(MessageListRow, RoomAndDirectChatDumps) {
  RowScreen room(k_room, fill_room);
  const std::string dump = room.window->dump();
  quirn::TestWindow::expect_golden("message_row_room", dump);
  quirn::TestWindow::expect_golden("message_row_room_a11y", room.window->dump_accessibility());
  // The caption message is only its pill; the hidden spoiler keeps its words
  // off the screen; the forwarded header stands above the reply preview and
  // the comment is a bubble of its own below the forwarded one.
  EXPECT_EQ(dump.find("div#message-actions-6"), std::string::npos) << dump;
  EXPECT_NE(dump.find("text \"Борис закрепил сообщение\""), std::string::npos);
  const std::size_t forward = dump.find("div#forwarded-original-4");
  const std::size_t reply = dump.find("div#reply-preview-4");
  const std::size_t comment = dump.find("forwarded-comment-4");
  ASSERT_NE(forward, std::string::npos) << dump;
  EXPECT_LT(forward, reply);
  EXPECT_LT(reply, comment);
  // The answered message's text stands in for the attachment placeholder.
  const std::string spoken = room.window->dump_accessibility();
  EXPECT_NE(spoken.find("Ответ на сообщение Я приду"), std::string::npos) << spoken;
  EXPECT_NE(spoken.find("Открыть оригинал"), std::string::npos) << spoken;

  RowScreen direct(k_direct, fill_direct);
  quirn::TestWindow::expect_golden("message_row_direct", direct.window->dump());
}

TEST(MessageListRow, ThreeAvatarChipOverlapsAndCountComesBack) {
  RowScreen room(k_room, fill_room);
  std::string dump = room.window->dump();
  const std::size_t count = dump.find("div#reaction-count-7-🔥");
  ASSERT_NE(count, std::string::npos) << dump;
  // Three 15 px faces, each 3 px over the one before: x 0, 12, 24, width 39.
  float x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(dump.c_str() + dump.find(' ', count) + 1, "%f,%f %fx%f", &x, &y, &w, &h), 4);
  EXPECT_FLOAT_EQ(w, 39) << dump.substr(count, 400);
  // Someone else adds the reaction: the people list is stale, the number shows.
  room.update([](ChatPreview& view, ViewContext&) { view.message_tools->loaded_messages[{k_room, 7}].reactions["🔥"].count = 4; });
  dump = room.window->dump();
  EXPECT_NE(dump.find("text \"4\"", dump.find("div#reaction-count-7-🔥")), std::string::npos) << dump;
}

TEST(MessageListRow, ReplyClickHighlightsTheExcerptAndScrolls) {
  // Sixty fillers push the answered message out of sight.
  RowScreen screen(k_direct, [](ChatPreview& view) {
    fill_direct(view);
    auto& messages = view.chats[k_direct].messages;
    for (std::uint64_t id = 10; id < 70; ++id) {
      messages.push_back(row(id, "Мария", 4, k_day_two, false, "12:00", "Ещё " + std::to_string(id)));
    }
    messages.push_back(row(70, "Алексей Петров", 9, k_day_two, true, "12:30", "Вот ответ"));
    view.message_tools->loaded_messages[{k_direct, 70}].reply_target = reply_to(1, "Мария", "Как дела?");
  });
  EXPECT_EQ(screen.window->dump().find("div#history-row-1 "), std::string::npos) << "starts at the end";
  const std::uint64_t token = screen.read().message_tools->excerpts->excerpt_highlight_token;
  screen.window->click(screen.centre_of("div#reply-preview-70"));
  screen.window->run_until_idle();
  const ChatPreview& view = screen.read();
  EXPECT_EQ(view.message_tools->excerpts->excerpt_highlight_token, token + 1);
  ASSERT_TRUE(view.message_tools->excerpts->excerpt_highlight.has_value());
  EXPECT_EQ(view.message_tools->excerpts->excerpt_highlight->message, 1u);
  EXPECT_EQ(view.message_tools->excerpts->excerpt_highlight->text, "Как дела?");
  // The jump put the row at the top; its bubble then reported where the
  // excerpt stands, and the list moved on towards 40 % of its height as far
  // as its start allows.
  EXPECT_EQ(view.message_tools->excerpts->located_highlight, token + 1);
  EXPECT_EQ(view.chats[k_direct].message_list.logical_scroll_top().item_ix, 0u);
  EXPECT_NE(screen.window->dump().find("div#history-row-1 "), std::string::npos);

  // Without the message tools a reply only scrolls; a stale chat changes nothing.
  screen.update([](ChatPreview& self, ViewContext&) {
    self.chats[k_direct].message_list.scroll_to_end();
    self.message_tools.reset();
  });
  EXPECT_EQ(screen.window->dump().find("div#history-row-2 "), std::string::npos) << "back at the end";
  screen.update([](ChatPreview& self, ViewContext& cx) {
    message_list::open_reply(self, k_direct, 2, message_list::ExcerptMode::Anywhere, 0, "x", cx);
    message_list::open_reply(self, 999, 2, message_list::ExcerptMode::Anywhere, 0, "x", cx);
  });
  EXPECT_EQ(screen.read().chats[k_direct].message_list.logical_scroll_top().item_ix, 2u);
}

TEST(MessageListRow, MenuByRightClickAndKeysFocusLookByKeyboardOnly) {
  RowScreen screen(k_direct, fill_direct);
  const std::string column = "div#message-actions-2";
  const quirn::Point centre = screen.centre_of(column);
  auto look = [&] {
    const std::string dump = screen.window->dump();
    const std::size_t at = dump.find(column + " ");
    return dump.substr(at, dump.find('\n', at) - at);
  };
  // A click focuses the column without the keyboard look.
  screen.window->click(centre);
  screen.window->run_until_idle();
  EXPECT_EQ(look().find("bg="), std::string::npos) << look();
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
  // Shift+F10 while it holds the focus opens its menu.
  screen.window->keystroke("shift-f10");
  ASSERT_TRUE(screen.read().message_tools->chat_popup.has_value());
  EXPECT_EQ(screen.read().message_tools->chat_popup->kind, ChatPopupKind::MessageMenu);
  EXPECT_EQ(screen.read().message_tools->chat_popup->key_a, 2u);
  // Escape closes the menu and the focus goes back to the row; tab away
  // and back: the keyboard look shows.
  screen.window->keystroke("escape");
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
  screen.window->keystroke("tab");
  screen.window->keystroke("shift-tab");
  EXPECT_NE(look().find("bg=#FFFFFF1A"), std::string::npos) << look();

  // A right click on another message opens that one's menu at the pointer.
  screen.update([](ChatPreview& view, ViewContext&) { view.message_tools->chat_popup.reset(); });
  const quirn::Point other = screen.centre_of("div#message-actions-1");
  screen.window->mouse_down(other, quirn::MouseButton::Right);
  screen.window->mouse_up(other, quirn::MouseButton::Right);
  screen.window->run_until_idle();
  ASSERT_TRUE(screen.read().message_tools->chat_popup.has_value());
  EXPECT_EQ(screen.read().message_tools->chat_popup->key_a, 1u);
  EXPECT_FLOAT_EQ(screen.read().message_tools->chat_popup->anchor.x, other.x);
  // The menu opened by the pointer holds the focus: Escape closes it.
  screen.window->keystroke("escape");
  screen.window->run_until_idle();
  EXPECT_FALSE(screen.read().message_tools->chat_popup.has_value());
}

TEST(MessageListRow, PlainBubbleWithoutMessageToolsOrWhileADialogIsOpen) {
  RowScreen screen(k_room, fill_room);
  screen.update([](ChatPreview& view, ViewContext&) { view.message_tools.reset(); });
  std::string dump = screen.window->dump();
  EXPECT_EQ(dump.find("message-actions-"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("reply-preview-"), std::string::npos) << dump;
  // The spoiler message without its spans keeps the placeholder in the plain bubble.
  EXPECT_NE(dump.find("Сообщение со спойлером"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("все выжили"), std::string::npos) << dump;
}

TEST(MessageListRow, ExcerptHighlightEndsThreeSecondsAfterTheNewestJump) {
  RowScreen screen(k_direct, fill_direct);
  auto jump = [&] {
    screen.update([](ChatPreview& view, ViewContext& cx) {
      message_list::open_reply(view, k_direct, 1, message_list::ExcerptMode::Anywhere, 0, "Как дела?", cx);
    });
  };
  auto advance = [&](milliseconds by) {
    screen.platform->advance_clock(by);
    screen.window->run_until_idle();
  };
  auto revealed = [&] { return screen.read().message_tools->excerpts->excerpt_highlight->revealed; };
  jump();
  advance(2000ms);
  jump();
  // The first jump's end comes and finds a newer token.
  advance(1500ms);
  EXPECT_FALSE(revealed());
  advance(1400ms);
  EXPECT_FALSE(revealed());
  advance(200ms);
  EXPECT_TRUE(revealed());
}

TEST(MessageListRow, RemovedTwiceLeavesOnceAfterItsSlide) {
  RowScreen screen(k_direct, fill_direct);
  screen.update([](ChatPreview& view, ViewContext& cx) {
    message_list::remove_message_animated(view, k_direct, 2, cx);
    message_list::remove_message_animated(view, k_direct, 2, cx);
    message_list::remove_message_animated(view, k_direct, 99, cx);
    message_list::remove_message_animated(view, 99, 2, cx);
  });
  EXPECT_EQ(screen.read().message_tools->message_marks, (std::set<MessageRef>{{k_direct, 2}}));
  screen.platform->advance_clock(229ms);
  screen.window->run_until_idle();
  EXPECT_EQ(screen.read().chats[k_direct].messages.size(), 3u);
  screen.platform->advance_clock(2ms);
  screen.window->run_until_idle();
  EXPECT_EQ(screen.read().chats[k_direct].messages.size(), 2u);
  EXPECT_TRUE(screen.read().message_tools->message_marks.empty());
  // With animations off a message goes at once.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    view.animations_enabled = false;
    message_list::remove_message_animated(view, k_direct, 1, cx);
  });
  EXPECT_EQ(screen.read().chats[k_direct].messages.size(), 1u);
}

TEST(MessageListRowRules, ReplySummaryAndForwardHeaderRules) {
  struct Case {
    std::string_view quoted;
    std::optional<std::string_view> answered;
    std::string_view expected;
  };
  for (const Case& c : std::vector<Case>{{"  цитата ", "x", "  цитата "},
                                         {"Вложение", "Голосовое сообщение", "Голосовое сообщение"},
                                         {"", "отчёт.pdf", "отчёт.pdf"},
                                         {"", "  ", "Вложение"},
                                         {" ", std::nullopt, "Вложение"}}) {
    EXPECT_EQ(message_list::reply_summary(c.quoted, c.answered), c.expected) << c.quoted;
  }
  actions::Forwarded forwarded;
  EXPECT_TRUE(message_list::shows_forwarded_header(forwarded));
  forwarded.saved = actions::SavedMessage{};
  EXPECT_FALSE(message_list::shows_forwarded_header(forwarded)) << "only saved, not forwarded";
  forwarded.saved->was_forwarded = true;
  EXPECT_TRUE(message_list::shows_forwarded_header(forwarded));
  EXPECT_FALSE(message_list::original_link(std::nullopt).has_value());
  EXPECT_FALSE(message_list::original_link(actions::ThreadMessage{actions::ForwardThread::room(person(5)), {}}));
  EXPECT_TRUE(message_list::original_link(actions::ThreadMessage{actions::ForwardThread::room(person(5)), person(6)}));
}

// --- Animations ---

/// The line of the first element whose line starts with `head`, or empty.
std::string line_of(const std::string& dump, const std::string& head) {
  const std::size_t at = dump.find(head + " ");
  if (at == std::string::npos) return {};
  return dump.substr(at, dump.find('\n', at) - at);
}

std::size_t count_of(const std::string& dump, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = dump.find(needle); at != std::string::npos; at = dump.find(needle, at + 1)) ++count;
  return count;
}

TEST(MessageListAnimations, AllowedOnlyWhenAppPreferenceAndSystemAllow) {
  RowScreen screen(k_direct, fill_direct);
  const auto system = std::make_shared<platform::FixedSystemAnimations>(true);
  struct Case {
    const char* name;
    bool suppressed;
    bool preference;
    std::optional<bool> system;  // none: no system setting known
    bool expected;
  };
  const Case cases[] = {
      {"all on", false, true, true, true},
      {"no system setting", false, true, std::nullopt, true},
      {"app suppresses", true, true, true, false},
      {"preference off", false, false, true, false},
      {"system off or unreadable", false, true, false, false},
  };
  for (const Case& c : cases) {
    screen.app->set_global(quirn::AnimationSuppression{c.suppressed});
    screen.update([&](ChatPreview& view, ViewContext&) {
      view.animations_enabled = c.preference;
      if (c.system) system->set_enabled(*c.system);
      view.system_animations = c.system ? system : nullptr;
    });
    EXPECT_EQ(screen.read().animations_allowed(*screen.app), c.expected) << c.name;
  }
  // The system turned off: a removed message goes at once, without a mark.
  screen.app->set_global(quirn::AnimationSuppression{false});
  screen.update([&](ChatPreview& view, ViewContext& cx) {
    view.animations_enabled = true;
    view.system_animations = system;
    system->set_enabled(false);
    message_list::remove_message_animated(view, k_direct, 2, cx);
  });
  EXPECT_EQ(screen.read().chats[k_direct].messages.size(), 2u);
  EXPECT_TRUE(screen.read().message_tools->message_marks.empty());
}

TEST(MessageListAnimations, RemovedMessageSlidesAwayFromItsPlace) {
  RowScreen screen(k_direct, fill_direct);
  screen.update([](ChatPreview& view, ViewContext&) {
    view.system_animations = std::make_shared<platform::FixedSystemAnimations>(true);
  });
  auto bounds = [&](const std::string& head) {
    float x = 0, y = 0;
    const std::string line = line_of(screen.window->dump(), head);
    EXPECT_EQ(std::sscanf(line.c_str() + head.size() + 1, "%f,%f", &x, &y), 2) << line;
    return std::pair{x, y};
  };
  const auto own_at_rest = bounds("div#message-2");
  const auto other_at_rest = bounds("div#message-3");
  screen.update([](ChatPreview& view, ViewContext& cx) {
    message_list::remove_message_animated(view, k_direct, 2, cx);
    message_list::remove_message_animated(view, k_direct, 3, cx);
  });
  screen.platform->advance_clock(115ms);
  screen.window->run_until_idle();
  // Half way in time, well past half way eased: the own message moves right
  // and up, the other person's left and up, both fading.
  const auto own = bounds("div#message-2");
  const auto other = bounds("div#message-3");
  EXPECT_GT(own.first - own_at_rest.first, 14.0F);
  EXPECT_LE(own.first - own_at_rest.first, 28.0F);
  EXPECT_LT(own.second, own_at_rest.second);
  EXPECT_LT(other.first - other_at_rest.first, -14.0F);
  EXPECT_LT(other.second, other_at_rest.second);
  EXPECT_NE(screen.window->dump().find("opacity="), std::string::npos) << screen.window->dump();
  screen.platform->advance_clock(120ms);
  screen.window->run_until_idle();
  EXPECT_EQ(screen.window->dump().find("div#message-2 "), std::string::npos);
  EXPECT_EQ(screen.window->dump().find("div#message-3 "), std::string::npos);
}

TEST(MessageListAnimations, NewPageKeepsTheRowsItLostWhileTheyLeave) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> page;
    message_list::AnimateRows animate;
    bool system_on;
    std::vector<std::uint64_t> stored;
    std::set<std::uint64_t> marks;
  };
  using enum message_list::AnimateRows;
  const std::vector<Case> cases = {
      {"a row between kept ones", {1, 2, 4, 5}, Yes, true, {1, 2, 3, 4, 5}, {3}},
      {"rows older than the page never count", {3, 4, 5}, Yes, true, {3, 4, 5}, {}},
      {"an empty page loses every row", {}, Yes, true, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {"the last row gone, a new one came", {2, 3, 4, 6}, Yes, true, {2, 3, 4, 5, 6}, {5}},
      {"not asked: the page as it is, marks gone", {1, 2, 4, 5}, No, true, {1, 2, 4, 5}, {}},
      {"animations off: the same", {1, 2, 4, 5}, Yes, false, {1, 2, 4, 5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowScreen screen(k_direct, [](ChatPreview& view) {
      auto& messages = view.chats[k_direct].messages;
      messages.clear();
      for (std::uint64_t id = 1; id <= 5; ++id) {
        messages.push_back(row(id, "Мария", 4, k_day_two, false, "11:00", "Сообщение " + std::to_string(id)));
      }
      // A mark left from an earlier refresh, which a refresh without animations drops.
      view.message_tools->message_marks.insert({k_direct, 99});
    });
    std::vector<std::uint64_t> stored;
    screen.update([&](ChatPreview& view, ViewContext& cx) {
      view.system_animations = std::make_shared<platform::FixedSystemAnimations>(c.system_on);
      std::vector<ChatMessage> page;
      for (std::uint64_t id : c.page) page.push_back(row(id, "Мария", 4, k_day_two, false, "11:00", "новое"));
      for (const ChatMessage& kept :
           message_list::new_messages_to_animate(view, k_direct, std::move(page), c.animate, cx)) {
        stored.push_back(kept.id);
      }
      (void)message_list::new_messages_to_animate(view, 99, {}, Yes, cx);  // a stale chat changes nothing
    });
    EXPECT_EQ(stored, c.stored);
    std::set<std::uint64_t> marks;
    for (const MessageRef& mark : screen.read().message_tools->message_marks) {
      if (mark.position != 99) marks.insert(mark.position);
    }
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(screen.read().message_tools->message_marks.contains({k_direct, 99}), c.animate == Yes && c.system_on);
  }
}

TEST(MessageListAnimations, ReactionBurstPlaysOnItsChipForItsTime) {
  RowScreen screen(k_room, fill_room);
  screen.update([](ChatPreview& view, ViewContext&) {
    view.system_animations = std::make_shared<platform::FixedSystemAnimations>(true);
  });
  auto advance = [&](milliseconds by) {
    screen.platform->advance_clock(by);
    screen.window->run_until_idle();
  };
  // The sparks are 3 px dots in the burst colour: red for the heart, blue for the thumb.
  auto sparks = [&](const std::string& chip, std::string_view colour) {
    const std::string dump = screen.window->dump();
    if (dump.find(chip + " ") == std::string::npos) return std::size_t{0};
    return count_of(testing::element_dump(dump, chip + " "), std::string("3x3 bg=") + std::string(colour));
  };
  screen.update([](ChatPreview& view, ViewContext& cx) {
    message_list::play_reaction_animation(view, k_room, 1, "❤️", cx);
    message_list::play_reaction_animation(view, k_direct, 1, "👍", cx);  // not the selected chat: nothing
  });
  EXPECT_EQ(sparks("div#reaction-1-❤️", "#FF4444"), 5u);
  EXPECT_EQ(sparks("div#reaction-1-👍", "#4A9FD8"), 0u);
  // Half way through the bounce the emoji is at its largest, the sparks further out.
  advance(195ms);
  EXPECT_NE(testing::element_dump(screen.window->dump(), "div#reaction-1-❤️ ").find("text \"❤️\""), std::string::npos);
  // A second reaction within 550 ms replaces the first and runs its full time.
  advance(105ms);
  screen.update(
      [](ChatPreview& view, ViewContext& cx) { message_list::play_reaction_animation(view, k_room, 1, "👍", cx); });
  EXPECT_EQ(sparks("div#reaction-1-❤️", "#FF4444"), 0u);
  EXPECT_EQ(sparks("div#reaction-1-👍", "#4A9FD8"), 5u);
  advance(300ms);  // 600 ms after the first
  ASSERT_TRUE(screen.read().message_tools->reaction_animation.has_value());
  EXPECT_EQ(screen.read().message_tools->reaction_animation->emoji, "👍");
  advance(251ms);
  EXPECT_FALSE(screen.read().message_tools->reaction_animation.has_value());
  EXPECT_EQ(sparks("div#reaction-1-👍", "#4A9FD8"), 0u);
  // Animations off: no burst at all.
  screen.update([](ChatPreview& view, ViewContext& cx) {
    view.animations_enabled = false;
    message_list::play_reaction_animation(view, k_room, 1, "❤️", cx);
  });
  EXPECT_FALSE(screen.read().message_tools->reaction_animation.has_value());
}

// --- The history search's filter chips ---

TEST(MessageListHistoryFilters, ChipChosenTwiceClearsTheFilterAndSearchesAgain) {
  RowScreen screen(k_direct, fill_direct);
  int restarts = 0;
  screen.update([&](ChatPreview& view, ViewContext&) {
    view.hooks.restart_history_search = [&](ChatPreview&, ViewContext&) { ++restarts; };
  });
  struct Step {
    std::uint8_t chip;
    std::uint8_t kind_after;
  };
  const Step steps[] = {{2, 2}, {2, 255}, {1, 1}, {3, 3}, {3, 255}};
  int step_number = 0;
  for (const Step& step : steps) {
    ++step_number;
    screen.update(
        [&](ChatPreview& view, ViewContext& cx) { message_list::toggle_history_filter_chip(view, step.chip, cx); });
    EXPECT_EQ(screen.read().message_tools->history_filter_kind, step.kind_after) << "step " << step_number;
    EXPECT_EQ(restarts, step_number);
  }
  // The switch flips the chips twice back to hidden; the filter stays.
  screen.update([](ChatPreview& view, ViewContext& cx) { message_list::toggle_history_filters(view, cx); });
  EXPECT_TRUE(screen.read().message_tools->history_filters_expanded);
  screen.update([](ChatPreview& view, ViewContext& cx) { message_list::toggle_history_filters(view, cx); });
  EXPECT_FALSE(screen.read().message_tools->history_filters_expanded);
  EXPECT_EQ(screen.read().message_tools->history_filter_kind, 255);
  EXPECT_EQ(restarts, 5);
}

// --- Golden elements over the fixture ---

TEST(MessageListRow, ElementAndAccessibilityDumps) {
  RowScreen room(k_room, [](ChatPreview& view) {
    fill_room(view);
    // Анна writes twice in a row: one group of two.
    view.chats[k_room].messages[1] = row(2, "Анна", 1, k_day_one, false, "09:05", "Я приду");
    // Day two starts with the first unread message.
    view.reading[k_room].unread_divider = protocol::Position::create(5).value();
  });
  quirn::GoldenLog elements;
  quirn::GoldenLog spoken;
  // Dividers and caption pills are not spoken: they have no node of their own.
  auto take = [&](const char* label, const std::string& element, std::optional<std::string> node) {
    elements.add(label, testing::element_dump(room.window->dump(), element));
    if (node) spoken.add(label, testing::element_dump(room.window->dump_accessibility(), *node));
  };
  // The group of one author: the avatar beside the last message, the name above the first.
  take("room group, first", "div#history-row-1 ", "automation-id=\"message-actions-1\"");
  take("room group, last", "div#history-row-2 ", "automation-id=\"message-actions-2\"");
  // The unread divider above the day's first message, under the day's pill.
  {
    const std::string dump = room.window->dump();
    const std::size_t divider = dump.find("div#unread-divider");
    ASSERT_NE(divider, std::string::npos) << dump;
    EXPECT_LT(dump.rfind("text \"06.03.2025\"", divider), divider);
    EXPECT_GT(dump.find("div#history-row-5 ", divider), divider);
  }
  take("unread divider on a day's first message", "div#unread-divider", std::nullopt);
  take("centred caption pill", "div#history-row-6 ", std::nullopt);
  take("forwarded reply with comment bubble", "div#message-actions-4 ", "automation-id=\"message-actions-4\"");
  take("three-avatar chip", "div#reaction-7-🔥 ", "name=\"Реакция 🔥, 3\"");
  // The dumps do not show text runs: the lit excerpt is a quad in the
  // highlight's colour (#0B0D12 at 72 %).
  auto lit_quads = [&] {
    const quirn::Hsla colour = quirn::rgb_alpha(0x0B0D12, 0.72F);
    return std::ranges::count_if(room.window->scene().quads(), [&](const quirn::QuadInstance& quad) {
      return std::abs(quad.background.solid.a - colour.a) < 1e-3F && std::abs(quad.background.solid.l - colour.l) < 1e-3F;
    });
  };
  EXPECT_EQ(lit_quads(), 0);
  // A reply click: the answered message's excerpt lights up.
  room.update([](ChatPreview& view, ViewContext& cx) {
    message_list::open_reply(view, k_room, 1, message_list::ExcerptMode::AtPosition, 7, "встреча", cx);
  });
  take("active highlight", "div#message-actions-1 ", "automation-id=\"message-actions-1\"");
  EXPECT_EQ(lit_quads(), 1);
  // A spoiler message whose spans are missing shows the placeholder.
  room.update([](ChatPreview& view, ViewContext&) { view.message_tools->loaded_messages[{k_room, 5}].extras.formats.clear(); });
  take("spoiler placeholder", "div#history-row-5 ", "automation-id=\"message-5\"");
  quirn::TestWindow::expect_golden("message_list_elements", elements.text());
  quirn::TestWindow::expect_golden("message_list_elements_a11y", spoken.text());

  RowScreen direct(k_direct, fill_direct);
  quirn::TestWindow::expect_golden("message_row_direct_a11y", direct.window->dump_accessibility());
  // A direct chat shows no avatars and no names.
  EXPECT_EQ(direct.window->dump().find("message-author-"), std::string::npos);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::message_row_test
