// Keys and pointer input of a real X11 window, driven with XTest under Xvfb.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veska/linux_backend/linux_platform.hpp"

namespace veska::linux_backend {
// Named before Xlib's headers, which define KeyPress as a macro.
using KeyPressRecord = quirn::KeyPress;
}  // namespace veska::linux_backend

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
  bool active = false;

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
    window->on_active_status_change([this](bool a) { active = a; });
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

/// Records what the input method hands the window's text input.
class RecordingInput final : public InputHandler {
 public:
  std::vector<std::string> log;
  std::optional<Utf16Selection> selected_text_range() override { return Utf16Selection{}; }
  std::optional<Utf16Range> marked_text_range() override { return std::nullopt; }
  std::optional<std::string> text_for_range(Utf16Range, Utf16Range*) override { return std::nullopt; }
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override {
    log.push_back("commit " + std::string(text));
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view text,
                                      std::optional<Utf16Range>) override {
    log.push_back("mark " + std::string(text));
  }
  void unmark_text() override { log.emplace_back("unmark"); }
  std::optional<Bounds> bounds_for_range(Utf16Range) override { return std::nullopt; }
  std::size_t text_length() override { return 0; }
};

// Xvfb's keymap has no dead keys and setxkbmap does not take there, so the
// test gives a spare key the dead acute of the us(intl) layout's quote key;
// Xlib's own input method (no input-method server runs here) composes it.
// With the pointer over the window, the focus falls back to the pointer's
// root, as a window manager's does on its way to minimising: X reports a
// FocusOut and then a FocusIn of detail NotifyPointer, and the window holds
// no focus. (No window manager runs here, so nothing gives the focus back.)
TEST(X11Input, AFocusInThatOnlyFollowsThePointerIsNotTheFocus) {
  InputFixture f;
  ASSERT_TRUE(f.open());
  std::vector<bool> activity;
  f.window->on_active_status_change([&](bool active) { activity.push_back(active); });
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(f.display, f.xid, DefaultRootWindow(f.display), 100, 75, &x, &y, &child);
  XTestFakeMotionEvent(f.display, -1, x, y, CurrentTime);
  XSetInputFocus(f.display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(f.display, False);
  // Both events are queued by now, and the loop handles what is queued at once.
  f.platform->run_until([&] { return !activity.empty(); });
  EXPECT_FALSE(f.window->is_active());
  EXPECT_EQ(activity, (std::vector<bool>{false}));
}

TEST(X11Input, ADeadKeyComposesWithTheNextLetterThroughTheInputMethod) {
  InputFixture f;
  if (!f.open()) GTEST_SKIP() << "no X display";
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(f.display, &min_code, &max_code);
  int spare = 0;
  for (int code = max_code; code >= min_code && spare == 0; --code) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(f.display, static_cast<KeyCode>(code), 1, &per);
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && syms[i] == NoSymbol;
    XFree(syms);
    if (empty) spare = code;
  }
  ASSERT_NE(spare, 0);
  KeySym dead[2] = {XK_dead_acute, XK_dead_acute};
  XChangeKeyboardMapping(f.display, spare, 2, dead, 1);
  XSync(f.display, False);
  f.platform->run_until([&] { return XKeysymToKeycode(f.display, XK_dead_acute) == spare; });

  auto text = std::make_shared<RecordingInput>();
  f.window->set_input_handler(text);
  f.tap(XK_dead_acute);
  f.tap(XK_e);
  f.platform->run_until([&] { return !text->log.empty(); });
  f.tap(XK_a);  // a plain letter after the composition is a key press again
  f.platform->run_until([&] {
    for (const auto& down : f.all<KeyDownEvent>()) {
      if (down.key_press.key == "a") return true;
    }
    return false;
  });
  EXPECT_EQ(text->log, std::vector<std::string>{"commit é"});
  // The keys of the composition went to the input method only.
  for (const auto& down : f.all<KeyDownEvent>()) EXPECT_NE(down.key_press.key, "e");
}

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

// The modifiers are read from the server now, not from the last event the
// window was given: no event is run between the presses and the reads.
TEST(X11Input, ModifiersAreTheKeysHeldDownNow) {
  InputFixture f;
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.window->modifiers(), Modifiers{});
  f.key(XK_Shift_L, true);
  f.key(XK_Control_L, true);
  Modifiers held;
  held.shift = true;
  held.control = true;
  EXPECT_EQ(f.window->modifiers(), held);
  f.key(XK_Shift_L, false);
  f.key(XK_Control_L, false);
  EXPECT_EQ(f.window->modifiers(), Modifiers{});
}

// Xvfb runs the evdev rules' "us" layout; a changed key mapping is a new
// keymap, which the platform reports as a layout change.
TEST(X11Input, NamesTheServersLayoutAndReportsKeymapChanges) {
  InputFixture f;
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.platform->keyboard_layout(), (KeyboardLayout{"us", "English (US)"}));
  KeyPressRecord comma{Modifiers{.control = true}, ",", std::nullopt};
  EXPECT_EQ(f.platform->keyboard_mapper()->map_key_equivalent(comma, KeyTable::Us).inner.key, ",");

  int changes = 0;
  f.platform->on_keyboard_layout_change([&changes] { ++changes; });
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(f.display, &min_code, &max_code);
  KeySym sym = XK_F35;
  XChangeKeyboardMapping(f.display, min_code, 1, &sym, 1);
  XSync(f.display, False);
  f.platform->run_until([&] { return changes > 0; });
  EXPECT_GE(changes, 1);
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

TEST(X11Input, SideButtonsAreBackAndForwardAndDragsCarryTheirButton) {
  InputFixture f;
  ASSERT_TRUE(f.open());
  EXPECT_EQ(f.platform->active_window(), WindowId{1});
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(f.display, f.xid, DefaultRootWindow(f.display), 30, 30, &x, &y, &child);
  XTestFakeMotionEvent(f.display, -1, x, y, CurrentTime);
  for (unsigned button : {8u, 9u}) {
    XTestFakeButtonEvent(f.display, button, True, CurrentTime);
    XTestFakeButtonEvent(f.display, button, False, CurrentTime);
  }
  XTestFakeButtonEvent(f.display, 1, True, CurrentTime);
  XTestFakeMotionEvent(f.display, -1, x + 10, y + 5, CurrentTime);
  XTestFakeButtonEvent(f.display, 1, False, CurrentTime);
  XSync(f.display, False);
  f.platform->run_until([&] { return f.all<MouseUpEvent>().size() >= 3; });
  std::vector<MouseDownEvent> presses = f.all<MouseDownEvent>();
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].button, MouseButton::Back);
  EXPECT_EQ(presses[1].button, MouseButton::Forward);
  // Back then forward are different buttons: no double click.
  EXPECT_EQ(presses[1].click_count, 1);
  std::vector<MouseUpEvent> releases = f.all<MouseUpEvent>();
  EXPECT_EQ(releases[0].button, MouseButton::Back);
  EXPECT_EQ(releases[1].button, MouseButton::Forward);
  std::vector<MouseMoveEvent> moves = f.all<MouseMoveEvent>();
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().pressed_button, MouseButton::Left);
  EXPECT_FLOAT_EQ(moves.back().position.x, 40);
  EXPECT_FLOAT_EQ(moves.back().position.y, 35);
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

TEST(X11Input, TypingHidesThePointerUntilItMoves) {
  InputFixture f;
  ASSERT_TRUE(f.open());
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(f.display, f.xid, DefaultRootWindow(f.display), 20, 20, &x, &y, &child);
  const auto moves = [&] { return f.all<MouseMoveEvent>().size(); };
  XTestFakeMotionEvent(f.display, -1, x, y, CurrentTime);
  XSync(f.display, False);
  f.platform->run_until([&] { return moves() >= 1; });
  f.platform->set_cursor_style(CursorStyle::IBeam);
  const auto cursor_name = [&] {
    XSync(f.display, False);
    XFixesCursorImage* image = XFixesGetCursorImage(f.display);
    std::string name = image != nullptr && image->name != nullptr ? image->name : "";
    const bool empty = image != nullptr && image->width == 1 && image->height == 1 && (image->pixels[0] >> 24) == 0;
    if (image != nullptr) XFree(image);
    return empty ? std::string("(empty)") : name;
  };
  EXPECT_EQ(cursor_name(), "text");

  f.platform->hide_cursor_until_mouse_moves();
  EXPECT_FALSE(f.platform->is_cursor_shown());
  EXPECT_EQ(cursor_name(), "(empty)");
  // A new style while hidden waits for the pointer to come back.
  f.platform->set_cursor_style(CursorStyle::PointingHand);
  EXPECT_EQ(cursor_name(), "(empty)");

  const std::size_t before = moves();
  XTestFakeMotionEvent(f.display, -1, x + 5, y + 5, CurrentTime);
  XSync(f.display, False);
  f.platform->run_until([&] { return moves() > before; });
  EXPECT_TRUE(f.platform->is_cursor_shown());
  EXPECT_EQ(cursor_name(), "pointer");
}

}  // namespace
}  // namespace veska::linux_backend
