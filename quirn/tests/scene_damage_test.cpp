// A frame's damage: what of a scene differs from the frame drawn before it,
// checked against the CPU reference: the last frame's pixels with only the
// damage redrawn (from the scene culled to it) equal the new frame drawn whole.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "veska/quirn/scene.hpp"
#include "veska/quirn/scene_reference.hpp"

namespace veska::quirn {
namespace {

constexpr std::int32_t k_width = 240;
constexpr std::int32_t k_height = 120;
const GpuBounds k_window{0, 0, k_width, k_height};

// One 8 × 10 glyph mask on atlas texture 0, a ramp of coverages.
const std::vector<std::uint8_t>& glyph_mask() {
  static const std::vector<std::uint8_t> mask = [] {
    std::vector<std::uint8_t> m(8 * 10);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i * 37 % 256);
    return m;
  }();
  return mask;
}

std::optional<ReferenceTexture> textures(SpriteTextureId id) {
  if (id.index != 0 || id.kind != SpriteTextureKind::Monochrome) return std::nullopt;
  return ReferenceTexture{8, 10, glyph_mask()};
}

// What a chat window's frame holds: a background, a message bubble with a
// shadow and a line of text, a composer box with its text, and a path.
struct Frame {
  bool caret = false;
  // The caret is a switchable quad (painted whether shown or not).
  bool switchable_caret = false;
  float bubble_x = 20;
  std::string text = "hello";
  bool edge_badge = false;
  float shadow_y = 30;
  int scattered = 0;
  // Lines of text below the bubble, a sprite run each, 12 px apart.
  std::vector<std::string> rows;
};

QuadInstance quad(GpuBounds bounds, Hsla color, GpuBounds mask = k_window) {
  QuadInstance q;
  q.bounds = bounds;
  q.content_mask = mask;
  q.background = GpuBackground::from(solid_background(color));
  return q;
}

void build(Scene& scene, const Frame& f, Size viewport = {k_width, k_height}) {
  scene.clear(viewport);
  scene.insert_quad(quad({0, 0, viewport.width, viewport.height}, rgb(0xF4F5F7)));
  ShadowInstance s;
  s.bounds = {f.bubble_x, f.shadow_y, 100, 24};
  s.blur_radius = 2;
  s.corner_radii = {6, 6, 6, 6};
  s.content_mask = k_window;
  s.color = GpuColor::from(rgb_alpha(0x000000, 0.25f));
  scene.insert_shadow(s);
  QuadInstance bubble = quad({f.bubble_x, 30, 100, 24}, rgb(0xFFFFFF));
  bubble.corner_radii = {6, 6, 6, 6};
  scene.insert_quad(bubble);
  std::vector<MonochromeSpriteInstance> line;
  for (std::size_t i = 0; i < f.text.size(); ++i) {
    MonochromeSpriteInstance g;
    g.tile.texture_id = {0, SpriteTextureKind::Monochrome};
    g.tile.tile_id = static_cast<std::uint32_t>(f.text[i]);
    g.tile.width = 8;
    g.tile.height = 10;
    // The letter picks a colour: another letter looks different.
    g.color = GpuColor::from(Hsla{static_cast<float>(f.text[i] % 7) / 7.0f, 0.6f, 0.3f, 1});
    g.bounds = {f.bubble_x + 6 + static_cast<float>(i) * 9, 37, 8, 10};
    g.content_mask = k_window;
    line.push_back(g);
  }
  scene.insert_monochrome_sprite_run(line, {f.bubble_x + 6, 37, static_cast<float>(f.text.size()) * 9, 10});
  for (std::size_t r = 0; r < f.rows.size(); ++r) {
    const float y = 50 + static_cast<float>(r) * 12;
    line.clear();
    for (std::size_t i = 0; i < f.rows[r].size(); ++i) {
      MonochromeSpriteInstance g;
      g.tile.texture_id = {0, SpriteTextureKind::Monochrome};
      g.tile.tile_id = static_cast<std::uint32_t>(f.rows[r][i]);
      g.tile.width = 8;
      g.tile.height = 10;
      g.color = GpuColor::from(Hsla{static_cast<float>(f.rows[r][i] % 7) / 7.0f, 0.6f, 0.3f, 1});
      g.bounds = {6 + static_cast<float>(i) * 9, y, 8, 10};
      g.content_mask = k_window;
      line.push_back(g);
    }
    scene.insert_monochrome_sprite_run(line, {6, y, static_cast<float>(f.rows[r].size()) * 9, 10});
  }
  const GpuBounds composer{10, 80, 200, 30};
  QuadInstance box = quad(composer, rgb(0xFFFFFF));
  box.border_widths = {1, 1, 1, 1};
  box.border_color = GpuColor::from(rgb(0xC8CBD0));
  scene.insert_quad(box);
  const QuadInstance caret = quad({20, 85, 1, 20}, rgb(0x1B1D23), composer);
  if (f.switchable_caret) {
    EXPECT_EQ(scene.insert_switchable_quad(caret, f.caret), std::optional<std::size_t>(0));
  } else if (f.caret) {
    scene.insert_quad(caret);
  }
  if (f.edge_badge) scene.insert_quad(quad({static_cast<float>(k_width) - 4, 2, 12, 12}, rgb(0xE53935)));
  for (int i = 0; i < f.scattered; ++i) {
    scene.insert_quad(quad({5 + static_cast<float>(i) * 37, 60 + static_cast<float>(i % 2) * 8, 3, 3}, rgb(0x2F6CA4)));
  }
  UnderlineInstance u;
  // Clear of the caret: a later primitive over the caret gets a higher draw
  // order with it, which counts as a change.
  u.bounds = {40, 100, 60, 2};
  u.content_mask = k_window;
  u.color = GpuColor::from(rgb(0xE53935));
  u.thickness = 1;
  u.wavy = 1;
  scene.insert_underline(u);
  scene.finish();
}

RgbaImage render(const Scene& scene) { return render_scene_reference(scene, k_width, k_height, {}, textures); }

// The renderers' partial redraw: the last frame's pixels, and inside each
// damage rectangle what the scene culled to the damage draws there.
RgbaImage redraw_damage(RgbaImage last, const Scene& next) {
  Scene culled;
  next.cull_into(culled, next.damage());
  const RgbaImage inside = render(culled);
  for (const PixelRect& r : next.damage()) {
    for (std::int32_t y = r.y; y < r.y + r.height; ++y) {
      for (std::int32_t x = r.x; x < r.x + r.width; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * k_width + static_cast<std::size_t>(x)) * 4;
        std::copy_n(inside.pixels.begin() + static_cast<std::ptrdiff_t>(i), 4,
                    last.pixels.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  return last;
}

std::string describe(std::span<const PixelRect> rects) {
  std::string out;
  for (const PixelRect& r : rects) {
    out += std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height) + "; ";
  }
  return out;
}

TEST(SceneDamage, PartialRedrawEqualsWholeRedraw) {
  struct Case {
    const char* name;
    Frame before;
    Frame after;
    // The damage expected, when a test pins it exactly (else only bounded).
    std::optional<std::vector<PixelRect>> damage;
  };
  Frame caret_on;
  caret_on.caret = true;
  Frame moved;
  moved.bubble_x = 26;
  Frame edited;
  edited.text = "help!";
  Frame edge;
  edge.edge_badge = true;
  Frame shadow_moved;
  shadow_moved.shadow_y = 31;
  Frame scattered;
  scattered.scattered = 6;
  // 130 glyphs below the bubble, and the same with one letter changed early
  // in them, and late: the lists are compared in blocks, and only the
  // changed glyph is damaged wherever it falls.
  Frame text_rows;
  text_rows.rows.assign(5, "abcdefghijklmnopqrstuvwxyz");
  Frame early_letter = text_rows;
  early_letter.rows[1][10] = 'A';
  Frame late_letter = text_rows;
  late_letter.rows[4][20] = 'A';
  const Case cases[] = {
      {"caret shows", {}, caret_on, std::vector<PixelRect>{{20, 85, 1, 20}}},
      {"caret hides", caret_on, {}, std::vector<PixelRect>{{20, 85, 1, 20}}},
      {"nothing changed", caret_on, caret_on, std::vector<PixelRect>{}},
      {"bubble moved", {}, moved, std::nullopt},
      {"text changed", {}, edited, std::nullopt},
      {"badge at the window's edge", {}, edge, std::vector<PixelRect>{{k_width - 4, 2, 4, 12}}},
      {"only the shadow moved", {}, shadow_moved, std::nullopt},
      {"changes all over merge", {}, scattered, std::nullopt},
      {"a letter early in many rows", text_rows, early_letter, std::vector<PixelRect>{{96, 62, 8, 10}}},
      {"a letter late in many rows", text_rows, late_letter, std::vector<PixelRect>{{186, 98, 8, 10}}},
      {"many rows unchanged", text_rows, text_rows, std::vector<PixelRect>{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene before, after;
    build(before, c.before);
    build(after, c.after);
    EXPECT_TRUE(after.is_damaged_whole()) << "a finished scene without a base is drawn whole";
    after.note_damage_since(before);
    EXPECT_FALSE(after.is_damaged_whole());
    EXPECT_EQ(after.damage_base(), before.serial());
    EXPECT_LE(after.damage().size(), Scene::k_max_damage_rects);
    if (c.damage) {
      EXPECT_EQ(describe(after.damage()), describe(*c.damage));
    }
    std::int64_t area = 0;
    for (const PixelRect& r : after.damage()) {
      EXPECT_GE(r.x, 0);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.x + r.width, k_width);
      EXPECT_LE(r.y + r.height, k_height);
      area += static_cast<std::int64_t>(r.width) * r.height;
    }
    // Damage is a part of the window: never the whole of it here.
    EXPECT_LT(area, static_cast<std::int64_t>(k_width) * k_height / 2) << describe(after.damage());
    const RgbaImage whole = render(after);
    const ImageDifference d = compare_images(redraw_damage(render(before), after), whole);
    EXPECT_EQ(d.max, 0) << "at " << d.max_x << "," << d.max_y << " damage " << describe(after.damage());
  }
}

// A blink switches the caret in the finished scene: the scene becomes the
// next frame with the caret's pixels as damage against the one drawn, and
// looks as a frame painted with or without the caret does.
TEST(SceneDamage, ASwitchedQuadIsTheNextFrameWithOnlyItsPixelsDamaged) {
  Frame hidden;
  hidden.switchable_caret = true;
  Frame shown = hidden;
  shown.caret = true;
  Frame plain_shown;
  plain_shown.caret = true;
  Scene plain_before, plain_after;
  build(plain_before, {});
  build(plain_after, plain_shown);
  const RgbaImage without_caret = render(plain_before);
  const RgbaImage with_caret = render(plain_after);
  ASSERT_GT(compare_images(without_caret, with_caret).max, 0);

  Scene scene;
  build(scene, hidden);
  ASSERT_EQ(scene.switchable_quad_count(), 1u);
  EXPECT_EQ(compare_images(render(scene), without_caret).max, 0) << "hidden, it draws nothing";
  Scene painted_shown;
  build(painted_shown, shown);
  EXPECT_FALSE(scene.note_switched()) << "nothing switched yet";

  RgbaImage on_screen = render(scene);
  for (const bool show : {true, false, true}) {
    SCOPED_TRACE(show);
    const std::uint64_t drawn = scene.serial();
    scene.switch_quad(0, show);
    ASSERT_TRUE(scene.note_switched());
    EXPECT_NE(scene.serial(), drawn);
    EXPECT_EQ(scene.damage_base(), drawn);
    EXPECT_FALSE(scene.is_damaged_whole());
    EXPECT_EQ(describe(scene.damage()), describe(std::vector<PixelRect>{{20, 85, 1, 20}}));
    on_screen = redraw_damage(on_screen, scene);
    EXPECT_EQ(compare_images(on_screen, show ? with_caret : without_caret).max, 0);
    EXPECT_EQ(compare_images(render(scene), on_screen).max, 0);
    scene.switch_quad(0, show);
    EXPECT_FALSE(scene.note_switched()) << "switched to what it shows already";
  }
  // The batches still match the lists, and a quad that is not there is ignored.
  scene.switch_quad(1, false);
  EXPECT_FALSE(scene.note_switched());
  EXPECT_EQ(scene.quads().size(), painted_shown.quads().size());
}

TEST(SceneDamage, ScatteredChangesMergeIntoOneRectangle) {
  Frame scattered;
  scattered.scattered = 5;  // five separate dots, one more than the rectangles kept
  Scene before, after;
  build(before, {});
  build(after, scattered);
  after.note_damage_since(before);
  ASSERT_EQ(after.damage().size(), 1u) << describe(after.damage());
  EXPECT_EQ(after.damage()[0], (PixelRect{5, 60, 4 * 37 + 3, 11}));
}

TEST(SceneDamage, AnotherViewportOrAForcedFrameDamagesEverything) {
  Scene before, after;
  build(before, {});
  build(after, {}, {k_width, k_height + 10});
  after.note_damage_since(before);
  ASSERT_EQ(after.damage().size(), 1u);
  EXPECT_EQ(after.damage()[0], (PixelRect{0, 0, k_width, k_height + 10}));

  build(after, {});
  after.note_damage_since(before);
  EXPECT_TRUE(after.damage().empty());
  after.damage_whole();
  EXPECT_TRUE(after.is_damaged_whole());
  EXPECT_TRUE(after.damage().empty());
}

}  // namespace
}  // namespace veska::quirn
