#include "veska/ui/scrollbar.hpp"

#include <algorithm>

namespace veska::ui {

std::optional<ScrollbarGeometry> scrollbar_geometry(quirn::Bounds bounds, float max_offset, float position) {
  const float height = bounds.size.height;
  const float track = height - 12;
  const float m = std::max(max_offset, 0.0f);
  if (m < 1 || track < 6 || bounds.size.width < 8) return std::nullopt;
  ScrollbarGeometry g;
  g.max_offset = m;
  g.position = std::clamp(position, 0.0f, m);
  g.track_top = bounds.top() + 6;
  const float minimum = std::min(18.0f, track);
  g.thumb_length = std::clamp(track * height / (height + m), minimum, track);
  g.travel = track - g.thumb_length;
  g.thumb_top = g.track_top + g.position * g.travel / m;
  g.thumb_hitbox = {{bounds.right() - 8, g.thumb_top}, {8, g.thumb_length}};
  g.bar = {{bounds.right() - 5, g.thumb_top}, {3, g.thumb_length}};
  return g;
}

float drag_position(const ScrollbarGeometry& g, float pointer_y, float drag_offset) {
  if (g.travel <= 0) return g.position;
  return std::clamp(pointer_y - drag_offset - g.track_top, 0.0f, g.travel) / g.travel * g.max_offset;
}

}  // namespace veska::ui
