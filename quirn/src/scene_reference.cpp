/*
 * Draws a scene on the CPU, one pixel at a time, to give an image that GPU output can be measured
 * against. The entry point clears a float target, hands the scene's batches in order to a renderer
 * that holds only references, and converts the target to bytes at the end. For each primitive the
 * renderer finds the pixel centres it covers, asks the shared shading functions for a colour, and
 * blends it into the target, so batch order decides what lies on top. Paths take a detour through
 * a four-sample buffer that is averaged before it reaches the target. A separate function compares
 * two finished images byte by byte.
 */
#include "veska/quirn/scene_reference.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "shading.hpp"
#include "veska/quirn/atlas.hpp"

namespace veska::quirn {

namespace {

using shading::Vec2;
using shading::Vec4;

/// The colour target: floats that always hold what an 8-bit target would
/// (every blend result is rounded to 1/255), so the reference matches a GPU
/// that blends into RGBA8.
class Target {
 public:
  Target(std::int32_t width, std::int32_t height, Vec4 clear)
      : m_width(width), m_height(height), m_pixels(static_cast<std::size_t>(width) * height, clear) {}

  std::int32_t width() const { return m_width; }
  std::int32_t height() const { return m_height; }
  // Does no bounds check. The drawing code reaches it with coordinates from pixels_inside, which
  // clamps them to the target, and any new caller must keep x and y within the size too.
  Vec4& at(std::int32_t x, std::int32_t y) { return m_pixels[static_cast<std::size_t>(y) * m_width + x]; }

  /// Source × source alpha + destination × (1 − source alpha); alpha: source + destination × (1 − source alpha).
  void blend_alpha(std::int32_t x, std::int32_t y, Vec4 src) {
    // The source is clamped before the blend and not just after it, because the two differ: red
    // 1.4 at alpha 0.5 over black would add 0.7, while the clamped red adds 0.5.
    src = shading::clamp01(src);
    Vec4& d = at(x, y);
    d = quantize({src.r * src.a + d.r * (1 - src.a), src.g * src.a + d.g * (1 - src.a),
                  src.b * src.a + d.b * (1 - src.a), src.a + d.a * (1 - src.a)});
  }
  /// Source + destination × (1 − source alpha) in all four channels.
  void blend_premultiplied(std::int32_t x, std::int32_t y, Vec4 src) { at(x, y) = premultiplied_over(src, at(x, y)); }
  /// Dual-source: colour × coverage + destination × (1 − coverage) per channel; alpha kept.
  void blend_subpixel(std::int32_t x, std::int32_t y, Vec4 color, Vec4 coverage) {
    // The alpha of both arguments goes unread below. Each colour channel is weighted by its own
    // coverage, so with coverage {1, 0.5, 0} red is replaced, green is mixed half and half, and
    // blue keeps the destination.
    color = shading::clamp01(color);
    coverage = shading::clamp01(coverage);
    Vec4& d = at(x, y);
    d = quantize({color.r * coverage.r + d.r * (1 - coverage.r), color.g * coverage.g + d.g * (1 - coverage.g),
                  color.b * coverage.b + d.b * (1 - coverage.b), d.a});
  }

  // Static, and separate from the pixel store, so that the path sample buffer can use the same
  // blend and rounding as the frame. The source colour must already be multiplied by its alpha.
  static Vec4 premultiplied_over(Vec4 src, Vec4 dst) {
    src = shading::clamp01(src);
    return quantize({src.r + dst.r * (1 - src.a), src.g + dst.g * (1 - src.a), src.b + dst.b * (1 - src.a),
                     src.a + dst.a * (1 - src.a)});
  }
  // Clamps, then snaps to the nearest multiple of 1/255. For example 0.5 becomes 127.5, which
  // rounds to 128 under the default rounding mode and is stored as 128/255. Since stored values
  // are exact steps, quantizing one again leaves it unchanged.
  static Vec4 quantize(Vec4 v) {
    auto q = [](float c) { return std::nearbyint(std::clamp(c, 0.0f, 1.0f) * 255.0f) / 255.0f; };
    return {q(v.r), q(v.g), q(v.b), q(v.a)};
  }

 private:
  std::int32_t m_width;
  std::int32_t m_height;
  std::vector<Vec4> m_pixels;
};

/// Pixel rows [y0, y1) and columns [x0, x1) whose centres lie inside a
/// rectangle and its clip, within the target. A centre on an edge follows
/// the rasteriser's fill rule as seen from the top-left: it belongs to the
/// left edge but not the right, and to the bottom edge but not the top (GL
/// counts rows from the bottom, so its "top" is this bottom).
struct PixelSpan {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Intersects the rectangle with the mask, which may be null for no clipping, then turns the four
// edges into half-open index ranges. If the two do not overlap, the right edge falls left of the
// left edge, the end index is then no greater than the start, and the callers' loops do not run.
PixelSpan pixels_inside(const Target& target, GpuBounds r, const GpuBounds* mask) {
  float left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
  if (mask) {
    left = std::max(left, mask->x);
    top = std::max(top, mask->y);
    right = std::min(right, mask->x + mask->width);
    bottom = std::min(bottom, mask->y + mask->height);
  }
  // Columns: left <= i + 0.5 < right. Rows: top < i + 0.5 <= bottom.
  auto from_left = [](float edge) { return static_cast<std::int32_t>(std::ceil(edge - 0.5f)); };
  // Differs from from_left only when an edge passes exactly through a centre. For an edge at 2.5,
  // from_left gives 2, so a left edge keeps column 2 and a right edge drops it; from_top gives 3,
  // so a top edge drops row 2 and a bottom edge keeps it.
  auto from_top = [](float edge) { return static_cast<std::int32_t>(std::floor(edge - 0.5f)) + 1; };
  PixelSpan s;
  s.x0 = std::clamp(from_left(left), 0, target.width());
  s.x1 = std::clamp(from_left(right), 0, target.width());
  s.y0 = std::clamp(from_top(top), 0, target.height());
  s.y1 = std::clamp(from_top(bottom), 0, target.height());
  return s;
}

Vec2 centre_of(std::int32_t x, std::int32_t y) { return {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f}; }

/// Linear filtering with wrap addressing, as the renderers' sampler does.
Vec4 sample_bilinear(const ReferenceTexture& tex, SpriteTextureKind kind, Vec2 uv) {
  // The texture must have a positive width and height, since texel takes remainders by them;
  // draw_sprites checks this before any sampling. The pixel data must be tightly packed rows, as
  // the offset uses no separate row stride.
  int bpp = bytes_per_pixel(kind);
  auto texel = [&](std::int32_t x, std::int32_t y) -> Vec4 {
    // The remainder of a negative number is negative in C++, so the width is added and the
    // remainder taken again. With width 4, index -1 gives -1, then 3, the last column.
    x = ((x % tex.width) + tex.width) % tex.width;
    y = ((y % tex.height) + tex.height) % tex.height;
    const std::uint8_t* p =
        tex.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(tex.width) + x) * bpp;
    if (kind == SpriteTextureKind::Monochrome) return {p[0] / 255.0f, 0, 0, 1};
    // Polychrome texels are stored blue first, so bytes 0 and 2 swap places here. Monochrome
    // texels carry their value in red alone.
    if (kind == SpriteTextureKind::Polychrome) return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
  };
  // Texel centres sit at half positions, so subtracting 0.5 makes a whole number mean exactly on a
  // texel. With width 4 and uv.x = 0, fx is -0.5, bx is -1 and ax is 0.5, an even mix of the
  // wrapped last column and column 0.
  float fx = uv.x * static_cast<float>(tex.width) - 0.5f;
  float fy = uv.y * static_cast<float>(tex.height) - 0.5f;
  // floor is needed rather than a plain cast, which rounds towards zero: -0.5 would become 0 and
  // the weight ax would turn negative.
  float bx = std::floor(fx), by = std::floor(fy);
  float ax = fx - bx, ay = fy - by;
  auto ix = static_cast<std::int32_t>(bx);
  auto iy = static_cast<std::int32_t>(by);
  Vec4 a = texel(ix, iy), b = texel(ix + 1, iy), c = texel(ix, iy + 1), d = texel(ix + 1, iy + 1);
  auto mix = [](Vec4 p, Vec4 q, float t) {
    return Vec4{p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
  };
  return mix(mix(a, b, ax), mix(c, d, ax), ay);
}

// Keeps references to everything it is given, so the scene, target, parameters, texture lookup and
// sample positions must all outlive it. Its only lasting effect is on the target's pixels.
class ReferenceRenderer {
 public:
  ReferenceRenderer(const Scene& scene, Target& target, const TextShadingParams& params,
                    const ReferenceTextureLookup& textures, const SamplePositions& samples)
      : m_scene(scene), m_target(target), m_params(params), m_textures(textures), m_samples(samples) {}

  // Shadows, quads and underlines are drawn one by one over the half-open range [start, end).
  // Sprites and paths are left to a single call after the loop, because they share work across the
  // batch: one texture lookup, or one sample buffer. Surfaces draw nothing.
  void draw_batch(const PrimitiveBatch& batch) {
    for (std::uint32_t i = batch.start; i < batch.end; ++i) {
      switch (batch.kind) {
        case PrimitiveKind::Shadows: draw_shadow(m_scene.shadows()[i]); break;
        case PrimitiveKind::Quads: draw_quad(m_scene.quads()[i]); break;
        case PrimitiveKind::Underlines: draw_underline(m_scene.underlines()[i]); break;
        case PrimitiveKind::MonochromeSprites:
        case PrimitiveKind::SubpixelSprites:
        case PrimitiveKind::PolychromeSprites:
        case PrimitiveKind::Paths:
        case PrimitiveKind::Surfaces: break;
      }
    }
    // The test for a non-empty range is required, since draw_paths reads the first and last path
    // without checking.
    if (batch.kind == PrimitiveKind::Paths && batch.end > batch.start) draw_paths(batch);
    if (batch.kind == PrimitiveKind::MonochromeSprites || batch.kind == PrimitiveKind::SubpixelSprites ||
        batch.kind == PrimitiveKind::PolychromeSprites) {
      draw_sprites(batch);
    }
  }

 private:
  void draw_quad(const QuadInstance& q) {
    PixelSpan s = pixels_inside(m_target, q.bounds, &q.content_mask);
    // The colours do not vary by pixel, so they are worked out once per quad and passed to each
    // quad_pixel call.
    shading::QuadColors colors = shading::quad_colors(q);
    for (std::int32_t y = s.y0; y < s.y1; ++y) {
      for (std::int32_t x = s.x0; x < s.x1; ++x) m_target.blend_alpha(x, y, shading::quad_pixel(q, colors, centre_of(x, y)));
    }
  }

  void draw_shadow(const ShadowInstance& sh) {
    // The pixels visited come from the drawn bounds, not from the shadow's own rectangle, so
    // anything shadow_pixel should colour has to lie within them.
    GpuBounds drawn = shading::shadow_drawn_bounds(sh);
    PixelSpan s = pixels_inside(m_target, drawn, &sh.content_mask);
    Vec4 color = shading::hsla_to_rgba(sh.color);
    for (std::int32_t y = s.y0; y < s.y1; ++y) {
      for (std::int32_t x = s.x0; x < s.x1; ++x) {
        m_target.blend_alpha(x, y, shading::shadow_pixel(sh, color, centre_of(x, y)));
      }
    }
  }

  void draw_underline(const UnderlineInstance& u) {
    PixelSpan s = pixels_inside(m_target, u.bounds, &u.content_mask);
    Vec4 color = shading::hsla_to_rgba(u.color);
    for (std::int32_t y = s.y0; y < s.y1; ++y) {
      for (std::int32_t x = s.x0; x < s.x1; ++x) {
        m_target.blend_alpha(x, y, shading::underline_pixel(u, color, centre_of(x, y)));
      }
    }
  }

  void draw_sprites(const PrimitiveBatch& batch) {
    std::optional<ReferenceTexture> texture = m_textures ? m_textures(batch.texture) : std::nullopt;
    // A batch is skipped whole when there is no lookup, no texture, or a size that is not
    // positive. The size test also protects the later divisions and remainders by the texture's
    // width and height.
    if (!texture || texture->width <= 0 || texture->height <= 0) return;
    for (std::uint32_t i = batch.start; i < batch.end; ++i) {
      if (batch.kind == PrimitiveKind::PolychromeSprites) {
        draw_polychrome(m_scene.polychrome_sprites()[i], *texture);
      } else {
        bool subpixel = batch.kind == PrimitiveKind::SubpixelSprites;
        // Both sprite lists hold the same instance type, so one method serves them, and the flag
        // selects the texel format, the coverage function and the blend.
        draw_monochrome(subpixel ? m_scene.subpixel_sprites()[i] : m_scene.monochrome_sprites()[i], *texture,
                        subpixel);
      }
    }
  }

  void draw_monochrome(const MonochromeSpriteInstance& sp, const ReferenceTexture& tex, bool subpixel) {
    // The transform maps the sprite's rectangle to a parallelogram; a pixel
    // belongs to it when its centre maps back inside the rectangle.
    const float* t = sp.transformation.rotation_scale;
    const float* tr = sp.transformation.translation;
    // A zero determinant squashes the sprite to a line or point and has no inverse, and the size
    // tests guard the divisions that give ux and uy. A negative determinant, meaning a mirrored
    // sprite, is fine because the inverse divides by the signed value.
    float det = t[0] * t[3] - t[1] * t[2];
    if (det == 0 || sp.bounds.width <= 0 || sp.bounds.height <= 0) return;
    Vec2 corners[4];
    // Bit 0 of i picks the left or right side and bit 1 the top or bottom, so 0 to 3 visit all
    // four corners.
    for (int i = 0; i < 4; ++i) {
      float px = sp.bounds.x + static_cast<float>(i & 1) * sp.bounds.width;
      float py = sp.bounds.y + static_cast<float>((i >> 1) & 1) * sp.bounds.height;
      corners[i] = {t[0] * px + t[1] * py + tr[0], t[2] * px + t[3] * py + tr[1]};
    }
    float minx = corners[0].x, maxx = corners[0].x, miny = corners[0].y, maxy = corners[0].y;
    for (const Vec2& c : corners) {
      minx = std::min(minx, c.x), maxx = std::max(maxx, c.x), miny = std::min(miny, c.y), maxy = std::max(maxy, c.y);
    }
    // The box around the moved corners only limits which pixels are tried. The content mask is not
    // transformed: it clips in target pixels, after the sprite has been moved.
    PixelSpan s = pixels_inside(m_target, {minx, miny, maxx - minx, maxy - miny}, &sp.content_mask);
    Vec4 color = shading::hsla_to_rgba(sp.color);
    SpriteTextureKind kind = subpixel ? SpriteTextureKind::Subpixel : SpriteTextureKind::Monochrome;
    for (std::int32_t y = s.y0; y < s.y1; ++y) {
      for (std::int32_t x = s.x0; x < s.x1; ++x) {
        Vec2 c = centre_of(x, y);
        float dx = c.x - tr[0], dy = c.y - tr[1];
        // Applies the inverse of the 2×2 matrix after removing the translation. With the matrix
        // {0, -1, 1, 0}, no translation and det 1, the point (3, 2) is drawn at (-2, 3), and these
        // two lines take (-2, 3) back to (3, 2).
        float px = (t[3] * dx - t[1] * dy) / det;
        float py = (-t[2] * dx + t[0] * dy) / det;
        float ux = (px - sp.bounds.x) / sp.bounds.width;
        float uy = (py - sp.bounds.y) / sp.bounds.height;
        // Drops pixels of the box that lie outside the parallelogram. The uneven comparisons
        // repeat the edge rule of pixels_inside, here in the sprite's own space: left and bottom
        // edges count, right and top do not.
        if (ux < 0 || ux >= 1 || uy <= 0 || uy > 1) continue;
        // Moves from a fraction of the tile to a fraction of the whole texture. A tile at x 16
        // with width 8 in a 64 wide texture gives 20/64 = 0.3125 for ux = 0.5.
        Vec2 uv{(static_cast<float>(sp.tile.x) + ux * static_cast<float>(sp.tile.width)) / static_cast<float>(tex.width),
                (static_cast<float>(sp.tile.y) + uy * static_cast<float>(sp.tile.height)) /
                    static_cast<float>(tex.height)};
        Vec4 sample = sample_bilinear(tex, kind, uv);
        if (subpixel) {
          Vec4 coverage = shading::subpixel_coverage(color, sample, m_params.gamma_ratios.data(),
                                                     m_params.subpixel_enhanced_contrast, m_params.is_bgr);
          m_target.blend_subpixel(x, y, {color.r, color.g, color.b, 1}, coverage);
        } else {
          float alpha = shading::monochrome_alpha(color, sample.r, m_params.gamma_ratios.data(),
                                                  m_params.grayscale_enhanced_contrast);
          m_target.blend_alpha(x, y, {color.r, color.g, color.b, color.a * alpha});
        }
      }
    }
  }

  void draw_polychrome(const PolychromeSpriteInstance& sp, const ReferenceTexture& tex) {
    // These sprites have no transform, so the span alone decides coverage. A zero or negative
    // width or height yields an empty span, so the divisions below are never reached with one.
    PixelSpan s = pixels_inside(m_target, sp.bounds, &sp.content_mask);
    for (std::int32_t y = s.y0; y < s.y1; ++y) {
      for (std::int32_t x = s.x0; x < s.x1; ++x) {
        Vec2 c = centre_of(x, y);
        float ux = (c.x - sp.bounds.x) / sp.bounds.width;
        float uy = (c.y - sp.bounds.y) / sp.bounds.height;
        Vec2 uv{(static_cast<float>(sp.tile.x) + ux * static_cast<float>(sp.tile.width)) / static_cast<float>(tex.width),
                (static_cast<float>(sp.tile.y) + uy * static_cast<float>(sp.tile.height)) /
                    static_cast<float>(tex.height)};
        Vec4 sample = sample_bilinear(tex, SpriteTextureKind::Polychrome, uv);
        m_target.blend_alpha(x, y, shading::polychrome_pixel(sp, sample, c));
      }
    }
  }

  // Paths: every triangle of the batch into a cleared 4× multisampled target
  // (premultiplied), resolved by averaging, then copied over the frame by
  // the path sprites.
  void draw_paths(const PrimitiveBatch& batch) {
    std::span<const ScenePath> paths = m_scene.paths().subspan(batch.start, batch.end - batch.start);
    std::vector<GpuBounds> clipped;
    for (const ScenePath& p : paths) clipped.push_back(shading::intersect(p.bounds, p.content_mask));
    std::vector<GpuBounds> sprites;
    // Separate sprites blend a pixel once for each clipped rectangle it falls in, while the single
    // enclosing sprite blends it just once. Only the first and last orders are compared, so equal
    // ends stand for one shared order only when the batch is sorted by order.
    if (paths.back().order == paths.front().order) {
      sprites = clipped;
    } else {
      GpuBounds all = clipped.front();
      for (const GpuBounds& b : clipped) all = shading::enclose(all, b);
      sprites.push_back(all);
    }
    std::int32_t w = m_target.width(), h = m_target.height();
    // Four consecutive entries per pixel, at i * 4 + k, shared by all paths of the batch. Later
    // triangles therefore blend over earlier ones here, before anything reaches the frame.
    std::vector<Vec4> samples(static_cast<std::size_t>(w) * h * 4, Vec4{0, 0, 0, 0});
    std::vector<bool> touched(static_cast<std::size_t>(w) * h, false);
    for (std::size_t pi = 0; pi < paths.size(); ++pi) {
      const ScenePath& p = paths[pi];
      // Vertices are read in threes, and one or two left over are ignored. Writing the test as v +
      // 2 < size avoids the unsigned wrap that size - 2 would have for an empty list.
      for (std::size_t v = 0; v + 2 < p.vertices.size(); v += 3) {
        rasterize_triangle(p, clipped[pi], &p.vertices[v], samples, touched);
      }
    }
    for (const GpuBounds& sprite : sprites) {
      PixelSpan s = pixels_inside(m_target, sprite, nullptr);
      for (std::int32_t y = s.y0; y < s.y1; ++y) {
        for (std::int32_t x = s.x0; x < s.x1; ++x) {
          std::size_t i = static_cast<std::size_t>(y) * w + x;
          // An untouched pixel is fully transparent, and blending it would leave the frame as it
          // was, so the skip only saves work.
          if (!touched[i]) continue;
          Vec4 sum{0, 0, 0, 0};
          for (int k = 0; k < 4; ++k) {
            const Vec4& sm = samples[i * 4 + k];
            sum = {sum.r + sm.r, sum.g + sm.g, sum.b + sm.b, sum.a + sm.a};
          }
          // Averaging is correct because the samples are premultiplied. If opaque white covers two
          // samples of four, each channel averages 0.5 and is stored as 128/255. The result then
          // needs blend_premultiplied, as blend_alpha would multiply the colour by alpha a second
          // time.
          Vec4 resolved = Target::quantize({sum.r / 4, sum.g / 4, sum.b / 4, sum.a / 4});
          m_target.blend_premultiplied(x, y, resolved);
        }
      }
    }
  }

  void rasterize_triangle(const ScenePath& path, const GpuBounds& clip, const PathVertex* v, std::vector<Vec4>& samples,
                          std::vector<bool>& touched) {
    Vec2 a{v[0].xy_position[0], v[0].xy_position[1]};
    Vec2 b{v[1].xy_position[0], v[1].xy_position[1]};
    Vec2 c{v[2].xy_position[0], v[2].xy_position[1]};
    // Twice the signed area of the triangle. Zero means the corners lie on one line, which covers
    // nothing and would make the gradients divide by zero.
    float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (area == 0) return;
    // The affine gradients of the curve coordinates over the triangle, which
    // is what the rasteriser's screen-space derivatives give.
    auto gradient = [&](float fa, float fb, float fc) {
      // For corners (0,0), (2,0), (0,4) the area value is 8. A coordinate of 0, 1, 0 at those
      // corners gives gx = (1·4 - 0·0)/8 = 0.5 and gy = 0, a rise of one over two pixels.
      float gx = ((fb - fa) * (c.y - a.y) - (fc - fa) * (b.y - a.y)) / area;
      float gy = ((fc - fa) * (b.x - a.x) - (fb - fa) * (c.x - a.x)) / area;
      return Vec2{gx, gy};
    };
    Vec2 ds = gradient(v[0].st_position[0], v[1].st_position[0], v[2].st_position[0]);
    Vec2 dt = gradient(v[0].st_position[1], v[1].st_position[1], v[2].st_position[1]);
    float minx = std::min({a.x, b.x, c.x}), maxx = std::max({a.x, b.x, c.x});
    float miny = std::min({a.y, b.y, c.y}), maxy = std::max({a.y, b.y, c.y});
    std::int32_t x0 = std::max(0, static_cast<std::int32_t>(std::floor(minx)));
    // The extra column, like the extra row below, is only slack, since the edge tests decide
    // coverage. The clamps to the target size are what keep the sample indices in range.
    std::int32_t x1 = std::min(m_target.width(), static_cast<std::int32_t>(std::ceil(maxx)) + 1);
    std::int32_t y0 = std::max(0, static_cast<std::int32_t>(std::floor(miny)));
    std::int32_t y1 = std::min(m_target.height(), static_cast<std::int32_t>(std::ceil(maxy)) + 1);
    // Makes the edge values positive inside the triangle for either winding, so paths need not
    // keep to one vertex order.
    float sign = area > 0 ? 1.0f : -1.0f;
    auto edge = [&](Vec2 p, Vec2 q, Vec2 r) { return sign * ((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x)); };
    // Ties on an edge go to one side only: edges pointing one way own their samples.
    auto owns = [&](Vec2 p, Vec2 q) {
      // Two triangles on opposite sides of a shared edge walk it in opposite directions once the
      // sign is applied, so exactly one owns it. From (0,0) to (4,4) ey is 4 and the edge is
      // owned; the neighbour sees -4 and it is not. Without this a sample on the edge would be
      // blended twice or missed, leaving a seam in translucent paths.
      float ex = sign * (q.x - p.x), ey = sign * (q.y - p.y);
      return ey > 0 || (ey == 0 && ex < 0);
    };
    for (std::int32_t y = y0; y < y1; ++y) {
      for (std::int32_t x = x0; x < x1; ++x) {
        Vec2 centre = centre_of(x, y);
        bool any = false;
        Vec4 color{};
        std::size_t i = static_cast<std::size_t>(y) * m_target.width() + x;
        for (int k = 0; k < 4; ++k) {
          Vec2 sp{static_cast<float>(x) + m_samples[k][0],
                  static_cast<float>(y) + m_samples[k][1]};
          float e0 = edge(a, b, sp), e1 = edge(b, c, sp), e2 = edge(c, a, sp);
          bool inside = (e0 > 0 || (e0 == 0 && owns(a, b))) && (e1 > 0 || (e1 == 0 && owns(b, c))) &&
                        (e2 > 0 || (e2 == 0 && owns(c, a)));
          // The clip distances cut the triangle geometrically, so they apply per sample.
          inside = inside && sp.x >= clip.x && sp.x <= clip.x + clip.width && sp.y >= clip.y &&
                   sp.y <= clip.y + clip.height;
          if (!inside) continue;
          if (!any) {
            any = true;
            // One shading per pixel, at its centre (no per-sample shading).
            float w0 = edge(b, c, centre) / std::fabs(area), w1 = edge(c, a, centre) / std::fabs(area);
            // The edge opposite a corner gives that corner's weight. With corners (0,0), (2,0),
            // (0,4) and the centre (0.5, 0.5), w0 is 5/8, w1 is 2/8 and w2 is 1/8. A centre may
            // lie outside the triangle while a sample is inside; a weight is then negative and s
            // and t are extrapolated.
            float w2 = 1 - w0 - w1;
            float s = w0 * v[0].st_position[0] + w1 * v[1].st_position[0] + w2 * v[2].st_position[0];
            float t = w0 * v[0].st_position[1] + w1 * v[1].st_position[1] + w2 * v[2].st_position[1];
            color = shading::path_pixel(path.color, clip, centre, s, t, ds, dt);
          }
          // The shaded colour is taken as premultiplied. It goes only into the covered samples,
          // and that partial fill is what smooths the edges once the four are averaged.
          samples[i * 4 + k] = Target::premultiplied_over(color, samples[i * 4 + k]);
          touched[i] = true;
        }
      }
    }
  }

  const Scene& m_scene;
  Target& m_target;
  const TextShadingParams& m_params;
  const ReferenceTextureLookup& m_textures;
  const SamplePositions& m_samples;
};

}  // namespace

// A negative width or height is treated as zero and gives an empty image. Otherwise the result
// holds four bytes per pixel in red, green, blue, alpha order, top row first.
RgbaImage render_scene_reference(const Scene& scene, std::int32_t width, std::int32_t height,
                                 const TextShadingParams& params, const ReferenceTextureLookup& textures,
                                 ClearColor clear, const SamplePositions& samples) {
  // Any choice other than opaque white starts from transparent black. Over that, blend_alpha and
  // blend_premultiplied both leave colour already multiplied by alpha, so the returned bytes are
  // premultiplied there.
  Vec4 clear_color = clear == ClearColor::OpaqueWhite ? Vec4{1, 1, 1, 1} : Vec4{0, 0, 0, 0};
  Target target(std::max(width, 0), std::max(height, 0), clear_color);
  ReferenceRenderer renderer(scene, target, params, textures, samples);
  for (const PrimitiveBatch& batch : scene.batches()) renderer.draw_batch(batch);
  RgbaImage image{target.width(), target.height(), {}};
  image.pixels.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::int32_t y = 0; y < image.height; ++y) {
    for (std::int32_t x = 0; x < image.width; ++x) {
      const Vec4& p = target.at(x, y);
      // Each channel is already a multiple of 1/255, so rounding only removes float error and
      // recovers the exact step; a bare cast could land one below it.
      for (float c : {p.r, p.g, p.b, p.a}) image.pixels.push_back(static_cast<std::uint8_t>(std::nearbyint(c * 255)));
    }
  }
  return image;
}

// Reports the largest difference between two matching bytes, the pixel where it first occurs in
// row order, and the mean over all bytes, alpha included. The mean is per channel, not per pixel.
ImageDifference compare_images(const RgbaImage& a, const RgbaImage& b) {
  ImageDifference d;
  // Images of different shape get the largest possible difference and no position. Comparing the
  // buffer lengths as well keeps the loop below from reading past the end of b.
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
    d.mean = 255;
    d.max = 255;
    return d;
  }
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    int diff = std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i]));
    sum += diff;
    if (diff > d.max) {
      d.max = diff;
      // Four bytes make a pixel, so in an image 10 wide byte 93 belongs to pixel 23, which is x 3,
      // y 2.
      std::size_t pixel = i / 4;
      d.max_x = static_cast<std::int32_t>(pixel % static_cast<std::size_t>(a.width));
      d.max_y = static_cast<std::int32_t>(pixel / static_cast<std::size_t>(a.width));
    }
  }
  // Two empty images count as equal, with a mean of 0 instead of a division by zero.
  d.mean = a.pixels.empty() ? 0 : sum / static_cast<double>(a.pixels.size());
  return d;
}

}  // namespace veska::quirn
