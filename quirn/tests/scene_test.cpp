#include "veska/quirn/scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "veska/quirn/path.hpp"

namespace veska::quirn {
namespace {

const GpuBounds k_screen{0, 0, 1000, 1000};

QuadInstance quad(float x, float y, float w, float h, GpuBounds mask = k_screen) {
  QuadInstance q;
  q.bounds = {x, y, w, h};
  q.content_mask = mask;
  return q;
}

MonochromeSpriteInstance glyph(float x, float y, std::uint32_t texture = 0) {
  MonochromeSpriteInstance s;
  s.bounds = {x, y, 8, 10};
  s.content_mask = k_screen;
  s.tile.texture_id = {texture, SpriteTextureKind::Monochrome};
  return s;
}

std::string batches(const Scene& scene) {
  std::string out;
  for (const auto& b : scene.batches()) out += b.label() + "; ";
  return out;
}

TEST(SceneTest, NonOverlappingPrimitivesShareBatches) {
  Scene scene;
  scene.clear({1000, 1000});
  // Two message rows, each a background with text on it.
  scene.insert_quad(quad(0, 0, 500, 40));
  scene.insert_monochrome_sprite(glyph(10, 10));
  scene.insert_monochrome_sprite(glyph(20, 10));
  scene.insert_quad(quad(0, 50, 500, 40));
  scene.insert_monochrome_sprite(glyph(10, 60));
  scene.finish();
  EXPECT_EQ(batches(scene), "quads (0..2); monochrome sprites (0..3) on atlas 0; ");
}

TEST(SceneTest, OverlapKeepsPaintOrder) {
  Scene scene;
  scene.clear({1000, 1000});
  scene.insert_quad(quad(0, 0, 100, 100));
  scene.insert_monochrome_sprite(glyph(10, 10));
  scene.insert_quad(quad(5, 5, 50, 50));  // a menu over the text
  scene.insert_monochrome_sprite(glyph(12, 12, 1));
  ShadowInstance shadow;
  shadow.bounds = {300, 300, 10, 10};
  shadow.content_mask = k_screen;
  scene.insert_shadow(shadow);
  scene.finish();
  EXPECT_EQ(batches(scene),
            "shadows (0..1); quads (0..1); monochrome sprites (0..1) on atlas 0; quads (1..2); "
            "monochrome sprites (1..2) on atlas 1; ");
  EXPECT_LT(scene.quads()[0].order, scene.monochrome_sprites()[0].order);
  EXPECT_LT(scene.monochrome_sprites()[0].order, scene.quads()[1].order);
}

TEST(SceneTest, GlyphRunsShareAnOrderAndStayBelowLaterOverlaps) {
  Scene scene;
  scene.clear({1000, 1000});
  scene.insert_quad(quad(0, 0, 200, 40));
  std::vector<MonochromeSpriteInstance> run = {glyph(10, 10), glyph(17, 10), glyph(24, 10)};
  scene.insert_monochrome_sprite_run(run, GpuBounds{10, 10, 22, 10});
  scene.insert_quad(quad(30, 0, 10, 10));   // touches the run's box only at its edge
  scene.insert_quad(quad(20, 15, 10, 10));  // covers the second glyph
  scene.finish();
  ASSERT_EQ(scene.monochrome_sprites().size(), 3u);
  for (const auto& g : scene.monochrome_sprites()) EXPECT_EQ(g.order, 2u);
  EXPECT_EQ(batches(scene), "quads (0..2); monochrome sprites (0..3) on atlas 0; quads (2..3); ");
}

TEST(SceneTest, SpritesOfDifferentTexturesSplitAndMaskedOutPrimitivesAreDropped) {
  Scene scene;
  scene.clear({1000, 1000});
  scene.insert_monochrome_sprite(glyph(0, 0, 0));
  scene.insert_monochrome_sprite(glyph(100, 0, 1));
  scene.insert_monochrome_sprite(glyph(200, 0, 0));
  scene.insert_quad(quad(0, 500, 10, 10, GpuBounds{0, 0, 100, 100}));
  scene.finish();
  EXPECT_TRUE(scene.quads().empty());
  EXPECT_EQ(batches(scene), "monochrome sprites (0..2) on atlas 0; monochrome sprites (2..3) on atlas 1; ");
}

TEST(SceneTest, SpritesSortByOrderThenTextureKeepingPaintOrderAmongEquals) {
  Scene scene;
  scene.clear({1000, 1000});
  scene.insert_quad(quad(0, 0, 100, 100));
  // Over the quad: order 2; elsewhere: order 1.
  scene.insert_monochrome_sprite(glyph(10, 10, 0));
  scene.insert_monochrome_sprite(glyph(20, 10, 0));
  scene.insert_monochrome_sprite(glyph(500, 500, 0));
  scene.insert_monochrome_sprite(glyph(30, 10, 1));
  scene.insert_monochrome_sprite(glyph(40, 10, 0));
  scene.insert_monochrome_sprite(glyph(600, 600, 1));
  scene.insert_monochrome_sprite(glyph(700, 600, 0));
  scene.finish();
  std::vector<float> xs;
  for (const auto& s : scene.monochrome_sprites()) xs.push_back(s.bounds.x);
  EXPECT_EQ(xs, (std::vector<float>{500, 700, 600, 10, 20, 40, 30}));
  EXPECT_EQ(batches(scene),
            "quads (0..1); monochrome sprites (0..2) on atlas 0; monochrome sprites (2..3) on atlas 1; "
            "monochrome sprites (3..6) on atlas 0; monochrome sprites (6..7) on atlas 1; ");
}

// Every primitive's order is one above the highest order among the earlier
// ones it overlaps within their masks, however many share a grid cell: a
// few hundred boxes, many piled into one cell, some covering cells whole,
// some over the whole screen, checked against that rule directly.
// Inserts the quads `make(i)` gives, i from 0 until it gives none, into a
// scene of a window `height` tall, and checks each order against every box
// drawn before it: one above the highest that it overlaps.
template <class Make>
void expect_orders_follow_overlaps(float height, Make make) {
  Scene scene;
  scene.clear({1000, height});
  std::vector<GpuBounds> drawn;
  std::vector<std::uint32_t> expected;
  for (int i = 0;; ++i) {
    std::optional<QuadInstance> made = make(i);
    if (!made) break;
    QuadInstance q = *made;
    if (!Scene::is_visible(q.bounds, q.content_mask)) continue;
    const GpuBounds b = GpuBounds::from(q.bounds.to_bounds().intersect(q.content_mask.to_bounds()));
    std::uint32_t below = 0;
    for (std::size_t j = 0; j < drawn.size(); ++j) {
      const GpuBounds& a = drawn[j];
      const bool overlap = a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
      if (overlap) below = std::max(below, expected[j]);
    }
    drawn.push_back(b);
    expected.push_back(below + 1);
    q.order = 0;
    const std::size_t before = scene.quads().size();
    scene.insert_quad(q);
    ASSERT_EQ(scene.quads().size(), before + 1);
    EXPECT_EQ(scene.quads().back().order, expected.back()) << "box " << i << " in a window " << height << " tall";
  }
}

TEST(SceneTest, OrdersFollowOverlapsHoweverManyShareACell) {
  // A long window's grid has taller cells.
  for (const float height : {1000.0f, 100000.0f}) {
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>((seed >> 8) % n);
    };
    expect_orders_follow_overlaps(height, [&](int i) -> std::optional<QuadInstance> {
      if (i == 400) return std::nullopt;
      if (i % 97 == 50) return quad(-10, -10, 1020, 1020);  // over every cell
      if (i % 3 == 0) return quad(next(60), next(60), 1 + next(20), 1 + next(20));  // many in the first cells
      if (i % 3 == 1) return quad(next(900), next(900), 1 + next(300), 1 + next(150));  // some cover cells whole
      return quad(next(1000), next(1000), 1 + next(8), 1 + next(8), GpuBounds{0, 0, 500, 1000});
    });
  }
}

// Boxes whose edges lie on cell borders, or just inside or outside them, and
// boxes reaching past the window: a box covers a cell whole exactly when its
// edges lie on or beyond the cell's, and an edge on a border is in the cell
// before it alone.
TEST(SceneTest, OrdersFollowOverlapsAlongCellBorders) {
  // Cells are 128 device pixels wide, and 64 tall in the short window,
  // 256 in the long one.
  for (const float height : {1000.0f, 100000.0f}) {
    const float cell_height = height > 1000 ? 256 : 64;
    std::uint32_t seed = 777;
    auto next = [&](std::uint32_t n) {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % n;
    };
    const float nudges[] = {0, 0, 0.5f, -0.5f};
    expect_orders_follow_overlaps(height, [&](int i) -> std::optional<QuadInstance> {
      if (i == 600) return std::nullopt;
      const float x = static_cast<float>(next(10)) * 128 - 128 + nudges[next(4)];
      const float y = static_cast<float>(next(8)) * cell_height - cell_height + nudges[next(4)];
      const float w = static_cast<float>(1 + next(3)) * 128 + nudges[next(4)];
      const float h = static_cast<float>(1 + next(2)) * cell_height + nudges[next(4)];
      GpuBounds mask{0, 0, 1000, height};
      if (i % 5 == 0) mask = GpuBounds{-500, -500, 3000, height + 1000};  // past the window on every side
      return quad(x, y, w, h, mask);
    });
  }
}

TEST(SceneTest, PathsAndSurfacesAreBatched) {
  Scene scene;
  scene.clear({1000, 1000});
  PathMesh mesh = PathBuilder().move_to({0, 0}).line_to({10, 0}).line_to({10, 10}).close().fill();
  ScenePath path;
  path.bounds = GpuBounds::from(mesh.bounds);
  path.content_mask = k_screen;
  path.vertices = mesh.vertices;
  scene.insert_path(path);
  SceneSurface surface;
  surface.bounds = {500, 500, 100, 100};
  surface.content_mask = k_screen;
  scene.insert_surface(surface);
  scene.finish();
  EXPECT_EQ(batches(scene), "paths (0..1); surfaces (0..1); ");
}

TEST(PathTest, CurvesFlattenWithinTolerance) {
  PathBuilder b;
  b.move_to({0, 0}).quadratic_to({50, 100}, {100, 0});
  const auto& pts = b.contours().at(0).points;
  ASSERT_GT(pts.size(), 10u);
  // Every chord midpoint lies within the tolerance of the true curve y = 2x(1 − x/100).
  for (std::size_t i = 1; i < pts.size(); ++i) {
    Point m = (pts[i - 1] + pts[i]) * 0.5f;
    float y = 2 * m.x * (1 - m.x / 100);
    EXPECT_LE(std::fabs(y - m.y), 0.1f + 1e-3f);
  }
  PathBuilder c;
  c.move_to({0, 0}).cubic_to({0, 50}, {100, 50}, {100, 0});
  EXPECT_EQ(c.contours().at(0).points.back(), (Point{100, 0}));
}

// A curve's step count follows its bend; control points from hostile data
// (huge, infinite or not numbers) cost at most the cap, never hundreds of
// millions of points.
TEST(PathTest, CurvesFromHostileControlPointsStopAtTheSegmentCap) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Point cases[] = {{0, 1e17f}, {0, 3e38f}, {0, inf}, {nan, 0}};
  for (const Point control : cases) {
    PathBuilder b;
    b.move_to({0, 0}).cubic_to(control, {100, -1e16f}, {100, 0}).quadratic_to(control, {200, 0});
    const auto& points = b.contours().at(0).points;
    EXPECT_LE(points.size(), 1u + 2 * static_cast<std::size_t>(k_max_curve_segments)) << control.x << "," << control.y;
    EXPECT_EQ(points.back(), (Point{200, 0}));
  }
}

float mesh_area(const PathMesh& m) {
  float a = 0;
  for (std::size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
    const auto& p = m.vertices[i].xy_position;
    const auto& q = m.vertices[i + 1].xy_position;
    const auto& r = m.vertices[i + 2].xy_position;
    a += std::fabs((q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1])) / 2;
  }
  return a;
}

TEST(PathTest, FillCoversAConcaveShapeExactly) {
  // An L shape of area 300: a fan from one corner would overcount it.
  PathBuilder b;
  b.move_to({0, 0}).line_to({20, 0}).line_to({20, 10}).line_to({10, 10}).line_to({10, 20}).line_to({0, 20}).close();
  PathMesh m = b.fill(2);
  EXPECT_FLOAT_EQ(mesh_area(m), 300 * 4);
  EXPECT_EQ(m.bounds, (Bounds{{0, 0}, {40, 40}}));
  EXPECT_EQ(m.vertices[0].st_position[1], 1);
}

TEST(PathTest, FillCutsCompactTrianglesNotAFan) {
  // A half disc of radius 40 flattened into many points over its diameter:
  // a fan from one corner crosses the whole shape with every inner edge,
  // and a rasteriser pays for every block of pixels an edge crosses.
  PathBuilder b;
  b.move_to({0, 0}).cubic_to({0, -53.3f}, {80, -53.3f}, {80, 0}).close();
  PathMesh m = b.fill();
  const auto& points = b.contours().at(0).points;
  ASSERT_GT(points.size(), 20u);
  auto length = [](const float* p, const float* q) { return std::hypot(q[0] - p[0], q[1] - p[1]); };
  float perimeters = 0;
  for (std::size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
    const float* p = m.vertices[i].xy_position;
    const float* q = m.vertices[i + 1].xy_position;
    const float* r = m.vertices[i + 2].xy_position;
    perimeters += length(p, q) + length(q, r) + length(r, p);
  }
  float outline = 0, fan = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    Point p = points[i], q = points[(i + 1) % points.size()];
    outline += std::hypot(q.x - p.x, q.y - p.y);
    if (i >= 2) fan += std::hypot(p.x - points[0].x, p.y - points[0].y);
  }
  float inner = (perimeters - outline) / 2;
  EXPECT_LT(inner, fan / 3) << inner << " vs a fan's " << fan;
  EXPECT_NEAR(mesh_area(m), 3.14159f * 40 * 40 / 2, 40);
}

TEST(PathTest, StrokeMitresOrBevelsByTheLimit) {
  // A right angle's miter is √2 half-widths: within the limit of 4.
  PathMesh right = PathBuilder().move_to({0, 0}).line_to({10, 0}).line_to({10, 10}).stroke(1);
  // Two 10 × 1 bars plus the outer corner square (a bevel and a miter triangle).
  EXPECT_NEAR(mesh_area(right), 20 + 0.25f, 1e-3);
  // A hairpin's miter would be far beyond the limit: bevel only.
  PathMesh hairpin = PathBuilder().move_to({0, 0}).line_to({10, 0}).line_to({0, 0.5f}).stroke(1);
  for (const auto& v : hairpin.vertices) EXPECT_LT(v.xy_position[0], 10.6f);
}

}  // namespace
}  // namespace veska::quirn
