#pragma once

/// Geometry of the interface: logical pixels (f32), points, sizes, bounds,
/// per-corner and per-edge values. Device pixels are logical pixels times the
/// window's scale factor; the frame scene is recorded in device pixels.

#include <algorithm>
#include <cmath>

namespace veska::quirn {

/// A length in logical pixels.
using Pixels = float;

struct Point {
  float x = 0;
  float y = 0;

  friend constexpr Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Point operator*(Point a, float s) { return {a.x * s, a.y * s}; }
  friend constexpr bool operator==(Point, Point) = default;
};

struct Size {
  float width = 0;
  float height = 0;

  friend constexpr Size operator*(Size a, float s) { return {a.width * s, a.height * s}; }
  friend constexpr bool operator==(Size, Size) = default;
};

/// An axis-aligned rectangle: its top-left origin and its size.
struct Bounds {
  Point origin;
  Size size;

  constexpr float left() const { return origin.x; }
  constexpr float top() const { return origin.y; }
  constexpr float right() const { return origin.x + size.width; }
  constexpr float bottom() const { return origin.y + size.height; }
  constexpr Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }

  /// True when `p` lies inside; the right and bottom edges are outside, so
  /// two adjacent boxes never both contain a point.
  constexpr bool contains(Point p) const {
    return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom();
  }

  /// The overlap of two rectangles; an empty overlap has zero size, never a
  /// negative one.
  constexpr Bounds intersect(const Bounds& o) const {
    float x0 = std::max(left(), o.left());
    float y0 = std::max(top(), o.top());
    float x1 = std::min(right(), o.right());
    float y1 = std::min(bottom(), o.bottom());
    return {{x0, y0}, {std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)}};
  }

  /// The smallest rectangle enclosing both.
  constexpr Bounds union_with(const Bounds& o) const {
    float x0 = std::min(left(), o.left());
    float y0 = std::min(top(), o.top());
    float x1 = std::max(right(), o.right());
    float y1 = std::max(bottom(), o.bottom());
    return {{x0, y0}, {x1 - x0, y1 - y0}};
  }

  constexpr Bounds offset(Point d) const { return {origin + d, size}; }
  constexpr Bounds scale(float s) const { return {origin * s, size * s}; }
  constexpr bool is_empty() const { return size.width <= 0 || size.height <= 0; }

  /// Grows (or, with a negative amount, shrinks) the rectangle on every side.
  constexpr Bounds dilate(float amount) const {
    return {{origin.x - amount, origin.y - amount}, {size.width + 2 * amount, size.height + 2 * amount}};
  }

  friend constexpr bool operator==(const Bounds&, const Bounds&) = default;
};

template <class T>
struct Corners {
  T top_left{};
  T top_right{};
  T bottom_right{};
  T bottom_left{};

  static constexpr Corners all(T v) { return {v, v, v, v}; }
  friend constexpr bool operator==(const Corners&, const Corners&) = default;
};

template <class T>
struct Edges {
  T top{};
  T right{};
  T bottom{};
  T left{};

  static constexpr Edges all(T v) { return {v, v, v, v}; }
  friend constexpr bool operator==(const Edges&, const Edges&) = default;
};

}  // namespace veska::quirn
