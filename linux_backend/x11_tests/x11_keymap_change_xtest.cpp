// Typing through a tool that remaps a spare key for each character it types
// (as input tools do for characters the layout lacks), under Xvfb with XTest:
// every character arrives, although the keymap changes around each key.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "veska/linux_backend/linux_platform.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto k_wait_limit = 10s;
/// The tool presses a key, releases it this much later, and as much later
/// gives the key the next character (80 ms a character).
constexpr std::chrono::milliseconds k_tool_pause{40};
/// What the window spends on each key press and release (100 ms a character):
/// events wait in the queue, and the keymap changes while they wait.
constexpr std::chrono::milliseconds k_window_busy{50};

/// The keysym of a character (Unicode keysyms for those past Latin-1).
KeySym keysym_of(char32_t c) { return c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000 | c); }

/// Types `text` on the server as input tools type what the layout lacks:
/// for each character the spare key is given the character, pressed and,
/// `pause` later, released; `pause` after that the next character takes the
/// key over. The key is given nothing again at the end.
void type_by_remapping(const std::u32string& text, std::chrono::milliseconds pause) {
  ::Display* d = XOpenDisplay(nullptr);
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  // The highest keycode has no symbol in Xvfb's keymap.
  const int spare = max_code;
  for (char32_t c : text) {
    KeySym syms[2] = {keysym_of(c), keysym_of(c)};
    XChangeKeyboardMapping(d, spare, 2, syms, 1);
    XSync(d, False);
    XTestFakeKeyEvent(d, static_cast<unsigned>(spare), True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(pause);
    XTestFakeKeyEvent(d, static_cast<unsigned>(spare), False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(pause);
  }
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(d, spare, 2, none, 1);
  XSync(d, False);
  XCloseDisplay(d);
}

TEST(X11KeymapChange, EveryCharacterTypedWhileTheKeymapChangesArrives) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  auto* display = static_cast<::Display*>(platform->x_display());
  WindowOptions options;
  options.width = 200;
  options.height = 150;
  auto opened = platform->open_window(WindowId{1}, options);
  ASSERT_TRUE(opened.has_value());
  std::unique_ptr<PlatformWindow> window = std::move(*opened);
  std::string typed;
  window->on_input([&typed](const PlatformInput& e) {
    if (const auto* down = std::get_if<KeyDownEvent>(&e); down && down->key_press.key_char) {
      typed += *down->key_press.key_char;
    }
    // The window takes its time over each key, as it does while it lays out
    // and draws what was typed.
    if (std::holds_alternative<KeyDownEvent>(e) || std::holds_alternative<KeyUpEvent>(e)) {
      std::this_thread::sleep_for(k_window_busy);
    }
    return DispatchEventResult{};
  });
  bool active = false;
  window->on_active_status_change([&active](bool a) { active = a; });
  const unsigned long xid = x11_window_info(*window)->xid;
  platform->run_until([&] {
    XWindowAttributes a{};
    XGetWindowAttributes(display, xid, &a);
    return a.map_state == IsViewable;
  });
  XSetInputFocus(display, xid, RevertToParent, CurrentTime);
  XSync(display, False);
  platform->run_until([&] { return active; });

  const std::u32string characters = U"привет, мир";
  const std::string text = "привет, мир";
  std::atomic<bool> finished{false};
  std::thread tool([&] { type_by_remapping(characters, k_tool_pause); });
  // A ticker wakes the loop so that the limit is seen when nothing arrives.
  std::thread ticker([&] {
    while (!finished.load()) {
      std::this_thread::sleep_for(20ms);
      platform->dispatcher().dispatch_on_main_thread(Runnable::from_fn([] {}), TaskPriority::Low);
    }
  });
  const auto deadline = Clock::now() + k_wait_limit;
  platform->run_until([&] {
    return typed.size() >= text.size() || Clock::now() > deadline;
  });
  tool.join();
  finished = true;
  ticker.join();
  EXPECT_EQ(typed, text);
}

}  // namespace
}  // namespace veska::linux_backend
