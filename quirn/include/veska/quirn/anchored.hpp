#pragma once

/// Anchored placement: the child is laid out on its own and placed with a
/// chosen corner at a point, then shifted (never clipped) to stay a margin
/// inside the window. Menus, popovers and tooltips are anchored, usually
/// inside `deferred` so they draw on top:
///
///   deferred(anchored().position(pointer).anchor(Corner::TopLeft).margin(8).child(menu)).with_priority(…)

#include <optional>

#include "veska/quirn/element.hpp"

namespace veska::quirn {

enum class Corner : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

class Anchored final : public Element {
 public:
  /// The point the anchor corner is placed at, in window coordinates; by
  /// default the place the element itself was laid out at.
  Anchored& position(Point point) & {
    m_position = point;
    return *this;
  }
  Anchored&& position(Point point) && { return std::move(this->position(point)); }
  /// Which corner of the child goes to the point (top left by default).
  Anchored& anchor(Corner corner) & {
    m_anchor = corner;
    return *this;
  }
  Anchored&& anchor(Corner corner) && { return std::move(this->anchor(corner)); }
  /// How far inside the window's edges the child is kept.
  Anchored& margin(float margin) & {
    m_margin = margin;
    return *this;
  }
  Anchored&& margin(float margin) && { return std::move(this->margin(margin)); }
  template <class T>
  Anchored& child(T&& element) & {
    m_child = AnyElement(std::forward<T>(element));
    return *this;
  }
  template <class T>
  Anchored&& child(T&& element) && {
    return std::move(this->child(std::forward<T>(element)));
  }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(Bounds bounds, ElementContext& cx) override;
  void paint(Bounds bounds, ElementContext& cx) override;

  /// Where a child of `size` goes: the corner at `point`, shifted to stay
  /// `margin` inside `window` (the top and left edges win when it cannot).
  static Point place(Point point, Size size, Corner anchor, float margin, Size window);

 private:
  AnyElement m_child;
  std::optional<Point> m_position;
  Corner m_anchor = Corner::TopLeft;
  float m_margin = 0;
};

inline Anchored anchored() { return Anchored(); }

}  // namespace veska::quirn
