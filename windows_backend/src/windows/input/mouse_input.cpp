/*
 * Turns client and non-client mouse messages into the framework's pointer events, with positions
 * divided by the window's scale factor. handle_mouse_message picks the handler; moves, presses,
 * releases and wheel turns go out through send_input, and the answer decides the message's result.
 * Non-client messages that nobody takes fall back to default processing, except on the caption
 * buttons, which act when press and release hit the same one. Click counts are kept in a
 * ClickState shared by both areas, and the hovered flag pairs the first move with the later leave.
 */
#include "windows/input/mouse_input.hpp"

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "logs.hpp"
#include "windows/input/keyboard_input.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

using Result = std::optional<LRESULT>;

/// The answer of a client-area handler: 0 when the framework took the event.
LRESULT client_answer(const std::optional<quirn::DispatchEventResult>& answer) {
  // No stored callback gives no answer, which counts as not taken and yields 1.
  return answer && !answer->propagate ? 0 : 1;
}

bool taken(const std::optional<quirn::DispatchEventResult>& answer) { return answer && !answer->propagate; }

POINT client_point(LPARAM lparam) {
  // The halves are signed: a captured drag or a monitor left of the primary one gives negative
  // positions. 0xFFFB must read as -5, not 65531.
  return {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
}

POINT screen_to_client(HWND window, LPARAM lparam) {
  // Wheel and non-client messages carry screen coordinates, unlike client ones, so they need this
  // conversion before scaling.
  POINT point = client_point(lparam);
  if (!ScreenToClient(window, &point)) k_events_log.error("ScreenToClient failed: ", describe_last_error());
  return point;
}

quirn::Point logical(const WindowsWindowState& state, POINT point) {
  // At a scale factor of 1.5, pixel 300 becomes 200.
  return {static_cast<float>(point.x) / state.scale_factor, static_cast<float>(point.y) / state.scale_factor};
}

std::optional<quirn::MouseButton> held_button(WPARAM wparam) {
  // A move event names one button only, so the order decides when several are held: left wins over
  // right, right over middle.
  if (wparam & MK_LBUTTON) return quirn::MouseButton::Left;
  if (wparam & MK_RBUTTON) return quirn::MouseButton::Right;
  if (wparam & MK_MBUTTON) return quirn::MouseButton::Middle;
  if (wparam & MK_XBUTTON1) return quirn::MouseButton::Back;
  if (wparam & MK_XBUTTON2) return quirn::MouseButton::Forward;
  return std::nullopt;
}

/// The button of a press or release message; nothing for an X button other
/// than the two side buttons.
std::optional<quirn::MouseButton> message_button(UINT message, WPARAM wparam) {
  switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_NCLBUTTONDOWN: case WM_NCLBUTTONDBLCLK: case WM_NCLBUTTONUP:
      return quirn::MouseButton::Left;
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_NCRBUTTONDOWN: case WM_NCRBUTTONUP:
      return quirn::MouseButton::Right;
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_NCMBUTTONDOWN: case WM_NCMBUTTONUP:
      return quirn::MouseButton::Middle;
    default:
      break;
  }
  // The other buttons have returned by now; X button messages keep the button's number in the high
  // word of wParam.
  switch (HIWORD(wparam)) {
    case XBUTTON1: return quirn::MouseButton::Back;
    case XBUTTON2: return quirn::MouseButton::Forward;
    default: return std::nullopt;
  }
}

void start_mouse_leave_tracking(WindowsWindowState& state, DWORD flags) {
  // Windows drops the tracking request once it has sent the leave message, so one request is made
  // for each entry; handle_mouse_leave clears the flag for the next.
  if (state.hovered) return;
  state.hovered = true;
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof track;
  track.dwFlags = flags;
  track.hwndTrack = state.hwnd;
  track.dwHoverTime = HOVER_DEFAULT;
  if (!TrackMouseEvent(&track)) k_events_log.error("TrackMouseEvent failed: ", describe_last_error());
  // The callback runs foreign code that may destroy the window, which is why both move handlers
  // test IsWindow afterwards.
  run_slot(state.callbacks.hover, true);
}

/// The pointer hidden while typing shows again with the window's cursor.
void show_typing_cursor(const WindowsWindowState& state) {
  if (!state.cursor) return;
  const HCURSOR cursor = state.current_cursor.value_or(nullptr);
  state.cursor->mouse_moved(reinterpret_cast<std::uintptr_t>(cursor));
}

LRESULT mouse_move(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  start_mouse_leave_tracking(state, TME_LEAVE);
  if (!IsWindow(state.hwnd)) return 1;
  show_typing_cursor(state);
  const auto pressed = held_button(wparam);
  const quirn::Point position = logical(state, client_point(lparam));
  // Windows can send a move although the pointer stayed put. Such repeats are dropped, but not
  // while a button is held.
  if (!pressed && state.input.last_move_position == position) return 1;
  state.input.last_move_position = position;
  if (!state.callbacks.input) return 1;
  return client_answer(send_input(state, quirn::MouseMoveEvent{position, pressed, current_modifiers()}));
}

LRESULT button_down(WindowsWindowState& state, quirn::MouseButton button, LPARAM lparam) {
  // With the capture, moves and the release reach this window even when the pointer is dragged
  // outside. It is taken before the callback test because button_up releases it in any case.
  SetCapture(state.hwnd);
  if (!state.callbacks.input) return 1;
  const POINT point = client_point(lparam);
  // Clicks are compared in physical pixels, the unit of the system's double-click limits; only the
  // event gets the scaled position.
  const auto count = state.input.click_state.register_click(button, point.x, point.y);
  return client_answer(send_input(state, quirn::MouseDownEvent{button, logical(state, point), current_modifiers(),
                                                                static_cast<int>(count)}));
}

LRESULT button_up(WindowsWindowState& state, quirn::MouseButton button, LPARAM lparam) {
  if (!ReleaseCapture()) k_events_log.error("ReleaseCapture failed: ", describe_last_error());
  if (!state.callbacks.input) return 1;
  // The release repeats the count of the latest press, so a double click ends with 2. The floor of
  // 1 covers a release without a counted press.
  const auto count = std::max<std::uint32_t>(state.input.click_state.count, 1);
  return client_answer(send_input(state, quirn::MouseUpEvent{button, logical(state, client_point(lparam)),
                                                              current_modifiers(), static_cast<int>(count)}));
}

quirn::PlatformInput scroll(const WindowsWindowState& state, LPARAM lparam, quirn::Point lines) {
  return quirn::ScrollWheelEvent{logical(state, screen_to_client(state.hwnd, lparam)),
                                 quirn::ScrollDelta{quirn::ScrollDelta::Unit::Lines, lines}, current_modifiers(),
                                 quirn::TouchPhase::Moved};
}

LRESULT mouse_wheel(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  if (!state.callbacks.input) return 1;
  const quirn::Modifiers modifiers = current_modifiers();
  const MouseWheelSettings& wheel = state.input.mouse_wheel_settings;
  // One notch is 120 and the value is signed: -240 gives -2 notches, and a fine wheel sending 30
  // gives 0.25.
  const float notches = static_cast<float>(static_cast<short>(HIWORD(wparam))) / 120.0f;
  const float amount =
      static_cast<float>(modifiers.shift ? wheel.wheel_scroll_chars : wheel.wheel_scroll_lines) * notches;
  // Shift turns the vertical wheel sideways, using the characters setting in place of lines. With
  // 3 lines per notch, half a notch scrolls 1.5 lines.
  const quirn::Point lines = modifiers.shift ? quirn::Point{amount, 0} : quirn::Point{0, amount};
  return client_answer(send_input(state, scroll(state, lparam, lines)));
}

LRESULT mouse_hwheel(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  if (!state.callbacks.input) return 1;
  // Negated as the 16-bit value: a tilt to the right scrolls by negative x.
  const auto negated = static_cast<short>(-static_cast<short>(HIWORD(wparam)));
  // With 3 characters per notch, one full tilt to the right (120) becomes -120 and scrolls by x =
  // -3.
  const float amount = static_cast<float>(state.input.mouse_wheel_settings.wheel_scroll_chars) *
                       (static_cast<float>(negated) / 120.0f);
  return client_answer(send_input(state, scroll(state, lparam, {amount, 0})));
}

Result nc_mouse_move(WindowsWindowState& state, LPARAM lparam) {
  start_mouse_leave_tracking(state, TME_LEAVE | TME_NONCLIENT);
  // The window is gone, so 0 ends the message instead of passing it to default processing.
  if (!IsWindow(state.hwnd)) return 0;
  show_typing_cursor(state);
  if (!state.callbacks.input) return std::nullopt;
  const quirn::Point position = logical(state, screen_to_client(state.hwnd, lparam));
  // The event names no held button: wParam holds the hit-test code here, not the button flags.
  if (taken(send_input(state, quirn::MouseMoveEvent{position, std::nullopt, current_modifiers()}))) return 0;
  return std::nullopt;
}

bool is_caption_button(WPARAM hit) { return hit == HTMINBUTTON || hit == HTMAXBUTTON || hit == HTCLOSE; }

Result nc_button_down(WindowsWindowState& state, quirn::MouseButton button, WPARAM hit, LPARAM lparam) {
  // The framework is asked first; when it takes the press, the function returns before a caption
  // button is recorded.
  if (state.callbacks.input) {
    const POINT point = screen_to_client(state.hwnd, lparam);
    const auto count = state.input.click_state.register_click(button, point.x, point.y);
    if (taken(send_input(state, quirn::MouseDownEvent{button, logical(state, point), current_modifiers(),
                                                       static_cast<int>(count)}))) {
      return 0;
    }
  }
  if (button == quirn::MouseButton::Left && is_caption_button(hit)) {
    // Windows' own tracking of the caption buttons would draw its buttons
    // over ours; the release decides.
    state.input.pressed_caption_button = static_cast<LRESULT>(hit);
    return 0;
  }
  // Everything else goes to Windows, which moves or resizes the window from its caption and frame.
  return std::nullopt;
}

void show_async(HWND window, int command) {
  if (!ShowWindowAsync(window, command)) k_events_log.error("ShowWindowAsync failed: ", describe_last_error());
}

Result nc_button_up(WindowsWindowState& state, quirn::MouseButton button, WPARAM hit, LPARAM lparam) {
  if (state.callbacks.input) {
    const POINT point = screen_to_client(state.hwnd, lparam);
    if (taken(send_input(state, quirn::MouseUpEvent{button, logical(state, point), current_modifiers(), 1}))) {
      return 0;
    }
  }
  // Cleared before the tests, so a release that gets this far uses up the recorded press even when
  // it does not match.
  const auto pressed = std::exchange(state.input.pressed_caption_button, std::nullopt);
  // Pressing close and releasing over maximize does nothing here, and an empty record equals no
  // hit code. The callback above may also have destroyed the window.
  if (button != quirn::MouseButton::Left || pressed != static_cast<LRESULT>(hit) || !IsWindow(state.hwnd)) {
    return std::nullopt;
  }
  switch (hit) {
    case HTCLOSE:
      // Posted and not sent, so closing starts only after this handler has returned and no longer
      // uses the state.
      if (!PostMessageW(state.hwnd, WM_CLOSE, 0, 0)) k_events_log.error("PostMessageW failed: ", describe_last_error());
      break;
    case HTMAXBUTTON:
      if (state.is_resizable) {
        // A full-screen window is maximized even if Windows already calls it zoomed; otherwise the
        // button toggles between maximized and normal.
        show_async(state.hwnd, !state.fullscreen && IsZoomed(state.hwnd) ? SW_SHOWNORMAL : SW_SHOWMAXIMIZED);
      }
      break;
    case HTMINBUTTON:
      if (state.is_minimizable) show_async(state.hwnd, SW_MINIMIZE);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

void ClickState::read_system_settings() {
  double_click_time = std::chrono::milliseconds(GetDoubleClickTime());
  max_dx = GetSystemMetrics(SM_CXDOUBLECLK);
  max_dy = GetSystemMetrics(SM_CYDOUBLECLK);
}

// Counts a run of presses of the same button, each close enough in time and place to the one
// before. With limits of 500 ms and 4 pixels, presses at 0, 300 and 600 ms on one spot give 1, 2
// and 3, though the last is more than 500 ms after the first.
std::uint32_t ClickState::register_click(quirn::MouseButton button, std::int32_t x, std::int32_t y,
                                         std::chrono::steady_clock::time_point now) {
  // A clock that went backwards counts as no time.
  const auto elapsed = std::max(now - last_time, std::chrono::steady_clock::duration::zero());
  // The time limit is exclusive and the distances inclusive. Widening to 64 bits keeps the
  // subtraction from overflowing for far-apart coordinates.
  const bool continues = button == last_button && elapsed < double_click_time &&
                         std::abs(static_cast<std::int64_t>(x) - last_x) <= max_dx &&
                         std::abs(static_cast<std::int64_t>(y) - last_y) <= max_dy;
  count = continues ? count + 1 : 1;
  last_time = now;
  last_x = x;
  last_y = y;
  last_button = button;
  return count;
}

void MouseWheelSettings::read_system_settings() {
  UINT value = 0;
  // When a query fails, the setting keeps its earlier value.
  if (SystemParametersInfoW(SPI_GETWHEELSCROLLCHARS, 0, &value, 0)) wheel_scroll_chars = value;
  if (SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &value, 0)) wheel_scroll_lines = value;
}

void handle_mouse_leave(WindowsWindowState& state) {
  // The next move now counts as an entry, requesting tracking and reporting hover again.
  state.hovered = false;
  if (state.cursor) state.cursor->reset();
  run_slot(state.callbacks.hover, false);
}

std::optional<Result> handle_mouse_message(WindowsWindowState& state, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_MOUSEMOVE:
      return Result{mouse_move(state, wparam, lparam)};
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: case WM_XBUTTONDOWN: {
      const auto button = message_button(message, wparam);
      if (!button) return Result{1};
      return Result{button_down(state, *button, lparam)};
    }
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: case WM_XBUTTONUP: {
      const auto button = message_button(message, wparam);
      if (!button) return Result{1};
      return Result{button_up(state, *button, lparam)};
    }
    case WM_MOUSEWHEEL:
      return Result{mouse_wheel(state, wparam, lparam)};
    case WM_MOUSEHWHEEL:
      return Result{mouse_hwheel(state, wparam, lparam)};
    case WM_MOUSELEAVE:
    case WM_NCMOUSELEAVE:
      handle_mouse_leave(state);
      return Result{0};
    case WM_NCMOUSEMOVE:
      // An empty result from a non-client handler is wrapped in a filled outer optional, so the
      // caller can tell "use default processing" from "not a mouse message".
      return nc_mouse_move(state, lparam);
    // The double-click message is treated as one more press, since ClickState does the counting.
    // The button can be dereferenced because only X button messages may lack one.
    case WM_NCLBUTTONDOWN: case WM_NCLBUTTONDBLCLK: case WM_NCRBUTTONDOWN: case WM_NCMBUTTONDOWN:
      return nc_button_down(state, *message_button(message, wparam), wparam, lparam);
    case WM_NCLBUTTONUP: case WM_NCRBUTTONUP: case WM_NCMBUTTONUP:
      return nc_button_up(state, *message_button(message, wparam), wparam, lparam);
    default:
      return std::nullopt;
  }
}

}  // namespace veska::windows_backend
