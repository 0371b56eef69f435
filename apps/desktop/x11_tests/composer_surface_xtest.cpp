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

#include "veska/desktop/chat_preview/online.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

TEST(ComposerSurfaceOnX11, ReplyBarAndLinkCard) {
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
    self.select_chat(1, cx);
    self.message_tools->conversation(1).reply_target = ReplyTarget{std::nullopt, 1, "Анна", "Встречаемся в семь"};
    cx.update_entity(self.chats[1].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("Смотри https://example.org/schedule", ui::InputWindow{}, icx);
    });
    cx.notify();
  });
  const auto drawn = [&](std::string_view id) {
    for (const auto& line : window->element_context().dump_lines()) {
      if (line.text.find(id) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the reply bar and the link card", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && drawn("#reply-bar ") &&
           drawn("#composer-link-preview ");
  }));
  EXPECT_TRUE(drawn("\"В ответ Анна\""));
  EXPECT_TRUE(drawn("\"example.org/schedule\""));

  const auto xid = linux_backend::x11_window_info(window->platform_window())->xid;
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "composer_reply_and_link.png");

  // Then the editing menu of a right click in the composer, with its styles.
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) {
    self.open_composer_context_menu(1, quirn::Point{700, 500}, ChatPreview::k_menu_offers_formatting, cx);
    cx.update_entity(self.chats[1].composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.select_utf16_range(0, 6, ui::InputWindow{}, icx);
    });
    if (self.composer_menu) self.composer_menu->submenu_open = true;
    cx.notify();
  });
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the editing menu and its styles", seconds(10), [&] {
    return !window->is_dirty() && drawn("#composer-editor-menu ") && drawn("#composer-format-menu ");
  }));
  EXPECT_TRUE(drawn("\"Форматирование\""));
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "composer_editing_menu.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
