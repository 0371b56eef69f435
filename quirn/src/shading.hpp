#pragma once

// The shading rules of the scene's primitives, one function per pixel stage,
// in single precision like the shaders (the GLSL in linux_backend follows
// these functions step for step).

#include "veska/quirn/scene.hpp"

namespace veska::quirn::shading {

struct Vec2 {
  float x = 0;
  float y = 0;
};

struct Vec4 {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
};

Vec4 clamp01(Vec4 v);
float saturate(float v);
/// The standard HSL rule (hue as a fraction of a turn).
Vec4 hsla_to_rgba(const GpuColor& c);
/// The overlap of two rectangles; an empty overlap has zero size, never negative.
GpuBounds intersect(const GpuBounds& a, const GpuBounds& b);
/// The smallest rectangle holding both.
GpuBounds enclose(const GpuBounds& a, const GpuBounds& b);

/// Signed distance of `p` (relative to the rectangle's centre) from a
/// rectangle of half size `half` with the radius of p's quadrant.
float rounded_rect_distance(Vec2 p, Vec2 half, const GpuCorners& radii);

/// The colours the quad's vertex stage converts once: the border colour,
/// and the solid colour or the two gradient stops (in Oklab when asked).
struct QuadColors {
  Vec4 border;
  Vec4 solid;
  Vec4 stop0;
  Vec4 stop1;
};
QuadColors quad_colors(const QuadInstance& q);
/// The gradient stops as the background rule interpolates them.
void gradient_stops(const GpuBackground& b, Vec4& stop0, Vec4& stop1);
/// A background's straight-alpha colour at pixel centre `pixel`, for the box `box`.
Vec4 background_color(const GpuBackground& b, Vec4 solid, Vec4 stop0, Vec4 stop1, const GpuBounds& box, Vec2 pixel);

Vec4 quad_pixel(const QuadInstance& q, const QuadColors& colors, Vec2 pixel);

GpuBounds shadow_drawn_bounds(const ShadowInstance& s);
Vec4 shadow_pixel(const ShadowInstance& s, Vec4 color, Vec2 pixel);

Vec4 underline_pixel(const UnderlineInstance& u, Vec4 color, Vec2 pixel);

/// The glyph alpha of a monochrome sprite after contrast and gamma.
float monochrome_alpha(Vec4 color, float coverage, const float gamma_ratios[4], float grayscale_enhanced_contrast);
/// Per-channel coverage of a subpixel glyph (alpha of the result unused).
Vec4 subpixel_coverage(Vec4 color, Vec4 sample, const float gamma_ratios[4], float subpixel_enhanced_contrast,
                       bool is_bgr);
Vec4 polychrome_pixel(const PolychromeSpriteInstance& s, Vec4 sample, Vec2 pixel);

/// A path fragment, premultiplied: `s`, `t` the curve coordinates at the
/// pixel and `ds`, `dt` their screen gradients.
Vec4 path_pixel(const GpuBackground& color, const GpuBounds& box, Vec2 pixel, float s, float t, Vec2 ds, Vec2 dt);

}  // namespace veska::quirn::shading
