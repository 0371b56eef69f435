#pragma once

/// Vector paths: built from moves, lines, quadratic and cubic curves, then
/// flattened (tolerance 0.1 px) and turned into triangles, either filled or
/// stroked, for the scene's path primitives.

#include <cstdint>
#include <vector>

#include "veska/quirn/geometry.hpp"
#include "veska/quirn/scene.hpp"

namespace veska::quirn {

/// How far a flattened curve may stray from the true one, in pixels.
inline constexpr float k_path_tolerance = 0.1f;
/// Most straight segments one curve is flattened into, however strongly it
/// bends: a curve from hostile data costs a bounded amount of work.
inline constexpr int k_max_curve_segments = 1024;
/// Joins longer than this many half-widths are bevelled instead of mitred.
inline constexpr float k_miter_limit = 4;

/// Triangles ready for the scene: three vertices per triangle, with the
/// rasteriser's curve coordinates set to "inside".
struct PathMesh {
  std::vector<PathVertex> vertices;
  Bounds bounds;
};

/// Which points a filled path covers.
enum class FillRule : std::uint8_t {
  /// The inside of each contour, filled on its own: overlapping contours
  /// cover their union. Contours must not cross themselves.
  EachContour,
  /// A point is inside when a ray from it crosses the contours an odd
  /// number of times: a contour inside another cuts a hole, crossings allowed.
  EvenOdd,
};

class PathBuilder {
 public:
  PathBuilder& move_to(Point p);
  PathBuilder& line_to(Point p);
  PathBuilder& quadratic_to(Point control, Point to);
  PathBuilder& cubic_to(Point control_a, Point control_b, Point to);
  /// Closes the current contour back to its first point.
  PathBuilder& close();

  /// The flattened contours, each a polyline (closed ones do not repeat their start).
  struct Contour {
    std::vector<Point> points;
    bool closed = false;
  };
  const std::vector<Contour>& contours() const { return m_contours; }

  /// Triangles covering the inside of every contour (each contour is filled
  /// on its own; contours are expected not to cross themselves).
  PathMesh fill(float scale = 1) const;
  /// Triangles covering what `rule` takes for the inside of the contours.
  PathMesh fill(FillRule rule, float scale = 1) const;
  /// Triangles covering a line of `width` along every contour, with mitred
  /// joins up to the miter limit and bevelled ones beyond it.
  PathMesh stroke(float width = 1, float scale = 1) const;

 private:
  Contour& current();

  std::vector<Contour> m_contours;
  Point m_last;
};

}  // namespace veska::quirn
