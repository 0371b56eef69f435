#pragma once

// What XInput2 adds to the core pointer: touchpads and high-resolution
// wheels scroll by valuators that move in fractions of a wheel notch, and
// XI 2.4 reports two-finger pinches with the zoom since the gesture began.
// These helpers turn both into the framework's events and need no server.

#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veska/quirn/input.hpp"

namespace veska::linux_backend {

/// Logical pixels a touchpad or smooth wheel scrolls per wheel-notch step
/// of its valuator: three lines of a 16-pixel text, as a notch scrolls.
inline constexpr float k_pixels_per_scroll_step = 48.0f;

/// One scroll valuator of a pointer device: its number, its direction and
/// how far it moves for one notch (negative on devices that scroll the
/// other way round).
struct ScrollAxis {
  int valuator = 0;
  bool horizontal = false;
  double increment = 1.0;
};

/// The scroll valuators of each device and the last value seen of each.
class SmoothScroll {
 public:
  /// Replaces the axes of `device` (a device without axes scrolls by notches).
  void set_axes(int device, std::vector<ScrollAxis> axes);
  void forget_devices();
  /// The next value of every axis is a new starting point: after the
  /// pointer came back, or another device took over the cursor, values
  /// jump without any scrolling.
  void forget_positions();
  [[nodiscard]] bool scrolls_smoothly(int device) const;
  /// The scroll of one motion of `device` in logical pixels (content
  /// follows the fingers: moving the valuator up scrolls towards the top,
  /// which is a positive y as a wheel turned away from the user is), given
  /// its changed valuators as (number, value); none when no scroll axis
  /// moved.
  std::optional<quirn::Point> motion(int device, std::span<const std::pair<int, double>> values);

 private:
  std::unordered_map<int, std::vector<ScrollAxis>> m_axes;
  /// (device, valuator) → last value.
  std::unordered_map<long long, double> m_last;
};

/// A pinch gesture's events from the absolute scale XI 2.4 reports.
class PinchTracker {
 public:
  quirn::PinchEvent begin(quirn::Point at, quirn::Modifiers modifiers);
  /// Nothing when the scale did not change, or no gesture is under way.
  std::optional<quirn::PinchEvent> update(quirn::Point at, quirn::Modifiers modifiers, double scale);
  /// Nothing when no gesture is under way.
  std::optional<quirn::PinchEvent> end(quirn::Point at, quirn::Modifiers modifiers);

 private:
  bool m_active = false;
  double m_last_scale = 1.0;
};

}  // namespace veska::linux_backend
