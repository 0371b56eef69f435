/*
 * Turns Windows key messages into the framework's key and modifier events, and typed characters
 * into text for the window's input handler. Presses and releases share key_event, which separates
 * modifier changes from ordinary keys, has parse_keystroke name the latter, and leaves the caller
 * to pass the result to send_input. A press the framework does not take goes on to translation,
 * and its text comes back through handle_char. The window's input state carries what must survive
 * between messages: the modifiers and Caps Lock last reported, and the first half of a surrogate
 * pair.
 */
#include "windows/input/keyboard_input.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "logs.hpp"
#include "veska/windows_backend/message_window.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

// GetKeyState follows the messages this thread has read, so the answer fits the message being
// handled. Its high bit means held, its low bit toggled.
bool down(int key) { return (static_cast<unsigned short>(GetKeyState(key)) & 0x8000U) != 0; }
bool caps_lock_on() { return (GetKeyState(VK_CAPITAL) & 1) != 0; }

// Shuts out the control ranges 0 to 31 and 127 to 159. Control+A yields U+0001, for instance,
// which must not count as typed text.
bool printable(char32_t c) { return c >= 32 && (c < 127 || c >= 160); }

/// The first code point of UTF-8 text (the text is well formed).
char32_t first_code_point(std::string_view text) {
  char32_t c = 0;
  (void)quirn::decode_utf8_at(text, 0, c);
  return c;
}

// These names do not depend on the layout. parse_keystroke tries them first, so the space bar is
// "space" and not a blank character; an empty result sends it on to the layout.
std::string_view fixed_key_name(std::uint16_t virtual_key) {
  switch (virtual_key) {
    case VK_BACK: return "backspace";
    case VK_TAB: return "tab";
    case VK_RETURN: return "enter";
    case VK_ESCAPE: return "escape";
    case VK_SPACE: return "space";
    case VK_PRIOR: return "pageup";
    case VK_NEXT: return "pagedown";
    case VK_END: return "end";
    case VK_HOME: return "home";
    case VK_LEFT: return "left";
    case VK_UP: return "up";
    case VK_RIGHT: return "right";
    case VK_DOWN: return "down";
    case VK_INSERT: return "insert";
    case VK_DELETE: return "delete";
    case VK_APPS: return "menu";
    case VK_BROWSER_BACK: return "back";
    case VK_BROWSER_FORWARD: return "forward";
    default: break;
  }
  // The function key codes are consecutive, so the offset is the index: VK_F5 - VK_F1 = 4 selects
  // "f5".
  if (virtual_key >= VK_F1 && virtual_key <= VK_F24) {
    static constexpr std::array<std::string_view, 24> k_names{
        "f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",  "f9",  "f10", "f11", "f12",
        "f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24"};
    return k_names[virtual_key - VK_F1];
  }
  return {};
}

/// The keys whose shifted character becomes the name: digits and the OEM keys.
bool names_by_shifted_character(std::uint16_t virtual_key) {
  // Letters are left out on purpose: Shift+A stays "a" with Shift set, while Shift+2 takes the
  // name of its shifted character.
  return (virtual_key >= '0' && virtual_key <= '9') || (virtual_key >= 0xBA && virtual_key <= 0xC1) ||
         (virtual_key >= 0xDB && virtual_key <= 0xDF) || virtual_key == 0xE2;
}

/// What the US layout types on a key, unshifted and shifted; empty for keys
/// it gives no character.
std::pair<std::string_view, std::string_view> us_characters(std::uint16_t virtual_key) {
  static constexpr std::string_view k_digits = "0123456789";
  // Ordered by digit from 0, as k_digits is, so that one index serves both: key '2' gives "2" and
  // "@".
  static constexpr std::string_view k_shifted_digits = ")!@#$%^&*(";
  static constexpr std::string_view k_letters = "abcdefghijklmnopqrstuvwxyz";
  if (virtual_key >= '0' && virtual_key <= '9') {
    const std::size_t i = virtual_key - '0';
    return {k_digits.substr(i, 1), k_shifted_digits.substr(i, 1)};
  }
  if (virtual_key >= 'A' && virtual_key <= 'Z') {
    const std::size_t i = virtual_key - 'A';
    return {k_letters.substr(i, 1), k_letters.substr(i, 1)};
  }
  if (virtual_key >= VK_NUMPAD0 && virtual_key <= VK_NUMPAD9) {
    const std::size_t i = virtual_key - VK_NUMPAD0;
    return {k_digits.substr(i, 1), k_digits.substr(i, 1)};
  }
  switch (virtual_key) {
    case 0xBA: return {";", ":"};
    case 0xBB: return {"=", "+"};
    case 0xBC: return {",", "<"};
    case 0xBD: return {"-", "_"};
    case 0xBE: return {".", ">"};
    case 0xBF: return {"/", "?"};
    case 0xC0: return {"`", "~"};
    case 0xDB: return {"[", "{"};
    case 0xDC: return {"\\", "|"};
    case 0xDD: return {"]", "}"};
    case 0xDE: return {"'", "\""};
    case VK_MULTIPLY: return {"*", "*"};
    case VK_ADD: return {"+", "+"};
    case VK_SUBTRACT: return {"-", "-"};
    case VK_DECIMAL: return {".", "."};
    case VK_DIVIDE: return {"/", "/"};
    // Some keys named by their shifted character, such as 0xE2, end here; parse_keystroke then
    // reuses the layout's name as the US name.
    default: return {};
  }
}

/// ToUnicode with the given state, leaving the thread's keyboard state alone.
int to_unicode(UINT virtual_key, UINT scan_code, const BYTE (&state)[256], wchar_t (&buffer)[8]) {
  std::memset(buffer, 0, sizeof buffer);
  // Flag 4 keeps ToUnicode from changing the keyboard state. Without it, probing a dead key here
  // would disturb the accent that the real translation composes later.
  const int count = ToUnicode(virtual_key, scan_code, state, buffer, 8, 4);
  // The buffer holds 8 units: a larger count would be the system's fault.
  return std::clamp(count, -8, 8);
}

// What a key press types. key_char stays empty for unprintable results; prefers_character marks a
// dead key, or text that exists only because of Control, Alt or a Windows key.
struct TypedText {
  std::optional<std::string> key_char;
  bool prefers_character = false;
};

TypedText typed_text(std::uint16_t virtual_key, std::uint32_t lparam) {
  BYTE state[256] = {};
  if (!GetKeyboardState(state)) return {};
  // The high word keeps the flags above the scan code; its top bit is set on a release, which is
  // also how ToUnicode expects a key going up.
  const UINT scan_code = HIWORD(lparam);
  wchar_t units[8];
  const int count = to_unicode(virtual_key, scan_code, state, units);
  if (count == 0) return {};
  TypedText typed;
  // A negative count means a dead key, with the accent itself in the buffer, so -1 still reads one
  // unit.
  const auto text = from_wide(std::wstring_view(units, static_cast<std::size_t>(count < 0 ? -count : count)));
  if (text && !text->empty() && printable(first_code_point(*text))) typed.key_char = *text;
  if (count < 0) {
    typed.prefers_character = true;
    return typed;
  }
  if (!typed.key_char) return typed;
  const auto held = [&state](int key) { return (state[key] & 0x80) != 0; };
  // With none of these held the character cannot depend on them, and the second probe is not
  // needed.
  if (!held(VK_CONTROL) && !held(VK_MENU) && !held(VK_LWIN) && !held(VK_RWIN)) return typed;
  // Typed only thanks to Control or Alt (AltGr): the key stands for its
  // character, not for a shortcut.
  BYTE plain[256];
  std::memcpy(plain, state, sizeof plain);
  // Both the general and the left and right entries are cleared, as a layout may consult either.
  // Shift and Caps Lock stay, so a difference in case alone does not count.
  for (int key : {VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN, VK_LCONTROL, VK_RCONTROL, VK_LMENU, VK_RMENU}) plain[key] = 0;
  wchar_t again[8];
  const int second = to_unicode(virtual_key, scan_code, plain, again);
  // On a German layout AltGr+Q gives "@" but plain Q gives "q", so the character is preferred.
  // Where both probes agree, the key remains a shortcut. The counts are compared first, so only
  // units written by both calls are read.
  typed.prefers_character = second != count || std::wmemcmp(units, again, static_cast<std::size_t>(count)) != 0;
  return typed;
}

bool is_modifier_key(WPARAM virtual_key) {
  return (virtual_key >= VK_SHIFT && virtual_key <= VK_MENU) || virtual_key == VK_LWIN || virtual_key == VK_RWIN ||
         virtual_key == VK_LMENU || virtual_key == VK_RMENU;
}

/// A modifier key or Caps Lock went down or up: the change, when there is one.
std::optional<quirn::ModifiersChangedEvent> modifier_change(WindowsWindowState& state, WPARAM virtual_key) {
  WindowInputState& input = state.input;
  const quirn::Modifiers now = current_modifiers();
  if (virtual_key == VK_CAPITAL) {
    const bool caps = caps_lock_on();
    // The toggle is compared, not the key: releasing Caps Lock leaves the toggle as it was and
    // reports nothing. An empty last value differs from both states, so the first message after a
    // reset reports.
    if (input.last_caps_lock == caps) return std::nullopt;
    input.last_caps_lock = caps;
    return quirn::ModifiersChangedEvent{now, caps};
  }
  // Auto-repeat of a held modifier ends here, since the set of modifiers has not changed.
  if (input.last_modifiers == now) return std::nullopt;
  input.last_modifiers = now;
  return quirn::ModifiersChangedEvent{now, caps_lock_on()};
}

/// The event of a key message: a modifier change, a press or a release.
std::optional<quirn::PlatformInput> key_event(WindowsWindowState& state, WPARAM wparam, LPARAM lparam, bool pressed) {
  if (is_modifier_key(wparam) || wparam == VK_CAPITAL) {
    auto change = modifier_change(state, wparam);
    if (!change) return std::nullopt;
    return quirn::PlatformInput{*change};
  }
  // VK_PACKET stands for an injected Unicode character and not for a real key; its text arrives as
  // a character message.
  if (wparam == VK_PACKET) return std::nullopt;
  auto parsed = parse_keystroke(static_cast<std::uint16_t>(wparam), static_cast<std::uint32_t>(lparam),
                                current_modifiers());
  if (!parsed) return std::nullopt;
  if (!pressed) return quirn::PlatformInput{quirn::KeyUpEvent{std::move(parsed->press), std::move(parsed->us_key)}};
  // Bit 30 tells whether the key was already down before this message, which is the case for
  // auto-repeat.
  const bool repeat = (static_cast<std::uint32_t>(lparam) & (1U << 30)) != 0;
  return quirn::PlatformInput{quirn::KeyDownEvent{std::move(parsed->press), repeat, parsed->prefers_character,
                                                  std::move(parsed->us_key)}};
}

}  // namespace

std::optional<std::string> key_to_unicode(std::uint16_t virtual_key, std::uint32_t scan_code) {
  // Starts from an empty state with Shift alone, so that Control, Alt or Caps Lock held at the
  // moment cannot alter the key's name.
  BYTE state[256] = {};
  state[VK_SHIFT] = 0x80;
  wchar_t units[8] = {};
  const int count = ToUnicode(virtual_key, scan_code, state, units, 8, 5);
  if (count == 0) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(std::min(count < 0 ? -count : count, 8));
  auto text = from_wide(std::wstring_view(units, n));
  if (!text || text->empty()) return std::nullopt;
  // A dead key has a negative count and skips this test; its accent is accepted as it is.
  if (count > 0 && !printable(first_code_point(*text))) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> vk_to_char(std::uint16_t virtual_key) {
  const UINT result = MapVirtualKeyW(virtual_key, MAPVK_VK_TO_CHAR);
  // The low word is the character; the top bit of the result only marks a dead key. 0x8000005E
  // thus becomes "^".
  const wchar_t unit = static_cast<wchar_t>(result & 0xFFFFU);
  // Zero means the key has no character, and half a surrogate pair cannot be converted alone.
  if (unit == 0 || (unit >= 0xD800 && unit <= 0xDFFF)) return std::nullopt;
  // Letter keys map to capitals, while key names use lower case. Only ASCII is lowered.
  const wchar_t lowered = (unit >= L'A' && unit <= L'Z') ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
  auto text = from_wide(std::wstring_view(&lowered, 1));
  if (!text) return std::nullopt;
  return std::move(*text);
}

quirn::Modifiers current_modifiers() {
  return quirn::Modifiers{.control = down(VK_CONTROL),
                          .alt = down(VK_MENU),
                          .shift = down(VK_SHIFT),
                          .platform = down(VK_LWIN) || down(VK_RWIN),
                          .function = false};
}

// Tries the fixed name, then the shifted character, then the layout's unshifted one. On a US
// layout Shift+2 becomes "@" without Shift, and Shift+A becomes "a" with Shift.
std::optional<ParsedKeystroke> parse_keystroke(std::uint16_t virtual_key, std::uint32_t lparam,
                                               quirn::Modifiers modifiers) {
  TypedText typed = typed_text(virtual_key, lparam);
  ParsedKeystroke parsed;
  parsed.prefers_character = typed.prefers_character;
  parsed.press.key_char = std::move(typed.key_char);
  const auto [us_plain, us_shifted] = us_characters(virtual_key);
  if (const std::string_view fixed = fixed_key_name(virtual_key); !fixed.empty()) {
    parsed.press.key = fixed;
    parsed.us_key = fixed;
  } else if (modifiers.shift && names_by_shifted_character(virtual_key)) {
    auto name = key_to_unicode(virtual_key, (lparam >> 16) & 0xFFU);
    if (!name) return std::nullopt;
    parsed.press.key = std::move(*name);
    parsed.us_key = us_shifted.empty() ? parsed.press.key : std::string(us_shifted);
    // The name already contains the effect of Shift; leaving it set would count it twice. The
    // parameter is a copy, so the caller's modifiers are untouched.
    modifiers.shift = false;
  } else {
    auto name = vk_to_char(virtual_key);
    // The numeric keypad's digits and operators have no character of the
    // layout's own; they are named as on the US keypad, so a binding can
    // still take them.
    if (!name && !us_plain.empty() && !(virtual_key >= 'A' && virtual_key <= 'Z')) name = std::string(us_plain);
    // A letter key gets no US fallback, so without a layout character it yields no keystroke.
    if (!name) return std::nullopt;
    parsed.press.key = std::move(*name);
    parsed.us_key = us_plain.empty() ? parsed.press.key : std::string(us_plain);
  }
  parsed.press.modifiers = modifiers;
  return parsed;
}

std::optional<quirn::DispatchEventResult> send_input(WindowsWindowState& state, const quirn::PlatformInput& event) {
  return run_slot(state.callbacks.input, event);
}

bool handle_key_message_before_dispatch(const WindowList& windows, const MSG& message) {
  if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
  if (message.hwnd == nullptr || !windows.contains(message.hwnd)) return false;
  // Held to the end: the framework may close the window meanwhile.
  const std::shared_ptr<WindowsWindowState> state = window_state_of(message.hwnd);
  if (!state) return false;
  const auto event = key_event(*state, message.wParam, message.lParam, true);
  // A key without a name or a modifier without a change is left to normal translation, so it can
  // still type.
  if (!event) return false;
  const auto answer = send_input(*state, *event);
  return answer && !answer->propagate;
}

LRESULT handle_key_up(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  const auto event = key_event(state, wparam, lparam, false);
  if (!event) return 1;
  const auto answer = send_input(state, *event);
  return answer && !answer->propagate ? 0 : 1;
}

std::optional<LRESULT> handle_sys_key_up(WindowsWindowState& state, WPARAM wparam, LPARAM lparam) {
  const auto event = key_event(state, wparam, lparam, false);
  if (!event) return std::nullopt;
  // Once a callback is stored the answer is 0, whether or not it took the event. Default
  // processing is then skipped, which on release of Alt could open the window menu.
  if (!send_input(state, *event)) return std::nullopt;
  return 0;
}

std::optional<LRESULT> handle_char(WindowsWindowState& state, WPARAM wparam) {
  WindowInputState& input = state.input;
  const auto unit = static_cast<wchar_t>(wparam & 0xFFFFU);
  std::wstring units;
  // A character above U+FFFF arrives as two messages, high half first: U+1F600 comes as 0xD83D and
  // then 0xDE00.
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    // Taking the stored half also clears it, so a second low half cannot pair with it again.
    const auto high = std::exchange(input.pending_high_surrogate, std::nullopt);
    if (!high) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(unit));
      k_events_log.warn("Received low surrogate without a preceding high surrogate: ", hex);
      return std::nullopt;
    }
    units = {*high, unit};
  } else if (unit >= 0xD800 && unit <= 0xDBFF) {
    input.pending_high_surrogate = unit;
    return std::nullopt;
  } else {
    // An ordinary character ends a pair left unfinished, so the old half cannot join a later
    // message.
    input.pending_high_surrogate.reset();
    // Enter, Tab and Backspace also arrive as control characters; they act through their key
    // events and are not inserted as text.
    if (unit < 32 || (unit >= 127 && unit <= 159)) return std::nullopt;
    units = {unit};
  }
  const auto text = from_wide(units);
  if (!text) return std::nullopt;
  // The handler is taken out of the state for the call, so a nested character message finds none,
  // and the local pointer keeps it alive until it is put back.
  std::shared_ptr<quirn::InputHandler> handler = std::move(input.input_handler);
  input.input_handler = nullptr;
  if (handler) {
    handler->replace_text_in_range(std::nullopt, *text);
    input.input_handler = std::move(handler);
  }
  return 0;
}

void handle_activate_input(WindowsWindowState& state, bool active) {
  if (!active) return;
  // Modifiers may have changed while another window had the keyboard. With the memory cleared, the
  // next modifier message is reported whatever its value.
  state.input.last_modifiers.reset();
  state.input.last_caps_lock.reset();
  if (!state.callbacks.input) return;
  (void)send_input(state, quirn::ModifiersChangedEvent{current_modifiers(), caps_lock_on()});
}

}  // namespace veska::windows_backend
