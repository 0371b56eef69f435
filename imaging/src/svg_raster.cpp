// Drawing the shapes: each path is mapped to device pixels and flattened by
// quirn's PathBuilder; strokes are first outlined as polygons (a quad per
// segment, wedges or fans at joins, caps at the ends), all wound the same way
// so that the non-zero rule unites them; coverage then comes from a scanline
// filler that accumulates, for eight sub-scanlines a pixel row, the exact
// horizontal extent of every inside span; colours are composited source-over
// in premultiplied floats, a band of rows at a time. A row is only written
// once a shape reaches it: its first paint stores the colour instead of
// blending into zeros, and rows no shape reached stay transparent without
// being visited.
//
// Hostile documents are bounded before the rasteriser: device coordinates
// must be finite and are clamped to a range far beyond any canvas, every
// float becomes an integer only after a range check, and a drawing may make
// only so many edges (beyond that it is refused, not drawn in part).

#include <algorithm>
#include <bit>
#include <cmath>
#include <expected>
#include <initializer_list>
#include <iterator>
#include <numbers>
#include <memory>
#include <span>
#include <tuple>
#include <utility>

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
  /// Appends to `out`, the canvas's edges.
  EdgeList(EdgeBudget& budget, std::vector<Edge>& out) : m_budget(&budget), m_edges(&out), m_begin(out.size()) {}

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
  /// Where this list's edges start among the canvas's.
  std::size_t begin() const { return m_begin; }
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
    m_edges->push_back({a.x, a.y, b.x, b.y, (b.x - a.x) / (b.y - a.y), std::min(a.x, b.x), std::max(a.x, b.x),
                       direction});
  }
  EdgeBudget* m_budget;
  std::vector<Edge>* m_edges;
  std::size_t m_begin;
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

// Where a shape's filling stands between bands of rows: the next edge to
// start and how many edges cross the rows reached (they are kept in slots of
// the layer's own, one per edge).
struct FillState {
  std::size_t next = 0;
  std::size_t active = 0;
};

// Coverage of the edges, 0..1 a pixel, a row at a time: each row whose
// spans touched cells is handed to the sink with the columns touched
// (nothing outside them is visited: a pattern's tile covers a small part of
// a row) while its coverage is still in the cache.
class Filler {
 public:
  explicit Filler(int width) : m_width(width) {
    m_partial.resize(static_cast<std::size_t>(width) + 2);
    m_delta.resize(static_cast<std::size_t>(width) + 2);
    m_row.resize(static_cast<std::size_t>(width) + 2);
  }

  /// Sorts the edges for filling; the rows they reach, first and past the last.
  static std::pair<int, int> rows(std::span<Edge> edges, int height) {
    if (edges.empty()) return {0, 0};
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
    float top = edges.front().y0, bottom = 0;
    for (const Edge& e : edges) bottom = std::max(bottom, e.y1);
    return {row_of(top, height), row_of(std::ceil(bottom), height)};
  }

  /// Rows `first` to `last` of the sorted edges, continuing `state` (rows
  /// are filled top to bottom, each once), the crossing edges kept in
  /// `slots` (as many as edges). `sink(row, from, to, coverage)`: columns
  /// from..to of `row`, `coverage` their values.
  template <class Sink>
  void fill(std::span<const Edge> edges, std::span<const Edge*> slots, FillState& state, FillRule rule, int first,
            int last, Sink&& sink) {
    std::size_t& next = state.next;
    std::size_t& count = state.active;
    const Edge** active = slots.data();
    const float weight = 1.0f / k_sub_scanlines;
    for (int row = first; row < last; ++row) {
      // The cells a row's spans wrote; they are zero again once it is summed.
      m_touched_first = static_cast<int>(m_partial.size());
      m_touched_last = -1;
      for (int sub = 0; sub < k_sub_scanlines; ++sub) {
        const float y = static_cast<float>(row) + (static_cast<float>(sub) + 0.5f) * weight;
        while (next < edges.size() && edges[next].y0 <= y) active[count++] = &edges[next++];
        m_crossings.clear();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
          const Edge* e = active[i];
          if (e->y1 <= y) continue;
          active[kept++] = e;
          if (e->y0 <= y) m_crossings.push_back(crossing(crossing_x(*e, y), e->direction));
        }
        count = kept;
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
      // The cells past the canvas's edge that a span at its right end wrote.
      std::fill(m_partial.begin() + to, m_partial.begin() + m_touched_last + 1, 0.0f);
      std::fill(m_delta.begin() + to, m_delta.begin() + m_touched_last + 1, 0.0f);
      if (to > from) sink(row, from, to, m_row.data() + from);
    }
  }

 private:
  struct Crossing {
    float x;
    int direction;
  };
  // A crossing made as one 8-byte value, so that it is written by one store:
  // the sort reads each back whole at once, which a processor serves from
  // its pending stores only when one store wrote all of it.
  static Crossing crossing(float x, int direction) {
    return std::bit_cast<Crossing>(std::uint64_t{std::bit_cast<std::uint32_t>(x)} |
                                   std::uint64_t{static_cast<std::uint32_t>(direction)} << 32);
  }

  // Coverage of `count` cells: the running sum of the steps plus each cell's
  // own partial part, at most 1; both are zero again afterwards. The steps
  // are whole multiples of a sub-scanline's weight (1/8), so every partial
  // sum is exact and the sum may be taken four cells at a time in any
  // grouping with the same result.
  static void sum_row(float* delta, float* partial, float* out, int count) {
    int x = 0;
    float running = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1);
    __m128 carry = _mm_setzero_ps();
    for (; x + 4 <= count; x += 4) {
      __m128 v = _mm_loadu_ps(delta + x);
      const __m128 own = _mm_loadu_ps(partial + x);
      _mm_storeu_ps(delta + x, _mm_setzero_ps());
      _mm_storeu_ps(partial + x, _mm_setzero_ps());
      v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
      v = _mm_add_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
      v = _mm_add_ps(v, carry);
      carry = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
      // min(v, 1) takes 1 for a value that is not a number, as std::min(1, v) does.
      _mm_storeu_ps(out + x, _mm_min_ps(_mm_add_ps(v, own), one));
    }
    running = _mm_cvtss_f32(carry);
#endif
    for (; x < count; ++x) {
      running += delta[x];
      out[x] = std::min(1.0f, running + partial[x]);
      delta[x] = 0;
      partial[x] = 0;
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

  int m_width;
  std::vector<float> m_partial, m_delta, m_row;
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
// is. A colour row keeps its red, green, blue and alpha in planes `plane`
// floats apart. No branch in the loop: a pixel without coverage takes
// nothing, so the compiler may work on several at once.
template <bool Mask, bool Fresh>
void blend_run(float* pixels, std::size_t plane, const float* coverage, int count, const RampPiece& piece, float t0,
               float dt, float opacity) {
  int i = 0;
#if defined(__SSE2__)
  if constexpr (!Mask) {
    // Four pixels at a time, a register per channel, in the scalar loop's
    // order of operations so that both give the same bits.
    const __m128 lo = _mm_set1_ps(piece.lo), hi = _mm_set1_ps(piece.hi);
    const __m128 base_r = _mm_set1_ps(piece.base.r), base_g = _mm_set1_ps(piece.base.g);
    const __m128 base_b = _mm_set1_ps(piece.base.b), base_a = _mm_set1_ps(piece.base.a);
    const __m128 slope_r = _mm_set1_ps(piece.slope.r), slope_g = _mm_set1_ps(piece.slope.g);
    const __m128 slope_b = _mm_set1_ps(piece.slope.b), slope_a = _mm_set1_ps(piece.slope.a);
    const __m128 first = _mm_set1_ps(t0), step = _mm_set1_ps(dt), alpha_factor = _mm_set1_ps(opacity);
    const __m128 one = _mm_set1_ps(1), lanes = _mm_setr_ps(0, 1, 2, 3);
    for (; i + 4 <= count; i += 4) {
      __m128 t = _mm_add_ps(first, _mm_mul_ps(step, _mm_add_ps(_mm_set1_ps(static_cast<float>(i)), lanes)));
      // max(t, lo) is t > lo ? t : lo, min(t, hi) is t < hi ? t : hi.
      t = _mm_min_ps(_mm_max_ps(t, lo), hi);
      const __m128 u = _mm_sub_ps(t, lo);
      const __m128 a = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(base_a, _mm_mul_ps(slope_a, u)), alpha_factor),
                                  _mm_loadu_ps(coverage + i));
      __m128 r = _mm_mul_ps(_mm_add_ps(base_r, _mm_mul_ps(slope_r, u)), a);
      __m128 g = _mm_mul_ps(_mm_add_ps(base_g, _mm_mul_ps(slope_g, u)), a);
      __m128 b = _mm_mul_ps(_mm_add_ps(base_b, _mm_mul_ps(slope_b, u)), a);
      __m128 alpha = a;
      float* p = pixels + i;
      if constexpr (!Fresh) {
        const __m128 keep = _mm_sub_ps(one, a);
        r = _mm_add_ps(r, _mm_mul_ps(_mm_loadu_ps(p), keep));
        g = _mm_add_ps(g, _mm_mul_ps(_mm_loadu_ps(p + plane), keep));
        b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(p + 2 * plane), keep));
        alpha = _mm_add_ps(alpha, _mm_mul_ps(_mm_loadu_ps(p + 3 * plane), keep));
      }
      _mm_storeu_ps(p, r);
      _mm_storeu_ps(p + plane, g);
      _mm_storeu_ps(p + 2 * plane, b);
      _mm_storeu_ps(p + 3 * plane, alpha);
    }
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
      float* p = pixels + i;
      float& r = p[0];
      float& g = p[plane];
      float& b = p[2 * plane];
      float& alpha = p[3 * plane];
      if constexpr (Fresh) {
        r = (piece.base.r + piece.slope.r * u) * a;
        g = (piece.base.g + piece.slope.g * u) * a;
        b = (piece.base.b + piece.slope.b * u) * a;
        alpha = a;
      } else {
        r = (piece.base.r + piece.slope.r * u) * a + r * (1 - a);
        g = (piece.base.g + piece.slope.g * u) * a + g * (1 - a);
        b = (piece.base.b + piece.slope.b * u) * a + b * (1 - a);
        alpha = a + alpha * (1 - a);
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

// A row of `count` premultiplied pixels, its red, green, blue and alpha
// planes one after another, as straight-alpha BGRA bytes.
void to_bgra(const float* in, std::uint8_t* out, int count) {
  const float* in_g = in + count;
  const float* in_b = in_g + count;
  const float* in_a = in_b + count;
  int i = 0;
#if defined(__SSE2__)
  // Four pixels at a time, a register per channel, as the scalar loop
  // computes them; the bytes are interleaved into one 16-byte store.
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1);
  const __m128 scale = _mm_set1_ps(255);
  const __m128 half = _mm_set1_ps(0.5f);
  // max(x, 0) takes 0 for a value that is not a number.
  const auto bytes = [&](__m128 v) {
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(v, scale), half), zero), scale));
  };
  for (; i + 4 <= count; i += 4) {
    const __m128 r = _mm_loadu_ps(in + i), g = _mm_loadu_ps(in_g + i), b = _mm_loadu_ps(in_b + i);
    const __m128 a = _mm_loadu_ps(in_a + i);
    // Opaque pixels (a whole background) keep their values: times 1 / 1.
    const __m128 unpremultiply = _mm_movemask_ps(_mm_cmpneq_ps(a, one)) == 0
                                     ? one
                                     : _mm_and_ps(_mm_div_ps(one, a), _mm_cmpgt_ps(a, zero));
    // B0-3 R0-3 G0-3 A0-3, then B G pairs beside R A pairs, then B G R A.
    const __m128i planes =
        _mm_packus_epi16(_mm_packs_epi32(bytes(_mm_mul_ps(b, unpremultiply)), bytes(_mm_mul_ps(r, unpremultiply))),
                         _mm_packs_epi32(bytes(_mm_mul_ps(g, unpremultiply)), bytes(a)));
    const __m128i pairs = _mm_unpacklo_epi8(planes, _mm_srli_si128(planes, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<std::ptrdiff_t>(i) * 4),
                     _mm_unpacklo_epi16(pairs, _mm_srli_si128(pairs, 8)));
  }
#endif
  for (; i < count; ++i) {
    const float alpha = in_a[i];
    const float unpremultiply = alpha > 0 ? 1 / alpha : 0;
    std::uint8_t* o = out + static_cast<std::ptrdiff_t>(i) * 4;
    o[0] = to_byte(in_b[i] * unpremultiply);
    o[1] = to_byte(in_g[i] * unpremultiply);
    o[2] = to_byte(in[i] * unpremultiply);
    o[3] = to_byte(alpha);
  }
}

// The canvas is painted in bands of rows small enough to stay in the cache
// (this many bytes of floats): every shape reaching a band is painted into
// it in the drawing's order, then the band becomes bytes. Shapes are first
// flattened and outlined into layers, so a drawing refused for its edges
// paints nothing.
constexpr std::size_t k_band_bytes = std::size_t{64} << 10;

// A shape's fill or stroke waiting to be painted: its edges (a range of the
// canvas's, sorted by their tops), its rows and its paint.
struct Layer {
  std::size_t edge_begin = 0, edge_end = 0;
  int first_row = 0, last_row = 0;
  FillRule rule = FillRule::NonZero;
  float opacity = 1;
  /// Its colour ramp, a range of the canvas's pieces.
  std::size_t pieces_begin = 0, pieces_count = 0;
  const LinearGradient* gradient = nullptr;
  Affine to_gradient;
  Point vector{1, 0};
  float vector_length2 = 1;
  /// t along a row grows by the same step from pixel to pixel.
  float dt = 0;
  FillState fill;
};

class Canvas {
 public:
  Canvas(int width, int height, bool mask, quirn::Rgba current)
      : m_width(width), m_height(height), m_mask(mask), m_current(current), m_filler(width) {}

  [[nodiscard]] std::expected<void, SvgError> draw(const Drawing& drawing, const Shape& shape, const Affine& device) {
    const Affine transform = device.after(shape.transform);
    VESKA_ASSIGN_OR_RETURN(const quirn::PathBuilder builder, flatten(shape.path, transform, m_budget));
    if (shape.fill.kind != Paint::Kind::None && shape.fill_opacity > 0) {
      EdgeList edges(m_budget, m_edges);
      for (const auto& contour : builder.contours()) edges.polygon(contour.points, false);
      VESKA_TRY(checked(m_budget));
      add_layer(drawing, shape, transform, edges, shape.fill_rule, shape.fill, shape.fill_opacity);
    }
    const float scale = std::sqrt(std::fabs(transform.determinant()));
    const float half_width = shape.stroke_width * scale / 2;
    if (shape.stroke.kind != Paint::Kind::None && shape.stroke_opacity > 0 && half_width > 0) {
      if (!std::isfinite(half_width)) return std::unexpected(SvgError{"svg: a stroke width is not finite on the canvas"});
      const StrokeStyle style{std::min(half_width, k_coordinate_limit), shape.cap, shape.join, shape.miter_limit};
      EdgeList edges(m_budget, m_edges);
      for (const auto& contour : builder.contours()) {
        outline_stroke(edges, contour, style);
        if (m_budget.exceeded) break;
      }
      VESKA_TRY(checked(m_budget));
      add_layer(drawing, shape, transform, edges, FillRule::NonZero, shape.stroke, shape.stroke_opacity);
    }
    return {};
  }

  /// Paints the layers band by band into bytes: straight-alpha BGRA, or
  /// the mask's coverage.
  std::vector<std::uint8_t> finish() {
    const std::size_t channels = m_mask ? 1 : 4;
    const std::size_t row_size = static_cast<std::size_t>(m_width) * channels;
    // Rows no shape reached stay zero: transparent.
    std::vector<std::uint8_t> out(row_size * static_cast<std::size_t>(m_height));
    const int band_rows = static_cast<int>(
        std::clamp<std::size_t>(k_band_bytes / (row_size * sizeof(float)), 1, static_cast<std::size_t>(m_height)));
    const int bands = (m_height + band_rows - 1) / band_rows;
    m_band.reset(new float[static_cast<std::size_t>(band_rows) * row_size]);
    m_slots.assign(m_edges.size(), nullptr);
    m_painted.assign(static_cast<std::size_t>(band_rows), false);
    // The layers by the band they start in, each band's in drawing order.
    std::vector<std::size_t> starts(static_cast<std::size_t>(bands) + 1, 0);
    for (const Layer& layer : m_layers) ++starts[static_cast<std::size_t>(layer.first_row / band_rows) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<std::size_t> by_start(m_layers.size());
    {
      std::vector<std::size_t> cursor(starts.begin(), starts.end() - 1);
      for (std::size_t i = 0; i < m_layers.size(); ++i) {
        by_start[cursor[static_cast<std::size_t>(m_layers[i].first_row / band_rows)]++] = i;
      }
    }
    std::vector<std::size_t> open, merged;
    for (int band = 0; band < bands; ++band) {
      const int top = band * band_rows;
      const int bottom = std::min(top + band_rows, m_height);
      // The layers still reaching this band, joined by those starting in it.
      std::erase_if(open, [&](std::size_t i) { return m_layers[i].last_row <= top; });
      const auto begin = by_start.begin() + static_cast<std::ptrdiff_t>(starts[static_cast<std::size_t>(band)]);
      const auto end = by_start.begin() + static_cast<std::ptrdiff_t>(starts[static_cast<std::size_t>(band) + 1]);
      merged.clear();
      std::merge(open.begin(), open.end(), begin, end, std::back_inserter(merged));
      open.swap(merged);
      std::fill(m_painted.begin(), m_painted.end(), false);
      for (std::size_t i : open) paint(m_layers[i], top, bottom);
      for (int row = top; row < bottom; ++row) {
        if (!m_painted[static_cast<std::size_t>(row - top)]) continue;
        const float* in = m_band.get() + static_cast<std::size_t>(row - top) * row_size;
        std::uint8_t* bytes = out.data() + static_cast<std::size_t>(row) * row_size;
        if (m_mask) {
          for (std::size_t i = 0; i < row_size; ++i) bytes[i] = to_byte(in[i]);
        } else {
          to_bgra(in, bytes, m_width);
        }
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

  void add_layer(const Drawing& drawing, const Shape& shape, const Affine& transform, EdgeList& edges, FillRule rule,
                 const Paint& paint, float opacity) {
    Layer layer;
    layer.edge_begin = edges.begin();
    layer.edge_end = m_edges.size();
    if (layer.edge_begin == layer.edge_end) return;
    std::tie(layer.first_row, layer.last_row) =
        Filler::rows(std::span<Edge>(m_edges).subspan(layer.edge_begin), m_height);
    if (layer.first_row >= layer.last_row) {
      m_edges.resize(layer.edge_begin);
      return;
    }
    layer.rule = rule;
    layer.opacity = opacity;
    const quirn::Rgba solid = paint.kind == Paint::Kind::CurrentColor ? m_current : paint.color;
    layer.gradient = paint.kind == Paint::Kind::Gradient ? &drawing.gradients[paint.gradient] : nullptr;
    layer.pieces_begin = m_pieces.size();
    if (const LinearGradient* gradient = layer.gradient) {
      Affine units;
      if (!gradient->user_space) {
        units = {shape.bounds.size.width, 0, 0, shape.bounds.size.height, shape.bounds.origin.x, shape.bounds.origin.y};
      }
      layer.to_gradient = transform.after(units).after(gradient->transform).inverse();
      layer.vector = {gradient->x2 - gradient->x1, gradient->y2 - gradient->y1};
      layer.vector_length2 = dot(layer.vector, layer.vector);
      layer.dt = layer.vector_length2 > 0
                     ? dot(Point{layer.to_gradient.a, layer.to_gradient.b}, layer.vector) / layer.vector_length2
                     : 0;
      m_ramp.clear();
      ramp_pieces(*gradient, m_ramp);
      m_pieces.insert(m_pieces.end(), m_ramp.begin(), m_ramp.end());
    } else {
      m_pieces.push_back({0, 0, solid});
    }
    layer.pieces_count = m_pieces.size() - layer.pieces_begin;
    m_layers.push_back(std::move(layer));
  }

  // Rows top..bottom of the layer, in the band starting at `top`.
  void paint(Layer& layer, int top, int bottom) {
    const int first = std::max(layer.first_row, top);
    const int last = std::min(layer.last_row, bottom);
    if (first >= last) return;
    const std::size_t channels = m_mask ? 1 : 4;
    const std::span<const RampPiece> pieces(m_pieces.data() + layer.pieces_begin, layer.pieces_count);
    const LinearGradient* gradient = layer.gradient;
    const std::size_t edge_count = layer.edge_end - layer.edge_begin;
    const std::span<const Edge> edges(m_edges.data() + layer.edge_begin, edge_count);
    const std::span<const Edge*> slots(m_slots.data() + layer.edge_begin, edge_count);
    m_filler.fill(edges, slots, layer.fill, layer.rule, first, last, [&](int row, int from, int to, const float* coverage) {
      const int width = to - from;
      // The row's planes, a channel each, `plane` floats apart.
      const auto plane = static_cast<std::size_t>(m_width);
      float* line = m_band.get() + static_cast<std::size_t>(row - top) * plane * channels;
      float* pixels = line + from;
      // A row's first paint: the columns outside this shape's are cleared,
      // its own are stored, not blended.
      const bool fresh = !m_painted[static_cast<std::size_t>(row - top)];
      if (fresh) {
        for (std::size_t c = 0; c < channels; ++c) {
          float* channel = line + c * plane;
          std::fill(channel, channel + from, 0.0f);
          std::fill(channel + to, channel + plane, 0.0f);
        }
        m_painted[static_cast<std::size_t>(row - top)] = true;
      }
      float t0 = 0;
      float step = 0;
      if (gradient != nullptr) {
        const Point p = layer.to_gradient.apply({static_cast<float>(from) + 0.5f, static_cast<float>(row) + 0.5f});
        t0 = layer.vector_length2 > 0 ? dot(p - Point{gradient->x1, gradient->y1}, layer.vector) / layer.vector_length2
                                      : 1;
        step = layer.dt;
      }
      // The pieces in the row's order: the pixels up to each stop, from the
      // first stop when t grows, from the last when it falls.
      const std::size_t count = pieces.size();
      int done = 0;
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t piece = step < 0 ? count - 1 - k : k;
        int end = width;
        if (k + 1 < count) {
          if (step < 0) {
            end = width - pixels_at_or_below(pieces[piece - 1].hi, t0, step, width);
          } else {
            end = pixels_at_or_below(pieces[piece].hi, t0, step, width);
          }
        }
        if (end <= done) continue;
        const float first_t = t0 + step * static_cast<float>(done);
        float* run = pixels + done;
        const float* run_coverage = coverage + done;
        const int run_count = end - done;
        const RampPiece& run_piece = pieces[piece];
        if (m_mask) {
          (fresh ? blend_run<true, true> : blend_run<true, false>)(run, plane, run_coverage, run_count, run_piece,
                                                                   first_t, step, layer.opacity);
        } else {
          (fresh ? blend_run<false, true> : blend_run<false, false>)(run, plane, run_coverage, run_count, run_piece,
                                                                     first_t, step, layer.opacity);
        }
        done = end;
      }
    });
  }

  int m_width, m_height;
  bool m_mask;
  quirn::Rgba m_current;
  Filler m_filler;
  EdgeBudget m_budget;
  /// Every layer's edges (within the drawing's edge budget) and colour ramps.
  std::vector<Edge> m_edges;
  /// Each layer's crossing edges, in slots beside its edges.
  std::vector<const Edge*> m_slots;
  std::vector<RampPiece> m_pieces, m_ramp;
  std::vector<Layer> m_layers;
  /// The band's premultiplied floats, a row's channels in planes one after
  /// another; a row holds values only once painted.
  std::unique_ptr<float[]> m_band;
  std::vector<bool> m_painted;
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
