#include "veska/desktop/chat_preview/popover.hpp"

#include <algorithm>
#include <cmath>

namespace veska::desktop::chat_preview {

namespace {

float curve_x(float s) {
  const float u = 1.0f - s;
  return s * s * s + 3.0f * u * s * s * 0.3f + 3.0f * u * u * s * 0.16f;
}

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
  if (!(t > 0.0f && t < 1.0f)) return std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
  float lo = 0.0f;
  float hi = 1.0f;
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

quirn::Point place_side_bubble(quirn::Size content, float margin, float anchor_centre_y, float anchor_x,
                               float window_height) {
  const quirn::Size size = finite_size(content);
  const float upper = upper_limit(finite_or_zero(window_height), size.height, margin);
  const float y = std::clamp(anchor_centre_y - size.height / 2, margin, upper);
  return {std::round(anchor_x), std::round(y)};
}

float side_bubble_radius(quirn::Size bubble) {
  return std::min(std::min(bubble.width / 2, 12.0f), bubble.height / 2 - 7.0f);
}

float side_bubble_pointer_y(const quirn::Bounds& bubble, float pointer_y) {
  const float r = side_bubble_radius(bubble.size);
  return std::clamp(pointer_y, bubble.top() + r + 7.0f, bubble.bottom() - r - 7.0f);
}

quirn::Point place_label_tip(quirn::Size content, quirn::Point anchor, float bound_width, float margin) {
  const quirn::Size size = finite_size(content);
  const float upper = upper_limit(finite_or_zero(bound_width), size.width, margin);
  const float x = std::clamp(anchor.x - size.width / 2, margin, upper);
  const float y = std::max(anchor.y - size.height - margin, margin);
  return {std::round(x), std::round(y)};
}

}  // namespace veska::desktop::chat_preview
