/*
 * Places floating bubbles and label tips inside the window and draws the side bubble with its
 * pointer. The placement functions are pure arithmetic: they centre the content on an anchor,
 * clamp it between margins and round the result to whole units. SideBubble ties them together: it
 * measures its content, places it during prepaint and paints the outline, the border and the
 * content from that stored position. The outline and the pointer share one radius rule, so the
 * pointer stays clear of the rounded corners. The easing curve stands apart and depends on none of
 * this.
 */
#include "veska/desktop/chat_preview/popover.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "veska/quirn/color.hpp"
#include "veska/quirn/element_context.hpp"

namespace veska::desktop::chat_preview {

namespace {

// Horizontal part of a cubic Bézier from 0 to 1 with control values 0.16 and 0.3. It rises
// steadily with `s`, which the bisection in ease_out_bezier relies on.
float curve_x(float s) {
  const float u = 1.0f - s;
  return s * s * s + 3.0f * u * s * s * 0.3f + 3.0f * u * u * s * 0.16f;
}

// Vertical part of the same curve, with both control values at 1, so it climbs fast and then
// levels off: s = 0.5 gives 0.875.
float curve_y(float s) {
  const float u = 1.0f - s;
  return s * s * s + 3.0f * u * s * s + 3.0f * u * u * s;
}

// A window or content size that is NaN or infinite would put the clamp's
// lower limit above its upper one; such a size counts as 0, so the element
// sits at the margin instead of stopping the program.
float finite_or_zero(float size) { return std::isfinite(size) ? size : 0.0f; }

quirn::Size finite_size(quirn::Size size) {
  return {finite_or_zero(size.width), finite_or_zero(size.height)};
}

// The upper limit of a placement along one axis, raised to the lower limit
// when the element does not fit.
float upper_limit(float extent, float element, float margin) { return std::max(extent - element - margin, margin); }

}  // namespace

float ease_out_bezier(float t) {
  // Written as a negated range test so that NaN lands here too and yields 0; other values outside
  // the range give 0 or 1 exactly.
  if (!(t > 0.0f && t < 1.0f)) return std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  float lo = 0.0f;
  float hi = 1.0f;
  // Finds the curve parameter whose horizontal value is `t` by halving the interval 16 times, down
  // to 1/65536. For t = 0.2975 it closes in on s = 0.5, so the result is about 0.875.
  for (int step = 0; step < 16; ++step) {
    const float mid = (lo + hi) * 0.5f;
    if (t > curve_x(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return curve_y((lo + hi) * 0.5f);
}

// Centres the bubble vertically on the anchor and keeps it within the margins; `anchor_x` is only
// rounded, not clamped. With height 100, window 600 and margin 8, an anchor at 580 asks for 530
// and gets 492. A height of 700 doesn't fit and gives 8.
quirn::Point place_side_bubble(quirn::Size content, float margin, float anchor_centre_y, float anchor_x,
                               float window_height) {
  const quirn::Size size = finite_size(content);
  const float upper = upper_limit(finite_or_zero(window_height), size.height, margin);
  const float y = std::clamp(anchor_centre_y - size.height / 2, margin, upper);
  return {std::round(anchor_x), std::round(y)};
}

// At most 12 and at most half the width; the height limit leaves 7 on each side of the pointer's
// centre. A bubble of 200 by 30 gets 15 - 7 = 8.
float side_bubble_radius(quirn::Size bubble) {
  return std::min(std::min(bubble.width / 2, 12.0f), bubble.height / 2 - 7.0f);
}

// Keeps the pointer's 14 units of height between the corners. For a bubble from 100 to 200 with
// radius 12, a pointer at 105 moves to 119. When the height limits the radius, both limits meet at
// the middle.
float side_bubble_pointer_y(const quirn::Bounds& bubble, float pointer_y) {
  const float r = side_bubble_radius(bubble.size);
  return std::clamp(pointer_y, bubble.top() + r + 7.0f, bubble.bottom() - r - 7.0f);
}

// Centres the tip above the anchor with `margin` as the gap. Sideways it is clamped to
// `bound_width`; near the top it stops at the margin, where it may cover the anchor.
quirn::Point place_label_tip(quirn::Size content, quirn::Point anchor, float bound_width, float margin) {
  const quirn::Size size = finite_size(content);
  const float upper = upper_limit(finite_or_zero(bound_width), size.width, margin);
  const float x = std::clamp(anchor.x - size.width / 2, margin, upper);
  const float y = std::max(anchor.y - size.height - margin, margin);
  return {std::round(x), std::round(y)};
}

// Runs clockwise from the end of the top left corner. The left edge is therefore drawn upwards, so
// the pointer starts at p + 7, reaches its tip 6 units outside the bubble and ends at p - 7.
quirn::PathBuilder side_bubble_outline(const quirn::Bounds& bubble, float pointer_y) {
  const float x0 = bubble.left();
  const float y0 = bubble.top();
  const float right = bubble.right();
  const float bottom = bubble.bottom();
  const float r = side_bubble_radius(bubble.size);
  const float p = side_bubble_pointer_y(bubble, pointer_y);
  quirn::PathBuilder path;
  path.move_to({x0 + r, y0})
      .line_to({right - r, y0})
      .quadratic_to({right, y0}, {right, y0 + r})
      .line_to({right, bottom - r})
      .quadratic_to({right, bottom}, {right - r, bottom})
      .line_to({x0 + r, bottom})
      .quadratic_to({x0, bottom}, {x0, bottom - r})
      .line_to({x0, p + 7})
      .cubic_to({x0, p + 4}, {x0 - 6, p + 2.5f}, {x0 - 6, p})
      .cubic_to({x0 - 6, p - 2.5f}, {x0, p - 4}, {x0, p - 7})
      .line_to({x0, y0 + r})
      .quadratic_to({x0, y0}, {x0 + r, y0})
      .close();
  return path;
}

namespace {

constexpr quirn::Hsla k_bubble_fill = quirn::hsla(0.625f, 0.1875f, 32.0f / 255.0f, 1.0f);

/// The fill colour with white laid over it at `alpha`.
quirn::Hsla fill_lit(float alpha) {
  // Each channel moves the fraction `alpha` of its way to 1: 0.2 at alpha 0.2 becomes 0.36.
  quirn::Rgba c = k_bubble_fill.to_rgba();
  c.r += (1 - c.r) * alpha;
  c.g += (1 - c.g) * alpha;
  c.b += (1 - c.b) * alpha;
  return c.to_hsla();
}

// Floats over the window from a point in its parent's layout. prepaint must run before paint,
// because it sets the bounds the outline is drawn from.
class SideBubble final : public quirn::Element {
 public:
  SideBubble(quirn::AnyElement content, float max_width, float margin, float anchor_centre_y, float anchor_x,
             float pointer_y)
      : m_content(std::move(content)),
        m_max_width(max_width),
        m_margin(margin),
        m_anchor_centre_y(anchor_centre_y),
        m_anchor_x(anchor_x),
        m_pointer_y(pointer_y) {}

  quirn::LayoutId request_layout(quirn::ElementContext& cx) override {
    // A point in the parent's flow: the content is laid out on its own.
    static const quirn::Style k_point = [] {
      quirn::Style style;
      style.position = quirn::Position::Absolute;
      return style;
    }();
    // No children are passed, so the content's size has no influence on the parent's layout.
    return cx.request_layout(k_point, {});
  }

  void prepaint(quirn::Bounds, quirn::ElementContext& cx) override {
    if (!m_content) return;
    // Measured first, as the placement needs the size: the width is bounded by m_max_width, the
    // height follows the content. The bounds handed in by the parent are ignored in favour of the
    // viewport's height.
    const quirn::Size size = m_content.layout_as_root(
        {quirn::AvailableSpace::definite(m_max_width), quirn::AvailableSpace::max_content()}, cx);
    const quirn::Point origin =
        place_side_bubble(size, m_margin, m_anchor_centre_y, m_anchor_x, cx.viewport_size().height);
    m_placed = quirn::Bounds{origin, size};
    m_content.prepaint_at(origin, cx);
  }

  void paint(quirn::Bounds, quirn::ElementContext& cx) override {
    if (!m_content) return;
    const quirn::PathBuilder outline = side_bubble_outline(m_placed, m_pointer_y);
    // The order sets the layers: fill, then the gradient border over its edge, then the content on
    // top.
    cx.paint_path(outline.fill(), quirn::solid_background(k_bubble_fill));
    cx.paint_path(outline.stroke(1), quirn::linear_gradient(145, {fill_lit(0.20f), 0}, {fill_lit(0.07f), 1}));
    m_content.paint(cx);
  }

 private:
  quirn::AnyElement m_content;
  float m_max_width;
  float m_margin;
  float m_anchor_centre_y;
  float m_anchor_x;
  float m_pointer_y;
  quirn::Bounds m_placed;
};

}  // namespace

quirn::AnyElement side_bubble(quirn::AnyElement content, float max_width, float margin, float anchor_centre_y,
                              float anchor_x, float pointer_y) {
  return quirn::AnyElement(SideBubble(std::move(content), max_width, margin, anchor_centre_y, anchor_x, pointer_y));
}

}  // namespace veska::desktop::chat_preview
