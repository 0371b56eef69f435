// The history rows of the root view over the local example: the header's
// date pill, a pill where the day changes, the unread divider, groups by
// author and day, and the delivery marks.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/message_list/message_row.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/ui/init.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

/// A local-example root view in a 1280×800 window with chat `chat` open
/// (1 is a direct chat, 5 the room "общий"), its messages replaced by `messages`.
struct HistoryScreen {
  explicit HistoryScreen(std::vector<ChatMessage> messages, std::optional<std::int64_t> unread_anchor,
                         std::size_t chat = 1)
      : platform(std::make_shared<quirn::TestPlatform>()), app(quirn::App::create(platform)) {
    EXPECT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    NewViewArgs args;
    args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
    // 2026-12-17 09:05 UTC.
    args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) { return ChatPreview::new_view(std::move(args), cx); });
      return view;
    }));
    app->update_entity(view, [&](ChatPreview& self, ViewContext& cx) {
      reading::select_chat(self, chat, cx);
      self.chats[chat].messages = std::move(messages);
      self.chats[chat].message_list.reset(self.chats[chat].messages.size() + 1);
      if (unread_anchor) self.reading[chat].unread_divider = protocol::Position::create(*unread_anchor).value();
      cx.notify();
    });
    window->run_until_idle();
  }

  std::shared_ptr<quirn::TestPlatform> platform;
  std::shared_ptr<quirn::App> app;
  quirn::Entity<ChatPreview> view;
  std::optional<quirn::TestWindow> window;
};

ChatMessage history_message(std::uint64_t id, std::string author, std::optional<year_month_day> day, bool own,
                            std::string time) {
  ChatMessage message;
  message.id = id;
  message.text = "Сообщение " + std::to_string(id);
  message.author = std::move(author);
  message.local_date = day;
  message.outgoing = own;
  message.time_label = std::move(time);
  return message;
}

// The offsets of `needles` in `dump`, in order; fails when one is missing or out of order.
void expect_in_order(const std::string& dump, const std::vector<std::string>& needles) {
  std::size_t from = 0;
  for (const std::string& needle : needles) {
    const std::size_t at = dump.find(needle, from);
    ASSERT_NE(at, std::string::npos) << "missing after offset " << from << ": " << needle << "\n" << dump;
    from = at + needle.size();
  }
}

TEST(MessageListHistoryRows, PillsDividerGroupsAndMarks) {
  const year_month_day march_5 = 2025y / March / 5;
  const year_month_day march_6 = 2025y / March / 6;
  const std::vector<ChatMessage> messages{history_message(1, "Анна", march_5, false, "08:00"),
                                          history_message(2, "Анна", march_5, false, "21:30"),
                                          history_message(3, "Алексей Петров", march_5, true, "21:40"),
                                          history_message(4, "Анна", march_6, false, "09:00"),
                                          history_message(5, "Алексей Петров", march_6, true, "09:10")};
  const std::string name = "div#message-author-name";
  {
    // A room: hours apart on one day make one group with one name line; the
    // next day opens with its pill, then the unread divider, then the first
    // unread message, which starts a group of its own.
    HistoryScreen room(messages, 4, 5);
    const std::string dump = room.window->dump();
    expect_in_order(dump, {"text \"05.03.2025\"", "div#history-row-1", name, "text \"Анна\"", "div#history-row-2",
                           "div#history-row-3", "text \"06.03.2025\"", "div#unread-divider",
                           "text \"Новые сообщения\"", "div#history-row-4", name, "div#history-row-5"});
    const std::size_t second = dump.find("div#history-row-2");
    EXPECT_EQ(dump.find(name, second), dump.find(name, dump.find("div#history-row-4")))
        << "no name line on the group's second message";
    EXPECT_EQ(dump.find("Новые сообщения"), dump.rfind("Новые сообщения"));
  }
  // A direct chat names nobody. Offline, an own message answered later is
  // read; the last one is not.
  HistoryScreen direct(messages, std::nullopt);
  const std::string dump = direct.window->dump();
  EXPECT_EQ(dump.find(name), std::string::npos);
  expect_in_order(dump, {"div#history-row-3", "icons/check-check.svg", "div#history-row-5", "icons/check.svg"});
  EXPECT_EQ(dump.find("unread-divider"), std::string::npos);
}

TEST(MessageListHistoryRows, AnEmptyChatShowsTodayOnly) {
  HistoryScreen screen({}, std::nullopt);
  const std::string dump = screen.window->dump();
  EXPECT_NE(dump.find("text \"Сегодня\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("div#history-row-"), std::string::npos);
}

TEST(MessageListHistoryRows, SpoilersHideUntilRevealedInTheOpenChat) {
  const year_month_day day = 2025y / March / 5;
  auto flagged = history_message(1, "Анна", day, false, "10:00");
  flagged.spoiler = true;
  auto secret = history_message(2, "Анна", day, false, "10:01");
  secret.text = "secret plans here";
  secret.spoiler = true;
  HistoryScreen screen({flagged, secret}, std::nullopt);
  auto update = [&](auto step) {
    screen.app->update_entity(screen.view, [&](ChatPreview& view, ViewContext& cx) { step(view, cx); });
    screen.window->run_until_idle();
  };
  // Spans [0, 6) and [3, 10) arrive with the loaded message; they merge.
  update([](ChatPreview& view, ViewContext& cx) {
    const protocol::FormatStyle style{protocol::FormatStyle::Kind::Spoiler, {}};
    view.message_tools->loaded_messages[{1, 2}].extras.formats = {{0, 6, style}, {3, 10, style}};
    cx.notify();
  });
  std::string dump = screen.window->dump();
  // Without spoiler spans the flagged message shows the placeholder.
  EXPECT_NE(dump.find("Сообщение со спойлером"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("secret plans"), std::string::npos) << dump;

  // A click left behind in another chat reveals nothing; twice in the open
  // chat keeps one key.
  update([](ChatPreview& view, ViewContext& cx) { reveal_spoiler(view, 0, 2, 0, 10, cx); });
  EXPECT_TRUE(screen.app->read(screen.view).message_tools->revealed_spoilers.empty());
  // A real click on the hidden words of the message's bubble.
  const std::size_t bubble = dump.find("div#message-2 ");
  const std::size_t line = dump.find("text \"", bubble);
  ASSERT_NE(line, std::string::npos) << dump;
  const std::size_t numbers = dump.find("\" ", line + 6) + 2;
  float x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(dump.c_str() + numbers, "%f,%f %fx%f", &x, &y, &w, &h), 4) << dump.substr(line, 80);
  screen.window->click({x + 8, y + h / 2});
  screen.window->run_until_idle();
  EXPECT_EQ(screen.app->read(screen.view).message_tools->revealed_spoilers.size(), 1u) << dump.substr(line, 80);
  update([](ChatPreview& view, ViewContext& cx) { reveal_spoiler(view, 1, 2, 0, 10, cx); });
  EXPECT_EQ(screen.app->read(screen.view).message_tools->revealed_spoilers,
            (std::set<message_list::SpoilerKey>{{1, 2, 0, 10}}));
  dump = screen.window->dump();
  EXPECT_NE(dump.find("secret plans here"), std::string::npos) << dump;
}

}  // namespace
}  // namespace veska::desktop::chat_preview
