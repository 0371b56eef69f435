// The title bar's call dock in the real window under Xvfb: a 1:1 call of the
// local example reaches "Разговор", its hide button takes it out of the main
// pane and the window's own title bar shows the active-call dock (kept as
// screenshots/k9-dock.png beside the build); the dock's microphone switch
// mutes the call, "Вернуться" brings the call back and it is hung up.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/window.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

TEST(TitlebarDockOnX11, AHiddenCallStaysInTheDockUntilItsWayBack) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open(true));
  auto& [platform, display, app, view, window] = screen;
  const auto settled = [&](std::string_view what, seconds limit, auto done) {
    return desktop::testing::run_loop_until(*platform, what, limit, [&] { return !window->is_dirty() && done(); });
  };
  ASSERT_TRUE(settled("the chat list", seconds(10), [&] { return window->frame_count() >= 1 && screen.drawn("#chat-1 "); }));
  ASSERT_TRUE(screen.drawn("#titlebar-context "));
  ASSERT_TRUE(screen.click("#chat-1 "));
  ASSERT_TRUE(settled("the chat's header", seconds(10), [&] { return screen.drawn("#voice "); }));
  ASSERT_TRUE(screen.click("#voice "));
  // The example's peer answers after 6 s.
  ASSERT_TRUE(settled("the conversation", seconds(15), [&] {
    return screen.drawn("#voice-floating-controls ") && screen.drawn("\"Разговор\"");
  }));
  ASSERT_TRUE(screen.click("#hide-call "));
  ASSERT_TRUE(settled("the dock", seconds(10), [&] {
    return !screen.drawn("#voice-scene ") && screen.drawn("#active-call-dock ") && screen.drawn("#titlebar-voice-return ");
  }));
  desktop::testing::save_x11_screenshot(display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k9-dock.png");
  ASSERT_TRUE(screen.click("#titlebar-voice-mic "));
  ASSERT_TRUE(settled("the muted microphone", seconds(10), [&] {
    return app->read(*view).call_surface_state->call_view->microphone_muted;
  }));
  ASSERT_TRUE(screen.click("#titlebar-voice-return "));
  ASSERT_TRUE(settled("the call shown again", seconds(10), [&] {
    return screen.drawn("#voice-scene ") && !screen.drawn("#active-call-dock ");
  }));
  ASSERT_TRUE(screen.click("#Завершить звонок "));
  ASSERT_TRUE(settled("the call's end", seconds(10), [&] { return !screen.drawn("#voice-scene "); }));
  EXPECT_FALSE(app->read(*view).call_surface_state->call_view.has_value());
}

}  // namespace
}  // namespace veska::desktop::chat_preview
