/*
 * Builds small fixed scenes of quads, shadows, underlines, glyph sprites and paths, and checks a
 * GPU image against a CPU one. The helpers at the top make colours, quads and texture bytes; the
 * scene builders fill instances by hand and insert them straight into the given Scene, so no
 * layout or element code takes part. The literal bounds end by x 94 and y 62, so a target of that
 * size holds them.
 */
#include "veska/quirn/scene_cases.hpp"

#include <sstream>

namespace veska::quirn::scene_cases {

GpuColor color(std::uint32_t hex, float alpha) { return GpuColor::from(rgb_alpha(hex, alpha)); }

QuadInstance quad(GpuBounds bounds, std::uint32_t hex, float alpha) {
  QuadInstance q;
  q.bounds = bounds;
  q.content_mask = k_everything;
  q.background = GpuBackground::from(solid_background(rgb_alpha(hex, alpha)));
  return q;
}

// Bytes go row by row with the channels interleaved and no padding. No step of 37, 53 or 71 is a
// multiple of 256, so neighbours in x, y or channel differ and a shifted or swapped texel shows.
// Pixel (3, 2), channel 1: 111 + 106 + 71 = 288, stored as 32.
AtlasImage pattern_image(std::int32_t width, std::int32_t height, int channels) {
  AtlasImage image{width, height, {}};
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        image.bytes.push_back(static_cast<std::uint8_t>((x * 37 + y * 53 + c * 71) % 256));
      }
    }
  }
  return image;
}

MonochromeSpriteInstance glyph_sprite(const SpriteTile& tile, GpuBounds bounds) {
  MonochromeSpriteInstance s;
  s.tile = tile;
  s.bounds = bounds;
  s.content_mask = k_everything;
  s.color = color(0x202840);
  return s;
}

void insert_path(Scene& scene, const PathMesh& mesh, GpuBackground background, GpuBounds mask) {
  ScenePath p;
  p.bounds = GpuBounds::from(mesh.bounds);
  p.content_mask = mask;
  p.color = background;
  p.vertices = mesh.vertices;
  scene.insert_path(p);
}

void dashed_square_and_rounded_borders(Scene& s) {
  QuadInstance a = quad({4, 4, 40, 24}, 0xEEEEEE);
  a.border_style = 1;
  a.border_widths = {2, 2, 2, 2};
  a.border_color = color(0x000000);
  s.insert_quad(a);
  QuadInstance b = quad({50, 8, 40, 48}, 0xDDEEFF);
  b.border_style = 1;
  b.corner_radii = {10, 10, 10, 10};
  b.border_widths = {3, 3, 3, 3};
  b.border_color = color(0x993300);
  s.insert_quad(b);
}

void gradients_patterns_and_checkerboard(Scene& s) {
  // The colour 0 only fills the argument; each quad here gets its real background before it is
  // inserted.
  QuadInstance a = quad({2, 2, 44, 28}, 0);
  a.background = GpuBackground::from(linear_gradient(45, {rgb(0xFF0000), 0.1f}, {rgb(0x0000FF), 0.9f}));
  s.insert_quad(a);
  QuadInstance b = quad({50, 2, 44, 28}, 0);
  b.background =
      GpuBackground::from(linear_gradient(-100, {rgb(0x00FF88), 0.0f}, {rgb(0xFF00AA), 1.0f}, ColorSpace::Oklab));
  s.insert_quad(b);
  QuadInstance c = quad({2, 34, 44, 28}, 0);
  c.background = GpuBackground::from(pattern_stripe(rgb(0x335577), 3, 5));
  s.insert_quad(c);
  QuadInstance d = quad({50, 34, 44, 28}, 0);
  d.background = GpuBackground::from(checkerboard(rgb(0x884422), 6));
  d.corner_radii = {6, 6, 6, 6};
  s.insert_quad(d);
}

void shadows_hard_blurred_and_inset(Scene& s, GpuBounds inset_mask) {
  ShadowInstance hard;
  hard.bounds = {6, 6, 24, 20};
  hard.corner_radii = {4, 4, 4, 4};
  hard.content_mask = k_everything;
  hard.color = color(0x000000, 0.7f);
  s.insert_shadow(hard);
  // Copying keeps the mask and the 0.7 alpha. The inset one below also starts from hard, so its
  // own radii are 4, not 8 and 2.
  ShadowInstance blurred = hard;
  blurred.bounds = {50, 10, 30, 24};
  blurred.blur_radius = 5;
  blurred.corner_radii = {8, 2, 8, 2};
  s.insert_shadow(blurred);
  ShadowInstance inset = hard;
  inset.bounds = {14, 42, 40, 16};
  inset.blur_radius = 3;
  inset.inset = 1;
  // The element spans 10 to 58 by 38 to 62, which is 4 units outside the shadow's bounds on each
  // side.
  inset.element_bounds = {10, 38, 48, 24};
  inset.element_corner_radii = {6, 6, 6, 6};
  inset.content_mask = inset_mask;
  s.insert_shadow(inset);
}

UnderlineInstance straight_and_wavy_underlines(Scene& s) {
  UnderlineInstance u;
  u.bounds = {4, 10, 80, 2};
  u.content_mask = k_everything;
  u.color = color(0x0044CC);
  u.thickness = 2;
  s.insert_underline(u);
  UnderlineInstance w = u;
  w.bounds = {4, 30, 80, 6};
  w.thickness = 1.5f;
  w.wavy = 1;
  w.color = color(0xCC2200);
  s.insert_underline(w);
  return w;
}

std::string reference_mismatch(const RgbaImage& gpu, const RgbaImage& cpu) {
  const ImageDifference d = compare_images(gpu, cpu);
  // Both limits must hold: a mean of 0.2 still fails if one channel is off by 9. An empty string
  // means the images match.
  if (d.mean <= 1.0 && d.max <= 8) return {};
  const auto g = gpu.at(d.max_x, d.max_y);
  const auto c = cpu.at(d.max_x, d.max_y);
  std::ostringstream out;
  // A byte would stream as a character, hence the int casts.
  out << "mean " << d.mean << ", max " << d.max << " at " << d.max_x << "," << d.max_y << " gpu " << int(g[0]) << " "
      << int(g[1]) << " " << int(g[2]) << " " << int(g[3]) << " cpu " << int(c[0]) << " " << int(c[1]) << " "
      << int(c[2]) << " " << int(c[3]);
  return out.str();
}

}  // namespace veska::quirn::scene_cases
