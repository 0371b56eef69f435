/*
 * Computes, one pixel at a time, the colour or coverage of quads, shadows, underlines, glyphs,
 * sprites and path triangles. A quad's colours are converted once by quad_colors, then quad_pixel
 * takes the fill from background_color and blends the border over it; path_pixel converts its
 * colours on each call. Outer edges are signed distances in pixels, negative inside, and
 * saturate(0.5 - distance) smooths them, giving half coverage on the outline itself. Quad, shadow,
 * underline and sprite colours carry straight alpha, while path_pixel multiplies its colour by
 * alpha. No state is kept between calls.
 */
#include "shading.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veska::quirn::shading {

namespace {

// Flooring, unlike truncation, keeps the result non-negative for negative input: -0.25 gives 0.75.
float fract(float v) { return v - std::floor(v); }
float length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
Vec4 mix(Vec4 a, Vec4 b, float t) {
  return {a.r + t * (b.r - a.r), a.g + t * (b.g - a.g), a.b + t * (b.b - a.b), a.a + t * (b.a - a.a)};
}

// Oklab with the published matrices, linearising with a plain 2.2 power.
Vec4 to_oklab(Vec4 c) {
  float r = std::pow(std::max(c.r, 0.0f), 2.2f), g = std::pow(std::max(c.g, 0.0f), 2.2f),
        b = std::pow(std::max(c.b, 0.0f), 2.2f);
  float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
          1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
          0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s, c.a};
}

// Here r holds the lightness and g and b the two colour axes, as to_oklab leaves them. Cubing
// undoes its cube roots, and the last power undoes its 2.2 linearisation.
Vec4 from_oklab(Vec4 c) {
  float l = c.r + 0.3963377774f * c.g + 0.2158037573f * c.b;
  float m = c.r - 0.1055613458f * c.g - 0.0638541728f * c.b;
  float s = c.r - 0.0894841775f * c.g - 1.2914855480f * c.b;
  l = l * l * l, m = m * m * m, s = s * s * s;
  float r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
  float g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
  float b = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
  // Out-of-gamut results can dip below zero, where the power is undefined.
  return {std::pow(std::max(r, 0.0f), 1 / 2.2f), std::pow(std::max(g, 0.0f), 1 / 2.2f),
          std::pow(std::max(b, 0.0f), 1 / 2.2f), c.a};
}

// The sum of two pseudo-random fractions less one lies between -1 and 1 and centres on zero, so
// dithering does not shift the average colour. It depends on the pixel position alone, so a still
// picture does not flicker.
float dither_noise(Vec2 pixel) {
  Vec2 q{pixel.x * 0.618034005f, pixel.y * 0.618034005f};
  return fract(std::sin(q.x * 12.9898f + q.y * 78.233f) * 43758.5469f) +
         fract(std::sin(q.x * 39.346f + q.y * 11.135f) * 24634.6348f) - 1;
}

Vec4 linear_gradient(const GpuBackground& b, Vec4 stop0, Vec4 stop1, const GpuBounds& box, Vec2 pixel) {
  float angle = b.gradient_angle_or_pattern_height;
  // The modulo keeps the sign of its operand.
  float theta = (angle - 360 * std::trunc(angle / 360) - 90) * std::numbers::pi_v<float> / 180;
  float w = box.width, h = box.height;
  // With y pointing down, angle 0 runs upwards and 90 to the right. The component along the
  // shorter side is shrunk by the aspect ratio, so the direction follows the box's shape.
  Vec2 d = h < w ? Vec2{std::cos(theta), h / w * std::sin(theta)} : Vec2{w / h * std::cos(theta), std::sin(theta)};
  Vec2 p{pixel.x - (box.x + w / 2), pixel.y - (box.y + h / 2)};
  float t = (p.x * d.x + p.y * d.y) / length(d);
  // The dominant axis sets the length of the gradient. At 90 degrees in a box 200 wide, t runs
  // from -100 to 100 and tt from 0 to 1, with 0.5 at the centre.
  float tt = std::fabs(d.x) > std::fabs(d.y) ? (t + w / 2) / w : (t + h / 2) / h;
  float p0 = b.colors[0].percentage, p1 = b.colors[1].percentage;
  // Equal stops switch abruptly at their position (and never divide by zero).
  float f = p1 == p0 ? (tt < p0 ? 0.0f : 1.0f) : saturate((tt - p0) / (p1 - p0));
  Vec4 c = mix(stop0, stop1, f);
  // The stops were mixed in Oklab, so the way back must come before the noise, which is scaled in
  // steps of 1/255 of the output colour.
  if (b.color_space == 1) c = from_oklab(c);
  float n = dither_noise(pixel);
  return {c.r + n * 2 / 255, c.g + n * 2 / 255, c.b + n * 2 / 255, c.a + n * 3 / 255};
}

Vec4 stripe_pattern(const GpuBackground& b, Vec4 solid, const GpuBounds& box, Vec2 pixel) {
  float v = b.gradient_angle_or_pattern_height;
  // One float carries both sizes: v / 65535 holds 255 times the width in its whole part and the
  // interval over 257 in its fraction. For 1020.03113 the interval is 8 and the width about 4; the
  // fraction left in the width adds less than 1/255.
  float interval = fract(v / 65535.0f) * 257.0f;
  float width = v / (65535.0f * 255.0f);
  float period = interval + width;
  float x = pixel.x - box.x, y = pixel.y - box.y;
  float sqrt2 = std::numbers::sqrt2_v<float>;
  // Dividing both the period and x + y by the square root of two makes the sizes count along a
  // pixel row. With width 4 and interval 8, stripes on the top row are centred at x = 0, 12, 24
  // and so on.
  float diagonal_period = period / sqrt2;
  float d = (x + y) / sqrt2;
  // The floor keeps e within one period even for negative d, and the nearer of its two ends is the
  // centre line of the closest stripe.
  float e = d - diagonal_period * std::floor(d / diagonal_period);
  float distance = std::min(e, diagonal_period - e);
  float half_thickness = 0.5f * (width / period) * diagonal_period;
  float coverage = saturate(0.5f - (distance - half_thickness));
  return {solid.r, solid.g, solid.b, solid.a * coverage};
}

Vec4 checkerboard(const GpuBackground& b, Vec4 solid, const GpuBounds& box, Vec2 pixel) {
  float size = b.gradient_angle_or_pattern_height;
  float k = std::floor((pixel.x - box.x) / size) + std::floor((pixel.y - box.y) / size);
  // Cells whose column and row add up to an odd number are painted, so the top-left cell stays
  // clear. With size 10, the pixel at (15.5, 3.5) gives 1 + 0 and is painted, while (15.5, 15.5)
  // gives 2 and is not.
  bool odd = std::fmod(std::fabs(k), 2.0f) == 1.0f;
  return {solid.r, solid.g, solid.b, odd ? solid.a : 0.0f};
}

// Takes p relative to the centre with y pointing down; a coordinate of exactly zero counts as
// right or bottom.
float radius_of_quadrant(Vec2 p, const GpuCorners& r) {
  if (p.x < 0) return p.y < 0 ? r.top_left : r.bottom_left;
  return p.y < 0 ? r.top_right : r.bottom_right;
}

// q is measured from the centre of the corner's circle: q = (3, 4) with r = 5 gives 0, right on
// the edge. Without a radius the larger coordinate is used, which keeps the distance contours
// square at the corner.
float distance_with(Vec2 q, float r) {
  if (r == 0) return std::max(q.x, q.y);
  return length({std::max(q.x, 0.0f), std::max(q.y, 0.0f)}) + std::min(std::max(q.x, q.y), 0.0f) - r;
}

// Where a pixel lies along a dashed border, in units of three border widths,
// and how many units a pixel spans there.
struct DashPosition {
  float t = 0;
  float rate = 0;
};

// Each side is measured by itself, from its left or top end. A unit is three border widths, of
// which the dash takes two and the gap one.
DashPosition square_dash_position(const QuadInstance& q, Vec2 pixel, Vec2 qd, float& units) {
  const GpuEdges& w = q.border_widths;
  DashPosition d;
  if (qd.x < qd.y) {
    float wb = std::max(w.top, w.bottom);
    d.t = (pixel.x - q.bounds.x) / (3 * wb);
    units = q.bounds.width / (3 * wb);
    d.rate = 1 / (3 * wb);
  } else {
    float wb = std::max(w.left, w.right);
    d.t = (pixel.y - q.bounds.y) / (3 * wb);
    units = q.bounds.height / (3 * wb);
    d.rate = 1 / (3 * wb);
  }
  // A side ends with a dash as it begins with one, so the last dash is left out before periods are
  // counted. With a border of 2 and a side of 102, 17 units become 16.33.
  units -= 2.0f / 3;
  return d;
}

DashPosition rounded_dash_position(const QuadInstance& q, Vec2 pixel, Vec2 p, Vec2 qd, bool in_corner, float r,
                                   float& total) {
  const GpuEdges& w = q.border_widths;
  const GpuCorners& c = q.corner_radii;
  auto side_rate = [](float width) { return width > 0 ? 1 / (3 * width) : 0.0f; };
  // A corner takes the smaller rate, that of the wider border, unless one side has no border; then
  // the other side's rate counts. Widths 2 and 4 give 1/6 and 1/12, so 1/12 is used.
  auto corner_rate = [](float a, float b) { return a == 0 ? b : b == 0 ? a : std::min(a, b); };
  float top = side_rate(w.top), right = side_rate(w.right), bottom = side_rate(w.bottom), left = side_rate(w.left);
  float tr = corner_rate(top, right), br = corner_rate(right, bottom), bl = corner_rate(bottom, left),
        tl = corner_rate(left, top);
  float quarter = std::numbers::pi_v<float> / 2;
  float width = q.bounds.width, height = q.bounds.height;
  // The outline is walked clockwise from the left end of the straight top edge: top, top right,
  // right, bottom right, bottom, bottom left, left, top left. Each part is counted in its own
  // units, so dashes scale with the border width there.
  float seg[8] = {(width - c.top_left - c.top_right) * top,     quarter * c.top_right * tr,
                  (height - c.top_right - c.bottom_right) * right, quarter * c.bottom_right * br,
                  (width - c.bottom_right - c.bottom_left) * bottom, quarter * c.bottom_left * bl,
                  (height - c.bottom_left - c.top_left) * left,   quarter * c.top_left * tl};
  float start[9] = {0};
  for (int i = 0; i < 8; ++i) start[i + 1] = start[i] + seg[i];
  total = start[8];
  float x0 = q.bounds.x, y0 = q.bounds.y;
  DashPosition d;
  if (in_corner) {
    // qd is folded into one quadrant, so the angle is 0 at the vertical side and a quarter turn at
    // the horizontal one in all four corners. Where the clockwise walk goes towards angle 0, the
    // arc is subtracted from the corner's end; otherwise it is added to its start.
    float angle = std::atan2(qd.y, qd.x);
    if (p.x >= 0 && p.y < 0) {
      d = {start[2] - r * angle * tr, tr};
    } else if (p.x >= 0) {
      d = {start[3] + r * angle * br, br};
    } else if (p.y >= 0) {
      d = {start[6] - r * angle * bl, bl};
    } else {
      d = {start[7] + r * angle * tl, tl};
    }
  } else if (qd.x < qd.y) {
    if (p.y < 0) {
      d = {(pixel.x - (x0 + c.top_left)) * top, top};
    } else {
      d = {start[4] + ((x0 + width - c.bottom_right) - pixel.x) * bottom, bottom};
    }
  } else if (p.x >= 0) {
    d = {start[2] + (pixel.y - (y0 + c.top_right)) * right, right};
  } else {
    d = {start[6] + ((y0 + height - c.bottom_left) - pixel.y) * left, left};
  }
  return d;
}

float dash_coverage(float t, float rate, float units) {
  // Here units is the length of one period. The shift puts a dash's centre at t = 1/3, so the
  // first dash covers 0 to 2/3; e ends up as the signed offset from the nearest centre, and
  // dividing by rate turns it into pixels.
  float e = (t + units / 2 - 1.0f / 3) / units;
  e = (e - std::trunc(e)) * units - units / 2;
  return saturate(0.5f - (std::fabs(e) - 1.0f / 3) / rate);
}

}  // namespace

Vec4 clamp01(Vec4 v) {
  return {std::clamp(v.r, 0.0f, 1.0f), std::clamp(v.g, 0.0f, 1.0f), std::clamp(v.b, 0.0f, 1.0f),
          std::clamp(v.a, 0.0f, 1.0f)};
}

float saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

Vec4 hsla_to_rgba(const GpuColor& col) {
  float h = col.h, s = col.s, l = col.l;
  float c = (1 - std::fabs(2 * l - 1)) * s;
  // x rises and falls once per third of a turn. For h = 1/12, s = 1 and l = 0.5, c is 1 and x is
  // 0.5, giving (1, 0.5, 0).
  float x = c * (1 - std::fabs(2 * fract(3 * h) - 1));
  float m = l - c / 2;
  Vec4 rgb;
  if (h < 1.0f / 6) {
    rgb = {c, x, 0, 0};
  } else if (h < 2.0f / 6) {
    rgb = {x, c, 0, 0};
  } else if (h < 3.0f / 6) {
    rgb = {0, c, x, 0};
  } else if (h < 4.0f / 6) {
    rgb = {0, x, c, 0};
  } else if (h < 5.0f / 6) {
    rgb = {x, 0, c, 0};
  } else {
    rgb = {c, 0, x, 0};
  }
  return {rgb.r + m, rgb.g + m, rgb.b + m, col.a};
}

GpuBounds intersect(const GpuBounds& a, const GpuBounds& b) {
  float x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  float right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
  return {x, y, std::max(right - x, 0.0f), std::max(bottom - y, 0.0f)};
}

// An empty rectangle still counts by its position: {0, 0, 0, 0} with {50, 50, 10, 10} gives {0, 0,
// 60, 60}.
GpuBounds enclose(const GpuBounds& a, const GpuBounds& b) {
  float x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  float right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
  return {x, y, right - x, bottom - y};
}

float rounded_rect_distance(Vec2 p, Vec2 half, const GpuCorners& radii) {
  float r = radius_of_quadrant(p, radii);
  Vec2 q{std::fabs(p.x) - half.x + r, std::fabs(p.y) - half.y + r};
  return distance_with(q, r);
}

void gradient_stops(const GpuBackground& b, Vec4& stop0, Vec4& stop1) {
  stop0 = hsla_to_rgba(b.colors[0].color);
  stop1 = hsla_to_rgba(b.colors[1].color);
  // linear_gradient tests the same field to convert back, so both places must agree on it.
  if (b.color_space == 1) {
    stop0 = to_oklab(stop0);
    stop1 = to_oklab(stop1);
  }
}

QuadColors quad_colors(const QuadInstance& q) {
  QuadColors c;
  c.border = hsla_to_rgba(q.border_color);
  if (q.background.tag == 1) {
    gradient_stops(q.background, c.stop0, c.stop1);
  } else {
    c.solid = hsla_to_rgba(q.background.solid);
  }
  return c;
}

// Tag 1 reads only the stops and the other tags only solid, so the caller must fill the matching
// ones, as quad_colors does.
Vec4 background_color(const GpuBackground& b, Vec4 solid, Vec4 stop0, Vec4 stop1, const GpuBounds& box, Vec2 pixel) {
  switch (b.tag) {
    case 1: return linear_gradient(b, stop0, stop1, box, pixel);
    case 2: return stripe_pattern(b, solid, box, pixel);
    case 3: return checkerboard(b, solid, box, pixel);
    default: return solid;
  }
}

Vec4 quad_pixel(const QuadInstance& q, const QuadColors& colors, Vec2 pixel) {
  Vec4 bg = background_color(q.background, colors.solid, colors.stop0, colors.stop1, q.bounds, pixel);
  const GpuCorners& radii = q.corner_radii;
  const GpuEdges& w = q.border_widths;
  // A plain rectangle returns here without edge smoothing or a test against the bounds, so its
  // edges stay hard.
  if (radii.top_left == 0 && radii.top_right == 0 && radii.bottom_right == 0 && radii.bottom_left == 0 && w.top == 0 &&
      w.right == 0 && w.bottom == 0 && w.left == 0) {
    return bg;
  }
  Vec2 half{q.bounds.width / 2, q.bounds.height / 2};
  Vec2 p{pixel.x - (q.bounds.x + half.x), pixel.y - (q.bounds.y + half.y)};
  float r = radius_of_quadrant(p, radii);
  float bx = p.x < 0 ? w.left : w.right;
  float by = p.y < 0 ? w.top : w.bottom;
  // A missing side gets its inner edge half a pixel outside the outer one. A pixel centre 0.5
  // inside that side then has an inner distance of 1, and no faint border line appears.
  if (bx == 0) bx = -0.5f;
  if (by == 0) by = -0.5f;
  Vec2 qd{std::fabs(p.x) - half.x + r, std::fabs(p.y) - half.y + r};
  bool in_corner = qd.x >= 0 && qd.y >= 0;
  Vec2 n{std::fabs(p.x) - half.x + bx, std::fabs(p.y) - half.y + by};
  if (n.x < -0.5f && n.y < -0.5f && !in_corner) return bg;
  float outer = distance_with(qd, r);
  // Unlike outer, inner is positive in the fill and negative in the border. Between the straight
  // inner edges and the corner's curve, -1 means full border.
  float inner;
  if (!in_corner) {
    inner = -std::max(n.x, n.y);
  } else if (n.x > 0 || n.y > 0) {
    inner = -1;
  } else if (bx == by) {
    inner = -(outer + bx);
  } else {
    // Unequal widths make the inner edge an ellipse; scaling by the mean radius approximates
    // pixels. With r = 10, bx = 2 and by = 4 the radii are 8 and 6, and qd = (8, 0) gives 0, on
    // the edge.
    float rx = std::max(r - bx, 0.0f), ry = std::max(r - by, 0.0f);
    inner = -0.5f * (rx + ry) * (length({qd.x / rx, qd.y / ry}) - 1);
  }
  if (std::max(outer, inner) < 0.5f) {
    float border_alpha = colors.border.a;
    if (q.border_style == 1) {
      bool square = radii.top_left == 0 && radii.top_right == 0 && radii.bottom_right == 0 && radii.bottom_left == 0;
      float units = 0;
      DashPosition d = square ? square_dash_position(q, pixel, qd, units)
                              : rounded_dash_position(q, pixel, p, qd, in_corner, r, units);
      // Stretching the period fits a whole number of them: 16.33 units become 16 periods of 1.02.
      // A shorter straight side keeps a dash at each end while a gap fits between them; otherwise
      // the border is solid.
      if (units >= 1) {
        border_alpha *= dash_coverage(d.t, d.rate, units / std::floor(units));
      } else if (square && units > 2.0f / 3) {
        border_alpha *= dash_coverage(d.t, d.rate, units);
      }
    }
    // Straight-alpha source-over, so the colours are divided by the joint alpha. In a dash gap
    // border_alpha is 0 and the result is the fill itself.
    float a = bg.a * (1 - border_alpha) + border_alpha;
    Vec4 over{0, 0, 0, a};
    if (a > 0) {
      over.r = (colors.border.r * border_alpha + bg.r * bg.a * (1 - border_alpha)) / a;
      over.g = (colors.border.g * border_alpha + bg.g * bg.a * (1 - border_alpha)) / a;
      over.b = (colors.border.b * border_alpha + bg.b * bg.a * (1 - border_alpha)) / a;
    }
    bg = mix(bg, over, saturate(0.5f - inner));
  }
  return {bg.r, bg.g, bg.b, bg.a * saturate(0.5f - outer)};
}

GpuBounds shadow_drawn_bounds(const ShadowInstance& s) {
  if (s.inset) return s.element_bounds;
  // The blur is cut off at three times its radius, matching blurred_rect_alpha: a radius of 4 adds
  // 12 on each side.
  float g = 3 * s.blur_radius;
  return {s.bounds.x - g, s.bounds.y - g, s.bounds.width + 2 * g, s.bounds.height + 2 * g};
}

namespace {

float erf_approx(float x) {
  float ax = std::fabs(x);
  float tau = 1 + (0.278393f + (0.230389f + 0.078108f * x * x) * ax) * ax;
  float tau2 = tau * tau;
  float v = 1 - 1 / (tau2 * tau2);
  return x < 0 ? -v : (x > 0 ? v : 0.0f);
}

// Integrates the Gaussian exactly along x and with four midpoint samples along y. Sigma must not
// be zero. If the shape lies wholly beyond three sigma vertically, start equals end and the result
// is 0.
float blurred_rect_alpha(Vec2 p, Vec2 half, float r, float sigma) {
  float low = p.y - half.y, high = p.y + half.y;
  float start = std::min(high, std::max(low, -3 * sigma));
  float end = std::min(high, std::max(low, 3 * sigma));
  float step = (end - start) / 4;
  float y = start + step / 2;
  float alpha = 0;
  for (int i = 0; i < 4; ++i) {
    float m = std::min(half.y - r - std::fabs(p.y - y), 0.0f);
    // Half the width of the shape in the sampled row. With half = (50, 20) and r = 10, a row 18
    // from the centre has m = -8 and an extent of 46.
    float extent = half.x - r + std::sqrt(std::max(0.0f, r * r - m * m));
    float k = std::sqrt(0.5f) / sigma;
    float integral = (erf_approx((p.x + extent) * k) - erf_approx((p.x - extent) * k)) / 2;
    alpha += integral * std::exp(-(y * y) / (2 * sigma * sigma)) / (sigma * 2.50662827f) * step;
    y += step;
  }
  return alpha;
}

}  // namespace

Vec4 shadow_pixel(const ShadowInstance& s, Vec4 color, Vec2 pixel) {
  Vec2 half{s.bounds.width / 2, s.bounds.height / 2};
  Vec2 p{pixel.x - (s.bounds.x + half.x), pixel.y - (s.bounds.y + half.y)};
  float alpha;
  if (s.blur_radius == 0) {
    alpha = saturate(0.5f - rounded_rect_distance(p, half, s.corner_radii));
  } else {
    alpha = blurred_rect_alpha(p, half, radius_of_quadrant(p, s.corner_radii), s.blur_radius);
  }
  // An inset shadow is what the blurred shape leaves uncovered, cut to the element's own outline.
  if (s.inset) {
    Vec2 eh{s.element_bounds.width / 2, s.element_bounds.height / 2};
    Vec2 ep{pixel.x - (s.element_bounds.x + eh.x), pixel.y - (s.element_bounds.y + eh.y)};
    alpha = (1 - alpha) * saturate(0.5f - rounded_rect_distance(ep, eh, s.element_corner_radii));
  }
  return {color.r, color.g, color.b, color.a * alpha};
}

Vec4 underline_pixel(const UnderlineInstance& u, Vec4 color, Vec2 pixel) {
  if (u.wavy == 0) return color;
  float h = u.bounds.height, tau = u.thickness;
  float x = (pixel.x - u.bounds.x) / h;
  float y = (pixel.y - u.bounds.y) / h - 0.5f;
  // Coordinates are in units of the height. A height of 6 and a thickness of 2 give a wave 18
  // pixels long that swings 1.6 pixels to either side.
  float omega = 2 * std::numbers::pi_v<float> * tau / h;
  float amplitude = 0.8f * tau / h;
  float slope = amplitude * omega * std::cos(omega * x);
  // Dividing by the slope term turns the vertical gap into an approximate distance at right angles
  // to the curve.
  float d = (y - amplitude * std::sin(omega * x)) / std::sqrt(1 + slope * slope);
  float distance = std::fabs(d * h) - tau / 2;
  return {color.r, color.g, color.b, color.a * saturate(0.5f - distance)};
}

namespace {

// Keeps 0 and 1 in place and lifts what lies between: 0.5 with k = 1 becomes 0.67.
float enhance_contrast(float alpha, float k) { return alpha * (k + 1) / (alpha * k + 1); }

float apply_gamma(float alpha, float brightness, const float g[4]) {
  return alpha + alpha * (1 - alpha) * ((g[0] * brightness + g[1]) * alpha + (g[2] * brightness + g[3]));
}

float luma(Vec4 c) { return c.r * 0.3f + c.g * 0.59f + c.b * 0.11f; }

}  // namespace

float monochrome_alpha(Vec4 color, float coverage, const float gamma_ratios[4], float grayscale_enhanced_contrast) {
  float brightness = luma(color);
  // Contrast applies in full up to a brightness of 0.5 and fades to none at 0.75. The colour's own
  // alpha is not included in the result, whereas subpixel_coverage multiplies it in.
  float contrast = grayscale_enhanced_contrast * saturate(4 * (0.75f - brightness));
  return apply_gamma(enhance_contrast(coverage, contrast), brightness, gamma_ratios);
}

Vec4 subpixel_coverage(Vec4 color, Vec4 sample, const float gamma_ratios[4], float subpixel_enhanced_contrast,
                       bool is_bgr) {
  float contrast = subpixel_enhanced_contrast * saturate(4 * (0.75f - luma(color)));
  if (is_bgr) std::swap(sample.r, sample.b);
  auto channel = [&](float alpha, float own) {
    return apply_gamma(enhance_contrast(alpha, contrast), own, gamma_ratios) * color.a;
  };
  return {channel(sample.r, color.r), channel(sample.g, color.g), channel(sample.b, color.b), 1};
}

Vec4 polychrome_pixel(const PolychromeSpriteInstance& s, Vec4 sample, Vec2 pixel) {
  Vec2 half{s.bounds.width / 2, s.bounds.height / 2};
  Vec2 p{pixel.x - (s.bounds.x + half.x), pixel.y - (s.bounds.y + half.y)};
  float coverage = saturate(0.5f - rounded_rect_distance(p, half, s.corner_radii)) * s.opacity;
  Vec4 out{sample.r, sample.g, sample.b, coverage * sample.a};
  if (s.grayscale != 0) {
    float l = sample.r * 0.2126f + sample.g * 0.7152f + sample.b * 0.0722f;
    out.r = out.g = out.b = l;
  }
  return out;
}

Vec4 path_pixel(const GpuBackground& color, const GpuBounds& box, Vec2 pixel, float s, float t, Vec2 ds, Vec2 dt) {
  // Flat triangles carry constant curve coordinates and are wholly inside;
  // only curve triangles measure the distance to the curve s² = t.
  float coverage = 1;
  if (ds.x != 0 || ds.y != 0) {
    float f = s * s - t;
    // The chain rule gives the screen gradient of f, and dividing by its length turns f into
    // pixels. Negative f is inside; s = 0.5 with t = 0.25 lies on the curve and gets half
    // coverage.
    Vec2 gradient{2 * s * ds.x - dt.x, 2 * s * ds.y - dt.y};
    coverage = saturate(0.5f - f / length(gradient));
  }
  Vec4 solid{}, stop0{}, stop1{};
  if (color.tag == 1) {
    gradient_stops(color, stop0, stop1);
  } else {
    solid = hsla_to_rgba(color.solid);
  }
  Vec4 c = background_color(color, solid, stop0, stop1, box, pixel);
  float a = c.a * coverage;
  return {c.r * a, c.g * a, c.b * a, a};
}

}  // namespace veska::quirn::shading
