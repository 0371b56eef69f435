#pragma once

// The parsed form of an SVG document that the rasteriser draws: shapes as
// path commands in their own user space with the transform to the root,
// their resolved paint and stroke settings, and the linear gradients.

#include <cstdint>
#include <vector>

#include "veska/quirn/color.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::imaging::svg_detail {

using quirn::Point;

struct Affine {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  /// This transform applied after `inner`.
  Affine after(const Affine& inner) const {
    return {a * inner.a + c * inner.b, b * inner.a + d * inner.b, a * inner.c + c * inner.d,
            b * inner.c + d * inner.d, a * inner.e + c * inner.f + e, b * inner.e + d * inner.f + f};
  }
  float determinant() const { return a * d - b * c; }
  Affine inverse() const {
    const float det = determinant();
    if (det == 0) return {0, 0, 0, 0, 0, 0};
    return {d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
  }
};

struct PathOp {
  enum class Kind : std::uint8_t { Move, Line, Cubic, Close };
  Kind kind = Kind::Move;
  Point points[3];
};

struct GradientStop {
  float offset = 0;
  quirn::Rgba color;
};

struct LinearGradient {
  float x1 = 0, y1 = 0, x2 = 1, y2 = 0;
  bool user_space = false;
  Affine transform;
  std::vector<GradientStop> stops;
};

struct Paint {
  /// A pattern paint never reaches the rasteriser: the reader lays its tiles
  /// out as shapes of their own.
  enum class Kind : std::uint8_t { None, Color, CurrentColor, Gradient, Pattern };
  Kind kind = Kind::None;
  quirn::Rgba color;
  /// The gradient's or the pattern's index.
  std::size_t gradient = 0;
};

enum class FillRule : std::uint8_t { NonZero, EvenOdd };
enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

struct Shape {
  std::vector<PathOp> path;
  Affine transform;
  /// Bounds of the path in its user space (control points included), for
  /// gradients in bounding-box units.
  quirn::Bounds bounds;
  Paint fill;
  Paint stroke;
  float fill_opacity = 1;
  float stroke_opacity = 1;
  FillRule fill_rule = FillRule::NonZero;
  float stroke_width = 1;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  float miter_limit = 4;
};

struct Drawing {
  quirn::Size size;
  quirn::Bounds view_box;
  /// preserveAspectRatio="none": stretch instead of fitting and centring.
  bool stretch = false;
  std::vector<Shape> shapes;
  std::vector<LinearGradient> gradients;
};

}  // namespace veska::imaging::svg_detail
