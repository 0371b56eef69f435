// The CPU reference of the shading rules, through the headless test window.

#include "veska/quirn/scene_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <functional>
#include <numbers>
#include <string>

#include "veska/quirn/path.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// Every size in the element tree is doubled in the image, because the window is 40 × 20 at scale
// 2. The child's 10 × 10 box with radius 5 becomes 20 × 20 pixels with radius 10, which is a full
// disc centred on (10, 10).
TEST(SceneReference, TestWindowRendersItsFrameInDevicePixels) {
  TestWindow w({40, 20}, 2, [](ElementContext&) -> AnyElement {
    return div().size_full().bg(rgb(0x102030)).child(div().w(10).h(10).rounded(5).bg(rgb(0xFF0000)));
  });
  RgbaImage image = w.render_rgba();
  // A wrong size ends the test here, since the pixel reads below assume an 80 × 40 image.
  ASSERT_EQ(image.width, 80);
  ASSERT_EQ(image.height, 40);
  struct Row {
    std::int32_t x, y;
    Pixel expected;
  };
  // Pixel (0, 0) lies in the child's box but has its centre at (0.5, 0.5), about 13.4 pixels from
  // the disc's centre and so beyond its radius of 10.
  const Row rows[] = {
      {79, 39, {0x10, 0x20, 0x30, 255}},  // background
      {10, 10, {255, 0, 0, 255}},          // inside the rounded child
      {0, 0, {0x10, 0x20, 0x30, 255}},     // outside the child's rounded corner
  };
  for (const Row& r : rows) EXPECT_EQ(image.at(r.x, r.y), r.expected) << r.x << "," << r.y;
}

TEST(SceneReference, EmptySceneIsTheClearColour) {
  Scene scene;
  scene.clear({4, 4});
  scene.finish();
  // With no clear colour given the target starts opaque white, which the other tests in this suite
  // rely on for uncovered pixels. Transparent zeroes the alpha as well as the colour.
  EXPECT_EQ(render_scene_reference(scene, 4, 4, {}, nullptr).at(1, 2), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(render_scene_reference(scene, 4, 4, {}, nullptr, ClearColor::Transparent).at(3, 3), (Pixel{0, 0, 0, 0}));
}

TEST(SceneReference, HalfTransparentQuadBlendsOverTheClearColour) {
  Scene scene;
  scene.clear({4, 4});
  QuadInstance q;
  q.bounds = {0, 0, 2, 4};
  // The mask spans the whole target, so the quad's own right edge at x = 2 is what limits the
  // drawing.
  q.content_mask = {0, 0, 4, 4};
  q.background = GpuBackground::from(solid_background(rgb_alpha(0x000000, 0.5f)));
  scene.insert_quad(q);
  scene.finish();
  RgbaImage image = render_scene_reference(scene, 4, 4, {}, nullptr);
  // Half-transparent black over white leaves 255 × 0.5 = 127.5, stored as 128, while the alpha
  // stays full.
  EXPECT_EQ(image.at(1, 1), (Pixel{128, 128, 128, 255}));
  EXPECT_EQ(image.at(2, 1), (Pixel{255, 255, 255, 255}));  // hard edge: no antialiasing without radii
}

/// A circle of four cubic arcs, counter-clockwise on screen or clockwise.
void add_circle(PathBuilder& path, Point centre, float radius, bool clockwise) {
  // A control point 4/3 × (√2 − 1) ≈ 0.5523 radii along the tangent makes one cubic follow a
  // quarter circle closely.
  const float k = 0.5523f * radius;
  // The y axis points down, so a growing angle runs clockwise on screen: with turn = 1 the first
  // arc goes from the rightmost point to the lowest.
  const float turn = clockwise ? 1.0f : -1.0f;
  const Point start{centre.x + radius, centre.y};
  path.move_to(start);
  Point from = start;
  for (int quarter = 1; quarter <= 4; ++quarter) {
    const float angle = turn * static_cast<float>(quarter) * std::numbers::pi_v<float> / 2;
    // Rounding snaps the sine and cosine to −1, 0 or 1, removing float error, so the fourth arc
    // ends at the start point and the contour closes without a sliver.
    const Point to{centre.x + radius * std::round(std::cos(angle)), centre.y + radius * std::round(std::sin(angle))};
    // The tangent is the radius vector turned by 90° in the direction of travel and scaled to
    // length k. Clockwise around (24, 24) with radius 12, the start (36, 24) has the tangent (0,
    // 6.63), which puts the first control point at (36, 30.63).
    const Point from_tangent{-(from.y - centre.y) * turn / radius * k, (from.x - centre.x) * turn / radius * k};
    const Point to_tangent{-(to.y - centre.y) * turn / radius * k, (to.x - centre.x) * turn / radius * k};
    path.cubic_to(from + from_tangent, to - to_tangent, to);
    from = to;
  }
  path.close();
}

// Starting with move_to gives each call its own contour, so several shapes can share one builder
// and the fill rule decides how they combine.
void add_polygon(PathBuilder& path, std::initializer_list<Point> points) {
  bool first = true;
  for (const Point p : points) {
    if (first) {
      path.move_to(p);
    } else {
      path.line_to(p);
    }
    first = false;
  }
  path.close();
}

/// Even-odd by a ray to the right over straight contours.
bool crosses_odd(const PathBuilder& path, Point p) {
  // The parity carries over from contour to contour instead of restarting, which is what turns a
  // shape inside another into a hole.
  bool inside = false;
  for (const auto& contour : path.contours()) {
    const auto& pts = contour.points;
    // j trails i and starts at the last point, so the closing edge is tested too. On an empty
    // contour the size minus one wraps, but the loop body does not run.
    for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      // Treating one end as strictly below and the other as not counts a vertex shared by two
      // edges once when the outline passes through it. It also skips horizontal edges, so the
      // division below cannot be by zero.
      if ((pts[i].y > p.y) != (pts[j].y > p.y) &&
          p.x < (pts[j].x - pts[i].x) * (p.y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x) {
        inside = !inside;
      }
    }
  }
  return inside;
}

// The mask equals the target and the clear colour is the default white, so a pixel's darkness
// shows how much of it the mesh covers.
RgbaImage render_black_fill(const PathMesh& mesh, std::int32_t side) {
  Scene scene;
  scene.clear({static_cast<float>(side), static_cast<float>(side)});
  ScenePath path;
  path.bounds = GpuBounds::from(mesh.bounds);
  path.content_mask = GpuBounds::from(Bounds{{0, 0}, {static_cast<float>(side), static_cast<float>(side)}});
  path.color = GpuBackground::from(solid_background(rgb(0x000000)));
  path.vertices = mesh.vertices;
  scene.insert_path(std::move(path));
  scene.finish();
  return render_scene_reference(scene, side, side, {}, nullptr);
}

TEST(SceneReference, EvenOddFillCoversExactlyWhatOddCrossingsEnclose) {
  // Each pixel whose 5 × 5 probe points all fall on one side of the shape's
  // outline must be wholly black (inside) or wholly white (outside); only
  // pixels the outline passes through may mix.
  constexpr std::int32_t k_side = 48;
  const Point centre{24, 24};
  // This works the answer out from the geometry alone, without the builder's contours, so an error
  // in flattening cannot hide in both the mesh and the expectation.
  auto ring = [&](Point p) {
    const bool in_square = p.x > 4 && p.x < 44 && p.y > 4 && p.y < 44;
    return in_square && std::hypot(p.x - centre.x, p.y - centre.y) > 12;
  };
  struct Case {
    std::string name;
    std::function<void(PathBuilder&)> build;
    // None: the even-odd ray count over the flattened contours decides.
    std::function<bool(Point)> inside;
  };
  const Case cases[] = {
      {"square minus a counter-clockwise circle",
       [&](PathBuilder& b) {
         add_polygon(b, {{4, 4}, {44, 4}, {44, 44}, {4, 44}});
         add_circle(b, centre, 12, false);
       },
       ring},
      {"square minus a clockwise circle",
       [&](PathBuilder& b) {
         add_polygon(b, {{4, 4}, {44, 4}, {44, 44}, {4, 44}});
         add_circle(b, centre, 12, true);
       },
       ring},
      {"a five-pointed star drawn in one stroke leaves its centre empty",
       [](PathBuilder& b) { add_polygon(b, {{24, 2}, {37, 44}, {3, 18}, {45, 18}, {11, 44}}); }, nullptr},
      {"two overlapping squares leave their overlap empty",
       [](PathBuilder& b) {
         add_polygon(b, {{4, 4}, {30, 4}, {30, 30}, {4, 30}});
         add_polygon(b, {{18, 18}, {44, 18}, {44, 44}, {18, 44}});
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PathBuilder b;
    c.build(b);
    // An empty std::function tests false and selects the ray count. That lambda refers to b, so b
    // must outlive the probing below.
    const auto inside = c.inside ? c.inside : [&b](Point p) { return crosses_odd(b, p); };
    const RgbaImage image = render_black_fill(b.fill(FillRule::EvenOdd), k_side);
    int checked_inside = 0, checked_outside = 0, wrong = 0;
    for (std::int32_t y = 0; y < k_side; ++y) {
      for (std::int32_t x = 0; x < k_side; ++x) {
        int hits = 0;
        for (int i = 0; i < 5; ++i) {
          for (int j = 0; j < 5; ++j) {
            // The probes sit at 0.1, 0.3, 0.5, 0.7 and 0.9 within the pixel, which keeps them off
            // the shapes' whole-number edges.
            hits += inside({static_cast<float>(x) + 0.1f + 0.2f * static_cast<float>(i),
                            static_cast<float>(y) + 0.1f + 0.2f * static_cast<float>(j)})
                        ? 1
                        : 0;
          }
        }
        if (hits != 0 && hits != 25) continue;
        const Pixel expected = hits == 25 ? Pixel{0, 0, 0, 255} : Pixel{255, 255, 255, 255};
        (hits == 25 ? checked_inside : checked_outside)++;
        // The count rises for each mismatch, but only the first three are reported by position, so
        // a broken fill does not flood the log.
        if (image.at(x, y) != expected && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y;
      }
    }
    EXPECT_EQ(wrong, 0);
    // Without these floors the test could pass by skipping nearly everything. The ring, for
    // instance, covers about 1600 − 452 = 1148 pixels and leaves about 1156 outside.
    EXPECT_GT(checked_inside, 300);
    EXPECT_GT(checked_outside, 300);
  }

  // Filled contour by contour, the circle covers its hole again.
  PathBuilder each;
  add_polygon(each, {{4, 4}, {44, 4}, {44, 44}, {4, 44}});
  add_circle(each, centre, 12, false);
  // Pixel (24, 24) is in the middle of the circle. The same contours are filled under both rules,
  // so the rule alone accounts for the different colours.
  EXPECT_EQ(render_black_fill(each.fill(FillRule::EachContour), k_side).at(24, 24), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(render_black_fill(each.fill(FillRule::EvenOdd), k_side).at(24, 24), (Pixel{255, 255, 255, 255}));
}

TEST(PathTest, EvenOddFillSkipsContoursWithoutAnInside) {
  // Lines, single points and contours with points that are no numbers add
  // nothing; a scale multiplies what remains.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  PathBuilder b;
  // This contour has two points and encloses no area; the next has a single point.
  b.move_to({0, 0}).line_to({10, 10});
  b.move_to({5, 5});
  add_polygon(b, {{0, 0}, {nan, 4}, {4, 4}});
  add_polygon(b, {{0, 0}, {8, 0}, {8, 8}, {0, 8}});
  const PathMesh mesh = b.fill(FillRule::EvenOdd, 2);
  float area = 0;
  // Each three vertices form one triangle, and testing i + 2 keeps the reads inside the vector
  // even when the mesh is empty.
  for (std::size_t i = 0; i + 2 < mesh.vertices.size(); i += 3) {
    const auto& p = mesh.vertices[i].xy_position;
    const auto& q = mesh.vertices[i + 1].xy_position;
    const auto& r = mesh.vertices[i + 2].xy_position;
    // Half the absolute cross product is the triangle's area whichever way it winds, so stray or
    // overlapping triangles raise the sum instead of cancelling out.
    area += std::fabs((q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1])) / 2;
  }
  EXPECT_FLOAT_EQ(area, 64 * 4);
  // The skipped line reaches (10, 10), which would be (20, 20) after scaling, so this also shows
  // that dropped contours do not widen the bounds.
  EXPECT_EQ(mesh.bounds, (Bounds{{0, 0}, {16, 16}}));
}

}  // namespace
}  // namespace veska::quirn
