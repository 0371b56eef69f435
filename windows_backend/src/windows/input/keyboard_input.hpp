#pragma once

// Keyboard messages of the UI windows as the framework's key events: key
// presses taken from the queue before TranslateMessage (a key the framework
// handles never types), releases, modifier changes and typed characters,
// which reach the focused editor through the window's input handler.
// Interface thread only.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "veska/quirn/input.hpp"
#include "veska/quirn/platform_window.hpp"

namespace veska::windows_backend {

struct WindowsWindowState;
struct WindowList;

/// What a key types with Shift held and nothing else (a dead key gives its
/// accent); nothing for a key that types no printable text.
[[nodiscard]] std::optional<std::string> key_to_unicode(std::uint16_t virtual_key, std::uint32_t scan_code);
/// The layout's character of a key, ASCII capitals lowered; nothing for a
/// key without one.
[[nodiscard]] std::optional<std::string> vk_to_char(std::uint16_t virtual_key);

/// The modifier keys held now (GetKeyState); AltGr reads as Control and Alt.
[[nodiscard]] quirn::Modifiers current_modifiers();

struct ParsedKeystroke {
  quirn::KeyPress press;
  bool prefers_character = false;
  /// The key's name on the US layout with the same modifiers.
  std::string us_key;
};

/// The keystroke of a key message (its virtual key and lParam) under the
/// active layout; nothing for a key without a name.
[[nodiscard]] std::optional<ParsedKeystroke> parse_keystroke(std::uint16_t virtual_key, std::uint32_t lparam,
                                                             quirn::Modifiers modifiers);

/// Offered every message before TranslateMessage: a key press in one of
/// `windows` goes to its framework, and true means the framework took it
/// (the message is neither translated nor dispatched).
bool handle_key_message_before_dispatch(const WindowList& windows, const MSG& message);

/// WM_KEYUP: always the answer (never DefWindowProcW).
LRESULT handle_key_up(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
/// WM_SYSKEYUP: nothing means default processing.
std::optional<LRESULT> handle_sys_key_up(WindowsWindowState& state, WPARAM wparam, LPARAM lparam);
/// WM_CHAR: the character to the input handler; nothing means default processing.
std::optional<LRESULT> handle_char(WindowsWindowState& state, WPARAM wparam);
/// WM_ACTIVATE's input step: on activation the modifiers count as unknown and
/// the ones held now are reported.
void handle_activate_input(WindowsWindowState& state, bool active);

/// Sends one event to the window's input callback by the slot rule; nothing
/// when none is stored.
std::optional<quirn::DispatchEventResult> send_input(WindowsWindowState& state, const quirn::PlatformInput& event);

}  // namespace veska::windows_backend
