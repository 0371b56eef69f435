// Drawing the shapes: each path is mapped to device pixels and flattened by
// quirn's PathBuilder; strokes are first outlined as polygons (a quad per
// segment, wedges or fans at joins, caps at the ends), all wound the same way
// so that the non-zero rule unites them; coverage then comes from a scanline
// filler that accumulates, for eight sub-scanlines a pixel row, the exact
// horizontal extent of every inside span; colours are composited source-over
// in premultiplied floats. A canvas row is only written once a shape reaches
// it: its first paint stores the colour instead of blending into zeros, and
// rows no shape reached stay transparent without being visited.
//
// Hostile documents are bounded before the rasteriser: device coordinates
// must be finite and are clamped to a range far beyond any canvas, every
// float becomes an integer only after a range check, and a drawing may make
// only so many edges (beyond that it is refused, not drawn in part).

#include <algorithm>
#include <cmath>
#include <expected>
#include <initializer_list>
#include <numbers>
#include <memory>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "svg_drawing.hpp"
#include "veska/base/try.hpp"
#include "veska/imaging/svg.hpp"
#include "veska/quirn/path.hpp"

namespace veska::imaging::svg_detail {

namespace {

constexpr int k_sub_scanlines = 8;
constexpr float k_pi = std::numbers::pi_v<float>;
// Largest gap allowed between a true round join or cap and its polygon.
constexpr float k_round_tolerance = 0.1f;
// Device coordinates are clamped to ±this: 256 times the largest canvas, so
// nothing visible moves, while every difference of two coordinates stays
// finite.
constexpr float k_coordinate_limit = 4194304.0f;
// Most edges (and flattened points) one drawing may make; icons use a few
// thousand.
constexpr std::size_t k_max_edges = std::size_t{1} << 20;

struct Edge {
  float x0, y0, x1, y1;
  float slope;  // dx per dy
  float left, right;  // the x-span, which every crossing stays within
  int direction;
};

// The edges a drawing may still make, shared by all its shapes.
struct EdgeBudget {
  std::size_t left = k_max_edges;
  bool exceeded = false;
  bool not_finite = false;

  /// Takes `count` from the budget; false (and exceeded) when it has less.
  bool take(std::size_t count) {
    if (count > left) {
      exceeded = true;
      return false;
    }
    left -= count;
    return true;
  }
};

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Point clamp_coordinates(Point p) {
  return {std::clamp(p.x, -k_coordinate_limit, k_coordinate_limit),
          std::clamp(p.y, -k_coordinate_limit, k_coordinate_limit)};
}

class EdgeList {
 public:
  explicit EdgeList(EdgeBudget& budget) : m_budget(&budget) {}

  void polygon(std::initializer_list<Point> points, bool positive_only) {
    polygon(std::span<const Point>(points.begin(), points.size()), positive_only);
  }
  /// Adds the polygon's edges; with `positive_only`, wound so that its
  /// inside counts +1 whatever the order of its points.
  void polygon(std::span<const Point> points, bool positive_only) {
    if (points.size() < 3) return;
    int direction = 1;
    if (positive_only) {
      const float area = signed_area(points);
      if (area == 0) return;
      direction = area > 0 ? 1 : -1;
    }
    polygon_wound(points, direction);
  }
  /// Adds the polygon's edges with their winding multiplied by `direction`.
  void polygon_wound(std::span<const Point> points, int direction) {
    for (std::size_t i = 0; i < points.size(); ++i) add(points[i], points[(i + 1) % points.size()], direction);
  }
  static float signed_area(std::span<const Point> points) {
    float area = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point a = points[i], b = points[(i + 1) % points.size()];
      area += a.x * b.y - b.x * a.y;
    }
    return area;
  }
  const std::vector<Edge>& edges() const { return m_edges; }
  std::vector<Edge>& edges() { return m_edges; }
  EdgeBudget& budget() { return *m_budget; }

 private:
  void add(Point a, Point b, int direction) {
    if (!finite(a) || !finite(b)) {
      m_budget->not_finite = true;
      return;
    }
    a = clamp_coordinates(a);
    b = clamp_coordinates(b);
    if (a.y == b.y) return;
    if (!m_budget->take(1)) return;
    if (a.y > b.y) {
      std::swap(a, b);
      direction = -direction;
    }
    m_edges.push_back({a.x, a.y, b.x, b.y, (b.x - a.x) / (b.y - a.y), std::min(a.x, b.x), std::max(a.x, b.x),
                       direction});
  }
  EdgeBudget* m_budget;
  std::vector<Edge> m_edges;
};

// Where `edge` crosses the sub-scanline `y` (y0 <= y < y1). An edge almost
// level has a slope that overflows to infinity; the crossing is kept within
// the edge's own x-span, so it is never infinite or not a number.
float crossing_x(const Edge& edge, float y) {
  const float dy = y - edge.y0;
  const float x = dy > 0 ? edge.x0 + dy * edge.slope : edge.x0;
  return std::clamp(x, edge.left, edge.right);
}

// The pixel row at or above `y`, clamped to 0..height before it becomes an integer.
int row_of(float y, int height) {
  return static_cast<int>(std::clamp(std::floor(y), 0.0f, static_cast<float>(height)));
}

// Coverage of the edges, 0..1 a pixel, a row at a time: each row whose
// spans touched cells is handed to the sink with the columns touched
// (nothing outside them is visited: a pattern's tile covers a small part of
// a row) while its coverage is still in the cache.
class Filler {
 public:
  Filler(int width, int height) : m_width(width), m_height(height) {
    m_partial.resize(static_cast<std::size_t>(width) + 2);
    m_delta.resize(static_cast<std::size_t>(width) + 2);
    m_row.resize(static_cast<std::size_t>(width) + 2);
  }

  /// `sink(row, from, to, coverage)`: columns from..to of `row`, `coverage`
  /// their values (the sink may overwrite them).
  template <class Sink>
  void fill(std::vector<Edge>& edges, FillRule rule, Sink&& sink) {
    if (edges.empty()) return;
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    float top = edges.front().y0, bottom = 0;
    for (const Edge& e : edges) bottom = std::max(bottom, e.y1);
    const int first = row_of(top, m_height);
    const int last = row_of(std::ceil(bottom), m_height);
    std::size_t next = 0;
    m_active.clear();
    const float weight = 1.0f / k_sub_scanlines;
    for (int row = first; row < last; ++row) {
      // The cells a row's spans wrote; they are zero again once it is summed.
      m_touched_first = static_cast<int>(m_partial.size());
      m_touched_last = -1;
      for (int sub = 0; sub < k_sub_scanlines; ++sub) {
        const float y = static_cast<float>(row) + (static_cast<float>(sub) + 0.5f) * weight;
        while (next < edges.size() && edges[next].y0 <= y) m_active.push_back(&edges[next++]);
        m_crossings.clear();
        std::size_t kept = 0;
        for (const Edge* e : m_active) {
          if (e->y1 <= y) continue;
          m_active[kept++] = e;
          if (e->y0 <= y) m_crossings.push_back({crossing_x(*e, y), e->direction});
        }
        m_active.resize(kept);
        if (m_crossings.size() < 2) continue;
        // Few crossings, mostly in order from the last sub-scanline: insertion sort.
        for (std::size_t i = 1; i < m_crossings.size(); ++i) {
          const Crossing c = m_crossings[i];
          std::size_t j = i;
          for (; j > 0 && m_crossings[j - 1].x > c.x; --j) m_crossings[j] = m_crossings[j - 1];
          m_crossings[j] = c;
        }
        int winding = 0;
        for (std::size_t i = 0; i + 1 < m_crossings.size(); ++i) {
          winding += m_crossings[i].direction;
          const bool inside = rule == FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
          if (inside) span(m_crossings[i].x, m_crossings[i + 1].x, weight);
        }
      }
      if (m_touched_last < m_touched_first) continue;
      // Left of the first touched cell the running sum is zero, and it is
      // zero again past the last one.
      const int from = m_touched_first;
      const int to = std::min(m_touched_last + 1, m_width);
      sum_row(m_delta.data() + from, m_partial.data() + from, m_row.data() + from, to - from);
      std::fill(m_partial.begin() + from, m_partial.begin() + m_touched_last + 1, 0.0f);
      std::fill(m_delta.begin() + from, m_delta.begin() + m_touched_last + 1, 0.0f);
      if (to > from) sink(row, from, to, m_row.data() + from);
    }
  }

 private:
  struct Crossing {
    float x;
    int direction;
  };

  // Coverage of `count` cells: the running sum of the steps plus each cell's
  // own partial part, at most 1. The steps are whole multiples of a
  // sub-scanline's weight (1/8), so every partial sum is exact and the sum
  // may be taken four cells at a time in any grouping with the same result.
  static void sum_row(const float* delta, const float* partial, float* out, int count) {
    int x = 0;
    float running = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1);
    __m128 carry = _mm_setzero_ps();
    for (; x + 4 <= count; x += 4) {
      __m128 v = _mm_loadu_ps(delta + x);
      v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
      v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
      v = _mm_add_ps(v, carry);
      carry = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
      // min(v, 1) takes 1 for a value that is not a number, as std::min(1, v) does.
      _mm_storeu_ps(out + x, _mm_min_ps(_mm_add_ps(v, _mm_loadu_ps(partial + x)), one));
    }
    running = _mm_cvtss_f32(carry);
#endif
    for (; x < count; ++x) {
      running += delta[x];
      out[x] = std::min(1.0f, running + partial[x]);
    }
  }

  void span(float from, float to, float weight) {
    if (!std::isfinite(from) || !std::isfinite(to)) return;
    const float limit = static_cast<float>(m_width);
    from = std::clamp(from, 0.0f, limit);
    to = std::clamp(to, 0.0f, limit);
    if (to <= from) return;
    const int a = static_cast<int>(from), b = static_cast<int>(to);
    m_touched_first = std::min(m_touched_first, a);
    m_touched_last = std::max(m_touched_last, std::max(a + 1, b));
    if (a == b) {
      m_partial[static_cast<std::size_t>(a)] += (to - from) * weight;
      return;
    }
    m_partial[static_cast<std::size_t>(a)] += (static_cast<float>(a + 1) - from) * weight;
    m_delta[static_cast<std::size_t>(a + 1)] += weight;
    m_delta[static_cast<std::size_t>(b)] -= weight;
    m_partial[static_cast<std::size_t>(b)] += (to - static_cast<float>(b)) * weight;
  }

  int m_width, m_height;
  std::vector<float> m_partial, m_delta, m_row;
  std::vector<const Edge*> m_active;
  std::vector<Crossing> m_crossings;
  int m_touched_first = 0, m_touched_last = -1;
};

float length(Point p) { return std::sqrt(p.x * p.x + p.y * p.y); }
float cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
float dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
Point perpendicular(Point d) { return {-d.y, d.x}; }

int arc_steps(float radius, float angle) {
  if (radius <= k_round_tolerance) return 1;
  const float step = 2 * std::acos(std::max(0.0f, 1 - k_round_tolerance / radius));
  return std::clamp(static_cast<int>(std::ceil(std::fabs(angle) / std::max(step, 0.01f))), 1, 256);
}

void disk(EdgeList& out, Point center, float radius) {
  const int steps = std::max(8, arc_steps(radius, 2 * k_pi));
  thread_local std::vector<Point> points;
  points.resize(static_cast<std::size_t>(steps));
  for (int i = 0; i < steps; ++i) {
    const float t = 2 * k_pi * static_cast<float>(i) / static_cast<float>(steps);
    points[static_cast<std::size_t>(i)] = {center.x + radius * std::cos(t), center.y + radius * std::sin(t)};
  }
  out.polygon(points, true);
}

struct StrokeStyle {
  float half_width;
  LineCap cap;
  LineJoin join;
  float miter_limit;
};

// Appends the points of one side of a join at `at`, from the incoming
// segment's offset to the outgoing one's, on the side `perpendicular(d) * hw`.
// On the inner side the outline runs through the vertex itself, so the small
// loop it makes there winds the same way as the stroke and the non-zero rule
// fills it; on the outer side comes the mitre, the bevel or the round arc.
void join_side(std::vector<Point>& out, Point at, Point in, Point outgoing, const StrokeStyle& style) {
  const float hw = style.half_width;
  const Point from = at + perpendicular(in) * hw;
  const Point to = at + perpendicular(outgoing) * hw;
  const float turn_cross = cross(in, outgoing);
  const float turn_dot = dot(in, outgoing);
  out.push_back(from);
  if (std::fabs(turn_cross) < 1e-6f && turn_dot > 0) return;  // straight on
  if (turn_cross > 1e-6f) {
    // The path turns towards this side: inner.
    out.push_back(at);
    out.push_back(to);
    return;
  }
  const float turn = std::atan2(std::fabs(turn_cross), turn_dot);
  LineJoin kind = style.join;
  // A bevel differs from a round join by hw(1 − cos(turn / 2)): below the
  // tolerance (flattened curves) the bevel is drawn.
  if (kind == LineJoin::Round && hw * (1 - std::cos(turn / 2)) < k_round_tolerance) kind = LineJoin::Bevel;
  if (kind == LineJoin::Miter) {
    const float half_cos = std::cos(turn / 2);
    const Point middle = (from - at) + (to - at);
    const float middle_length = length(middle);
    if (half_cos > 0 && 1 / half_cos <= style.miter_limit && middle_length > 0) {
      out.push_back(at + middle * (hw / half_cos / middle_length));
    }
  } else if (kind == LineJoin::Round) {
    const Point offset = from - at;
    const float start = std::atan2(offset.y, offset.x);
    const float direction = cross(offset, in) > 0 ? 1.0f : -1.0f;
    const int steps = arc_steps(hw, turn);
    for (int i = 1; i < steps; ++i) {
      const float t = start + direction * turn * static_cast<float>(i) / static_cast<float>(steps);
      out.push_back({at.x + hw * std::cos(t), at.y + hw * std::sin(t)});
    }
  }
  out.push_back(to);
}

// The cap at an end whose last segment runs along `outward`: from the left
// offset round to the right one.
void cap_points(std::vector<Point>& out, Point at, Point outward, const StrokeStyle& style) {
  const float hw = style.half_width;
  const Point left = perpendicular(outward) * hw;
  if (style.cap == LineCap::Square) {
    out.push_back(at + left + outward * hw);
    out.push_back(at - left + outward * hw);
  } else if (style.cap == LineCap::Round) {
    const float start = std::atan2(left.y, left.x);
    const float direction = cross(left, outward) > 0 ? 1.0f : -1.0f;
    const int steps = std::max(2, arc_steps(hw, k_pi));
    for (int i = 1; i < steps; ++i) {
      const float t = start + direction * k_pi * static_cast<float>(i) / static_cast<float>(steps);
      out.push_back({at.x + hw * std::cos(t), at.y + hw * std::sin(t)});
    }
  }
}

// One side of the stroke along `points` (its left, as the path runs), with
// joins at the inner vertices; for a closed contour at every vertex.
// Each join adds a bounded number of points (round ones up to 256), so the
// side stops, marking the budget exceeded, once it holds more points than the
// drawing may still make edges.
void offset_side(std::vector<Point>& out, std::span<const Point> points, std::span<const Point> directions,
                 bool closed, const StrokeStyle& style, EdgeBudget& budget) {
  const std::size_t segments = directions.size();
  const float hw = style.half_width;
  if (!closed) out.push_back(points.front() + perpendicular(directions.front()) * hw);
  for (std::size_t i = closed ? 0 : 1; i < (closed ? points.size() : points.size() - 1); ++i) {
    join_side(out, points[i], directions[(i + segments - 1) % segments], directions[i % segments], style);
    if (out.size() > budget.left) {
      budget.exceeded = true;
      return;
    }
  }
  if (!closed) out.push_back(points.back() + perpendicular(directions.back()) * hw);
}

// Outlines the stroke of one flattened contour as polygons wound the same
// way: an open contour is one loop (left side, end cap, right side, start
// cap); a closed one is two loops, its left and its right side.
void outline_stroke(EdgeList& out, const quirn::PathBuilder::Contour& contour, const StrokeStyle& style) {
  thread_local std::vector<Point> points, reversed, directions, backward, outline;
  points.clear();
  for (const Point p : contour.points) {
    if (points.empty() || length(p - points.back()) > 1e-4f) points.push_back(p);
  }
  if (contour.closed && points.size() > 1 && length(points.back() - points.front()) <= 1e-4f) points.pop_back();
  const float hw = style.half_width;
  if (points.size() == 1) {
    // A zero-length subpath shows only its caps.
    if (style.cap == LineCap::Round) disk(out, points[0], hw);
    if (style.cap == LineCap::Square) {
      out.polygon({points[0] + Point{-hw, -hw}, points[0] + Point{hw, -hw}, points[0] + Point{hw, hw},
                   points[0] + Point{-hw, hw}},
                  true);
    }
    return;
  }
  const bool closed = contour.closed && points.size() > 2;
  const std::size_t segments = closed ? points.size() : points.size() - 1;
  directions.resize(segments);
  for (std::size_t i = 0; i < segments; ++i) {
    const Point d = points[(i + 1) % points.size()] - points[i];
    directions[i] = d * (1 / length(d));
  }
  reversed.assign(points.rbegin(), points.rend());
  backward.resize(segments);
  if (closed) {
    // Reversed, segment i runs from reversed[i] to reversed[i + 1].
    for (std::size_t i = 0; i < segments; ++i) backward[i] = directions[(2 * segments - 2 - i) % segments] * -1;
  } else {
    for (std::size_t i = 0; i < segments; ++i) backward[i] = directions[segments - 1 - i] * -1;
  }
  outline.clear();
  EdgeBudget& budget = out.budget();
  offset_side(outline, points, directions, closed, style, budget);
  if (budget.exceeded) return;
  if (closed) {
    // Two loops: the larger is the outer one. Both are turned so that the
    // ring between them counts +1, whichever way the contour runs, so
    // overlapping strokes of other contours add up instead of cancelling.
    thread_local std::vector<Point> other;
    other.clear();
    offset_side(other, reversed, backward, true, style, budget);
    if (budget.exceeded) return;
    const float left_area = EdgeList::signed_area(outline), right_area = EdgeList::signed_area(other);
    const float outer_area = std::fabs(left_area) >= std::fabs(right_area) ? left_area : right_area;
    const int direction = outer_area >= 0 ? 1 : -1;
    out.polygon_wound(outline, direction);
    out.polygon_wound(other, direction);
    return;
  }
  cap_points(outline, points.back(), directions.back(), style);
  offset_side(outline, reversed, backward, false, style, budget);
  if (budget.exceeded) return;
  cap_points(outline, points.front(), directions.front() * -1, style);
  out.polygon(outline, true);
}

// Maps a path point to device pixels: finite, and clamped to the coordinate
// range, so that a curve's control points cannot make it flatten into huge
// or non-finite points.
std::expected<Point, SvgError> device_point(const Affine& transform, Point p) {
  const Point mapped = transform.apply(p);
  if (!finite(mapped)) return std::unexpected(SvgError{"svg: a coordinate is not finite on the canvas"});
  return clamp_coordinates(mapped);
}

SvgError too_many_edges() { return SvgError{"svg: the drawing has too many edges"}; }

// Flattens the path in device pixels. The flattened points (each at least one
// edge to come) are counted as they grow, against what the drawing may still
// make.
std::expected<quirn::PathBuilder, SvgError> flatten(const std::vector<PathOp>& path, const Affine& transform,
                                                    const EdgeBudget& budget) {
  quirn::PathBuilder builder;
  std::size_t finished_contours = 0, finished_points = 0;
  for (const PathOp& op : path) {
    Point p[3];
    const int count = op.kind == PathOp::Kind::Cubic ? 3 : op.kind == PathOp::Kind::Close ? 0 : 1;
    for (int i = 0; i < count; ++i) {
      VESKA_ASSIGN_OR_RETURN(p[i], device_point(transform, op.points[i]));
    }
    switch (op.kind) {
      case PathOp::Kind::Move: builder.move_to(p[0]); break;
      case PathOp::Kind::Line: builder.line_to(p[0]); break;
      case PathOp::Kind::Cubic: builder.cubic_to(p[0], p[1], p[2]); break;
      case PathOp::Kind::Close: builder.close(); break;
    }
    const auto& contours = builder.contours();
    while (finished_contours + 1 < contours.size()) finished_points += contours[finished_contours++].points.size();
    const std::size_t points = finished_points + (contours.empty() ? 0 : contours.back().points.size());
    if (points > budget.left) return std::unexpected(too_many_edges());
  }
  return builder;
}

// A gradient's colour as a function of t in pieces: between two stops the
// colour runs linearly, before the first and past the last it stays. A
// piece gives base + slope × (t clamped to lo..hi − lo), so a pixel put in
// the piece beside its own at a boundary still gets the boundary's colour.
struct RampPiece {
  float lo = 0, hi = 0;
  quirn::Rgba base;
  quirn::Rgba slope{0, 0, 0, 0};
};

// Pieces 0..n for n stops: piece k holds the t above stop k − 1 and at or
// below stop k (piece 0 all up to the first, piece n all past the last).
void ramp_pieces(const LinearGradient& gradient, std::vector<RampPiece>& out) {
  const auto& stops = gradient.stops;
  out.clear();
  out.push_back({stops.front().offset, stops.front().offset, stops.front().color});
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const float span = stops[i].offset - stops[i - 1].offset;
    if (span <= 0) {
      // A hard edge: the later stop's colour from the edge on.
      out.push_back({stops[i].offset, stops[i].offset, stops[i].color});
      continue;
    }
    const quirn::Rgba a = stops[i - 1].color, b = stops[i].color;
    out.push_back({stops[i - 1].offset, stops[i].offset, a,
                   {(b.r - a.r) / span, (b.g - a.g) / span, (b.b - a.b) / span, (b.a - a.a) / span}});
  }
  out.push_back({stops.back().offset, stops.back().offset, stops.back().color});
}

// How many of a row's `width` pixels, whose t starts at `t0` and grows by
// `dt` a pixel, have t at or below `offset` (the first ones when t grows,
// the last ones when it falls).
int pixels_at_or_below(float offset, float t0, float dt, int width) {
  if (dt == 0 || !std::isfinite(dt)) return t0 <= offset ? width : 0;
  const double at = (static_cast<double>(offset) - t0) / dt;
  double count = dt > 0 ? std::floor(at) + 1 : width - std::ceil(at);
  if (!(count > 0)) return 0;
  return count < width ? static_cast<int>(count) : width;
}

// Source-over of `count` pixels of one row: each its coverage times the
// piece's colour at t = t0 + dt × i and `opacity`, in premultiplied floats;
// `Fresh` for a row that holds nothing yet, where the colour is stored as it
// is. No branch in the loop: a pixel without coverage
// takes nothing, so the compiler may work on several at once.
template <bool Mask, bool Fresh>
void blend_run(float* pixels, const float* coverage, int count, const RampPiece& piece, float t0, float dt, float opacity) {
  int i = 0;
#if defined(__SSE2__)
  if constexpr (!Mask) {
    // A pixel's four channels in one register, in the scalar loop's order
    // of operations, so both give the same bits.
    const __m128 base = _mm_setr_ps(piece.base.r, piece.base.g, piece.base.b, piece.base.a);
    const __m128 slope = _mm_setr_ps(piece.slope.r, piece.slope.g, piece.slope.b, piece.slope.a);
    const __m128 one = _mm_set1_ps(1);
    const __m128 alpha_lane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
    const __m128 alpha_factor = _mm_set1_ps(opacity);
    for (; i < count; ++i) {
      const float c = coverage[i];
      float t = t0 + dt * static_cast<float>(i);
      t = t > piece.lo ? t : piece.lo;
      t = t < piece.hi ? t : piece.hi;
      const __m128 colour = _mm_add_ps(base, _mm_mul_ps(slope, _mm_set1_ps(t - piece.lo)));
      const __m128 a = _mm_mul_ps(_mm_mul_ps(_mm_shuffle_ps(colour, colour, _MM_SHUFFLE(3, 3, 3, 3)), alpha_factor),
                                  _mm_set1_ps(c));
      // Red, green and blue times a; alpha is a itself.
      const __m128 source = _mm_or_ps(_mm_andnot_ps(alpha_lane, colour), _mm_and_ps(alpha_lane, one));
      float* p = pixels + static_cast<std::ptrdiff_t>(i) * 4;
      if constexpr (Fresh) {
        _mm_storeu_ps(p, _mm_mul_ps(source, a));
      } else {
        _mm_storeu_ps(p, _mm_add_ps(_mm_mul_ps(source, a), _mm_mul_ps(_mm_loadu_ps(p), _mm_sub_ps(one, a))));
      }
    }
    return;
  }
#endif
  for (; i < count; ++i) {
    const float c = coverage[i];
    float t = t0 + dt * static_cast<float>(i);
    t = t > piece.lo ? t : piece.lo;
    t = t < piece.hi ? t : piece.hi;
    const float u = t - piece.lo;
    const float a = (piece.base.a + piece.slope.a * u) * opacity * c;
    if constexpr (Mask) {
      pixels[i] = Fresh ? a : a + pixels[i] * (1 - a);
    } else {
      float* p = pixels + static_cast<std::ptrdiff_t>(i) * 4;
      if constexpr (Fresh) {
        p[0] = (piece.base.r + piece.slope.r * u) * a;
        p[1] = (piece.base.g + piece.slope.g * u) * a;
        p[2] = (piece.base.b + piece.slope.b * u) * a;
        p[3] = a;
      } else {
        p[0] = (piece.base.r + piece.slope.r * u) * a + p[0] * (1 - a);
        p[1] = (piece.base.g + piece.slope.g * u) * a + p[1] * (1 - a);
        p[2] = (piece.base.b + piece.slope.b * u) * a + p[2] * (1 - a);
        p[3] = a + p[3] * (1 - a);
      }
    }
  }
}

// A byte of a channel, 0..1 rounded to the nearest step, halves up; written
// so that a value that is not a number becomes 0, not an unspecified integer.
std::uint8_t to_byte(float v) {
  float scaled = v * 255 + 0.5f;
  scaled = scaled > 0 ? scaled : 0;
  scaled = scaled < 255 ? scaled : 255;
  return static_cast<std::uint8_t>(static_cast<int>(scaled));
}

// `count` premultiplied RGBA float pixels as straight-alpha BGRA bytes.
void to_bgra(const float* in, std::uint8_t* out, int count) {
  int i = 0;
#if defined(__SSE2__)
  // One pixel a register, as the scalar loop computes it; four are packed
  // into one 16-byte store.
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1);
  const __m128 scale = _mm_set1_ps(255);
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 alpha_lane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
  const auto pixel = [&](const float* p) {
    const __m128 v = _mm_loadu_ps(p);
    const __m128 alpha = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 unpremultiply = _mm_and_ps(_mm_div_ps(one, alpha), _mm_cmpgt_ps(alpha, zero));
    const __m128 straight = _mm_or_ps(_mm_andnot_ps(alpha_lane, _mm_mul_ps(v, unpremultiply)), _mm_and_ps(alpha_lane, v));
    // max(x, 0) takes 0 for a value that is not a number.
    const __m128 scaled = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(straight, scale), half), zero), scale);
    return _mm_shuffle_epi32(_mm_cvttps_epi32(scaled), _MM_SHUFFLE(3, 0, 1, 2));
  };
  for (; i + 4 <= count; i += 4) {
    const float* p = in + static_cast<std::ptrdiff_t>(i) * 4;
    const __m128i low = _mm_packs_epi32(pixel(p), pixel(p + 4));
    const __m128i high = _mm_packs_epi32(pixel(p + 8), pixel(p + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<std::ptrdiff_t>(i) * 4), _mm_packus_epi16(low, high));
  }
#endif
  for (; i < count; ++i) {
    const float* p = in + static_cast<std::ptrdiff_t>(i) * 4;
    const float alpha = p[3];
    const float unpremultiply = alpha > 0 ? 1 / alpha : 0;
    std::uint8_t* o = out + static_cast<std::ptrdiff_t>(i) * 4;
    o[0] = to_byte(p[2] * unpremultiply);
    o[1] = to_byte(p[1] * unpremultiply);
    o[2] = to_byte(p[0] * unpremultiply);
    o[3] = to_byte(alpha);
  }
}

class Canvas {
 public:
  Canvas(int width, int height, bool mask, quirn::Rgba current)
      : m_width(width), m_height(height), m_mask(mask), m_current(current),
        m_pixels(new float[static_cast<std::size_t>(width) * height * (mask ? 1 : 4)]),
        m_painted(static_cast<std::size_t>(height), false),
        m_filler(width, height) {}

  [[nodiscard]] std::expected<void, SvgError> draw(const Drawing& drawing, const Shape& shape, const Affine& device) {
    const Affine transform = device.after(shape.transform);
    VESKA_ASSIGN_OR_RETURN(const quirn::PathBuilder builder, flatten(shape.path, transform, m_budget));
    if (shape.fill.kind != Paint::Kind::None && shape.fill_opacity > 0) {
      EdgeList edges(m_budget);
      for (const auto& contour : builder.contours()) edges.polygon(contour.points, false);
      VESKA_TRY(checked(m_budget));
      paint(drawing, shape, transform, edges, shape.fill_rule, shape.fill, shape.fill_opacity);
    }
    const float scale = std::sqrt(std::fabs(transform.determinant()));
    const float half_width = shape.stroke_width * scale / 2;
    if (shape.stroke.kind != Paint::Kind::None && shape.stroke_opacity > 0 && half_width > 0) {
      if (!std::isfinite(half_width)) return std::unexpected(SvgError{"svg: a stroke width is not finite on the canvas"});
      const StrokeStyle style{std::min(half_width, k_coordinate_limit), shape.cap, shape.join, shape.miter_limit};
      EdgeList edges(m_budget);
      for (const auto& contour : builder.contours()) {
        outline_stroke(edges, contour, style);
        if (m_budget.exceeded) break;
      }
      VESKA_TRY(checked(m_budget));
      paint(drawing, shape, transform, edges, FillRule::NonZero, shape.stroke, shape.stroke_opacity);
    }
    return {};
  }

  std::vector<std::uint8_t> finish() const {
    const std::size_t channels = m_mask ? 1 : 4;
    const std::size_t row_size = static_cast<std::size_t>(m_width) * channels;
    // Rows no shape reached stay zero: transparent.
    std::vector<std::uint8_t> out(row_size * static_cast<std::size_t>(m_height));
    for (int row = 0; row < m_height; ++row) {
      if (!m_painted[static_cast<std::size_t>(row)]) continue;
      const float* in = m_pixels.get() + static_cast<std::size_t>(row) * row_size;
      std::uint8_t* bytes = out.data() + static_cast<std::size_t>(row) * row_size;
      if (m_mask) {
        for (std::size_t i = 0; i < row_size; ++i) bytes[i] = to_byte(in[i]);
      } else {
        to_bgra(in, bytes, m_width);
      }
    }
    return out;
  }

 private:
  static std::expected<void, SvgError> checked(const EdgeBudget& budget) {
    if (budget.not_finite) return std::unexpected(SvgError{"svg: a coordinate is not finite on the canvas"});
    if (budget.exceeded) return std::unexpected(too_many_edges());
    return {};
  }

  void paint(const Drawing& drawing, const Shape& shape, const Affine& transform, EdgeList& edges, FillRule rule,
             const Paint& paint, float opacity) {
    quirn::Rgba solid = paint.kind == Paint::Kind::CurrentColor ? m_current : paint.color;
    const LinearGradient* gradient = paint.kind == Paint::Kind::Gradient ? &drawing.gradients[paint.gradient] : nullptr;
    Affine to_gradient;
    Point vector{1, 0};
    float vector_length2 = 1;
    if (gradient != nullptr) {
      Affine units;
      if (!gradient->user_space) {
        units = {shape.bounds.size.width, 0, 0, shape.bounds.size.height, shape.bounds.origin.x, shape.bounds.origin.y};
      }
      to_gradient = transform.after(units).after(gradient->transform).inverse();
      vector = {gradient->x2 - gradient->x1, gradient->y2 - gradient->y1};
      vector_length2 = dot(vector, vector);
    }
    const std::size_t channels = m_mask ? 1 : 4;
    m_pieces.clear();
    if (gradient == nullptr) {
      m_pieces.push_back({0, 0, solid});
    } else {
      ramp_pieces(*gradient, m_pieces);
    }
    // t along a row grows by the same step from pixel to pixel.
    const float dt = vector_length2 > 0 ? dot(Point{to_gradient.a, to_gradient.b}, vector) / vector_length2 : 0;
    m_filler.fill(edges.edges(), rule, [&](int row, int from, int to, float* coverage) {
      const int width = to - from;
      float* line = m_pixels.get() + static_cast<std::size_t>(row) * m_width * channels;
      float* pixels = line + static_cast<std::size_t>(from) * channels;
      // A row's first paint: the columns outside this shape's are cleared,
      // its own are stored, not blended.
      const bool fresh = !m_painted[static_cast<std::size_t>(row)];
      if (fresh) {
        std::fill(line, pixels, 0.0f);
        std::fill(pixels + static_cast<std::size_t>(width) * channels, line + static_cast<std::size_t>(m_width) * channels,
                  0.0f);
        m_painted[static_cast<std::size_t>(row)] = true;
      }
      float t0 = 0;
      float step = 0;
      if (gradient != nullptr) {
        const Point p = to_gradient.apply({static_cast<float>(from) + 0.5f, static_cast<float>(row) + 0.5f});
        t0 = vector_length2 > 0 ? dot(p - Point{gradient->x1, gradient->y1}, vector) / vector_length2 : 1;
        step = dt;
      }
      // The pieces in the row's order: the pixels up to each stop, from the
      // first stop when t grows, from the last when it falls.
      const std::size_t count = m_pieces.size();
      int done = 0;
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t piece = step < 0 ? count - 1 - k : k;
        int end = width;
        if (k + 1 < count) {
          if (step < 0) {
            end = width - pixels_at_or_below(m_pieces[piece - 1].hi, t0, step, width);
          } else {
            end = pixels_at_or_below(m_pieces[piece].hi, t0, step, width);
          }
        }
        if (end <= done) continue;
        const float first_t = t0 + step * static_cast<float>(done);
        float* run = pixels + static_cast<std::size_t>(done) * channels;
        const float* run_coverage = coverage + done;
        const int run_count = end - done;
        const RampPiece& run_piece = m_pieces[piece];
        if (m_mask) {
          (fresh ? blend_run<true, true> : blend_run<true, false>)(run, run_coverage, run_count, run_piece, first_t,
                                                                   step, opacity);
        } else {
          (fresh ? blend_run<false, true> : blend_run<false, false>)(run, run_coverage, run_count, run_piece, first_t,
                                                                     step, opacity);
        }
        done = end;
      }
    });
  }

  int m_width, m_height;
  bool m_mask;
  quirn::Rgba m_current;
  /// Premultiplied; a row holds values only once painted.
  std::unique_ptr<float[]> m_pixels;
  std::vector<bool> m_painted;
  Filler m_filler;
  EdgeBudget m_budget;
  std::vector<RampPiece> m_pieces;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, SvgError> render(const Drawing& drawing, std::uint32_t width,
                                                          std::uint32_t height, bool mask, quirn::Rgba current_color) {
  if (width == 0 || height == 0 || width > 16384 || height > 16384) {
    return std::unexpected(SvgError{"svg: the canvas size is outside 1..16384"});
  }
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  const quirn::Bounds box = drawing.view_box;
  float sx = w / box.size.width, sy = h / box.size.height;
  float tx = 0, ty = 0;
  if (!drawing.stretch) {
    sx = sy = std::min(sx, sy);
    tx = (w - box.size.width * sx) / 2;
    ty = (h - box.size.height * sy) / 2;
  }
  const Affine device{sx, 0, 0, sy, tx - box.origin.x * sx, ty - box.origin.y * sy};
  Canvas canvas(static_cast<int>(width), static_cast<int>(height), mask, current_color);
  for (const Shape& shape : drawing.shapes) VESKA_TRY(canvas.draw(drawing, shape, device));
  return canvas.finish();
}

}  // namespace veska::imaging::svg_detail
