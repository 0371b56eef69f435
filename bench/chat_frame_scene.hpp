#pragma once

// The chat frame both GPU renderers' benchmarks draw: 1280 × 800 px of 2,000
// quads, 50 shadows, 6,000 glyph sprites in lines of 100 and 20 paths, so
// that OpenGL on Linux and Direct3D 11 on Windows are timed on one scene.

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "veska/quirn/atlas.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/path.hpp"
#include "veska/quirn/scene.hpp"

namespace veska::bench {

inline constexpr float k_chat_width = 1280;
inline constexpr float k_chat_height = 800;

// Which of the frame's primitive kinds a scene holds (all by default).
// With the caret: the composer's 1 × 20 px caret quad too.
enum ChatKinds : unsigned { k_quads = 1, k_shadows = 2, k_glyphs = 4, k_paths = 8, k_all = 15, k_caret = 16 };

/// Glyph mask `g` of the hundred distinct 9 × 14 px masks a text font gives.
inline quirn::AtlasImage chat_glyph_image(std::uint32_t g) {
  quirn::AtlasImage image{9, 14, std::vector<std::uint8_t>(9 * 14)};
  for (std::size_t i = 0; i < image.bytes.size(); ++i) image.bytes[i] = static_cast<std::uint8_t>((i * 31 + g) % 256);
  return image;
}

/// The frame's 20 filled paths.
inline std::vector<quirn::ScenePath> chat_paths() {
  using namespace veska::quirn;
  std::vector<ScenePath> paths;
  for (int i = 0; i < 20; ++i) {
    PathBuilder b;
    float x = 40.0f + static_cast<float>(i % 10) * 120, y = 60.0f + static_cast<float>(i / 10) * 600;
    b.move_to({x, y}).cubic_to({x + 20, y - 30}, {x + 60, y + 30}, {x + 80, y}).line_to({x + 80, y + 40});
    b.line_to({x, y + 40}).close();
    PathMesh mesh = b.fill();
    ScenePath p;
    p.bounds = GpuBounds::from(mesh.bounds);
    p.content_mask = {0, 0, k_chat_width, k_chat_height};
    p.color = GpuBackground::from(solid_background(rgb(0x2F6CA4)));
    p.vertices = std::move(mesh.vertices);
    paths.push_back(std::move(p));
  }
  return paths;
}

inline void build_chat_scene(quirn::Scene& scene, std::span<const quirn::SpriteTile> glyphs,
                             std::span<const quirn::ScenePath> paths, unsigned kinds = k_all) {
  using namespace veska::quirn;
  scene.clear({k_chat_width, k_chat_height});
  const GpuBounds everything{0, 0, k_chat_width, k_chat_height};
  // 2,000 quads: 40 rows of 50 bubbles, backgrounds and borders among them.
  for (int i = 0; i < ((kinds & k_quads) ? 2000 : 0); ++i) {
    QuadInstance q;
    q.bounds = {static_cast<float>(i % 50) * 25.5f + 2, static_cast<float>(i / 50) * 20 + 1, 22, 16};
    q.content_mask = everything;
    q.background = GpuBackground::from(solid_background(i % 3 ? rgb(0xFFFFFF) : rgb(0x2F6CA4)));
    if (i % 4 == 0) q.corner_radii = {6, 6, 6, 6};
    if (i % 10 == 0) {
      q.border_widths = {1, 1, 1, 1};
      q.border_color = GpuColor::from(rgb(0xC8CBD0));
    }
    scene.insert_quad(q);
  }
  for (int i = 0; i < ((kinds & k_shadows) ? 50 : 0); ++i) {
    ShadowInstance s;
    s.bounds = {static_cast<float>(i % 10) * 125 + 10, static_cast<float>(i / 10) * 150 + 20, 100, 40};
    s.corner_radii = {12, 12, 12, 12};
    s.blur_radius = 3;
    s.content_mask = everything;
    s.color = GpuColor::from(rgb_alpha(0x000000, 0.15f));
    scene.insert_shadow(s);
  }
  // 6,000 glyphs in lines of 100.
  std::vector<MonochromeSpriteInstance> line;
  for (int l = 0; l < ((kinds & k_glyphs) && !glyphs.empty() ? 60 : 0); ++l) {
    line.clear();
    float y = static_cast<float>(l) * 13 + 4;
    for (int g = 0; g < 100; ++g) {
      MonochromeSpriteInstance s;
      s.tile = glyphs[static_cast<std::size_t>((l * 7 + g) % static_cast<int>(glyphs.size()))];
      // Glyphs sit on whole pixels, as the text system places them (its
      // subpixel positions live in the glyph images), 12.5 px apart on average.
      s.bounds = {std::floor(static_cast<float>(g) * 12.5f) + 8, y, 9, 14};
      s.content_mask = everything;
      s.color = GpuColor::from(rgb(0x1B1D23));
      line.push_back(s);
    }
    scene.insert_monochrome_sprite_run(line, {8, y, 1250, 14});
  }
  if (kinds & k_paths) {
    for (const ScenePath& p : paths) scene.insert_path(p);
  }
  if (kinds & k_caret) {
    QuadInstance caret;
    caret.bounds = {640, 770, 1, 20};
    caret.content_mask = everything;
    caret.background = GpuBackground::from(solid_background(rgb(0x1B1D23)));
    scene.insert_quad(caret);
  }
  scene.finish();
}

}  // namespace veska::bench
