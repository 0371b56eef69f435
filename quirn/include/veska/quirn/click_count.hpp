#pragma once

/// Click counting, shared by the platform layers: a press counts as the next
/// click of a series when it comes soon enough after the previous press of
/// the same button and close enough to it; otherwise a new series starts.

#include <cstdint>
#include <optional>

#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/input.hpp"

namespace veska::quirn {

/// A second press within this time of the first one continues the series.
inline constexpr std::chrono::milliseconds k_double_click_time{500};
/// ... and within this many logical pixels of it on each axis.
inline constexpr float k_double_click_distance = 4.0f;

class ClickCounter {
 public:
  /// Counts a press: 1 for a new series, 2 for a double click, and so on.
  int press(MouseButton button, Point position, Instant at);
  /// Forgets the series (the pointer left, the window lost focus).
  void reset() { m_count = 0; }

 private:
  int m_count = 0;
  MouseButton m_button = MouseButton::Left;
  Point m_position;
  Instant m_at;
};

}  // namespace veska::quirn
