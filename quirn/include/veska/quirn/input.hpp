#pragma once

/// Pointer input as the element layer receives it: presses and releases with
/// click counts, moves with the held button, wheel turns in pixels or lines,
/// the pointer leaving the window, and files dragged in from outside.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "veska/quirn/geometry.hpp"

namespace veska::quirn {

enum class MouseButton : std::uint8_t { Left, Right, Middle };

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;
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

using PlatformInput = std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, ScrollWheelEvent, MouseExitEvent,
                                   FileDropEvent>;

/// Listeners see every event twice: first from the back of the window to the
/// front (capture), then from the front to the back (bubble).
enum class DispatchPhase : std::uint8_t { Capture, Bubble };

}  // namespace veska::quirn
