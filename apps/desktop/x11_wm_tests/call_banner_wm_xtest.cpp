// A call that rings while the main window is minimised, under a real window
// manager (openbox on the program's Xvfb server): its banner shows, the ring
// leaves the window where the user put it, and a click on the banner brings
// the window back with the call's dialog (screenshots/r7-call-banner-restored.png).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"
#include "veska/quirn/window.hpp"
#include "x11_chat_window.hpp"
#include "x11_incoming_call.hpp"
#include "x11_screenshot.hpp"
#include "wm_pump.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace veska::desktop::chat_preview {
namespace {

using namespace std::chrono;
using client_core::calls::CallState;
using x11_testing::CallWindow;

using x11_testing::pump_until;

/// The X window's map state: IsViewable while the window manager shows it.
int map_state(::Display* display, unsigned long xid) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, xid, &attributes);
  return attributes.map_state;
}

TEST(CallBannerUnderOpenbox, TheBannerOfACallRingingWhileMinimisedBringsTheWindowBack) {
  const linux_backend::testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  CallWindow call;
  ASSERT_NO_FATAL_FAILURE(call.open());
  auto& [platform, display, app, view, window] = call.screen;
  const unsigned long xid = call.screen.xid();
  ASSERT_TRUE(pump_until(*platform, "the managed window", [&] {
    return map_state(display, xid) == IsViewable && !window->is_dirty();
  })) << "map state " << map_state(display, xid) << ", dirty " << window->is_dirty() << ", hidden "
      << window->is_hidden();
  // Minimised as the title bar's button does it: the window manager unmaps it.
  XIconifyWindow(display, xid, DefaultScreen(display));
  XSync(display, False);
  ASSERT_TRUE(pump_until(*platform, "the minimised window", [&] {
    return map_state(display, xid) != IsViewable && window->is_hidden();
  })) << "map state " << map_state(display, xid) << ", hidden " << window->is_hidden();
  // Nor is it the window the user looks at any more.
  ASSERT_TRUE(pump_until(*platform, "the minimised window inactive", [&] { return !window->is_active(); }));
  call.apply(CallState::Ringing);
  quirn::Window* banner = nullptr;
  ASSERT_TRUE(pump_until(*platform, "the call's banner", [&] {
    const auto& queue = app->read(*view).banner_queue;
    if (!queue || !app->read(*queue).banner_window) return false;
    banner = app->window(*app->read(*queue).banner_window);
    return banner != nullptr && map_state(display, call.screen.xid_of(*banner)) == IsViewable &&
           banner->frame_count() >= 1 && !banner->is_dirty();
  }));
  EXPECT_EQ(app->read(*app->read(*view).banner_queue).items.items().front().title, "Входящий звонок");
  EXPECT_NE(map_state(display, xid), IsViewable) << "the ring itself leaves the window where the user put it";
  const auto place = desktop::testing::x11_screen_geometry(display, call.screen.xid_of(*banner));
  ASSERT_TRUE(place.has_value());
  const float scale = banner->scale_factor();
  XTestFakeMotionEvent(display, DefaultScreen(display), place->x + static_cast<int>(100 * scale),
                       place->y + static_cast<int>(40 * scale), CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  ASSERT_TRUE(pump_until(*platform, "the window brought back", [&] {
    return map_state(display, xid) == IsViewable && !window->is_hidden() && !window->is_dirty();
  })) << "map state " << map_state(display, xid) << ", hidden " << window->is_hidden();
  EXPECT_TRUE(call.screen.drawn("#incoming-call-dialog "));
  desktop::testing::save_x11_screenshot(display, xid,
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "r7-call-banner-restored.png");
}

}  // namespace
}  // namespace veska::desktop::chat_preview
