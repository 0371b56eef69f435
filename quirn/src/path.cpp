#include "veska/quirn/path.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace veska::quirn {

namespace {

float length(Point p) { return std::sqrt(p.x * p.x + p.y * p.y); }
float cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

// The steps a curve is flattened into for a wanted count computed in float:
// at least one, at most k_max_curve_segments. The count is bounded before it
// becomes an integer, so a curve with enormous (or non-finite) control points
// costs no more than the cap instead of hundreds of millions of points.
int curve_steps(float wanted) {
  if (!(wanted > 1)) return 1;
  if (!(wanted < static_cast<float>(k_max_curve_segments))) return k_max_curve_segments;
  return static_cast<int>(std::ceil(wanted));
}

struct MeshBuilder {
  PathMesh mesh;
  float scale;
  float min_x = std::numeric_limits<float>::max(), min_y = std::numeric_limits<float>::max();
  float max_x = std::numeric_limits<float>::lowest(), max_y = std::numeric_limits<float>::lowest();

  void vertex(Point p) {
    p = p * scale;
    mesh.vertices.push_back({{p.x, p.y}, {0, 1}});
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
  }
  void triangle(Point a, Point b, Point c) {
    vertex(a);
    vertex(b);
    vertex(c);
  }
  PathMesh finish() {
    if (!mesh.vertices.empty()) mesh.bounds = {{min_x, min_y}, {max_x - min_x, max_y - min_y}};
    return std::move(mesh);
  }
};

bool inside_triangle(Point p, Point a, Point b, Point c) {
  float d1 = cross(b - a, p - a);
  float d2 = cross(c - b, p - b);
  float d3 = cross(a - c, p - c);
  bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// Ear clipping of one simple polygon, shortest cut first: clipping the ear
// whose new edge is shortest keeps triangles compact (a rasteriser pays for
// every block of pixels a triangle's edges cross, so long slivers fanning out
// from one corner cost far more than their area). Each clip changes only its
// two neighbours' ears, so the whole is quadratic in the vertices.
void triangulate(const std::vector<Point>& pts, MeshBuilder& out) {
  std::size_t n = pts.size();
  if (n < 3) return;
  float area = 0;
  for (std::size_t i = 0; i < n; ++i) area += cross(pts[i], pts[(i + 1) % n]);
  const float orient = area >= 0 ? 1.0f : -1.0f;
  std::vector<std::size_t> prev(n), next(n);
  for (std::size_t i = 0; i < n; ++i) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
  }
  // The squared length of the edge clipping vertex i would add; negative for
  // a collinear vertex (dropped: it adds nothing), infinite for no ear.
  constexpr float k_collinear = -1, k_no_ear = std::numeric_limits<float>::infinity();
  auto evaluate = [&](std::size_t i) {
    std::size_t ia = prev[i], ic = next[i];
    Point a = pts[ia], b = pts[i], c = pts[ic];
    float turn = cross(b - a, c - b) * orient;
    if (turn == 0) return k_collinear;
    if (turn < 0) return k_no_ear;
    for (std::size_t k = next[ic]; k != ia; k = next[k]) {
      if (inside_triangle(pts[k], a, b, c)) return k_no_ear;
    }
    Point d = c - a;
    return d.x * d.x + d.y * d.y;
  };
  std::vector<float> cut(n);
  for (std::size_t i = 0; i < n; ++i) cut[i] = evaluate(i);
  std::vector<bool> alive(n, true);
  std::size_t left = n;
  while (left > 3) {
    std::size_t best = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (alive[i] && cut[i] != k_no_ear && (best == n || cut[i] < cut[best])) best = i;
    }
    if (best == n) return;  // not a simple polygon: no ear is left
    std::size_t ia = prev[best], ic = next[best];
    if (cut[best] != k_collinear) out.triangle(pts[ia], pts[best], pts[ic]);
    alive[best] = false;
    --left;
    next[ia] = ic;
    prev[ic] = ia;
    cut[ia] = evaluate(ia);
    cut[ic] = evaluate(ic);
  }
  std::size_t first = 0;
  while (!alive[first]) ++first;
  out.triangle(pts[prev[first]], pts[first], pts[next[first]]);
}

// --- Even-odd filling ---
//
// The plane is cut into horizontal slabs at every vertex's height and at
// every height where two edges cross; inside a slab no edge starts, ends or
// crosses another, so the edges through it keep one left-to-right order and
// the inside under the even-odd rule is the band between the first and the
// second edge, the third and the fourth, and so on: one trapezoid each.
// Finding the crossings compares each edge with those overlapping it in
// height, which for outlines of shapes (not scribbles) are few.

/// An edge that is not horizontal, from its upper end to its lower one.
struct SlabEdge {
  Point top;
  Point bottom;

  [[nodiscard]] float x_at(float y) const {
    // The ends exactly, so that neighbouring edges meet without a crack.
    if (y <= top.y) return top.x;
    if (y >= bottom.y) return bottom.x;
    return top.x + (y - top.y) / (bottom.y - top.y) * (bottom.x - top.x);
  }
};

void trapezoid(const SlabEdge& left, const SlabEdge& right, float top, float bottom, MeshBuilder& out) {
  const Point left_top{left.x_at(top), top}, right_top{right.x_at(top), top};
  const Point left_bottom{left.x_at(bottom), bottom}, right_bottom{right.x_at(bottom), bottom};
  if (right_top.x != left_top.x) out.triangle(left_top, right_top, right_bottom);
  if (right_bottom.x != left_bottom.x) out.triangle(left_top, right_bottom, left_bottom);
}

/// The height at which two edges cross strictly inside both, if they do.
std::optional<float> crossing_height(const SlabEdge& a, const SlabEdge& b) {
  const float top = std::max(a.top.y, b.top.y), bottom = std::min(a.bottom.y, b.bottom.y);
  if (!(top < bottom)) return std::nullopt;
  const float gap_top = b.x_at(top) - a.x_at(top), gap_bottom = b.x_at(bottom) - a.x_at(bottom);
  if (!((gap_top < 0 && gap_bottom > 0) || (gap_top > 0 && gap_bottom < 0))) return std::nullopt;
  const float y = top + (bottom - top) * (gap_top / (gap_top - gap_bottom));
  if (!(y > top && y < bottom)) return std::nullopt;
  return y;
}

/// Fills the slab from `top` to `bottom` that the edges of `active` cross
/// from top to bottom without crossing each other.
void fill_slab(std::vector<const SlabEdge*>& active, float top, float bottom, MeshBuilder& out) {
  // The order in the middle: at the ends, edges meeting there tie.
  const float middle = top + (bottom - top) / 2;
  std::sort(active.begin(), active.end(),
            [middle](const SlabEdge* a, const SlabEdge* b) { return a->x_at(middle) < b->x_at(middle); });
  for (std::size_t i = 0; i + 1 < active.size(); i += 2) trapezoid(*active[i], *active[i + 1], top, bottom, out);
}

void fill_even_odd(const std::vector<PathBuilder::Contour>& contours, MeshBuilder& out) {
  std::vector<SlabEdge> edges;
  std::vector<float> heights;
  for (const PathBuilder::Contour& contour : contours) {
    std::vector<Point> points = contour.points;
    if (points.size() > 1 && points.back() == points.front()) points.pop_back();
    // A contour with a point that is no finite number has no inside.
    const bool finite = std::all_of(points.begin(), points.end(),
                                    [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); });
    if (points.size() < 3 || !finite) continue;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const Point a = points[i], b = points[(i + 1) % points.size()];
      heights.push_back(a.y);
      if (a.y == b.y) continue;
      edges.push_back(a.y < b.y ? SlabEdge{a, b} : SlabEdge{b, a});
    }
  }
  std::sort(edges.begin(), edges.end(), [](const SlabEdge& a, const SlabEdge& b) { return a.top.y < b.top.y; });
  // Each edge meets only those starting above its lower end.
  for (std::size_t i = 0; i < edges.size(); ++i) {
    for (std::size_t j = i + 1; j < edges.size() && edges[j].top.y < edges[i].bottom.y; ++j) {
      if (const auto y = crossing_height(edges[i], edges[j])) heights.push_back(*y);
    }
  }
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  std::vector<const SlabEdge*> active;
  std::size_t next_edge = 0;
  for (std::size_t h = 0; h + 1 < heights.size(); ++h) {
    const float top = heights[h], bottom = heights[h + 1];
    std::erase_if(active, [top](const SlabEdge* e) { return e->bottom.y <= top; });
    while (next_edge < edges.size() && edges[next_edge].top.y <= top) active.push_back(&edges[next_edge++]);
    fill_slab(active, top, bottom, out);
  }
}

}  // namespace

PathBuilder::Contour& PathBuilder::current() {
  if (m_contours.empty() || m_contours.back().closed) m_contours.push_back({{m_last}, false});
  return m_contours.back();
}

PathBuilder& PathBuilder::move_to(Point p) {
  if (!m_contours.empty() && !m_contours.back().closed && m_contours.back().points.size() <= 1) {
    m_contours.back().points = {p};
  } else {
    m_contours.push_back({{p}, false});
  }
  m_last = p;
  return *this;
}

PathBuilder& PathBuilder::line_to(Point p) {
  current().points.push_back(p);
  m_last = p;
  return *this;
}

PathBuilder& PathBuilder::quadratic_to(Point c, Point to) {
  Contour& k = current();
  Point p0 = m_last;
  // A parabola's chord error with n even steps is |p0 − 2c + p2| / (4n²).
  float d = length(p0 - c * 2 + to);
  const int n = curve_steps(std::sqrt(d / (4 * k_path_tolerance)));
  for (int i = 1; i < n; ++i) {
    float t = static_cast<float>(i) / static_cast<float>(n);
    float u = 1 - t;
    k.points.push_back(p0 * (u * u) + c * (2 * u * t) + to * (t * t));
  }
  // The end is the given point itself, not 0 × a control point (which is
  // not a number when the control point is infinite).
  k.points.push_back(to);
  m_last = to;
  return *this;
}

PathBuilder& PathBuilder::cubic_to(Point a, Point b, Point to) {
  Contour& k = current();
  Point p0 = m_last;
  // The second derivative is at most 6·max(|p0 − 2a + b|, |a − 2b + p3|);
  // n steps keep the chord error below that / (8n²).
  float dd = std::max(length(p0 - a * 2 + b), length(a - b * 2 + to));
  const int n = curve_steps(std::sqrt(6 * dd / (8 * k_path_tolerance)));
  for (int i = 1; i < n; ++i) {
    float t = static_cast<float>(i) / static_cast<float>(n);
    float u = 1 - t;
    k.points.push_back(p0 * (u * u * u) + a * (3 * u * u * t) + b * (3 * u * t * t) + to * (t * t * t));
  }
  k.points.push_back(to);
  m_last = to;
  return *this;
}

PathBuilder& PathBuilder::close() {
  if (!m_contours.empty() && !m_contours.back().closed) {
    Contour& k = m_contours.back();
    if (k.points.size() > 1 && k.points.back() == k.points.front()) k.points.pop_back();
    k.closed = true;
    m_last = k.points.front();
  }
  return *this;
}

PathMesh PathBuilder::fill(float scale) const {
  MeshBuilder out{{}, scale};
  for (const Contour& k : m_contours) {
    std::vector<Point> pts = k.points;
    if (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
    triangulate(pts, out);
  }
  return out.finish();
}

PathMesh PathBuilder::fill(FillRule rule, float scale) const {
  if (rule == FillRule::EachContour) return fill(scale);
  MeshBuilder out{{}, scale};
  fill_even_odd(m_contours, out);
  return out.finish();
}

PathMesh PathBuilder::stroke(float width, float scale) const {
  MeshBuilder out{{}, scale};
  const float hw = width / 2;
  for (const Contour& k : m_contours) {
    const std::vector<Point>& p = k.points;
    std::size_t n = p.size();
    if (n < 2) continue;
    std::size_t segments = k.closed ? n : n - 1;
    auto normal = [&](std::size_t s) {
      Point d = p[(s + 1) % n] - p[s];
      float len = length(d);
      if (len == 0) return Point{0, 0};
      return Point{-d.y / len * hw, d.x / len * hw};
    };
    for (std::size_t s = 0; s < segments; ++s) {
      Point a = p[s], b = p[(s + 1) % n];
      Point nn = normal(s);
      out.triangle(a + nn, b + nn, b - nn);
      out.triangle(a + nn, b - nn, a - nn);
    }
    // Joins at the vertices where two segments meet.
    for (std::size_t j = k.closed ? 0 : 1; j < (k.closed ? n : n - 1); ++j) {
      std::size_t prev = (j + n - 1) % n;
      Point n0 = normal(prev), n1 = normal(j);
      Point d0 = p[j] - p[prev], d1 = p[(j + 1) % n] - p[j];
      float turn = cross(d0, d1);
      if (turn == 0) continue;
      // The outer side is opposite the turn.
      float side = turn > 0 ? -1.0f : 1.0f;
      Point o0 = p[j] + n0 * side, o1 = p[j] + n1 * side;
      out.triangle(p[j], o0, o1);
      Point bis = n0 + n1;
      float bl = length(bis);
      if (bl == 0) continue;
      float cos_half = std::clamp((n0.x * bis.x + n0.y * bis.y) / (hw * bl), 0.0f, 1.0f);
      if (cos_half <= 0) continue;
      float miter = hw / cos_half;
      if (miter / hw > k_miter_limit) continue;
      Point tip = p[j] + bis * (miter / bl * side);
      out.triangle(o0, tip, o1);
    }
  }
  return out.finish();
}

}  // namespace veska::quirn
