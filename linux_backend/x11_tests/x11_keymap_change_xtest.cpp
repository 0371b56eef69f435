// Typing through a tool that remaps a spare key for each character it types
// (as `xdotool type` and password managers' auto-type do for characters the
// layout lacks), under Xvfb: every character arrives, although the keymap
// changes around each key while the window is busy with earlier keys.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "veska/linux_backend/linux_platform.hpp"
#include "veska/testing/busy_cores.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The window takes 150 ms a key event at most, 22 events a case: its
/// queue drains within this even on busy cores.
constexpr auto k_wait_limit = 30s;

/// The keysym of a character (Unicode keysyms for those past Latin-1).
KeySym keysym_of(char32_t c) { return c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000 | c); }

/// Types `text` on the server as input tools type what the layout lacks:
/// for each character the spare key is given the character, pressed and,
/// `pause` later, released; `pause` after that the next character takes the
/// key over. The key is given nothing again at the end.
bool type_by_remapping(const std::u32string& text, std::chrono::milliseconds pause) {
  ::Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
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
  return true;
}

/// Runs `xdotool type --delay <delay> <text>` and says whether it succeeded.
bool xdotool_type(const std::string& text, std::chrono::milliseconds delay) {
  std::string delay_ms = std::to_string(delay.count());
  std::vector<char*> argv{const_cast<char*>("xdotool"), const_cast<char*>("type"), const_cast<char*>("--delay"),
                          delay_ms.data(), const_cast<char*>(text.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Presses and releases Return on its own keycode: once the window sees it,
/// it has handled every key typed before.
void press_return() {
  ::Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  const auto code = static_cast<unsigned>(XKeysymToKeycode(d, XK_Return));
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

enum class Tool : std::uint8_t { RemapByXTest, Xdotool };

struct TypingCase {
  const char* name;
  Tool tool;
  std::string text;
  std::u32string characters;
  /// What the window spends on each key press and release, as it does while
  /// it lays out and draws what was typed: events wait in its queue, and the
  /// keymap changes while they wait.
  std::chrono::milliseconds window_busy;
  bool busy_cores;
  /// The tool's pause between keys. The follower must read each keymap
  /// before the tool's next change (about a quarter of this apart). Users'
  /// tools type at 30 ms, which a follower kept off its core among dozens of
  /// busy test programs can miss (once in 24 such runs), so every case leaves
  /// it more time; the window's 150 ms per key still keeps the old reading
  /// behind by several changes, so the old code fails each of them.
  std::chrono::milliseconds tool_delay = std::chrono::milliseconds(60);
};

void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class X11KeymapChange : public ::testing::TestWithParam<TypingCase> {};

TEST_P(X11KeymapChange, EveryCharacterTypedWhileTheKeymapChangesArrives) {
  const TypingCase& c = GetParam();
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
  bool ended = false;
  window->on_input([&](const PlatformInput& e) {
    if (const auto* down = std::get_if<KeyDownEvent>(&e)) {
      if (down->key_press.key == "enter") {
        ended = true;
      } else if (down->key_press.key_char) {
        typed += *down->key_press.key_char;
      }
    }
    if (!ended && (std::holds_alternative<KeyDownEvent>(e) || std::holds_alternative<KeyUpEvent>(e))) {
      std::this_thread::sleep_for(c.window_busy);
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

  std::optional<testing::BusyCores> busy;
  if (c.busy_cores) busy.emplace();
  std::atomic<bool> finished{false};
  std::atomic<bool> tool_ok{false};
  std::thread tool([&] {
    tool_ok = c.tool == Tool::Xdotool ? xdotool_type(c.text, c.tool_delay) : type_by_remapping(c.characters, 40ms);
    press_return();
  });
  // A ticker wakes the loop so that the limit is seen when nothing arrives.
  std::thread ticker([&] {
    while (!finished.load()) {
      std::this_thread::sleep_for(20ms);
      platform->dispatcher().dispatch_on_main_thread(Runnable::from_fn([] {}), TaskPriority::Low);
    }
  });
  const auto deadline = Clock::now() + k_wait_limit;
  platform->run_until([&] { return ended || Clock::now() > deadline; });
  tool.join();
  finished = true;
  ticker.join();
  busy.reset();
  ASSERT_TRUE(tool_ok) << "the typing tool failed";
  ASSERT_TRUE(ended) << "the window did not see the end of the typing within " << k_wait_limit.count() << " s";
  EXPECT_EQ(typed, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, X11KeymapChange,
    ::testing::Values(TypingCase{"RemappedByXTest", Tool::RemapByXTest, "привет, мир", U"привет, мир", 50ms, false},
                      TypingCase{"Xdotool", Tool::Xdotool, "привет, мир", U"", 150ms, false},
                      TypingCase{"XdotoolOnBusyCores", Tool::Xdotool, "привет, мир", U"", 150ms, true, 100ms},
                      TypingCase{"XdotoolLatinAndCyrillic", Tool::Xdotool, "Hi, мир!", U"", 150ms, false, 60ms}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veska::linux_backend
