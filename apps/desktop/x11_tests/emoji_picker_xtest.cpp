// The emoji picker in the real window under Xvfb: the local example's chat
// with the picker docked beside the conversation, searched for "сердце",
// drawn by the OpenGL renderer with the system's colour emoji font. The
// screenshot is kept as screenshots/emoji_docked_hearts.png beside the build.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

// Puts the view straight into the searched state through entity updates, with no pointer or key
// input, then runs the loop until a settled frame shows the result.
TEST(EmojiPickerOnX11, DockedPickerSearchedForHearts) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& app = screen.app;
  quirn::Window* window = screen.window;
  app->update_entity(*screen.view, [](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, 1, cx);
    self.message_tools->side_panel = true;
    // The search field is an entity of its own, so its text is set in a nested update with that
    // entity's context.
    cx.update_entity(self.message_tools->docked_emoji_search_input, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("сердце", ui::InputWindow{}, icx);
    });
    // The side panel flag is a plain field write, so the view is told of the change explicitly.
    cx.notify();
  });
  // A clean window with at least one frame means the lines looked up belong to the current state,
  // not to a frame drawn before the update.
  ASSERT_TRUE(desktop::testing::run_loop_until(*screen.platform, "the docked picker's hearts", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && screen.drawn("#docked-emoji-panel ") &&
           screen.drawn("\"❤️\"");
  }));
  EXPECT_FALSE(screen.drawn("\"Эмодзи не найдены\""));
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "emoji_docked_hearts.png");
}

TEST(EmojiPickerOnX11, TwoClicksOnOneCellOfTheDockedPickerTypeItTwice) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  app->update_entity(*view, [](ChatPreview& self, ViewContext& cx) { reading::select_chat(self, 1, cx); });
  // The space ending each searched head closes the id: "div#emoji " does not match an id that
  // merely begins with "emoji".
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the chat", seconds(10), [&] {
    return window->frame_count() >= 1 && !window->is_dirty() && screen.drawn("div#emoji ");
  }));
  // ASSERT_TRUE returns from the lambda alone, which is why it yields void; the streamed head
  // tells which click failed.
  const auto click = [&](const std::string& head) { ASSERT_TRUE(screen.click(head)) << head; };
  click("div#emoji ");
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the docked picker", seconds(10), [&] {
    return !window->is_dirty() && screen.drawn("div#docked-emoji-row-5 ");
  }));
  const std::string cell = "div#😍-1 ";
  ASSERT_TRUE(screen.drawn(cell));
  for (int pick = 1; pick <= 2; ++pick) {
    click(cell);
    // Each pick must reach the composer before the next click. The size is in UTF-8 bytes, four
    // for this emoji, so the loop waits for 4, then 8.
    ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the pick", seconds(10), [&] {
      const auto composer = message_tools::composer::chat_composer_input(app->read(*view), 1);
      return !window->is_dirty() && app->read(composer).text().size() == pick * std::string("😍").size();
    }));
  }
  // The waits compare length only; this checks which characters were typed.
  EXPECT_EQ(app->read(message_tools::composer::chat_composer_input(app->read(*view), 1)).text(), "😍😍");
  desktop::testing::save_x11_screenshot(display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "emoji_docked_two_picks.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
