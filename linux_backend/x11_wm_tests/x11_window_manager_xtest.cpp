// X11 windows under a real window manager (openbox, started by the test on
// the Xvfb server CTest started): program-given positions come back
// unchanged, maximise and full screen report their restored rectangle and
// round-trip, minimising reports the hidden state, and a press on a drag area
// moves the window through the manager.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;
using Clock = std::chrono::steady_clock;

constexpr auto k_wait_limit = testing::k_window_manager_wait_limit;
using testing::Openbox;
using testing::PointerGrabProbe;

class WindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_openbox = new Openbox();
    ASSERT_TRUE(s_openbox->wait_until_running()) << "openbox did not start";
  }
  static void TearDownTestSuite() {
    delete s_openbox;
    s_openbox = nullptr;
  }

  void SetUp() override {
    platform = LinuxPlatform::create();
    ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
  }

  std::unique_ptr<PlatformWindow> open(WindowOptions options) {
    auto window = platform->open_window(WindowId{1}, options);
    EXPECT_TRUE(window.has_value());
    if (!window) return nullptr;
    return std::move(*window);
  }

  /// Runs the loop until `done` holds, within the wait limit; answers whether it did.
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + k_wait_limit;
    platform->run_until([&] { return done() || Clock::now() > deadline; });
    return done();
  }

  /// Like pump_until, for a condition only another client learns of: the
  /// platform's loop sleeps until its own connection has news, so a timer
  /// wakes it every 20 ms to look.
  bool pump_until_seen_elsewhere(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + k_wait_limit;
    while (!done() && Clock::now() < deadline) {
      bool woke = false;
      platform->dispatcher().dispatch_after(std::chrono::milliseconds(20), Runnable::from_fn([&woke] { woke = true; }));
      platform->run_until([&] { return woke; });
    }
    return done();
  }

  std::shared_ptr<LinuxPlatform> platform;
  static Openbox* s_openbox;
};

Openbox* WindowManagerTest::s_openbox = nullptr;

std::string text(const Bounds& b) {
  return std::to_string(int(b.origin.x)) + "," + std::to_string(int(b.origin.y)) + " " +
         std::to_string(int(b.size.width)) + "x" + std::to_string(int(b.size.height));
}

TEST_F(WindowManagerTest, MaximiseAndFullScreenRoundTripWithTheRestoredRectangle) {
  auto window = open({"round trip", 900, 600, WindowKind::Normal, Point{100, 120}});
  ASSERT_NE(window, nullptr);
  int bounds_reports = 0;
  window->on_moved([&] { ++bounds_reports; });
  window->on_resize([&](Size, float) { ++bounds_reports; });
  ASSERT_TRUE(pump_until([&] { return !window->is_hidden() && window->bounds().origin == Point{100, 120}; }))
      << text(window->bounds());
  const Bounds windowed{{100, 120}, {900, 600}};
  EXPECT_EQ(window->window_bounds(), (WindowBounds{WindowBoundsKind::Windowed, windowed}));

  struct Step {
    void (PlatformWindow::*operation)();
    WindowBoundsKind kind;
  };
  const Step steps[] = {
      {&PlatformWindow::zoom, WindowBoundsKind::Maximized},
      {&PlatformWindow::zoom, WindowBoundsKind::Windowed},
      {&PlatformWindow::toggle_fullscreen, WindowBoundsKind::Fullscreen},
      {&PlatformWindow::toggle_fullscreen, WindowBoundsKind::Windowed},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.kind));
    bounds_reports = 0;
    ((*window).*step.operation)();
    ASSERT_TRUE(pump_until([&] {
      const WindowBounds now = window->window_bounds();
      const bool fullscreen_size = window->bounds() == Bounds{{0, 0}, {1280, 800}};
      return now.kind == step.kind && (step.kind != WindowBoundsKind::Windowed || now.restore_bounds == windowed) &&
             (step.kind != WindowBoundsKind::Fullscreen || fullscreen_size);
    })) << text(window->window_bounds().restore_bounds);
    EXPECT_EQ(window->window_bounds().restore_bounds, windowed) << text(window->window_bounds().restore_bounds);
    EXPECT_GT(bounds_reports, 0);
    EXPECT_EQ(window->is_maximized(), step.kind == WindowBoundsKind::Maximized);
    EXPECT_EQ(window->is_fullscreen(), step.kind == WindowBoundsKind::Fullscreen);
    if (step.kind == WindowBoundsKind::Fullscreen) {
      EXPECT_EQ(window->bounds(), (Bounds{{0, 0}, {1280, 800}})) << text(window->bounds());
    }
  }
}

TEST_F(WindowManagerTest, MinimisingReportsHiddenAndActivatingShownOnce) {
  auto window = open({"visibility", 400, 300, WindowKind::Normal, Point{50, 60}});
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return !window->is_hidden(); }));
  window->activate();
  ASSERT_TRUE(pump_until([&] { return window->is_active(); })) << "the shown window never took the focus";
  std::vector<bool> reports;
  std::vector<bool> activity;
  window->on_visibility_change([&](bool hidden) { reports.push_back(hidden); });
  window->on_active_status_change([&](bool active) { activity.push_back(active); });
  activity.clear();
  window->minimize();
  // A minimised window is not the one the user looks at.
  ASSERT_TRUE(pump_until([&] { return window->is_hidden() && !window->is_active(); }))
      << "hidden " << window->is_hidden() << ", active " << window->is_active();
  window->activate();
  ASSERT_TRUE(pump_until([&] { return !window->is_hidden() && window->is_active(); }))
      << "hidden " << window->is_hidden() << ", active " << window->is_active();
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  EXPECT_EQ(activity, (std::vector<bool>{false, true}));
  EXPECT_NE(window->native_handle(), 0u);
}

TEST_F(WindowManagerTest, AWindowMaximisedBeforeItIsShownOpensMaximisedAndRestoresToItsRectangle) {
  WindowOptions options{"hidden first", 700, 500, WindowKind::Normal, Point{200, 150}};
  options.show = false;
  auto window = open(options);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->is_hidden());
  window->zoom();
  window->set_visible(true, true);
  // Shown, not only marked: a state change sent before the manager has taken
  // the window on is not one it answers.
  ASSERT_TRUE(pump_until(
      [&] { return !window->is_hidden() && window->window_bounds().kind == WindowBoundsKind::Maximized; }));
  EXPECT_EQ(window->window_bounds().restore_bounds, (Bounds{{200, 150}, {700, 500}}));
  window->zoom();
  ASSERT_TRUE(pump_until([&] { return window->bounds() == Bounds{{200, 150}, {700, 500}}; }))
      << text(window->bounds());
}

TEST_F(WindowManagerTest, APressOnADragAreaMovesTheWindowThroughTheManager) {
  auto window = open({"drag", 400, 300, WindowKind::Normal, Point{300, 200}});
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return !window->is_hidden() && window->bounds().origin == Point{300, 200}; }));
  auto* d = static_cast<::Display*>(platform->x_display());
  bool pressed = false;
  window->on_input([&](const PlatformInput& input) {
    if (std::holds_alternative<MouseDownEvent>(input)) {
      pressed = true;
      window->start_window_move();
    }
    return DispatchEventResult{};
  });
  XTestFakeMotionEvent(d, -1, 320, 210, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  ASSERT_TRUE(pump_until([&] { return pressed; }));
  XSync(d, False);
  // The manager grabs the pointer once it has the message.
  {
    const PointerGrabProbe grab;
    ASSERT_TRUE(grab.connected());
    ASSERT_TRUE(pump_until_seen_elsewhere([&] { return grab.grabbed_elsewhere(); }));
  }
  for (int step = 1; step <= 5; ++step) XTestFakeMotionEvent(d, -1, 320 + step * 10, 210 + step * 6, CurrentTime);
  XSync(d, False);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
  EXPECT_TRUE(pump_until([&] { return window->bounds().origin == Point{350, 230}; })) << text(window->bounds());
}

TEST_F(WindowManagerTest, PlacementFollowsTheWorkAreaAPanelLeaves) {
  // A 40 px panel at the top, from another client: the manager cuts it off
  // the work area.
  ::Display* panel_client = XOpenDisplay(nullptr);
  ASSERT_NE(panel_client, nullptr);
  Window panel = XCreateSimpleWindow(panel_client, DefaultRootWindow(panel_client), 0, 0, 1280, 40, 0, 0, 0);
  Atom dock = XInternAtom(panel_client, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(panel_client, panel, XInternAtom(panel_client, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
  long strut[12] = {0, 0, 40, 0, 0, 0, 0, 0, 0, 1279, 0, 0};
  XChangeProperty(panel_client, panel, XInternAtom(panel_client, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
  XMapWindow(panel_client, panel);
  XSync(panel_client, False);
  // No window of the platform is open yet, so its loop would sleep: wait on
  // the server instead.
  const auto deadline = Clock::now() + k_wait_limit;
  auto cut = [&] {
    auto primary = platform->primary_display();
    return primary && primary->visible_bounds == Bounds{{0, 40}, {1280, 760}};
  };
  while (!cut() && Clock::now() < deadline) {
    pollfd fd{ConnectionNumber(panel_client), POLLIN, 0};
    poll(&fd, 1, 20);  // waits for the manager, nothing of ours
  }
  ASSERT_TRUE(cut());

  struct Row {
    const char* name;
    WindowOptions options;
    Bounds expected;
  };
  const Row rows[] = {
      {"no origin: the middle of the work area", {"a", 600, 400}, {{340, 220}, {600, 400}}},
      {"an origin on the display stays", {"b", 600, 400, WindowKind::Normal, Point{10, 5}}, {{10, 5}, {600, 400}}},
      {"off every display: the default bounds", {"c", 600, 400, WindowKind::Normal, Point{5000, 5000}},
       {{0, 0}, {1280, 800}}},
      {"a pop-up off the displays: clamped into the work area", {"d", 2000, 300, WindowKind::PopUp, Point{-4000, 0}},
       {{0, 40}, {1280, 300}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform->placement(row.options), row.expected);
  }
  // A real window lands there.
  auto window = open(rows[0].options);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(pump_until([&] { return !window->is_hidden() && window->bounds() == rows[0].expected; }))
      << text(window->bounds());
  XDestroyWindow(panel_client, panel);
  XCloseDisplay(panel_client);
}

std::vector<long> frame_extents(::Display* d, unsigned long window) {
  std::vector<long> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &remaining, &data) == Success && data) {
    const long* v = reinterpret_cast<const long*>(data);
    out.assign(v, v + count);
    XFree(data);
  }
  return out;
}

TEST_F(WindowManagerTest, AHiddenTitleBarLeavesNoFrameAndItsEdgesResizeThroughTheManager) {
  WindowOptions options{"own title bar", 500, 400, WindowKind::Normal, Point{200, 100}};
  options.hidden_title_bar = true;
  auto window = open(options);
  ASSERT_NE(window, nullptr);
  auto* d = static_cast<::Display*>(platform->x_display());
  ASSERT_TRUE(pump_until([&] {
    XSync(d, False);
    return !window->is_hidden() && frame_extents(d, window->native_handle()).size() == 4;
  }));
  EXPECT_EQ(frame_extents(d, window->native_handle()), (std::vector<long>{0, 0, 0, 0}));
  ASSERT_TRUE(pump_until([&] { return window->bounds() == Bounds{{200, 100}, {500, 400}}; })) << text(window->bounds());

  int presses = 0;
  window->on_input([&](const PlatformInput& input) {
    if (std::holds_alternative<MouseDownEvent>(input)) ++presses;
    return DispatchEventResult{};
  });
  // A second client watches the root for the platform's request to the
  // manager. Only after it has gone is the pointer the manager's: until the
  // platform has handled the press, the press's own grab holds the pointer,
  // and the server may deliver the faked press after answering a round trip,
  // so no fixed number of loop rounds is enough. A motion made before the
  // request would move the drag's starting point with the pointer.
  ::Display* probe = XOpenDisplay(nullptr);
  ASSERT_NE(probe, nullptr);
  XSelectInput(probe, DefaultRootWindow(probe), SubstructureNotifyMask);
  XSync(probe, False);
  const Atom move_resize = XInternAtom(probe, "_NET_WM_MOVERESIZE", False);
  std::optional<XClientMessageEvent> request;
  // The bottom-right corner, 2 px inside: the manager takes the pointer.
  XTestFakeMotionEvent(d, -1, 200 + 498, 100 + 398, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  ASSERT_TRUE(pump_until_seen_elsewhere([&] {
    XEvent e;
    while (!request && XPending(probe) > 0) {
      XNextEvent(probe, &e);
      if (e.type == ClientMessage && e.xclient.message_type == move_resize &&
          e.xclient.window == window->native_handle()) {
        request = e.xclient;
      }
    }
    return request.has_value();
  }));
  // From the corner the press was made at, with the bottom-right direction.
  EXPECT_EQ(request->data.l[0], 698);
  EXPECT_EQ(request->data.l[1], 498);
  EXPECT_EQ(request->data.l[2], 4);
  XCloseDisplay(probe);
  {
    const PointerGrabProbe grab;
    ASSERT_TRUE(grab.connected());
    ASSERT_TRUE(pump_until_seen_elsewhere([&] { return grab.grabbed_elsewhere(); }));
  }
  // Each step waits for the manager's answer to it: the corner follows the pointer.
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    XTestFakeMotionEvent(d, -1, 698 + step * 10, 498 + step * 5, CurrentTime);
    XFlush(d);
    const Bounds expected{{200, 100}, {500.0f + step * 10, 400.0f + step * 5}};
    ASSERT_TRUE(pump_until([&] { return window->bounds() == expected; })) << text(window->bounds());
  }
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  EXPECT_EQ(window->bounds(), (Bounds{{200, 100}, {540, 420}})) << text(window->bounds());
  EXPECT_EQ(presses, 0);  // the edge's press never reached the view
}

}  // namespace
}  // namespace veska::linux_backend
