// A 1:1 call of the local example in the real window under Xvfb: a click on
// a direct chat, then on its header's call button, rings the peer; the call
// reaches "Разговор", Tab and Enter mute the microphone, and a click on
// "Завершить звонок" ends it. The ringing screen is kept as
// screenshots/k8-ringing.png beside the build. The call's pop-out toggle
// moves the conversation into a window of its own (kept as
// screenshots/k8-popout.png, the main window beside it as
// screenshots/r7-popout-main.png) and back. A right click on the peer's
// tile opens its menu (kept as screenshots/k11-participant-menu.png), whose
// "Заглушить у себя" mutes the peer for this user; Escape closes it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/window.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

TEST(DirectCallOnX11, TheHeadersCallRingsConnectsAndHangsUp) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  const auto settled = [&](std::string_view what, seconds limit, auto done) {
    return desktop::testing::run_loop_until(*platform, what, limit, [&] { return !window->is_dirty() && done(); });
  };
  ASSERT_TRUE(settled("the chat list", seconds(10), [&] { return window->frame_count() >= 1 && screen.drawn("#chat-1 "); }));
  ASSERT_TRUE(screen.click("#chat-1 "));
  ASSERT_TRUE(settled("the chat's header", seconds(10), [&] { return screen.drawn("#voice "); }));
  ASSERT_TRUE(screen.click("#voice "));
  ASSERT_TRUE(settled("the ringing panel", seconds(10), [&] {
    return screen.drawn("#ringing-panel ") && screen.drawn("\"Исходящий звонок\"") && screen.drawn("#Отменить вызов ");
  }));
  desktop::testing::save_x11_screenshot(display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k8-ringing.png");
  // The example's peer answers after 6 s.
  ASSERT_TRUE(settled("the conversation", seconds(15), [&] {
    return screen.drawn("#voice-floating-controls ") && screen.drawn("#call-self-0 ");
  }));
  // From the keyboard: Tab reaches the microphone, lit, and Enter mutes it
  // (kept as screenshots/r5-call-bar-focus.png); the focus stays on it.
  const auto key = [&](unsigned long sym) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), False, CurrentTime);
    XSync(display, False);
  };
  const auto lit = [&](std::string_view id) {
    const auto line = screen.line_with(id);
    return line && line->find("bg=#FFFFFF1A") != std::string::npos;
  };
  ASSERT_TRUE(screen.point_in(*window, "#call-participants "));
  bool reached = false;
  for (int tab = 0; tab < 64 && !reached; ++tab) {
    // Each Tab is drawn: the focus look moves.
    const std::uint64_t before = window->frame_count();
    key(XK_Tab);
    ASSERT_TRUE(settled("the frame after Tab", seconds(10), [&] { return window->frame_count() > before; }));
    reached = lit("#Выключить микрофон ");
  }
  ASSERT_TRUE(reached) << "Tab reaches the microphone";
  key(XK_Return);
  ASSERT_TRUE(settled("the muted microphone", seconds(10), [&] { return lit("#Включить микрофон "); }));
  EXPECT_TRUE(app->read(*view).call_surface_state->call_view->microphone_muted);
  desktop::testing::save_x11_screenshot(display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "r5-call-bar-focus.png");
  ASSERT_TRUE(screen.click("#Завершить звонок "));
  ASSERT_TRUE(settled("the call's end", seconds(10), [&] { return !screen.drawn("#voice-scene ") && screen.drawn("#voice "); }));
  EXPECT_FALSE(app->read(*view).call_surface_state->call_view.has_value());
}

TEST(DirectCallOnX11, ThePopOutToggleMovesTheCallIntoItsOwnWindowAndBack) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  const quirn::WindowId main_window = window->id();
  const auto settled = [&](std::string_view what, seconds limit, auto done) {
    return desktop::testing::run_loop_until(*platform, what, limit, [&] { return !window->is_dirty() && done(); });
  };
  ASSERT_TRUE(settled("the chat list", seconds(10), [&] { return window->frame_count() >= 1 && screen.drawn("#chat-1 "); }));
  ASSERT_TRUE(screen.click("#chat-1 "));
  ASSERT_TRUE(settled("the chat's header", seconds(10), [&] { return screen.drawn("#voice "); }));
  ASSERT_TRUE(screen.click("#voice "));
  ASSERT_TRUE(settled("the conversation", seconds(15), [&] { return screen.drawn("#call-popout-toggle "); }));
  ASSERT_TRUE(screen.click("#call-popout-toggle "));
  quirn::Window* popout = nullptr;
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the call in its own window", seconds(15), [&] {
    popout = nullptr;
    for (const quirn::WindowId id : app->window_ids()) {
      if (id != main_window) popout = app->window(id);
    }
    if (popout == nullptr) return false;
    popout->element_context().set_recording(true);
    return popout->frame_count() >= 1 && !popout->is_dirty() && !window->is_dirty() &&
           x11_testing::ChatWindow::drawn_in(*popout, "#call-popout-toggle ") && !screen.drawn("#voice-scene ");
  }));
  // The main window is drawn whole at once: its lists and the conversation,
  // not one placeholder across the window.
  EXPECT_TRUE(screen.drawn("#chat-1 ") && screen.drawn("#chat-pane "));
  EXPECT_FALSE(screen.drawn("#voice-popped-out-placeholder "));
  desktop::testing::save_x11_screenshot(display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "r7-popout-main.png");
  EXPECT_EQ(popout->title(), "Veska — Алексей");
  EXPECT_TRUE(x11_testing::ChatWindow::drawn_in(*popout, "#call-self-0 "));
  // The controls show while the pointer moves over the call.
  ASSERT_TRUE(screen.point_in(*popout, "#call-self-0 "));
  ASSERT_TRUE(desktop::testing::run_loop_until(*platform, "the pop-out's controls shown", seconds(10), [&] {
    const auto chrome = x11_testing::ChatWindow::line_in(*popout, "#voice-bottom-chrome ");
    return !popout->is_dirty() && chrome && chrome->find("opacity=0") == std::string::npos;
  }));
  desktop::testing::save_x11_screenshot(display, screen.xid_of(*popout),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k8-popout.png");
  // The toggle inside the pop-out window brings the call back and the window goes.
  ASSERT_TRUE(screen.click_in(*popout, "#call-popout-toggle "));
  ASSERT_TRUE(settled("the call back in the main window", seconds(10), [&] {
    return app->window_ids().size() == 1 && screen.drawn("#call-popout-toggle ") && screen.drawn("#voice-scene ");
  }));
  ASSERT_TRUE(screen.click("#Завершить звонок "));
  ASSERT_TRUE(settled("the call's end", seconds(10), [&] { return !screen.drawn("#voice-scene "); }));
}


TEST(DirectCallOnX11, ARightClickOnThePeerOpensItsMenuWhichMutesItAndEscapeCloses) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  const auto settled = [&](std::string_view what, seconds limit, auto done) {
    return desktop::testing::run_loop_until(*platform, what, limit, [&] { return !window->is_dirty() && done(); });
  };
  ASSERT_TRUE(settled("the chat list", seconds(10), [&] { return window->frame_count() >= 1 && screen.drawn("#chat-1 "); }));
  ASSERT_TRUE(screen.click("#chat-1 "));
  ASSERT_TRUE(settled("the chat's header", seconds(10), [&] { return screen.drawn("#voice "); }));
  ASSERT_TRUE(screen.click("#voice "));
  ASSERT_TRUE(settled("the conversation", seconds(15), [&] {
    return screen.drawn("#voice-floating-controls ") && screen.drawn("#call-peer-0 ");
  }));
  ASSERT_TRUE(screen.click("#call-peer-0 ", 3));
  ASSERT_TRUE(settled("the peer's menu", seconds(10), [&] {
    return screen.drawn("#voice-context-menu ") && screen.drawn("\"Заглушить у себя\"");
  }));
  desktop::testing::save_x11_screenshot(display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k11-participant-menu.png");
  ASSERT_TRUE(screen.click("#voice-source-muted "));
  ASSERT_TRUE(settled("the peer muted", seconds(10), [&] {
    return app->read(*view).call_surface_state->call_view->peer_level == 0 && screen.drawn("\"0%\"");
  }));
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), False, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(settled("the menu closed", seconds(10), [&] { return !screen.drawn("#voice-context-menu "); }));
  EXPECT_TRUE(app->read(*view).call_surface_state->call_view.has_value()) << "Escape took the menu only";
  ASSERT_TRUE(screen.click("#Завершить звонок "));
  ASSERT_TRUE(settled("the call's end", seconds(10), [&] { return !screen.drawn("#voice-scene "); }));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
