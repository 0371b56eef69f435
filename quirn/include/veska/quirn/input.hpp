#pragma once

/// Pointer input as the element layer receives it: presses and releases with
/// click counts, moves with the held button, wheel turns in pixels or lines,
/// touchpad pinches, the pointer leaving the window, and files dragged in
/// from outside.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "veska/quirn/geometry.hpp"

namespace veska::quirn {

/// Back and forward are the side buttons of a mouse (browser navigation).
enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward };

/// Where a touchpad gesture is: its first event, the ones after, or its end.
/// Wheel notches are single moves.
enum class TouchPhase : std::uint8_t { Started, Moved, Ended };

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;
  /// The Fn key; no platform layer reports it yet.
  bool function = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  /// 1 for a single press, 2 for a double press, and so on; platforms count.
  int click_count = 1;
};

struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  int click_count = 1;
};

struct MouseMoveEvent {
  Point position;
  /// The button held while moving, if any (a drag).
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};

/// A wheel turn: precise pixels (touchpads) or lines (notched wheels).
struct ScrollDelta {
  enum class Unit : std::uint8_t { Pixels, Lines };
  Unit unit = Unit::Pixels;
  Point delta;

  /// The turn in pixels, with a line counted as `line_height`.
  Point pixels(float line_height) const { return unit == Unit::Pixels ? delta : delta * line_height; }
};

struct ScrollWheelEvent {
  Point position;
  ScrollDelta delta;
  Modifiers modifiers;
  TouchPhase phase = TouchPhase::Moved;
};

/// Two fingers pinching on a touchpad: `delta` is the relative change of
/// the zoom since the previous event (0.1 = ten per cent larger), 0 when the
/// gesture starts and ends.
struct PinchEvent {
  Point position;
  float delta = 0;
  Modifiers modifiers;
  TouchPhase phase = TouchPhase::Moved;
};

/// The pointer has left the window.
struct MouseExitEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};

/// Files dragged in from another program.
struct FileDropEvent {
  enum class Phase : std::uint8_t { Entered, Pending, Submit, Exited };
  Phase phase = Phase::Entered;
  Point position;
  /// Given on entering; the later phases refer to the same files.
  std::vector<std::string> paths;
};

/// A key as the keymap sees it: its name ("a", "enter", "f5", "!" for a
/// shifted 1, with shift then cleared), the modifiers held, and the text it
/// types with the current layout, if printable.
struct KeyPress {
  Modifiers modifiers;
  std::string key;
  std::optional<std::string> key_char;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

struct KeyDownEvent {
  KeyPress key_press;
  /// The key was already down (auto-repeat).
  bool is_repeat = false;
  /// The key should type its character rather than run a binding (a dead
  /// key, or a character that needs AltGr).
  bool prefers_character = false;
  /// The key's name under the US layout, whatever layout is active: shortcuts
  /// keep working under Cyrillic layouts ("v" where the layout types "м").
  std::string us_key;
};

struct KeyUpEvent {
  KeyPress key_press;
  std::string us_key;
};

/// The modifier keys or Caps Lock changed.
struct ModifiersChangedEvent {
  Modifiers modifiers;
  bool caps_lock = false;
};

using PlatformInput = std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, ScrollWheelEvent, MouseExitEvent,
                                   FileDropEvent, KeyDownEvent, KeyUpEvent, ModifiersChangedEvent, PinchEvent>;

/// True for the events that come with a pointer position.
inline bool is_pointer_event(const PlatformInput& input) {
  return !std::holds_alternative<KeyDownEvent>(input) && !std::holds_alternative<KeyUpEvent>(input) &&
         !std::holds_alternative<ModifiersChangedEvent>(input);
}

/// Listeners see every event twice: first from the back of the window to the
/// front (capture), then from the front to the back (bubble).
enum class DispatchPhase : std::uint8_t { Capture, Bubble };

}  // namespace veska::quirn
