// The message menu in the real window under Xvfb: a right click on a message
// of the local example's direct chat opens its menu, then "Удалить" opens the
// delete confirmation card, drawn by the OpenGL renderer. The screenshots are
// kept as screenshots/message_menu.png and screenshots/message_delete_card.png
// beside the build.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
#include <X11/extensions/XTest.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

TEST(MessageMenuOnX11, ARightClickOpensTheMenuThenDeleteOpensTheCard) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  constexpr std::size_t k_direct = 1;
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, k_direct, cx);
    const year_month_day day = 2025y / March / 5;
    self.chats[k_direct].messages = {testing::row(1, "Анна", 1, day, false, "09:00", "Привет"),
                                     testing::row(2, "Алексей Петров", 9, day, true, "09:05", "Как дела?"),
                                     testing::row(3, "Анна", 1, day, false, "09:10", "Хорошо")};
    for (unsigned n = 1; n <= 3; ++n) self.chats[k_direct].messages[n - 1].server_id = testing::person(0x1000 + n);
    self.chats[k_direct].message_list.reset(self.chats[k_direct].messages.size() + 1);
    cx.notify();
  });
  const auto xid = screen.xid();
  // Moves the pointer onto the middle of `#id` as last drawn and presses and
  // releases `button` there.
  const auto click = [&](std::string_view id, unsigned button) {
    const std::string head = "#" + std::string(id) + " ";
    const auto line = screen.line_with(head);
    ASSERT_TRUE(line.has_value()) << id;
    float x = 0, y = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(line->c_str() + line->find(head) + head.size(), "%f,%f %fx%f", &x, &y, &width, &height), 4)
        << *line;
    const auto place = desktop::testing::x11_screen_geometry(display, xid);
    ASSERT_TRUE(place.has_value());
    const float scale = window->scale_factor();
    XTestFakeMotionEvent(display, DefaultScreen(display), place->x + static_cast<int>((x + width / 2) * scale),
                         place->y + static_cast<int>((y + height / 2) * scale), CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
  };
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the direct chat", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && screen.drawn("#message-actions-3 ");
  }));

  click("message-actions-3", 3);
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the message menu", seconds(10), [&] {
    return !window->is_dirty() && screen.drawn("#message-context-menu ") && screen.drawn("#Удалить ");
  }));
  // The menu grows from the pointer for 140 ms; a press lands only once it is whole.
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the menu's reveal", seconds(10), [&] {
    return std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(250) && !window->is_dirty();
  }));
  EXPECT_TRUE(screen.drawn("#Ответить "));
  EXPECT_TRUE(screen.drawn("#reactions-more "));
  desktop::testing::save_x11_screenshot(display, xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "message_menu.png");

  click("Удалить", 1);
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the delete card", seconds(10), [&] {
    return !window->is_dirty() && !screen.drawn("#message-context-menu ") && screen.drawn("#delete-message-confirm-card ");
  }));
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "message_delete_card.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
