// The desktop's windows as the window manager announces them: under openbox
// a mapped window of this process becomes the active one and is listed with
// its process, a window that skips the taskbar is not, and a window's icon
// comes back as the announced image nearest 32 px, scaled to 32 × 32.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "veska/linux_backend/ewmh_windows.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace veska::linux_backend {
namespace {

using Clock = std::chrono::steady_clock;

// An icon property of one w × h image in a single colour (ARGB).
void add_icon(std::vector<long>& property, long width, long height, unsigned long argb) {
  property.push_back(width);
  property.push_back(height);
  property.insert(property.end(), static_cast<std::size_t>(width * height), static_cast<long>(argb));
}

Window make_window(Display* display, long pid, bool skip_taskbar, const std::vector<long>& icon) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 150, 0, 0, 0xFFFFFF);
  XStoreName(display, window, "Шахматы");
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  if (skip_taskbar) {
    const long state = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False));
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&state), 1);
  }
  if (!icon.empty()) {
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  }
  XMapWindow(display, window);
  XFlush(display);
  return window;
}

// Asks the manager to activate `window`, as a pager does.
void request_activation(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

TEST(EwmhWindows, TheActiveListedWindowsProcessAndItsIcon) {
  const testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto own = static_cast<long>(::getpid());
  std::vector<long> icon;
  add_icon(icon, 16, 16, 0xFFFF0000);
  add_icon(icon, 48, 48, 0x800000FF);
  add_icon(icon, 256, 256, 0xFF00FF00);
  const Window shown = make_window(display, own, false, icon);
  const Window tool = make_window(display, 4242, true, {});

  const auto windows = EwmhWindows::open();
  ASSERT_TRUE(windows);
  EwmhListing listing;
  const auto deadline = Clock::now() + testing::k_window_manager_wait_limit;
  for (int round = 0; Clock::now() < deadline; ++round) {
    listing = windows->list();
    if (listing.active_pid == own && listing.window_pids.contains(static_cast<std::uint32_t>(own))) break;
    // A window mapped while the manager settles may stay unfocused: ask for it.
    if (round % 20 == 19) request_activation(display, shown);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(listing.active_pid, static_cast<std::uint32_t>(own)) << "the manager never activated the window";
  EXPECT_TRUE(listing.window_pids.contains(static_cast<std::uint32_t>(own)));
  EXPECT_FALSE(listing.window_pids.contains(4242u)) << "a window that skips the taskbar";

  const auto pixels = windows->icon(static_cast<std::uint32_t>(own));
  ASSERT_TRUE(pixels) << "no icon";
  for (std::size_t i = 0; i < pixels->size(); i += 4) {
    ASSERT_EQ((*pixels)[i], 0);
    ASSERT_EQ((*pixels)[i + 1], 0);
    ASSERT_EQ((*pixels)[i + 2], 0xFF) << "the 48 px image is the nearest";
    ASSERT_EQ((*pixels)[i + 3], 0x80);
  }
  EXPECT_FALSE(windows->icon(4242)) << "a window that skips the taskbar";
  EXPECT_FALSE(windows->icon(7)) << "no window of that process";

  XDestroyWindow(display, shown);
  XDestroyWindow(display, tool);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace veska::linux_backend
