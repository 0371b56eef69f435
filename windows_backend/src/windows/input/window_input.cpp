/*
 * Sorts a window's messages by number and hands each to the keyboard, input-method, accessibility,
 * touchpad or mouse code, all working on the one window state passed in. Two nested optionals
 * carry the result: the outer one says whether the message was an input message, the inner one
 * whether it has an answer. What no case names is left to the mouse handler to judge.
 */
#include "windows/input/window_input.hpp"

#include "windows/accessibility/uia_provider.hpp"
#include "windows/input/ime_input.hpp"
#include "windows/input/keyboard_input.hpp"
#include "windows/input/mouse_input.hpp"
#include "windows/input/touchpad.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {

std::optional<std::optional<LRESULT>> handle_input_message(WindowsWindowState& state, UINT message, WPARAM wparam,
                                                           LPARAM lparam) {
  switch (message) {
    case WM_KEYUP:
      return std::optional<LRESULT>{handle_key_up(state, wparam, lparam)};
    case WM_SYSKEYUP:
      return handle_sys_key_up(state, wparam, lparam);
    case WM_CHAR:
      return handle_char(state, wparam);
    case WM_IME_STARTCOMPOSITION:
      // The system's own composition window is not set up.
      handle_ime_start_composition(state);
      return std::optional<LRESULT>{0};
    case WM_IME_COMPOSITION:
      return handle_ime_composition(state, lparam);
    case WM_GETOBJECT:
      if (auto answer = handle_get_object(state.input.accessibility, wparam, lparam)) {
        return std::optional<LRESULT>{*answer};
      }
      // The outer value is set and the inner one empty: the request was recognised, but
      // DefWindowProcW gives the reply.
      return std::optional<LRESULT>{};
    case 0x0250:  // DM_POINTERHITTEST
      handle_pointer_hit_test(state, wparam);
      // Passing the contact on does not answer the message, so DefWindowProcW still gets it.
      return std::optional<LRESULT>{};
    default:
      return handle_mouse_message(state, message, wparam, lparam);
  }
}

void handle_activate(WindowsWindowState& state, bool active) {
  // A client reading the window learns where the focus is.
  accessibility_window_focused(state.input.accessibility, active);
  handle_activate_input(state, active);
}

void read_input_settings(WindowsWindowState& state) {
  state.input.click_state.read_system_settings();
  state.input.mouse_wheel_settings.read_system_settings();
}

}  // namespace veska::windows_backend
