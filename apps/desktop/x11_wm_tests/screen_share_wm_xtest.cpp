// A call's screen share and its pop-out in the real window under a window
// manager (openbox on the program's Xvfb server), driven by the pointer and
// the keyboard: a double click on the peer's shared screen shows it full
// screen, the window taking the whole screen (kept as
// screenshots/k10-screen-fullscreen.png), and Escape brings the call back
// with the window at its size and still active; the call's pop-out toggle
// opens its window (kept as screenshots/k10-popout.png), and hanging up
// there closes it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "calls/call_support.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/screen_playback.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/key_table.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"
#include "veska/quirn/window.hpp"
#include "x11_chat_window.hpp"
#include "wm_pump.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;

using x11_testing::pump_until;

// IsViewable needs the window and all its ancestors mapped, so under a manager that reparents
// windows into frames it means the frame is up too. A window that is mapped inside an unmapped
// parent reads IsUnviewable instead.
int map_state(::Display* display, unsigned long xid) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, xid, &attributes);
  return attributes.map_state;
}

/// A shared screen as the peer's engine delivers it: bands of colour.
std::shared_ptr<const quirn::ImageSource> shared_screen() {
  constexpr std::uint32_t width = 640, height = 360;
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  // Red grows left to right and green top to bottom, while blue switches every 80 pixels: x = 79
  // gives 200, x = 80 gives 60, so the 640 pixels make eight bands. Integer division keeps the
  // ramps in a byte: the last column is 639 * 255 / 640 = 254.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = rgba.data() + (std::size_t{y} * width + x) * 4;
      pixel[0] = static_cast<std::uint8_t>(x * 255 / width);
      pixel[1] = static_cast<std::uint8_t>(y * 255 / height);
      pixel[2] = static_cast<std::uint8_t>((x / 80) % 2 == 0 ? 200 : 60);
      pixel[3] = 255;
    }
  }
  // The pixel buffer is moved into the conversion, so `rgba` must not be read after this line.
  return std::make_shared<const quirn::ImageSource>(*calls::frame_to_image(std::move(rgba), width, height));
}

/// The main window, managed by openbox, with the app's keys.
struct ManagedWindow {
  // Declared before `screen`, so the manager is constructed first and destroyed last: the chat
  // window lives its whole life under it.
  linux_backend::testing::Openbox manager;
  x11_testing::ChatWindow screen;

  // The ASSERT macros only return from this function, so a test has to wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop when the setup fails.
  void open() {
    ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
    ASSERT_NO_FATAL_FAILURE(screen.open());
    // Batches are numbered from 1 and the last one is included.
    for (int batch = 1; batch <= k_key_table_batches; ++batch) screen.app->keymap().add_bindings(key_table_batch(batch));
    ASSERT_TRUE(settled("the managed window", [&] {
      return map_state(screen.display, screen.xid()) == IsViewable && screen.drawn("#chat-1 ");
    }));
  }
  // The dirty check comes first, so `done` is only asked about a frame that is up to date. It
  // watches the main window alone; a wait on the pop-out has to check that window's own dirty
  // flag.
  bool settled(std::string_view what, const std::function<bool()>& done) {
    return pump_until(*screen.platform, what, [&] { return !screen.window->is_dirty() && done(); });
  }
  void key(unsigned long sym) const {
    XTestFakeKeyEvent(screen.display, XKeysymToKeycode(screen.display, sym), True, CurrentTime);
    XTestFakeKeyEvent(screen.display, XKeysymToKeycode(screen.display, sym), False, CurrentTime);
    // XSync returns only once the server has processed both the press and the release.
    XSync(screen.display, False);
  }
  // Yields 0 when the geometry can't be read, which matches no real width, so a wait comparing
  // against it keeps polling.
  [[nodiscard]] unsigned width() const {
    const auto place = desktop::testing::x11_screen_geometry(screen.display, screen.xid());
    return place ? place->width : 0;
  }
};

TEST(ScreenShareUnderOpenbox, ADoubleClickShowsThePeersScreenFullScreenAndEscapeBringsTheCallBack) {
  ManagedWindow fx;
  ASSERT_NO_FATAL_FAILURE(fx.open());
  auto& screen = fx.screen;
  // A call in progress in which the peer shares a screen.
  screen.app->update_entity(*screen.view, [](ChatPreview& v, ViewContext& cx) {
    reading::select_chat(v, 1, cx);
    // emplace builds a fresh direct call in place, and the reference stays good while the two
    // fields below are filled in.
    calls::RemoteScreenView& shared = testing::show_call(v, 1).direct_call.emplace().screen;
    shared.remote_present = 1;
    shared.remote_image = shared_screen();
    cx.notify();
  });
  ASSERT_TRUE(fx.settled("the peer's screen on the stage", [&] { return screen.drawn("#remote-call-screen "); }));
  const unsigned normal_width = fx.width();
  const int whole_width = DisplayWidth(screen.display, DefaultScreen(screen.display));
  // The window has to start narrower than the screen, otherwise the full-width check below would
  // hold without any change.
  ASSERT_LT(normal_width, static_cast<unsigned>(whole_width));
  ASSERT_TRUE(screen.point_in(*screen.window, "#remote-call-screen "));
  // The button events carry no position, so they land where the pointer was just put. Both clicks
  // are queued with no pumping between them, which keeps them close enough to count as a double
  // click.
  for (int press = 0; press < 2; ++press) {
    XTestFakeButtonEvent(screen.display, 1, True, CurrentTime);
    XTestFakeButtonEvent(screen.display, 1, False, CurrentTime);
  }
  XSync(screen.display, False);
  ASSERT_TRUE(fx.settled("the screen full screen", [&] {
    return screen.drawn("#screen-fullscreen ") && !screen.drawn("#voice-scene ") &&
           fx.width() == static_cast<unsigned>(whole_width);
  })) << "window width " << fx.width();
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k10-screen-fullscreen.png");
  fx.key(XK_Escape);
  ASSERT_TRUE(fx.settled("the call back at the window's size", [&] {
    return !screen.drawn("#screen-fullscreen ") && screen.drawn("#remote-call-screen ") && fx.width() == normal_width;
  })) << "window width " << fx.width();
  // The state must be cleared as well, not just the drawing.
  EXPECT_FALSE(screen.app->read(*screen.view).call_surface_state->screen_fullscreen.has_value());
  EXPECT_TRUE(screen.window->is_active()) << "the window keeps the focus";
}

TEST(ScreenShareUnderOpenbox, TheCallsPopOutOpensItsWindowAndAHangUpThereClosesIt) {
  ManagedWindow fx;
  ASSERT_NO_FATAL_FAILURE(fx.open());
  auto& screen = fx.screen;
  // Kept so the pop-out can be recognised as the window with any other id.
  const quirn::WindowId main_window = screen.window->id();
  ASSERT_TRUE(screen.click("#chat-1 "));
  ASSERT_TRUE(fx.settled("the chat's header", [&] { return screen.drawn("#voice "); }));
  ASSERT_TRUE(screen.click("#voice "));
  // The example's peer answers after 6 s.
  ASSERT_TRUE(fx.settled("the conversation", [&] { return screen.drawn("#call-popout-toggle "); }));
  ASSERT_TRUE(screen.click("#call-popout-toggle "));
  quirn::Window* popout = nullptr;
  ASSERT_TRUE(pump_until(*screen.platform, "the call in its own window", [&] {
    // Reset on each round, so a window that went away between polls leaves no stale pointer
    // behind.
    popout = nullptr;
    for (const quirn::WindowId id : screen.app->window_ids()) {
      if (id != main_window) popout = screen.app->window(id);
    }
    if (popout == nullptr) return false;
    // The element lookups read the recorded dump, so recording is switched on for the new window
    // before it is searched.
    popout->element_context().set_recording(true);
    return popout->frame_count() >= 1 && !popout->is_dirty() &&
           map_state(screen.display, screen.xid_of(*popout)) == IsViewable &&
           x11_testing::ChatWindow::drawn_in(*popout, "#Завершить звонок ");
  }));
  ASSERT_TRUE(screen.point_in(*popout, "#call-self-0 "));
  // The pointer over the call brings the controls in. The search for "opacity=0" also matches a
  // value such as 0.5, so the wait lasts through the fade and ends only when no fraction is left.
  ASSERT_TRUE(pump_until(*screen.platform, "the pop-out's controls shown", [&] {
    const auto chrome = x11_testing::ChatWindow::line_in(*popout, "#voice-bottom-chrome ");
    return !popout->is_dirty() && chrome && chrome->find("opacity=0") == std::string::npos;
  }));
  desktop::testing::save_x11_screenshot(screen.display, screen.xid_of(*popout),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "k10-popout.png");
  // Read before the hang-up, because `popout` can't be used once its window has closed.
  const unsigned long popout_xid = screen.xid_of(*popout);
  ASSERT_TRUE(screen.click_in(*popout, "#Завершить звонок "));
  ASSERT_TRUE(fx.settled("the pop-out gone with the call", [&] {
    return screen.app->window_ids().size() == 1 && !screen.drawn("#voice-scene ");
  }));
  EXPECT_FALSE(screen.app->read(*screen.view).call_surface_state->call_view.has_value());
  // The X window is gone too, not only the framework's.
  XWindowAttributes attributes{};
  XSync(screen.display, False);
  // Xlib's default handler ends the process on a BadWindow error, which is the expected answer for
  // a destroyed window. The XSync before it lets errors from earlier requests reach the usual
  // handler.
  const auto old_handler = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  // This request waits for its reply, so its error arrives while the quiet handler is still
  // installed.
  const Status exists = XGetWindowAttributes(screen.display, popout_xid, &attributes);
  XSetErrorHandler(old_handler);
  // Either outcome passes: the query fails because the window is destroyed, or the window still
  // exists but isn't viewable.
  EXPECT_TRUE(exists == 0 || attributes.map_state != IsViewable) << "the pop-out's X window is still shown";
}

}  // namespace
}  // namespace veska::desktop::chat_preview
