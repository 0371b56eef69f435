// Keys and pointer input of a real X11 window, driven with XTest under Xvfb.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/linux_backend/linux_platform.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

struct InputFixture {
  std::shared_ptr<LinuxPlatform> platform;
  std::unique_ptr<PlatformWindow> window;
  std::vector<PlatformInput> events;
  ::Display* display = nullptr;
  unsigned long xid = 0;

  bool open() {
    platform = LinuxPlatform::create();
    if (platform->is_headless()) return false;
    display = static_cast<::Display*>(platform->x_display());
    WindowOptions options;
    options.width = 200;
    options.height = 150;
    auto opened = platform->open_window(WindowId{1}, options);
    if (!opened) return false;
    window = std::move(*opened);
    window->on_input([this](const PlatformInput& e) {
      events.push_back(e);
      return DispatchEventResult{};
    });
    bool active = false;
    window->on_active_status_change([&active](bool a) { active = a; });
    xid = x11_window_info(*window)->xid;
    // No window manager here: wait until the window is viewable, then give it the focus.
    for (;;) {
      XWindowAttributes a{};
      XGetWindowAttributes(display, xid, &a);
      if (a.map_state == IsViewable) break;
      platform->run_once();
    }
    XSetInputFocus(display, xid, RevertToParent, CurrentTime);
    XSync(display, False);
    platform->run_until([&] { return active; });
    return true;
  }

  void key(KeySym sym, bool press) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), press ? True : False, CurrentTime);
    XSync(display, False);
  }
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  /// Runs the loop until `count` events arrived.
  void wait_for(std::size_t count) {
    platform->run_until([&] { return events.size() >= count; });
  }
  template <class E>
  std::vector<E> all() const {
    std::vector<E> out;
    for (const PlatformInput& e : events) {
      if (auto* p = std::get_if<E>(&e)) out.push_back(*p);
    }
    return out;
  }
};

// Xvfb keeps its built-in US keymap (setxkbmap does not take there), so
// the Russian layout's names are tested on a fixed keymap in the unit tests.
TEST(X11Input, KeyNamesAndModifierChanges) {
  InputFixture f;
  ASSERT_TRUE(f.open());
  f.tap(XK_v);
  f.tap(XK_v);
  f.wait_for(4);
  // Shift+1 is named "!" with shift cleared; shift itself is a modifier change.
  f.key(XK_Shift_L, true);
  f.tap(XK_1);
  f.key(XK_Shift_L, false);
  f.tap(XK_Return);
  f.tap(XK_F5);
  f.wait_for(12);

  std::vector<KeyDownEvent> downs = f.all<KeyDownEvent>();
  ASSERT_EQ(downs.size(), 5u);
  struct Row {
    const char* key;
    const char* us_key;
    std::optional<std::string> key_char;
    bool shift;
  };
  const Row rows[] = {
      {"v", "v", "v", false},
      {"v", "v", "v", false},
      {"!", "!", "!", false},
      {"enter", "enter", std::nullopt, false},
      {"f5", "f5", std::nullopt, false},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(downs[i].key_press.key, rows[i].key) << i;
    EXPECT_EQ(downs[i].us_key, rows[i].us_key) << i;
    EXPECT_EQ(downs[i].key_press.key_char, rows[i].key_char) << i;
    EXPECT_EQ(downs[i].key_press.modifiers.shift, rows[i].shift) << i;
    EXPECT_FALSE(downs[i].is_repeat) << i;
  }
  std::vector<ModifiersChangedEvent> changes = f.all<ModifiersChangedEvent>();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].modifiers.shift);
  EXPECT_FALSE(changes[1].modifiers.shift);
  EXPECT_EQ(f.all<KeyUpEvent>().size(), 5u);
}

TEST(X11Input, DoubleClickCountsAndWheelNotchesAreLines) {
  InputFixture f;
  ASSERT_TRUE(f.open());
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(f.display, f.xid, DefaultRootWindow(f.display), 50, 40, &x, &y, &child);
  XTestFakeMotionEvent(f.display, -1, x, y, CurrentTime);
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(f.display, 1, True, CurrentTime);
    XTestFakeButtonEvent(f.display, 1, False, CurrentTime);
  }
  XTestFakeButtonEvent(f.display, 4, True, CurrentTime);
  XTestFakeButtonEvent(f.display, 4, False, CurrentTime);
  XSync(f.display, False);
  f.platform->run_until([&] { return !f.all<ScrollWheelEvent>().empty(); });
  std::vector<MouseDownEvent> presses = f.all<MouseDownEvent>();
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].click_count, 1);
  EXPECT_EQ(presses[1].click_count, 2);
  EXPECT_FLOAT_EQ(presses[1].position.x, 50);
  EXPECT_FLOAT_EQ(presses[1].position.y, 40);
  ScrollWheelEvent wheel = f.all<ScrollWheelEvent>().front();
  EXPECT_EQ(wheel.delta.unit, ScrollDelta::Unit::Lines);
  EXPECT_FLOAT_EQ(wheel.delta.delta.y, 3);
}

TEST(X11Input, CursorStylesShowTheirNamedCursors) {
  InputFixture f;
  ASSERT_TRUE(f.open());
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(f.display, f.xid, DefaultRootWindow(f.display), 20, 20, &x, &y, &child);
  XTestFakeMotionEvent(f.display, -1, x, y, CurrentTime);
  XSync(f.display, False);
  struct Row {
    CursorStyle style;
    const char* name;
  };
  const Row rows[] = {{CursorStyle::PointingHand, "pointer"},
                      {CursorStyle::IBeam, "text"},
                      {CursorStyle::ResizeLeftRight, "ew-resize"},
                      {CursorStyle::OperationNotAllowed, "not-allowed"},
                      {CursorStyle::Arrow, "default"}};
  for (const Row& r : rows) {
    f.platform->set_cursor_style(r.style);
    XSync(f.display, False);
    XFixesCursorImage* image = XFixesGetCursorImage(f.display);
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->name, r.name);
    XFree(image);
  }
}

}  // namespace
}  // namespace veska::linux_backend
