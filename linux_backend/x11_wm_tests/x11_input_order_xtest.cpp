// A click and the keys typed after it reach the window in the server's order
// while a window manager that binds the pointer buttons (openbox: a press
// focuses and raises) is slow to give the press on, as on a loaded machine;
// a press that never comes holds the keys back for a bounded time only.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// A window that has the focus and the pointer, and a tool's connection that clicks and types.
class ClickAndType : public ::testing::Test {
 protected:
  void SetUp() override {
    platform = LinuxPlatform::create();
    ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
    auto opened = platform->open_window(WindowId{1}, {"order", 400, 300, WindowKind::Normal, Point{100, 100}});
    ASSERT_TRUE(opened.has_value());
    window = std::move(*opened);
    window->on_input([this](const PlatformInput& e) {
      // The window's input belongs to the interface thread, the test's own.
      if (std::this_thread::get_id() != interface_thread) ++off_thread;
      if (std::holds_alternative<MouseMoveEvent>(e)) pointer_over = true;
      if (std::holds_alternative<MouseDownEvent>(e)) seen += "down ";
      if (std::holds_alternative<MouseUpEvent>(e)) seen += "up ";
      if (const auto* key = std::get_if<KeyDownEvent>(&e)) seen += key->key_press.key + " ";
      return DispatchEventResult{};
    });
    ASSERT_TRUE(pump_until([&] { return !window->is_hidden(); })) << "the window was never shown";
    // Asked of the manager where there is one, given by the server where there is none.
    window->activate();
    auto* own = static_cast<::Display*>(platform->x_display());
    XSetInputFocus(own, x11_window_info(*window)->xid, RevertToParent, CurrentTime);
    XFlush(own);
    ASSERT_TRUE(pump_until([&] { return window->is_active(); })) << "the window never took the focus";
    tool = XOpenDisplay(nullptr);
    ASSERT_NE(tool, nullptr);
    // The pointer rests over the window first, as a user's does before a
    // click. It moves twice: a move to where it already is (the last test's
    // spot) tells the window nothing.
    XTestFakeMotionEvent(tool, -1, 150, 150, CurrentTime);
    XTestFakeMotionEvent(tool, -1, 200, 200, CurrentTime);
    XSync(tool, False);
    ASSERT_TRUE(pump_until([&] { return pointer_over; })) << "the window never saw the pointer";
  }

  void TearDown() override {
    if (tool) XCloseDisplay(tool);
  }

  /// Runs the loop until `done` holds, within the wait limit; answers whether it did.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + testing::k_window_manager_wait_limit;
    while (!done() && Clock::now() < deadline) {
      // A timer wakes the loop: what it waits for may be another client's doing.
      // The timer is a pool thread's: the flag is shared and atomic.
      auto woke = std::make_shared<std::atomic<bool>>(false);
      platform->dispatcher().dispatch_after(20ms, Runnable::from_fn([woke] { *woke = true; }));
      platform->run_until([&] { return woke->load(); });
    }
    return done();
  }

  /// A click where the pointer rests, then "abc".
  void click_and_type() {
    XTestFakeButtonEvent(tool, 1, True, CurrentTime);
    XTestFakeButtonEvent(tool, 1, False, CurrentTime);
    for (KeySym sym : {XK_a, XK_b, XK_c}) {
      const auto code = static_cast<unsigned>(XKeysymToKeycode(tool, sym));
      XTestFakeKeyEvent(tool, code, True, CurrentTime);
      XTestFakeKeyEvent(tool, code, False, CurrentTime);
    }
    XSync(tool, False);
  }

  std::shared_ptr<LinuxPlatform> platform;
  std::unique_ptr<PlatformWindow> window;
  ::Display* tool = nullptr;
  std::string seen;
  bool pointer_over = false;
  const std::thread::id interface_thread = std::this_thread::get_id();
  std::atomic<int> off_thread{0};
};

/// Under openbox, which binds the pointer buttons on every window.
class X11InputOrder : public ClickAndType {
 protected:
  static void SetUpTestSuite() {
    s_openbox = new testing::Openbox();
    ASSERT_TRUE(s_openbox->wait_until_running()) << "openbox did not start";
  }
  static void TearDownTestSuite() {
    delete s_openbox;
    s_openbox = nullptr;
  }
  static testing::Openbox* s_openbox;
};

testing::Openbox* X11InputOrder::s_openbox = nullptr;

/// Without a manager: another client's button grab on the window takes the press.
using X11InputOrderWithoutManager = ClickAndType;

TEST_F(X11InputOrder, AClickComesBeforeTheKeysTypedAfterItWhileTheManagerIsLate) {
  // The manager takes the press for its binding and is kept off the CPU
  // before it gives it on: the server goes on delivering keys meanwhile.
  s_openbox->pause();
  click_and_type();
  std::thread resume([] {
    std::this_thread::sleep_for(300ms);
    s_openbox->resume();
  });
  const bool all = pump_until([&] { return seen.size() >= std::string("down up a b c ").size(); });
  resume.join();
  EXPECT_TRUE(all) << seen;
  EXPECT_EQ(seen, "down up a b c ");
  EXPECT_EQ(off_thread.load(), 0);
}

TEST_F(X11InputOrderWithoutManager, KeysAfterAPressThatNeverComesArriveAfterAShortWait) {
  // Another client grabs the button on the window: the press goes to it,
  // and the window only hears of it.
  ::Display* holder = XOpenDisplay(nullptr);
  ASSERT_NE(holder, nullptr);
  XGrabButton(holder, Button1, AnyModifier, x11_window_info(*window)->xid, False, ButtonPressMask | ButtonReleaseMask,
              GrabModeAsync, GrabModeAsync, None, None);
  XSync(holder, False);
  const auto start = Clock::now();
  click_and_type();
  EXPECT_TRUE(pump_until([&] { return seen.size() >= std::string("a b c ").size(); })) << seen;
  const auto waited = Clock::now() - start;
  XCloseDisplay(holder);
  EXPECT_EQ(seen, "a b c ");
  // The keys waited for the press, but not for long, and the wait's end
  // gave them on the interface thread.
  EXPECT_LT(waited, 10s);
  EXPECT_EQ(off_thread.load(), 0);
}

}  // namespace
}  // namespace veska::linux_backend
