// The OpenGL renderer on a surfaceless EGL display (Mesa's llvmpipe), drawn
// scenes compared with quirn's CPU reference of the shading rules.

#include "veska/linux_backend/gl_renderer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "veska/quirn/path.hpp"
#include "veska/quirn/scene_cases.hpp"

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;
using namespace veska::quirn::scene_cases;

constexpr std::int32_t k_width = 96;
constexpr std::int32_t k_height = 64;

std::shared_ptr<GlDevice> shared_device() {
  static std::shared_ptr<GlDevice> device = [] {
    auto d = GlDevice::create_surfaceless();
    return d ? *d : nullptr;
  }();
  return device;
}

// Sprite pixels go into the GL atlas and into an in-memory twin that the
// reference samples; both allocate the same tiles.
struct Atlases {
  std::shared_ptr<FakeAtlasTextureStore> fake_store = std::make_shared<FakeAtlasTextureStore>();
  TextureAtlas fake{fake_store};

  SpriteTile insert(TextureAtlas& gl, const SpriteAtlasKey& key, AtlasImage image) {
    AtlasBuild build = [&]() -> std::expected<std::optional<AtlasImage>, AtlasError> { return image; };
    auto gl_tile = gl.get_or_insert_with(key, build);
    auto fake_tile = fake.get_or_insert_with(key, build);
    EXPECT_TRUE(gl_tile && *gl_tile && fake_tile && *fake_tile);
    EXPECT_EQ(**gl_tile, **fake_tile);
    return **gl_tile;
  }

  ReferenceTextureLookup lookup() const {
    return [store = fake_store](SpriteTextureId id) -> std::optional<ReferenceTexture> {
      const FakeAtlasTextureStore::Texture* t = store->texture(id);
      if (!t) return std::nullopt;
      return ReferenceTexture{t->width, t->height, t->pixels};
    };
  }
};

// The filled polygon through `points`, closed.
PathMesh polygon(std::initializer_list<Point> points) {
  PathBuilder b;
  auto p = points.begin();
  b.move_to(*p);
  for (++p; p != points.end(); ++p) b.line_to(*p);
  return b.close().fill();
}

struct Case {
  const char* name;
  std::function<void(Scene&, TextureAtlas&, Atlases&)> build;
  ClearColor clear = ClearColor::OpaqueWhite;
};

void add_monochrome(Scene& scene, TextureAtlas& gl, Atlases& atlases, bool subpixel, GpuTransform transform = {},
                    GpuBounds bounds = {10, 8, 20, 16}) {
  GlyphKey key;
  key.glyph_id = subpixel ? 2 : 1;
  key.subpixel_rendering = subpixel;
  MonochromeSpriteInstance s = glyph_sprite(atlases.insert(gl, {key}, pattern_image(20, 16, subpixel ? 4 : 1)), bounds);
  s.transformation = transform;
  if (subpixel) {
    scene.insert_subpixel_sprite(s);
  } else {
    scene.insert_monochrome_sprite(s);
  }
}

const Case k_cases[] = {
    {"empty_scene_is_white", [](Scene&, TextureAtlas&, Atlases&) {}},
    {"empty_scene_is_transparent", [](Scene&, TextureAtlas&, Atlases&) {}, ClearColor::Transparent},
    {"hard_edged_quads_and_a_mask",
     [](Scene& s, TextureAtlas&, Atlases&) {
       s.insert_quad(quad({4, 4, 40, 30}, 0x3366CC));
       QuadInstance q = quad({30, 20, 50, 40}, 0xCC3322, 0.6f);
       q.content_mask = {35, 10, 30, 30};
       s.insert_quad(q);
     }},
    {"rounded_bordered_quad",
     [](Scene& s, TextureAtlas&, Atlases&) {
       QuadInstance q = quad({8.5f, 6.25f, 70, 44}, 0xF0E0D0);
       q.corner_radii = {12, 4, 0, 18};
       q.border_widths = {2, 2, 1, 0};
       q.border_color = color(0x204060);
       s.insert_quad(q);
     }},
    // A radio mark's ring (a border on a clear, fully round box) and its dot
    // on a rounded card: the card and the ring are stage variants apart and
    // one batch, yet the ring stays above the card it lies on.
    {"ring_and_dot_on_a_rounded_card",
     [](Scene& s, TextureAtlas&, Atlases&) {
       QuadInstance card = quad({4, 4, 80, 56}, 0x111318);
       card.corner_radii = {12, 12, 12, 12};
       s.insert_quad(card);
       for (const float x : {14.0f, 44.0f}) {
         QuadInstance ring = quad({x, 20, 16, 16}, 0x000000, 0);
         ring.corner_radii = {8, 8, 8, 8};
         ring.border_widths = {1, 1, 1, 1};
         ring.border_color = color(x < 20 ? 0xB8BAC0 : 0x4A9FD8);
         s.insert_quad(ring);
       }
       QuadInstance dot = quad({48, 24, 8, 8}, 0x4A9FD8);
       dot.corner_radii = {4, 4, 4, 4};
       s.insert_quad(dot);
     }},
    // Rounded corners without a border, translucent and opaque, at whole,
    // half and other fractions of pixels; the last has a border colour but no
    // border width.
    {"rounded_quads_without_borders",
     [](Scene& s, TextureAtlas&, Atlases&) {
       QuadInstance a = quad({4.3f, 4.2f, 40, 30.3f}, 0x3366CC, 0.8f);
       a.corner_radii = {10, 0, 6, 14};
       s.insert_quad(a);
       QuadInstance b = quad({50.5f, 8, 40, 50}, 0xCC3322);
       b.corner_radii = {20, 20, 20, 20};
       s.insert_quad(b);
       QuadInstance c = quad({8, 38.5f, 34, 20}, 0xF0F0F0);
       c.corner_radii = {5, 5, 5, 5};
       c.border_color = color(0x00AA00);
       s.insert_quad(c);
     }},
    {"unequal_borders_at_a_rounded_corner",
     [](Scene& s, TextureAtlas&, Atlases&) {
       QuadInstance q = quad({6, 6, 80, 50}, 0xFFFFFF, 0.5f);
       q.corner_radii = {16, 16, 16, 16};
       q.border_widths = {6, 2, 3, 8};
       q.border_color = color(0x118844, 0.9f);
       s.insert_quad(q);
     }},
    {"dashed_square_and_rounded_borders",
     [](Scene& s, TextureAtlas&, Atlases&) {
       dashed_square_and_rounded_borders(s);
       QuadInstance c = quad({6, 36, 9, 9}, 0xFFFFFF);  // between 4 and 5 widths: one dash
       c.border_style = 1;
       c.border_widths = {2, 2, 2, 2};
       c.border_color = color(0x0000AA);
       s.insert_quad(c);
     }},
    {"gradients_patterns_and_checkerboard",
     [](Scene& s, TextureAtlas&, Atlases&) { gradients_patterns_and_checkerboard(s); }},
    {"equal_gradient_stops_switch_abruptly",
     [](Scene& s, TextureAtlas&, Atlases&) {
       QuadInstance a = quad({4, 4, 80, 40}, 0);
       a.background = GpuBackground::from(linear_gradient(90, {rgb(0x00AA00), 0.5f}, {rgb(0xAA00AA), 0.5f}));
       s.insert_quad(a);
     }},
    {"shadows_hard_blurred_and_inset",
     [](Scene& s, TextureAtlas&, Atlases&) { shadows_hard_blurred_and_inset(s); }},
    // Blurred shadows wide and tall enough to have plain middles: each drawn
    // in pieces, over one another in their order (the second of another
    // colour, the third of the first's), and one cut by its mask.
    {"large_blurred_shadows_overlapping",
     [](Scene& s, TextureAtlas&, Atlases&) {
       ShadowInstance a;
       a.bounds = {8.5f, 6, 64, 34};
       a.corner_radii = {6, 10, 3, 0};
       a.blur_radius = 2;
       a.content_mask = k_everything;
       a.color = color(0x000000, 0.9f);
       s.insert_shadow(a);
       ShadowInstance b = a;
       b.bounds = {30, 22, 56, 36.5f};
       b.corner_radii = {4, 4, 4, 4};
       b.blur_radius = 1.5f;
       b.color = color(0x2266DD, 0.85f);
       s.insert_shadow(b);
       ShadowInstance c = a;
       c.bounds = {4, 30, 50, 30};
       c.blur_radius = 2.5f;
       c.content_mask = {0, 36, 40, 28};
       s.insert_shadow(c);
     }},
    {"straight_and_wavy_underlines",
     [](Scene& s, TextureAtlas&, Atlases&) { straight_and_wavy_underlines(s); }},
    {"monochrome_glyph_with_gamma",
     [](Scene& s, TextureAtlas& gl, Atlases& a) { add_monochrome(s, gl, a, false); }},
    {"scaled_monochrome_glyph",
     [](Scene& s, TextureAtlas& gl, Atlases& a) {
       GpuTransform t;
       t.rotation_scale[0] = 1.5f;
       t.rotation_scale[3] = 1.25f;
       t.translation[0] = 3;
       add_monochrome(s, gl, a, false, t);
     }},
    {"subpixel_glyph", [](Scene& s, TextureAtlas& gl, Atlases& a) { add_monochrome(s, gl, a, true); }},
    // Off whole pixels the texels are filtered; on them they are fetched as they are.
    {"glyphs_between_pixels",
     [](Scene& s, TextureAtlas& gl, Atlases& a) {
       add_monochrome(s, gl, a, false, {}, {10.5f, 8.25f, 20, 16});
       add_monochrome(s, gl, a, true, {}, {40.25f, 30.5f, 20, 16});
     }},
    {"polychrome_rounded_grayscale_and_faded",
     [](Scene& s, TextureAtlas& gl, Atlases& a) {
       ImageKey key{7, 0};
       SpriteTile tile = a.insert(gl, {key}, pattern_image(24, 24, 4));
       PolychromeSpriteInstance p;
       p.tile = tile;
       p.bounds = {4, 4, 24, 24};
       p.content_mask = k_everything;
       p.corner_radii = {8, 8, 8, 8};
       s.insert_polychrome_sprite(p);
       p.bounds = {40, 4, 24, 24};
       p.grayscale = 1;
       p.opacity = 0.5f;
       s.insert_polychrome_sprite(p);
       p.bounds = {66, 30, 24, 24};
       p.grayscale = 0;
       p.opacity = 0;
       s.insert_polychrome_sprite(p);
     }},
    {"filled_and_stroked_paths",
     [](Scene& s, TextureAtlas&, Atlases&) {
       PathBuilder star;
       star.move_to({20.3f, 4.1f}).line_to({36.7f, 50.2f}).line_to({4.2f, 20.6f}).line_to({44.1f, 22.9f});
       star.line_to({8.9f, 52.3f}).close();
       insert_path(s, star.fill(), GpuBackground::from(solid_background(rgb_alpha(0x2255AA, 0.8f))));
       PathBuilder curve;
       curve.move_to({50.3f, 50.1f}).cubic_to({60.2f, 2.3f}, {80.4f, 60.1f}, {90.2f, 10.7f});
       insert_path(s, curve.stroke(3),
                   GpuBackground::from(linear_gradient(0, {rgb(0xFF8800), 0}, {rgb(0x8800FF), 1})), {50, 0, 30, 64});
     }},
    // Two path batches with a quad between them: each batch's area is drawn
    // on its own, nothing of the first shows through the second.
    {"path_batches_apart_with_a_quad_between",
     [](Scene& s, TextureAtlas&, Atlases&) {
       auto triangle = [&](float x, float y, float size, GpuBackground background) {
         PathBuilder b;
         b.move_to({x, y}).line_to({x + size, y + 0.3f * size}).line_to({x + 0.2f * size, y + size}).close();
         insert_path(s, b.fill(), background);
       };
       triangle(2.4f, 3.3f, 30, GpuBackground::from(solid_background(rgb_alpha(0x2255AA, 0.9f))));
       s.insert_quad(quad({10, 10, 50, 40}, 0xCC8833, 0.7f));
       triangle(20.6f, 12.2f, 70,
                GpuBackground::from(linear_gradient(45, {rgb(0x00AA44), 0.2f}, {rgb(0xAA0044), 0.8f})));
     }},
    // One batch of overlapping paths whose stages differ: opaque ones (drawn
    // without blending, a stroke over itself among them), a translucent one
    // and a gradient.
    {"overlapping_paths_of_every_stage_in_one_batch",
     [](Scene& s, TextureAtlas&, Atlases&) {
       auto add = [&](const std::vector<PathVertex>& vertices, GpuBackground background) {
         ScenePath p;
         float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
         for (const PathVertex& v : vertices) {
           x0 = std::min(x0, v.xy_position[0]), y0 = std::min(y0, v.xy_position[1]);
           x1 = std::max(x1, v.xy_position[0]), y1 = std::max(y1, v.xy_position[1]);
         }
         p.bounds = {x0, y0, x1 - x0, y1 - y0};
         p.content_mask = k_everything;
         p.color = background;
         p.vertices = vertices;
         s.insert_path(p);
       };
       auto opaque = [](std::uint32_t hex) { return GpuBackground::from(solid_background(rgb(hex))); };
       PathBuilder star;
       star.move_to({20.3f, 4.1f}).line_to({36.7f, 50.2f}).line_to({4.2f, 20.6f}).line_to({44.1f, 22.9f});
       star.line_to({8.9f, 52.3f}).close();
       add(star.fill().vertices, opaque(0x2255AA));
       PathBuilder wedge;
       wedge.move_to({14.2f, 10.4f}).line_to({70.3f, 30.6f}).line_to({22.1f, 58.4f}).close();
       add(wedge.fill().vertices, GpuBackground::from(solid_background(rgb_alpha(0xAA2255, 0.6f))));
       PathBuilder zigzag;
       zigzag.move_to({6.2f, 40.3f}).line_to({30.4f, 12.7f}).line_to({52.9f, 44.6f}).line_to({88.3f, 8.2f});
       add(zigzag.stroke(4).vertices, opaque(0x22AA55));
       PathBuilder band;
       band.move_to({50.2f, 2.4f}).line_to({92.3f, 40.1f}).line_to({84.1f, 61.6f}).line_to({44.9f, 20.2f}).close();
       add(band.fill().vertices,
           GpuBackground::from(linear_gradient(30, {rgb(0x00AA44), 0.2f}, {rgb(0xAA0044), 0.8f})));
     }},
    // Paths far apart in one batch, some overlapping (so the batch holds
    // several draw orders), some past the frame's edges, gradients among
    // them: each keeps its frame position for its background.
    {"paths_apart_overlapping_and_past_the_edges_in_one_batch",
     [](Scene& s, TextureAtlas&, Atlases&) {
       auto add = [&](std::initializer_list<Point> points, GpuBackground background) {
         insert_path(s, polygon(points), background);
       };
       auto gradient = [](float angle) {
         return GpuBackground::from(linear_gradient(angle, {rgb(0x00AA44), 0.1f}, {rgb(0xAA0044), 0.9f}));
       };
       auto solid = [](std::uint32_t hex, float alpha) {
         return GpuBackground::from(solid_background(rgb_alpha(hex, alpha)));
       };
       add({{2.3f, 2.6f}, {20.4f, 4.2f}, {6.1f, 18.7f}}, solid(0x2255AA, 0.7f));
       add({{72.2f, 36.6f}, {112.6f, 45.1f}, {80.4f, 81.2f}}, gradient(60));
       add({{-12.2f, 40.4f}, {10.3f, 44.2f}, {-3.1f, 62.3f}}, gradient(200));
       add({{40.6f, 30.2f}, {56.3f, 34.1f}, {44.2f, 51.7f}}, solid(0x884422, 1));
       add({{10.2f, 8.3f}, {26.7f, 10.6f}, {14.1f, 24.8f}}, gradient(120));
     }},
    // Two overlapping paths whose area encloses a third that touches
    // neither: the third has its own part of the target, within the area
    // the first two's sprite covers.
    {"a_path_inside_the_area_of_two_overlapping_ones",
     [](Scene& s, TextureAtlas&, Atlases&) {
       auto add = [&](std::initializer_list<Point> points, GpuBackground background) {
         insert_path(s, polygon(points), background);
       };
       add({{2.3f, 2.4f}, {60.2f, 4.1f}, {4.4f, 12.6f}}, GpuBackground::from(solid_background(rgb(0x2255AA))));
       add({{50.3f, 6.2f}, {62.1f, 8.4f}, {56.2f, 60.3f}},
           GpuBackground::from(solid_background(rgb_alpha(0xAA2255, 0.7f))));
       add({{10.2f, 30.3f}, {40.7f, 34.2f}, {20.1f, 55.6f}},
           GpuBackground::from(linear_gradient(30, {rgb(0x00AA44), 0.1f}, {rgb(0xAA0044), 0.9f})));
     }},
};

class GlRendererCases : public ::testing::TestWithParam<Case> {};

TEST_P(GlRendererCases, MatchesTheCpuReference) {
  auto device = shared_device();
  ASSERT_TRUE(device) << "no surfaceless EGL device";
  auto renderer = GlRenderer::create(device, k_width, k_height);
  ASSERT_TRUE(renderer) << renderer.error().message;
  Atlases atlases;
  Scene scene;
  scene.clear({static_cast<float>(k_width), static_cast<float>(k_height)});
  GetParam().build(scene, *(*renderer)->atlas(), atlases);
  scene.finish();
  auto drawn = (*renderer)->draw(scene, GetParam().clear);
  ASSERT_TRUE(drawn) << drawn.error().message;
  RgbaImage cpu = render_scene_reference(scene, k_width, k_height, linux_text_shading_params(), atlases.lookup(),
                                         GetParam().clear, (*renderer)->sample_positions());
  EXPECT_EQ(reference_mismatch((*renderer)->read_pixels(), cpu), "") << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Primitives, GlRendererCases, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The shader compiler is let go after each frame that linked a program: one
// renderer drawing every case in turn links new programs frame after frame,
// and each frame still matches the reference.
TEST(GlRenderer, ProgramsLinkedAfterTheCompilerWasReleasedDrawCorrectly) {
  auto device = shared_device();
  ASSERT_TRUE(device) << "no surfaceless EGL device";
  auto renderer = GlRenderer::create(device, k_width, k_height);
  ASSERT_TRUE(renderer) << renderer.error().message;
  // One twin atlas for the renderer's one atlas: both take the same sprites in turn.
  Atlases atlases;
  for (const Case& c : k_cases) {
    Scene scene;
    scene.clear({static_cast<float>(k_width), static_cast<float>(k_height)});
    c.build(scene, *(*renderer)->atlas(), atlases);
    scene.finish();
    auto drawn = (*renderer)->draw(scene, c.clear);
    ASSERT_TRUE(drawn) << c.name << ": " << drawn.error().message;
    RgbaImage cpu = render_scene_reference(scene, k_width, k_height, linux_text_shading_params(), atlases.lookup(),
                                           c.clear, (*renderer)->sample_positions());
    EXPECT_EQ(reference_mismatch((*renderer)->read_pixels(), cpu), "") << c.name;
  }
}

TEST(GlRenderer, EmptySceneIsTheClearColour) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  auto renderer = GlRenderer::create(device, 8, 8);
  ASSERT_TRUE(renderer);
  Scene scene;
  scene.clear({8, 8});
  scene.finish();
  ASSERT_TRUE((*renderer)->draw(scene));
  RgbaImage white = (*renderer)->read_pixels();
  EXPECT_EQ(white.at(3, 5), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  ASSERT_TRUE((*renderer)->draw(scene, ClearColor::Transparent));
  EXPECT_EQ((*renderer)->read_pixels().at(7, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // A window's own background: an opaque frame leaves it, not white, where nothing is drawn.
  (*renderer)->set_opaque_clear_rgb(0x0B0D12);
  ASSERT_TRUE((*renderer)->draw(scene));
  EXPECT_EQ((*renderer)->read_pixels().at(3, 5), (std::array<std::uint8_t, 4>{0x0B, 0x0D, 0x12, 255}));
}

TEST(GlRenderer, QuadBufferGrowsToTheNextPowerOfTwoAndNeverShrinks) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  auto renderer = GlRenderer::create(device, 64, 64);
  ASSERT_TRUE(renderer);
  EXPECT_EQ((*renderer)->capacity(PipelineKind::Quad), 64u);
  auto frame = [&](int quads, std::uint32_t last_colour = 0x112233) {
    Scene scene;
    scene.clear({64, 64});
    for (int i = 0; i < quads; ++i) {
      scene.insert_quad(quad({static_cast<float>(i % 8) * 8, static_cast<float>(i / 8 % 8) * 8, 8, 8},
                             i + 1 == quads ? last_colour : 0x112233));
    }
    scene.finish();
    return (*renderer)->draw(scene);
  };
  ASSERT_TRUE(frame(65));
  EXPECT_EQ((*renderer)->capacity(PipelineKind::Quad), 128u);
  ASSERT_TRUE(frame(10));
  EXPECT_EQ((*renderer)->capacity(PipelineKind::Quad), 128u);
  // Every later frame's records arrive whole, whichever buffer they go to:
  // the 100th quad (over the 36th) has its own colour in each frame.
  for (std::uint32_t colour : {0xAA0000u, 0x00AA00u, 0x0000AAu, 0xAAAA00u, 0x00AAAAu}) {
    ASSERT_TRUE(frame(100, colour));
    auto pixel = (*renderer)->read_pixels().at(3 * 8 + 3, 4 * 8 + 3);
    EXPECT_EQ(pixel, (std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(colour >> 16),
                                                  static_cast<std::uint8_t>(colour >> 8 & 0xFF),
                                                  static_cast<std::uint8_t>(colour & 0xFF), 255}));
  }
  EXPECT_EQ((*renderer)->capacity(PipelineKind::Quad), 128u);
}

TEST(GlRenderer, ReportsTheDriver) {
  auto device = shared_device();
  ASSERT_TRUE(device);
  GpuSpecs specs = device->specs();
  EXPECT_FALSE(specs.device_name.empty());
  EXPECT_EQ(specs.is_software_emulated, specs.device_name.find("llvmpipe") != std::string::npos);
}

}  // namespace
}  // namespace veska::linux_backend

namespace veska::linux_backend {
namespace {

// A frame of a small chat window for the damage tests: a background, a
// bubble with a shadow and a line of glyphs, a path, a composer box and what
// changes between frames.
struct DamageFrame {
  bool caret = false;
  float bubble_x = 8;
  int glyph_shift = 0;
  bool edge_badge = false;
};

void build_damage_frame(Scene& scene, const DamageFrame& f, std::span<const SpriteTile> glyphs) {
  scene.clear({static_cast<float>(k_width), static_cast<float>(k_height)});
  scene.insert_quad(quad({0, 0, k_width, k_height}, 0xF4F5F7));
  ShadowInstance s;
  s.bounds = {f.bubble_x, 6, 50, 16};
  s.blur_radius = 2;
  s.corner_radii = {5, 5, 5, 5};
  s.content_mask = k_everything;
  s.color = color(0x000000, 0.3f);
  scene.insert_shadow(s);
  QuadInstance bubble = quad({f.bubble_x, 6, 50, 16}, 0xFFFFFF);
  bubble.corner_radii = {5, 5, 5, 5};
  scene.insert_quad(bubble);
  std::vector<MonochromeSpriteInstance> line;
  for (int i = 0; i < 4; ++i) {
    MonochromeSpriteInstance g;
    g.tile = glyphs[static_cast<std::size_t>(i + f.glyph_shift) % glyphs.size()];
    g.bounds = {f.bubble_x + 4 + static_cast<float>(i) * 9, 9, 7, 10};
    g.content_mask = k_everything;
    g.color = color(0x1B1D23);
    line.push_back(g);
  }
  scene.insert_monochrome_sprite_run(line, {f.bubble_x + 4, 9, 36, 10});
  PathBuilder b;
  b.move_to({70, 6}).cubic_to({76, 0}, {84, 12}, {90, 6}).line_to({90, 20}).line_to({70, 20}).close();
  insert_path(scene, b.fill(), GpuBackground::from(solid_background(rgb(0x2F6CA4))));
  const GpuBounds composer{4, 36, 80, 24};
  QuadInstance box = quad(composer, 0xFFFFFF);
  box.border_widths = {1, 1, 1, 1};
  box.border_color = color(0xC8CBD0);
  scene.insert_quad(box);
  if (f.caret) {
    QuadInstance caret = quad({10, 38, 1, 20}, 0x1B1D23);
    caret.content_mask = composer;
    scene.insert_quad(caret);
  }
  if (f.edge_badge) scene.insert_quad(quad({k_width - 3, k_height - 6, 10, 10}, 0xE53935));
  scene.finish();
}

// A frame drawn over the last one redraws only its damage, and its pixels are
// those of the same frame drawn whole.
TEST(GlRendererDamage, PartialRedrawEqualsWholeRedraw) {
  auto device = shared_device();
  ASSERT_TRUE(device) << "no surfaceless EGL device";
  auto partial = GlRenderer::create(device, k_width, k_height);
  auto whole = GlRenderer::create(device, k_width, k_height);
  ASSERT_TRUE(partial && whole);
  Atlases atlases;
  std::vector<SpriteTile> glyphs;
  for (std::uint32_t i = 0; i < 6; ++i) {
    GlyphKey key;
    key.glyph_id = i;
    glyphs.push_back(atlases.insert(*(*partial)->atlas(), {key}, pattern_image(7, 10, 1)));
    // The whole-frame renderer's atlas gets the same tiles.
    auto tile = (*whole)->atlas()->get_or_insert_with(
        {key}, [&]() -> std::expected<std::optional<AtlasImage>, AtlasError> { return pattern_image(7, 10, 1); });
    ASSERT_TRUE(tile && *tile && **tile == glyphs.back());
  }
  struct Case {
    const char* name;
    DamageFrame before;
    DamageFrame after;
    ClearColor clear = ClearColor::OpaqueWhite;
  };
  DamageFrame caret;
  caret.caret = true;
  DamageFrame moved;
  moved.bubble_x = 11.5f;
  DamageFrame retyped;
  retyped.glyph_shift = 2;
  DamageFrame edge;
  edge.edge_badge = true;
  const Case cases[] = {
      {"caret shows", {}, caret},
      {"caret hides", caret, {}},
      {"bubble moved", {}, moved},
      {"text changed", {}, retyped},
      {"badge at the window's edge", {}, edge},
      {"caret shows over transparency", {}, caret, ClearColor::Transparent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene before, after;
    build_damage_frame(before, c.before, glyphs);
    build_damage_frame(after, c.after, glyphs);
    after.note_damage_since(before);
    ASSERT_FALSE(after.damage().empty());
    ASSERT_TRUE((*partial)->draw(before, c.clear));
    ASSERT_TRUE((*partial)->draw(after, c.clear));
    // Only the damage was redrawn.
    ASSERT_EQ((*partial)->last_redrawn().size(), after.damage().size());
    EXPECT_TRUE(std::equal(after.damage().begin(), after.damage().end(), (*partial)->last_redrawn().begin()));
    ASSERT_TRUE((*whole)->draw(after, c.clear));
    EXPECT_EQ((*whole)->last_redrawn().size(), 1u);
    const ImageDifference d = compare_images((*partial)->read_pixels(), (*whole)->read_pixels());
    EXPECT_EQ(d.max, 0) << "at " << d.max_x << "," << d.max_y;
  }
}

// What a partial redraw may stand on: the frame the target holds. Anything
// else (another base, a resize, another clear colour, a forced frame) is
// drawn whole; an unchanged frame redraws nothing.
TEST(GlRendererDamage, DrawsWholeUnlessTheDamageIsOnTheFrameItHolds) {
  auto device = shared_device();
  ASSERT_TRUE(device) << "no surfaceless EGL device";
  auto renderer = GlRenderer::create(device, k_width, k_height);
  ASSERT_TRUE(renderer);
  GlRenderer& r = **renderer;
  Atlases atlases;
  GlyphKey key;
  std::vector<SpriteTile> glyphs{atlases.insert(*r.atlas(), {key}, pattern_image(7, 10, 1))};
  DamageFrame caret;
  caret.caret = true;
  Scene a, b, c;
  build_damage_frame(a, {}, glyphs);
  build_damage_frame(b, caret, glyphs);
  build_damage_frame(c, {}, glyphs);
  b.note_damage_since(a);
  c.note_damage_since(b);
  const std::size_t whole = 1;
  auto redrawn = [&] { return r.last_redrawn().size() == 1 && r.last_redrawn()[0] == PixelRect{0, 0, k_width, k_height}; };

  ASSERT_TRUE(r.draw(b));
  EXPECT_TRUE(redrawn()) << "the target held no frame: the base is not there";
  ASSERT_TRUE(r.draw(a));
  ASSERT_TRUE(r.draw(b));
  EXPECT_FALSE(redrawn());
  EXPECT_EQ(r.last_redrawn().size(), whole);
  ASSERT_TRUE(r.draw(c, ClearColor::Transparent));
  EXPECT_TRUE(redrawn()) << "another clear colour";
  ASSERT_TRUE(r.draw(b));
  ASSERT_TRUE(r.resize(k_width, k_height + 1));
  ASSERT_TRUE(r.draw(c));
  ASSERT_EQ(r.last_redrawn().size(), 1u);
  EXPECT_EQ(r.last_redrawn()[0], (PixelRect{0, 0, k_width, k_height + 1})) << "a resized target holds nothing";
  ASSERT_TRUE(r.resize(k_width, k_height));

  Scene same;
  build_damage_frame(same, {}, glyphs);
  same.note_damage_since(c);
  ASSERT_TRUE(r.draw(c));
  ASSERT_TRUE(r.draw(same));
  EXPECT_TRUE(r.last_redrawn().empty()) << "nothing changed";
  Scene forced;
  build_damage_frame(forced, {}, glyphs);
  forced.note_damage_since(same);
  forced.damage_whole();
  ASSERT_TRUE(r.draw(forced));
  EXPECT_TRUE(redrawn()) << "a forced frame";
}

}  // namespace
}  // namespace veska::linux_backend

