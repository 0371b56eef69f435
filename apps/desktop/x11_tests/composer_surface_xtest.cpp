// The composer surface in the real window under Xvfb: the local example's
// direct chat answering a message, its text holding a link, so the reply bar
// and the link card stand above the composer, drawn by the OpenGL renderer.
// The screenshot is kept as screenshots/composer_reply_and_link.png beside
// the build.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

TEST(ComposerSurfaceOnX11, ReplyBarAndLinkCard) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, 1, cx);
    self.message_tools->conversation(1).reply_target = ReplyTarget{std::nullopt, 1, "Анна", "Встречаемся в семь"};
    cx.update_entity(self.chats[1].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("Смотри https://example.org/schedule", ui::InputWindow{}, icx);
    });
    cx.notify();
  });
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the reply bar and the link card", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && screen.drawn("#reply-bar ") &&
           screen.drawn("#composer-link-preview ");
  }));
  EXPECT_TRUE(screen.drawn("\"В ответ Анна\""));
  EXPECT_TRUE(screen.drawn("\"example.org/schedule\""));

  const auto xid = screen.xid();
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "composer_reply_and_link.png");

  // Then the editing menu of a right click in the composer, with its styles.
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    message_tools::composer::open_composer_context_menu(self, 1, quirn::Point{700, 500},
                                                        ChatPreview::k_menu_offers_formatting, cx);
    cx.update_entity(self.chats[1].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.select_utf16_range(0, 6, ui::InputWindow{}, icx);
    });
    cx.notify();
  });
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the editing menu", seconds(10), [&] {
    return !window->is_dirty() && screen.drawn("#composer-editor-menu ");
  }));
  // Right, pressed on the keyboard of the real window, opens the styles; the
  // picture waits for the menu's fade-in to end.
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Right), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Right), False, CurrentTime);
  XSync(display, False);
  const auto pressed = steady_clock::now();
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the styles opened by Right", seconds(10), [&] {
    return !window->is_dirty() && screen.drawn("#composer-format-menu ") &&
           steady_clock::now() - pressed > milliseconds(250);
  }));
  EXPECT_TRUE(screen.drawn("\"Форматирование\""));
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "composer_editing_menu.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
