#pragma once

/// The shared pieces of the chat screen's floating elements: the easing curve
/// of the short appear animations, and the placement of the side bubble (a
/// bubble with a pointer on its left edge, beside an anchor) and of the text
/// tooltip (above its point), both kept inside the window.
///
/// The placements are computed from the laid-out content size during
/// prepaint; they keep nothing between frames.

#include "veska/quirn/element.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/path.hpp"

namespace veska::desktop::chat_preview {

/// The cubic Bézier ease-out from (0, 0) to (1, 1) with control points
/// (0.16, 1) and (0.3, 1), solved for x by 16 bisection steps in 32-bit
/// floats. Outside (0, 1), and for NaN, t clamped to [0, 1].
[[nodiscard]] float ease_out_bezier(float t);

/// The origin of a side bubble of `content` size: its left edge at
/// `anchor_x`, centred on `anchor_centre_y` but kept `margin` inside the
/// window's height (a bubble too tall for the window starts at the top
/// margin). Rounded to whole pixels. A size that is not finite counts as 0.
[[nodiscard]] quirn::Point place_side_bubble(quirn::Size content, float margin, float anchor_centre_y,
                                             float anchor_x, float window_height);

/// The corner radius of a side bubble of that size: min(w / 2, 12), then at
/// most h / 2 − 7, so the pointer always fits on the left edge.
[[nodiscard]] float side_bubble_radius(quirn::Size bubble);

/// The y the pointer's tip sits at: `pointer_y` clamped to stay r + 7 px
/// away from the bubble's top and bottom.
[[nodiscard]] float side_bubble_pointer_y(const quirn::Bounds& bubble, float pointer_y);

/// The outline of a side bubble with `bubble` bounds whose pointer aims at
/// `pointer_y`: rounded corners, the pointer's tip 6 px left of the edge.
[[nodiscard]] quirn::PathBuilder side_bubble_outline(const quirn::Bounds& bubble, float pointer_y);

/// A bubble with a pointer on its left edge around `content` (laid out at
/// most `max_width` wide), placed by `place_side_bubble`: filled dark, with a
/// 1 px edge whose light fades along a 145° gradient.
[[nodiscard]] quirn::AnyElement side_bubble(quirn::AnyElement content, float max_width, float margin,
                                            float anchor_centre_y, float anchor_x, float pointer_y);

/// The origin of a text tooltip of `content` size: centred on the anchor's x
/// within [margin, bound_width − w − margin], ending `margin` above the
/// anchor but never above the top margin. Rounded to whole pixels. A size
/// that is not finite counts as 0.
[[nodiscard]] quirn::Point place_label_tip(quirn::Size content, quirn::Point anchor, float bound_width,
                                           float margin);

}  // namespace veska::desktop::chat_preview
