#pragma once

// Driving the real client program's window from another process, as a
// user does, through XTest on the X server it runs on (no window manager):
// its window found by its process, keys and clicks at points of the window,
// the sign-in through its form and one pass over what a user reaches without
// a call, against `veska-test-service` (`ServiceProcess`). The points are
// those of the main window at its first-start size (1240 × 680). Used by the
// whole-process window tests and the memory benchmark.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "veska/testing/service_process.hpp"

// Xlib last: its macros would rewrite the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::process_testing {

using SteadyClock = std::chrono::steady_clock;

/// Waits until `done` holds, at most `limit`; false then.
inline bool eventually(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto deadline = SteadyClock::now() + limit;
  while (!done()) {
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

/// The viewable top-level window of process `pid`.
inline std::optional<::Window> window_of(::Display* display, pid_t pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::optional<::Window> found;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XWindowAttributes attributes{};
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid &&
        XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
      found = children[i];
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

/// Keys and pointer on one window, its points relative to its top left.
class WindowDriver {
 public:
  static constexpr auto k_step = std::chrono::milliseconds(1200);

  /// Gives the window the focus (as a window manager would).
  WindowDriver(::Display* display, ::Window window) : m_display(display), m_window(window) {
    ::Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &m_x, &m_y, &child);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
  }

  [[nodiscard]] ::Window window() const { return m_window; }

  /// A click, then a pause for what it opens.
  void click(int x, int y, std::chrono::milliseconds pause = k_step) const {
    XTestFakeMotionEvent(m_display, -1, m_x + x, m_y + y, CurrentTime);
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
    std::this_thread::sleep_for(pause);
  }
  /// Wheel turns over a point (button 4 up, 5 down).
  void wheel(int x, int y, unsigned button, int turns) const {
    XTestFakeMotionEvent(m_display, -1, m_x + x, m_y + y, CurrentTime);
    for (int i = 0; i < turns; ++i) {
      XTestFakeButtonEvent(m_display, button, True, CurrentTime);
      XTestFakeButtonEvent(m_display, button, False, CurrentTime);
      XSync(m_display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  /// Types letters, digits, spaces and "-" (keys of the server's map, none rebound).
  void type(std::string_view text) const {
    for (const char c : text) {
      press(c == '-' ? XK_minus : c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c)));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  void press(KeySym symbol) const {
    const KeyCode code = XKeysymToKeycode(m_display, symbol);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    XSync(m_display, False);
  }
  void press_with_shift(KeySym symbol) const {
    const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
    XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
    press(symbol);
    XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
    XSync(m_display, False);
  }
  /// Empties the focused field: all of it selected, then erased.
  void clear_field() const {
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    XTestFakeKeyEvent(m_display, control, True, CurrentTime);
    press(XK_a);
    XTestFakeKeyEvent(m_display, control, False, CurrentTime);
    press(XK_BackSpace);
  }

 private:
  ::Display* m_display;
  ::Window m_window;
  int m_x = 0;
  int m_y = 0;
};

/// The history of the service's first room ("общий" of its community).
inline constexpr std::string_view k_room_history = "GET /api/v1/rooms/d0000000-0000-4000-8000-000000000001/messages";
/// The direct chat of the service's own account and its peer.
inline constexpr std::string_view k_chat_history =
    "GET /api/v1/dm/conversations/a0000000-0000-4000-8000-000000000001:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee/messages";

/// Every request the service served so far, then each sign-in attempt's
/// answer (accepted, or refused and why, with the typed password's length
/// and whether it was the expected one), one a line: for failure messages.
inline std::string service_record_text(veska::testing::ServiceProcess& service) {
  std::string out;
  for (const std::string& line : service.ask("requests").value_or(std::vector<std::string>{"(no answer)"})) {
    out += line + "\n";
  }
  out += "sign-in answers:\n";
  for (const std::string& line : service.ask("sign-ins").value_or(std::vector<std::string>{"(no answer)"})) {
    out += "  " + line + "\n";
  }
  return out;
}

/// Fills the sign-in form's two fields (each clicked first, then emptied)
/// and submits it by Enter, again until the service sees the attempt (keys
/// typed before the form has opened are lost): the attempts the service saw
/// so far, or none.
inline std::optional<std::size_t> submit_sign_in(const WindowDriver& window, veska::testing::ServiceProcess& service,
                                                 std::string_view user, std::string_view password) {
  constexpr auto k_short = std::chrono::milliseconds(200);
  const auto attempts = [&] { return service.count_requests("POST /api/v1/auth/password").value_or(0); };
  const std::size_t before = attempts();
  if (!eventually(std::chrono::seconds(60), [&] {
        // The form stands centred, and a refusal's message below the fields
        // (two lines under Wine's fonts) moves them up by 26 px: a click on
        // the name's field then missed it, and the retyped name went to the
        // password instead. The password field's point lies in it either
        // way; the name's field is reached from it by Shift+Tab.
        window.click(606, 366, k_short);
        window.press_with_shift(XK_Tab);
        window.clear_field();
        window.type(user);
        window.press(XK_Tab);
        window.clear_field();
        window.type(password);
        window.press(XK_Return);
        return eventually(std::chrono::seconds(3), [&] { return attempts() > before; });
      })) {
    return std::nullopt;
  }
  return attempts();
}

/// Signs in through the form until the service accepts an attempt, at most
/// `rounds` attempts. An attempt the service refused is typed again at once
/// (on a machine loaded by dozens of test programs the keys can reach the
/// fields other than they were sent), and each refusal is written to the
/// standard error with the service's reason, so a run that needed a retype
/// says so; an accepted attempt is never typed over (the keys would land in
/// the signed-in window). `on_refused` (when given) is called with the
/// attempt's number before the retype, to keep what the form showed. False
/// when no attempt was accepted.
[[nodiscard]] inline bool sign_in_until_accepted(const WindowDriver& window, veska::testing::ServiceProcess& service,
                                                 std::string_view user, std::string_view password, int rounds = 3,
                                                 const std::function<void(std::size_t)>& on_refused = {}) {
  const auto answers = [&] { return service.ask("sign-ins").value_or(std::vector<std::string>{}); };
  for (int round = 0; round < rounds; ++round) {
    const std::optional<std::size_t> attempts = submit_sign_in(window, service, user, password);
    if (!attempts) return false;
    std::vector<std::string> seen;
    // The answer is recorded as it is sent, just after the request.
    if (!eventually(std::chrono::seconds(10), [&] {
          seen = answers();
          return seen.size() >= *attempts;
        })) {
      return false;
    }
    if (seen.back().starts_with("accepted")) return true;
    std::fprintf(stderr, "sign-in attempt %zu refused, typed again: %s\n", *attempts, seen.back().c_str());
    if (on_refused) on_refused(*attempts);
  }
  return false;
}

/// Opens the peer's chat (the first row of the list) by a click, again until
/// its history is asked for.
[[nodiscard]] inline bool open_peer_chat(const WindowDriver& window, veska::testing::ServiceProcess& service) {
  const auto pages = [&] { return service.count_requests(k_chat_history).value_or(0); };
  const std::size_t before = pages();
  return eventually(std::chrono::seconds(60), [&] {
    window.click(222, 128);
    return eventually(std::chrono::seconds(3), [&] { return pages() > before; });
  });
}

/// One pass over what a user reaches without a call, from the chat list
/// (the peer's chat opened once before): the peer's chat read down and up with `messages` sent and answered, every
/// settings page (privacy is not offered on the service's installation), the
/// own profile, the community's two rooms and the saved messages, ending in
/// the peer's chat. `round` tells the pass's messages apart.
inline void use_pass(const WindowDriver& window, veska::testing::ServiceProcess& service, int round, int messages = 3) {
  window.click(222, 128);
  for (int turn = 0; turn < 3; ++turn) {
    window.wheel(826, 350, 5, 40);
    window.wheel(826, 350, 4, 40);
  }
  window.click(600, 606);
  for (int i = 1; i <= messages; ++i) {
    window.type("privet " + std::to_string(round) + "-" + std::to_string(i));
    window.press(XK_Return);
    (void)service.ask("deliver Ответ " + std::to_string(round) + "-" + std::to_string(i));
    std::this_thread::sleep_for(WindowDriver::k_step);
  }
  // The account menu's settings, each page and back to the index.
  window.click(40, 64);
  window.click(126, 178);
  for (const int row : {207, 251, 295, 339, 383, 471, 515, 559}) {
    window.click(616, row);
    window.click(394, 78);
  }
  window.click(846, 78);
  // The own profile; Escape closes its card, then the account menu under it.
  window.click(40, 64);
  window.click(126, 132, std::chrono::milliseconds(2000));
  window.press(XK_Escape);
  std::this_thread::sleep_for(WindowDriver::k_step);
  window.press(XK_Escape);
  std::this_thread::sleep_for(WindowDriver::k_step);
  // The community's rooms, then back to the list.
  window.click(166, 238, std::chrono::milliseconds(2000));
  window.click(146, 121);
  window.click(152, 157);
  window.click(104, 64);
  // The saved messages, then the peer's chat again.
  window.click(176, 184);
  window.click(222, 128);
}

}  // namespace veska::desktop::process_testing
