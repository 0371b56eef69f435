// The CPU reference of the shading rules, through the headless test window.

#include "veska/quirn/scene_reference.hpp"

#include <gtest/gtest.h>

#include "veska/quirn/test_window.hpp"

namespace veska::quirn {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

TEST(SceneReference, TestWindowRendersItsFrameInDevicePixels) {
  TestWindow w({40, 20}, 2, [](ElementContext&) -> AnyElement {
    return div().size_full().bg(rgb(0x102030)).child(div().w(10).h(10).rounded(5).bg(rgb(0xFF0000)));
  });
  RgbaImage image = w.render_rgba();
  ASSERT_EQ(image.width, 80);
  ASSERT_EQ(image.height, 40);
  struct Row {
    std::int32_t x, y;
    Pixel expected;
  };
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
  EXPECT_EQ(render_scene_reference(scene, 4, 4, {}, nullptr).at(1, 2), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(render_scene_reference(scene, 4, 4, {}, nullptr, ClearColor::Transparent).at(3, 3), (Pixel{0, 0, 0, 0}));
}

TEST(SceneReference, HalfTransparentQuadBlendsOverTheClearColour) {
  Scene scene;
  scene.clear({4, 4});
  QuadInstance q;
  q.bounds = {0, 0, 2, 4};
  q.content_mask = {0, 0, 4, 4};
  q.background = GpuBackground::from(solid_background(rgb_alpha(0x000000, 0.5f)));
  scene.insert_quad(q);
  scene.finish();
  RgbaImage image = render_scene_reference(scene, 4, 4, {}, nullptr);
  EXPECT_EQ(image.at(1, 1), (Pixel{128, 128, 128, 255}));
  EXPECT_EQ(image.at(2, 1), (Pixel{255, 255, 255, 255}));  // hard edge: no antialiasing without radii
}

}  // namespace
}  // namespace veska::quirn
