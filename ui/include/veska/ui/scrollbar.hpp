#pragma once

/// The overlay scroll bar of a scrolling panel: a thin thumb without a track
/// at the right edge, and the mapping of a thumb drag to a scroll position.

#include <optional>

#include "veska/quirn/geometry.hpp"

namespace veska::ui {

/// Where the thumb of a viewport lies, for one frame.
struct ScrollbarGeometry {
  /// Largest scroll offset M and the position P within 0..M.
  float max_offset = 0;
  float position = 0;
  /// Top of the track (6 px below the viewport's top), thumb length L, free travel F.
  float track_top = 0;
  float thumb_length = 0;
  float travel = 0;
  /// Thumb top Y.
  float thumb_top = 0;
  /// Where the thumb takes presses: 8 px wide at the right edge.
  quirn::Bounds thumb_hitbox;
  /// What is drawn: 3 px wide, ending 2 px before the right edge.
  quirn::Bounds bar;
  friend bool operator==(const ScrollbarGeometry&, const ScrollbarGeometry&) = default;
};

/// The geometry for a viewport of `bounds` scrolled to `position` of at most
/// `max_offset` (a negative maximum counts as 0, the position is clamped);
/// nothing when there is no bar: M under 1, a track under 6 px (viewport
/// under 18 px high), or a viewport under 8 px wide.
[[nodiscard]] std::optional<ScrollbarGeometry> scrollbar_geometry(quirn::Bounds bounds, float max_offset,
                                                                  float position);

/// The scroll position a thumb drag asks for: the pointer's y less the
/// distance from the thumb's top at the press, along the free travel, as a
/// share of M. Only meaningful while F > 0.
[[nodiscard]] float drag_position(const ScrollbarGeometry& geometry, float pointer_y, float drag_offset);

}  // namespace veska::ui
