// The composer under a real window manager that binds the pointer buttons
// (openbox: a press focuses and raises) and is slow to pass a click on, as on
// a loaded machine: the text typed right after a click lands where the click
// put the caret, whole, and the caret does not jump back to the click point
// halfway through.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "wm_pump.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono_literals;
using x11_testing::ChatWindow;
using x11_testing::pump_until;

TEST(ComposerUnderALateManager, TextTypedAfterAClickLandsWholeAtTheClickPoint) {
  const linux_backend::testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  auto& [platform, display, app, view, window] = screen;
  ASSERT_TRUE(pump_until(*platform, "the managed, active window",
                         [&] { return window->is_active() && window->frame_count() >= 1; }));
  const quirn::Entity<ui::TextInput> composer = app->read(*view).chats[1].composer;
  app->update_entity(*view, [&](ChatPreview& self, ViewContext& cx) {
    reading::select_chat(self, 1, cx);
    cx.update_entity(composer, [](ui::TextInput& input, ui::TextInput::Cx& icx) {
      input.set_text("мир", ui::InputWindow{}, icx);
    });
    cx.notify();
  });
  ASSERT_TRUE(pump_until(*platform, "the composer", [&] { return !window->is_dirty() && screen.drawn("#composer-input "); }));
  // A first click focuses the composer, its caret after the draft.
  ASSERT_TRUE(screen.click("#composer-input "));
  const auto focus = app->read(composer).focus_handle();
  ASSERT_TRUE(focus.has_value());
  ASSERT_TRUE(pump_until(*platform, "the composer's focus",
                         [&] { return window->element_context().is_focused(*focus) && !window->is_dirty(); }));

  // The pointer rests at the start of the draft.
  const std::optional<std::string> line = screen.line_with("#composer-input ");
  ASSERT_TRUE(line.has_value());
  float x = 0, y = 0, width = 0, height = 0;
  ASSERT_EQ(std::sscanf(line->c_str() + line->find("#composer-input ") + 16, "%f,%f %fx%f", &x, &y, &width, &height), 4)
      << *line;
  const auto place = desktop::testing::x11_screen_geometry(display, screen.xid());
  ASSERT_TRUE(place.has_value());
  const float scale = window->scale_factor();
  XTestFakeMotionEvent(display, DefaultScreen(display), place->x + static_cast<int>((x + 1) * scale),
                       place->y + static_cast<int>((y + height / 2) * scale), CurrentTime);
  XSync(display, False);
  const auto moved = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until(*platform, "the pointer at rest", [&] { return std::chrono::steady_clock::now() - moved > 100ms; }));

  // The manager takes the click for its binding and is kept off the CPU a
  // while before it passes it on; the keys typed meanwhile reach the window.
  manager.pause();
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  for (KeySym sym : {XK_a, XK_b, XK_c}) {
    const auto code = static_cast<unsigned>(XKeysymToKeycode(display, sym));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XSync(display, False);
  std::thread resume([&] {
    std::this_thread::sleep_for(300ms);
    manager.resume();
  });
  const bool typed = pump_until(*platform, "the typed letters",
                                [&] { return app->read(composer).text().size() >= std::string("abcмир").size(); });
  resume.join();
  ASSERT_TRUE(typed);
  EXPECT_EQ(app->read(composer).text(), "abcмир");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
