#include "veska/quirn/anchored.hpp"

#include <algorithm>

#include "veska/quirn/element_context.hpp"

namespace veska::quirn {

Point Anchored::place(Point point, Size size, Corner anchor, float margin, Size window) {
  Point origin = point;
  if (anchor == Corner::TopRight || anchor == Corner::BottomRight) origin.x -= size.width;
  if (anchor == Corner::BottomLeft || anchor == Corner::BottomRight) origin.y -= size.height;
  // Shift back inside: first off the far edges, then off the near ones, so a
  // child larger than the window keeps its top-left corner in view.
  origin.x = std::max(std::min(origin.x, window.width - margin - size.width), margin);
  origin.y = std::max(std::min(origin.y, window.height - margin - size.height), margin);
  return origin;
}

LayoutId Anchored::request_layout(ElementContext& cx) {
  // A point in its parent's flow: the child is laid out on its own.
  static const Style k_point = [] {
    Style style;
    style.position = Position::Absolute;
    return style;
  }();
  return cx.request_layout(k_point, {});
}

void Anchored::prepaint(Bounds bounds, ElementContext& cx) {
  if (!m_child) return;
  const Size size = m_child.layout_as_root({AvailableSpace::max_content(), AvailableSpace::max_content()}, cx);
  const Point origin = place(m_position.value_or(bounds.origin), size, m_anchor, m_margin, cx.viewport_size());
  m_child.prepaint_at(origin, cx);
}

void Anchored::paint(Bounds, ElementContext& cx) {
  if (m_child) m_child.paint(cx);
}

}  // namespace veska::quirn
