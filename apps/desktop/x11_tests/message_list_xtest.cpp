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
#include "veska/desktop/chat_preview/online.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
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
  auto platform = linux_backend::LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  auto* display = static_cast<::Display*>(platform->x_display());
  auto app = quirn::App::create(platform);
  ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
  std::optional<quirn::Entity<ChatPreview>> view;
  quirn::WindowOptions options;
  options.title = "Veska";
  options.width = 1280;
  options.height = 800;
  options.origin = quirn::Point{0, 0};
  auto opened = app->open_window(options, [&](quirn::Window&, quirn::App& a) {
    view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
      NewViewArgs args;
      args.preview_account = PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
      args.local_clock = LocalClock::fixed(LocalClock::TimePoint(seconds(1'797'498'300)), "Europe/Moscow");
      // The picture does not depend on the desktop's own setting.
      args.system_animations = std::make_shared<platform::FixedSystemAnimations>(true);
      return ChatPreview::new_view(std::move(args), cx);
    });
    return *view;
  });
  ASSERT_TRUE(opened.has_value());
  quirn::Window* window = app->window(app->window_ids().front());
  ASSERT_NE(window, nullptr);
  window->element_context().set_recording(true);
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    self.select_chat(k_room, cx);
    fill_room(self);
    cx.notify();
  });
  const auto drawn = [&](std::string_view id) {
    for (const auto& line : window->element_context().dump_lines()) {
      if (line.text.find(id) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the filled room", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && drawn("#reply-preview-3 ") &&
           drawn("#reaction-5-🔥 ") && drawn("#message-author-avatar ");
  }));
  EXPECT_TRUE(drawn("\"Борис закрепил сообщение\""));
  EXPECT_TRUE(drawn("#reaction-count-5-🔥 "));

  const auto xid = linux_backend::x11_window_info(window->platform_window())->xid;
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "message_list_room.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
