// The message list in the real window under Xvfb: the local example's room
// filled with a reply, a centred caption pill and reaction chips (one with
// the faces of the people who set it), drawn by the OpenGL renderer. The
// screenshot is kept as screenshots/message_list_room.png beside the build.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "message_list/message_rows_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;
namespace actions = client_core::message_actions;

constexpr std::size_t k_room = 5;

using testing::person;
using testing::row;

void fill_room(ChatPreview& view) {
  const year_month_day day_one = 2025y / March / 5;
  const year_month_day day_two = 2025y / March / 6;
  view.chats[k_room].messages = {row(1, "Анна", 1, day_one, false, "09:00", "Завтра встреча в десять"),
                                 row(2, "Анна", 1, day_one, false, "09:02", "В большой переговорной"),
                                 row(3, "Алексей Петров", 9, day_one, true, "09:10", "Отлично, до встречи"),
                                 row(4, "Борис", 2, day_two, false, "10:05", "Борис закрепил сообщение"),
                                 row(5, "Алексей Петров", 9, day_two, true, "10:10", "Спасибо!")};
  auto& loaded = view.message_tools->loaded_messages;
  loaded[{k_room, 1}].reactions = {{"👍", {2, false}}, {"❤️", {1, true}}};
  loaded[{k_room, 3}].reply_target = ReplyTarget{std::nullopt, 1, "Анна", "встреча"};
  loaded[{k_room, 4}].centred_caption = true;
  loaded[{k_room, 5}].reactions = {{"🔥", {3, false}}};
  loaded[{k_room, 5}].reaction_people = {
      {"🔥", {actions::ReactionActor{person(1), {}}, actions::ReactionActor{person(2), {}},
              actions::ReactionActor{person(3), {}}}}};
  view.chats[k_room].message_list.reset(view.chats[k_room].messages.size() + 1);
}

TEST(MessageListOnX11, RoomWithReplyPillAndChips) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, k_room, cx);
    fill_room(self);
    cx.notify();
  });
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the filled room", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && screen.drawn("#reply-preview-3 ") &&
           screen.drawn("#reaction-5-🔥 ") && screen.drawn("#message-author-avatar ");
  }));
  EXPECT_TRUE(screen.drawn("\"Борис закрепил сообщение\""));
  EXPECT_TRUE(screen.drawn("#reaction-count-5-🔥 "));

  const auto xid = screen.xid();
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "message_list_room.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
