// The renderer's eight pipelines for Direct3D 11, shader model 4.1
// (vs_4_1, ps_4_1). No pipeline has an input layout or a vertex buffer: each
// vertex is built from SV_VertexID and SV_InstanceID and reads its record from
// the pipeline's structured buffer at t1, whose element types below have
// exactly the byte layouts the scene writes. The shading follows quirn's CPU
// reference (quirn/src/shading.cpp) step for step, as the OpenGL shaders of
// linux_backend do.
//
// Entry points, per pipeline: shadow_vertex, shadow_fragment; quad_vertex,
// quad_fragment; path_rasterization_vertex, path_rasterization_fragment;
// path_sprite_vertex, path_sprite_fragment; underline_vertex,
// underline_fragment; sprite_vertex (monochrome and subpixel),
// monochrome_sprite_fragment, subpixel_sprite_fragment;
// polychrome_sprite_vertex, polychrome_sprite_fragment.

cbuffer GlobalParams : register(b0) {
  float4 gamma_ratios;
  float2 global_viewport_size;
  float grayscale_enhanced_contrast;
  float subpixel_enhanced_contrast;
  uint is_bgr;
  uint3 global_pad;
};

cbuffer BatchParams : register(b1) {
  uint batch_start_index;
  uint3 batch_pad;
};

static const float PI = 3.14159265358979;

struct GpuBounds {
  float2 origin;
  float2 size;
};

struct GpuCorners {
  float top_left;
  float top_right;
  float bottom_right;
  float bottom_left;
};

struct GpuEdges {
  float top;
  float right;
  float bottom;
  float left;
};

// Hue as a fraction of a turn, saturation, lightness, alpha.
struct GpuColor {
  float h;
  float s;
  float l;
  float a;
};

struct GpuColorStop {
  GpuColor color;
  float percentage;
};

struct GpuBackground {
  uint tag;  // 0 solid, 1 linear gradient, 2 stripes, 3 checkerboard
  uint color_space;  // gradients: 0 sRGB, 1 Oklab
  GpuColor solid;
  float gradient_angle_or_pattern_height;
  GpuColorStop colors[2];
  uint pad;
};

struct SpriteTile {
  uint texture_index;
  uint texture_kind;
  uint tile_id;
  uint padding;
  int2 origin;
  int2 size;
};

struct GpuTransform {
  float4 rotation_scale;
  float2 translation;
};

struct ShadowInstance {
  uint order;
  float blur_radius;
  GpuBounds bounds;
  GpuCorners corner_radii;
  GpuBounds content_mask;
  GpuColor color;
  GpuBounds element_bounds;
  GpuCorners element_corner_radii;
  uint inset;
  uint pad;
};

struct QuadInstance {
  uint order;
  uint border_style;  // 0 solid, 1 dashed
  GpuBounds bounds;
  GpuBounds content_mask;
  GpuBackground background;
  GpuColor border_color;
  GpuCorners corner_radii;
  GpuEdges border_widths;
};

struct UnderlineInstance {
  uint order;
  uint pad;
  GpuBounds bounds;
  GpuBounds content_mask;
  GpuColor color;
  float thickness;
  uint wavy;
};

struct PathRasterizationVertex {
  float2 xy_position;
  float2 st_position;
  GpuBackground color;
  GpuBounds bounds;
};

struct PathSpriteInstance {
  GpuBounds bounds;
};

struct MonochromeSpriteInstance {
  uint order;
  uint pad;
  SpriteTile tile;
  GpuBounds bounds;
  GpuBounds content_mask;
  GpuColor color;
  GpuTransform transformation;
};

struct PolychromeSpriteInstance {
  uint order;
  uint pad;
  SpriteTile tile;
  uint grayscale;
  float opacity;
  GpuBounds bounds;
  GpuBounds content_mask;
  GpuCorners corner_radii;
};

Texture2D<float4> t_sprite : register(t0);
SamplerState s_sprite : register(s0);

// --- common rules -------------------------------------------------------------

float4 to_device(float2 p) {
  return float4(p / global_viewport_size * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
}

// Vertices 0..3 of the four-vertex strip: (0,0), (1,0), (0,1), (1,1).
float2 unit_corner(uint vertex_id) { return float2(float(vertex_id & 1), float((vertex_id & 2) >> 1)); }

float4 clip_distances(float2 p, GpuBounds mask) {
  return float4(p.x - mask.origin.x, mask.origin.x + mask.size.x - p.x, p.y - mask.origin.y,
                mask.origin.y + mask.size.y - p.y);
}

float4 hsla_to_rgba(GpuColor c) {
  float h = c.h, s = c.s, l = c.l;
  float chroma = (1.0 - abs(2.0 * l - 1.0)) * s;
  float x = chroma * (1.0 - abs(2.0 * frac(3.0 * h) - 1.0));
  float m = l - chroma / 2.0;
  float3 rgb;
  if (h < 1.0 / 6.0) rgb = float3(chroma, x, 0.0);
  else if (h < 2.0 / 6.0) rgb = float3(x, chroma, 0.0);
  else if (h < 3.0 / 6.0) rgb = float3(0.0, chroma, x);
  else if (h < 4.0 / 6.0) rgb = float3(0.0, x, chroma);
  else if (h < 5.0 / 6.0) rgb = float3(x, 0.0, chroma);
  else rgb = float3(chroma, 0.0, x);
  return float4(rgb + m, c.a);
}

float4 corners(GpuCorners c) { return float4(c.top_left, c.top_right, c.bottom_right, c.bottom_left); }

float radius_of_quadrant(float2 p, float4 r) {
  if (p.x < 0.0) return p.y < 0.0 ? r.x : r.w;
  return p.y < 0.0 ? r.y : r.z;
}

float distance_with(float2 q, float r) {
  if (r == 0.0) return max(q.x, q.y);
  return length(max(q, float2(0.0, 0.0))) + min(max(q.x, q.y), 0.0) - r;
}

float rounded_rect_distance(float2 p, float2 half_size, float4 radii) {
  float r = radius_of_quadrant(p, radii);
  return distance_with(abs(p) - half_size + r, r);
}

// --- backgrounds --------------------------------------------------------------

float4 to_oklab(float4 c) {
  float3 lin = pow(max(c.rgb, float3(0.0, 0.0, 0.0)), 2.2);
  float l = pow(0.4122214708 * lin.r + 0.5363325363 * lin.g + 0.0514459929 * lin.b, 1.0 / 3.0);
  float m = pow(0.2119034982 * lin.r + 0.6806995451 * lin.g + 0.1073969566 * lin.b, 1.0 / 3.0);
  float s = pow(0.0883024619 * lin.r + 0.2817188376 * lin.g + 0.6299787005 * lin.b, 1.0 / 3.0);
  return float4(0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
                1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
                0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s, c.a);
}

float4 from_oklab(float4 c) {
  float l = c.r + 0.3963377774 * c.g + 0.2158037573 * c.b;
  float m = c.r - 0.1055613458 * c.g - 0.0638541728 * c.b;
  float s = c.r - 0.0894841775 * c.g - 1.2914855480 * c.b;
  l = l * l * l;
  m = m * m * m;
  s = s * s * s;
  float3 rgb = float3(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
                      -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
                      -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s);
  return float4(pow(max(rgb, float3(0.0, 0.0, 0.0)), 1.0 / 2.2), c.a);
}

float dither_noise(float2 pixel) {
  float2 q = pixel * 0.618034005;
  return frac(sin(dot(q, float2(12.9898, 78.233))) * 43758.5469) +
         frac(sin(dot(q, float2(39.346, 11.135))) * 24634.6348) - 1.0;
}

// The two stops, converted once per vertex (to Oklab when asked).
void gradient_stops(GpuBackground b, out float4 stop0, out float4 stop1) {
  stop0 = hsla_to_rgba(b.colors[0].color);
  stop1 = hsla_to_rgba(b.colors[1].color);
  if (b.color_space == 1) {
    stop0 = to_oklab(stop0);
    stop1 = to_oklab(stop1);
  }
}

// The solid colour or the two gradient stops of a background.
void background_colors(GpuBackground b, out float4 solid, out float4 stop0, out float4 stop1) {
  solid = float4(0.0, 0.0, 0.0, 0.0);
  stop0 = solid;
  stop1 = solid;
  if (b.tag == 1) gradient_stops(b, stop0, stop1);
  else solid = hsla_to_rgba(b.solid);
}

float4 linear_gradient(GpuBackground b, float4 stop0, float4 stop1, GpuBounds box, float2 pixel) {
  float angle = b.gradient_angle_or_pattern_height;
  float theta = radians(angle - 360.0 * trunc(angle / 360.0) - 90.0);
  float w = box.size.x, h = box.size.y;
  float2 d = h < w ? float2(cos(theta), h / w * sin(theta)) : float2(w / h * cos(theta), sin(theta));
  float2 p = pixel - (box.origin + float2(w, h) / 2.0);
  float t = dot(p, d) / length(d);
  float tt = abs(d.x) > abs(d.y) ? (t + w / 2.0) / w : (t + h / 2.0) / h;
  float p0 = b.colors[0].percentage, p1 = b.colors[1].percentage;
  float f = p1 == p0 ? (tt < p0 ? 0.0 : 1.0) : saturate((tt - p0) / (p1 - p0));
  float4 c = lerp(stop0, stop1, f);
  if (b.color_space == 1) c = from_oklab(c);
  float n = dither_noise(pixel);
  return c + float4(n * 2.0 / 255.0, n * 2.0 / 255.0, n * 2.0 / 255.0, n * 3.0 / 255.0);
}

// The float carries stripe width × 255 × 65535 + interval × 255.
float4 stripe_pattern(GpuBackground b, float4 solid, GpuBounds box, float2 pixel) {
  float v = b.gradient_angle_or_pattern_height;
  float interval = frac(v / 65535.0) * 257.0;
  float width = v / (65535.0 * 255.0);
  float period = interval + width;
  float2 xy = pixel - box.origin;
  float sqrt2 = sqrt(2.0);
  float diagonal_period = period / sqrt2;
  float d = (xy.x + xy.y) / sqrt2;
  float e = d - diagonal_period * floor(d / diagonal_period);
  float distance = min(e, diagonal_period - e);
  float half_thickness = 0.5 * (width / period) * diagonal_period;
  return float4(solid.rgb, solid.a * saturate(0.5 - (distance - half_thickness)));
}

float4 checkerboard(GpuBackground b, float4 solid, GpuBounds box, float2 pixel) {
  float size = b.gradient_angle_or_pattern_height;
  float k = floor((pixel.x - box.origin.x) / size) + floor((pixel.y - box.origin.y) / size);
  bool odd = fmod(abs(k), 2.0) == 1.0;
  return float4(solid.rgb, odd ? solid.a : 0.0);
}

float4 background_color(GpuBackground b, float4 solid, float4 stop0, float4 stop1, GpuBounds box, float2 pixel) {
  if (b.tag == 1) return linear_gradient(b, stop0, stop1, box, pixel);
  if (b.tag == 2) return stripe_pattern(b, solid, box, pixel);
  if (b.tag == 3) return checkerboard(b, solid, box, pixel);
  return solid;
}

// --- quads --------------------------------------------------------------------

StructuredBuffer<QuadInstance> quads : register(t1);

struct QuadVarying {
  float4 position : SV_Position;
  nointerpolation uint quad_id : TEXCOORD0;
  nointerpolation float4 border_color : COLOR0;
  nointerpolation float4 solid : COLOR1;
  nointerpolation float4 stop0 : COLOR2;
  nointerpolation float4 stop1 : COLOR3;
  float4 clip_distance : SV_ClipDistance0;
};

QuadVarying quad_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
  uint quad_id = instance_id + batch_start_index;
  QuadInstance q = quads[quad_id];
  float2 p = q.bounds.origin + unit_corner(vertex_id) * q.bounds.size;
  QuadVarying o;
  o.position = to_device(p);
  o.quad_id = quad_id;
  o.border_color = hsla_to_rgba(q.border_color);
  background_colors(q.background, o.solid, o.stop0, o.stop1);
  o.clip_distance = clip_distances(p, q.content_mask);
  return o;
}

// Dash position and rate along a square quad's edge; `units` the edge's
// length in dash units less the last dash's gap.
float2 square_dash(QuadInstance q, float2 pixel, float2 qd, out float units) {
  float t, wb;
  if (qd.x < qd.y) {
    wb = max(q.border_widths.top, q.border_widths.bottom);
    t = (pixel.x - q.bounds.origin.x) / (3.0 * wb);
    units = q.bounds.size.x / (3.0 * wb);
  } else {
    wb = max(q.border_widths.left, q.border_widths.right);
    t = (pixel.y - q.bounds.origin.y) / (3.0 * wb);
    units = q.bounds.size.y / (3.0 * wb);
  }
  units -= 2.0 / 3.0;
  return float2(t, 1.0 / (3.0 * wb));
}

float side_rate(float width) { return width > 0.0 ? 1.0 / (3.0 * width) : 0.0; }
float corner_rate(float a, float b) { return a == 0.0 ? b : (b == 0.0 ? a : min(a, b)); }

// Dash position and rate along a rounded quad's perimeter, walked clockwise
// from the top edge's left end; `total` the perimeter in dash units.
float2 rounded_dash(QuadInstance q, float2 pixel, float2 p, float2 qd, bool in_corner, float r, out float total) {
  GpuBounds bounds = q.bounds;
  float4 c = corners(q.corner_radii);
  float top = side_rate(q.border_widths.top), right = side_rate(q.border_widths.right);
  float bottom = side_rate(q.border_widths.bottom), left = side_rate(q.border_widths.left);
  float tr = corner_rate(top, right), br = corner_rate(right, bottom), bl = corner_rate(bottom, left),
        tl = corner_rate(left, top);
  float quarter = PI / 2.0;
  float width = bounds.size.x, height = bounds.size.y;
  float start2 = (width - c.x - c.y) * top + quarter * c.y * tr;
  float start3 = start2 + (height - c.y - c.z) * right;
  float start4 = start3 + quarter * c.z * br;
  float start6 = start4 + (width - c.z - c.w) * bottom + quarter * c.w * bl;
  float start7 = start6 + (height - c.w - c.x) * left;
  total = start7 + quarter * c.x * tl;
  if (in_corner) {
    float angle = atan2(qd.y, qd.x);
    if (p.x >= 0.0 && p.y < 0.0) return float2(start2 - r * angle * tr, tr);
    if (p.x >= 0.0) return float2(start3 + r * angle * br, br);
    if (p.y >= 0.0) return float2(start6 - r * angle * bl, bl);
    return float2(start7 + r * angle * tl, tl);
  }
  if (qd.x < qd.y) {
    if (p.y < 0.0) return float2((pixel.x - (bounds.origin.x + c.x)) * top, top);
    return float2(start4 + ((bounds.origin.x + width - c.z) - pixel.x) * bottom, bottom);
  }
  if (p.x >= 0.0) return float2(start2 + (pixel.y - (bounds.origin.y + c.y)) * right, right);
  return float2(start6 + ((bounds.origin.y + height - c.w) - pixel.y) * left, left);
}

float dash_coverage(float t, float rate, float units) {
  float e = (t + units / 2.0 - 1.0 / 3.0) / units;
  e = (e - trunc(e)) * units - units / 2.0;
  return saturate(0.5 - (abs(e) - 1.0 / 3.0) / rate);
}

float4 quad_fragment(QuadVarying input) : SV_Target {
  QuadInstance q = quads[input.quad_id];
  float2 pixel = input.position.xy;
  float4 bg = background_color(q.background, input.solid, input.stop0, input.stop1, q.bounds, pixel);
  float4 radii = corners(q.corner_radii);
  float4 w = float4(q.border_widths.top, q.border_widths.right, q.border_widths.bottom, q.border_widths.left);
  if (all(radii == 0.0) && all(w == 0.0)) return bg;
  float2 half_size = q.bounds.size / 2.0;
  float2 p = pixel - (q.bounds.origin + half_size);
  float r = radius_of_quadrant(p, radii);
  float bx = p.x < 0.0 ? w.w : w.y;
  float by = p.y < 0.0 ? w.x : w.z;
  if (bx == 0.0) bx = -0.5;
  if (by == 0.0) by = -0.5;
  float2 qd = abs(p) - half_size + r;
  bool in_corner = qd.x >= 0.0 && qd.y >= 0.0;
  float2 n = float2(abs(p.x) - half_size.x + bx, abs(p.y) - half_size.y + by);
  if (n.x < -0.5 && n.y < -0.5 && !in_corner) return bg;
  float outer = distance_with(qd, r);
  float inner;
  if (!in_corner) {
    inner = -max(n.x, n.y);
  } else if (n.x > 0.0 || n.y > 0.0) {
    inner = -1.0;
  } else if (bx == by) {
    inner = -(outer + bx);
  } else {
    float rx = max(r - bx, 0.0), ry = max(r - by, 0.0);
    inner = -0.5 * (rx + ry) * (length(float2(qd.x / rx, qd.y / ry)) - 1.0);
  }
  if (max(outer, inner) < 0.5) {
    float4 border = input.border_color;
    float border_alpha = border.a;
    if (q.border_style == 1) {
      bool square = all(radii == 0.0);
      float units = 0.0;
      // Not `?:`: HLSL evaluates both of its sides, and both write `units`.
      float2 d;
      if (square) d = square_dash(q, pixel, qd, units);
      else d = rounded_dash(q, pixel, p, qd, in_corner, r, units);
      if (units >= 1.0) border_alpha *= dash_coverage(d.x, d.y, units / floor(units));
      else if (square && units > 2.0 / 3.0) border_alpha *= dash_coverage(d.x, d.y, units);
    }
    float a = bg.a * (1.0 - border_alpha) + border_alpha;
    float4 over = float4(0.0, 0.0, 0.0, a);
    if (a > 0.0) over.rgb = (border.rgb * border_alpha + bg.rgb * bg.a * (1.0 - border_alpha)) / a;
    bg = lerp(bg, over, saturate(0.5 - inner));
  }
  return float4(bg.rgb, bg.a * saturate(0.5 - outer));
}

// --- shadows ------------------------------------------------------------------

StructuredBuffer<ShadowInstance> shadows : register(t1);

struct ShadowVarying {
  float4 position : SV_Position;
  nointerpolation uint shadow_id : TEXCOORD0;
  nointerpolation float4 color : COLOR0;
  float4 clip_distance : SV_ClipDistance0;
};

ShadowVarying shadow_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
  uint shadow_id = instance_id + batch_start_index;
  ShadowInstance s = shadows[shadow_id];
  float blur = s.blur_radius;
  GpuBounds drawn = s.element_bounds;
  if (s.inset == 0) {
    drawn.origin = s.bounds.origin - 3.0 * blur;
    drawn.size = s.bounds.size + 6.0 * blur;
  }
  float2 p = drawn.origin + unit_corner(vertex_id) * drawn.size;
  ShadowVarying o;
  o.position = to_device(p);
  o.shadow_id = shadow_id;
  o.color = hsla_to_rgba(s.color);
  o.clip_distance = clip_distances(p, s.content_mask);
  return o;
}

float erf_approx(float x) {
  float ax = abs(x);
  float tau = 1.0 + (0.278393 + (0.230389 + 0.078108 * x * x) * ax) * ax;
  float tau2 = tau * tau;
  return sign(x) * (1.0 - 1.0 / (tau2 * tau2));
}

// The Gaussian blur of a rounded rectangle, four samples across the rows.
float blurred_rect_alpha(float2 p, float2 half_size, float r, float sigma) {
  float low = p.y - half_size.y, high = p.y + half_size.y;
  float start = min(high, max(low, -3.0 * sigma));
  float end = min(high, max(low, 3.0 * sigma));
  float step = (end - start) / 4.0;
  float y = start + step / 2.0;
  float alpha = 0.0;
  float k = sqrt(0.5) / sigma;
  [unroll] for (int i = 0; i < 4; ++i) {
    float m = min(half_size.y - r - abs(p.y - y), 0.0);
    float extent = half_size.x - r + sqrt(max(0.0, r * r - m * m));
    float integral = (erf_approx((p.x + extent) * k) - erf_approx((p.x - extent) * k)) / 2.0;
    alpha += integral * exp(-(y * y) / (2.0 * sigma * sigma)) / (sigma * 2.50662827) * step;
    y += step;
  }
  return alpha;
}

float4 shadow_fragment(ShadowVarying input) : SV_Target {
  ShadowInstance s = shadows[input.shadow_id];
  float2 pixel = input.position.xy;
  float4 radii = corners(s.corner_radii);
  float2 half_size = s.bounds.size / 2.0;
  float2 p = pixel - (s.bounds.origin + half_size);
  float alpha = s.blur_radius == 0.0 ? saturate(0.5 - rounded_rect_distance(p, half_size, radii))
                                     : blurred_rect_alpha(p, half_size, radius_of_quadrant(p, radii), s.blur_radius);
  if (s.inset != 0) {
    float2 eh = s.element_bounds.size / 2.0;
    float2 ep = pixel - (s.element_bounds.origin + eh);
    alpha = (1.0 - alpha) * saturate(0.5 - rounded_rect_distance(ep, eh, corners(s.element_corner_radii)));
  }
  return float4(input.color.rgb, input.color.a * alpha);
}

// --- underlines ---------------------------------------------------------------

StructuredBuffer<UnderlineInstance> underlines : register(t1);

struct UnderlineVarying {
  float4 position : SV_Position;
  nointerpolation uint underline_id : TEXCOORD0;
  nointerpolation float4 color : COLOR0;
  float4 clip_distance : SV_ClipDistance0;
};

UnderlineVarying underline_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
  uint underline_id = instance_id + batch_start_index;
  UnderlineInstance u = underlines[underline_id];
  float2 p = u.bounds.origin + unit_corner(vertex_id) * u.bounds.size;
  UnderlineVarying o;
  o.position = to_device(p);
  o.underline_id = underline_id;
  o.color = hsla_to_rgba(u.color);
  o.clip_distance = clip_distances(p, u.content_mask);
  return o;
}

float4 underline_fragment(UnderlineVarying input) : SV_Target {
  UnderlineInstance u = underlines[input.underline_id];
  if (u.wavy == 0) return input.color;
  float h = u.bounds.size.y, tau = u.thickness;
  float x = (input.position.x - u.bounds.origin.x) / h;
  float y = (input.position.y - u.bounds.origin.y) / h - 0.5;
  float omega = 2.0 * PI * tau / h;
  float amplitude = 0.8 * tau / h;
  float slope = amplitude * omega * cos(omega * x);
  float d = (y - amplitude * sin(omega * x)) / sqrt(1.0 + slope * slope);
  float distance = abs(d * h) - tau / 2.0;
  return float4(input.color.rgb, input.color.a * saturate(0.5 - distance));
}

// --- monochrome and subpixel sprites ------------------------------------------

StructuredBuffer<MonochromeSpriteInstance> mono_sprites : register(t1);

struct SpriteVarying {
  float4 position : SV_Position;
  float2 tile_position : POSITION0;
  nointerpolation float4 color : COLOR0;
  float4 clip_distance : SV_ClipDistance0;
};

float2 tile_coordinate(SpriteTile tile, float2 u) {
  uint width, height;
  t_sprite.GetDimensions(width, height);
  return (float2(tile.origin) + u * float2(tile.size)) / float2(width, height);
}

SpriteVarying sprite_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
  MonochromeSpriteInstance s = mono_sprites[instance_id + batch_start_index];
  float2 u = unit_corner(vertex_id);
  float2 p = s.bounds.origin + u * s.bounds.size;
  float4 t = s.transformation.rotation_scale;
  float2 moved = float2(t.x * p.x + t.y * p.y, t.z * p.x + t.w * p.y) + s.transformation.translation;
  SpriteVarying o;
  o.position = to_device(moved);
  o.tile_position = tile_coordinate(s.tile, u);
  o.color = hsla_to_rgba(s.color);
  o.clip_distance = clip_distances(moved, s.content_mask);
  return o;
}

// Contrast first, then the gamma correction, as the text system's masks
// expect; `brightness` the luma (monochrome) or the channel (subpixel).
float enhanced_alpha(float coverage, float contrast, float brightness) {
  float a = coverage * (contrast + 1.0) / (coverage * contrast + 1.0);
  float4 g = gamma_ratios;
  return a + a * (1.0 - a) * ((g.x * brightness + g.y) * a + (g.z * brightness + g.w));
}

float luma_contrast(float4 color) {
  float brightness = dot(color.rgb, float3(0.3, 0.59, 0.11));
  return saturate(4.0 * (0.75 - brightness));
}

float4 monochrome_sprite_fragment(SpriteVarying input) : SV_Target {
  float coverage = t_sprite.Sample(s_sprite, input.tile_position).r;
  float4 color = input.color;
  float brightness = dot(color.rgb, float3(0.3, 0.59, 0.11));
  float alpha = enhanced_alpha(coverage, grayscale_enhanced_contrast * luma_contrast(color), brightness);
  return float4(color.rgb, color.a * alpha);
}

struct SubpixelOutput {
  float4 color : SV_Target0;
  float4 coverage : SV_Target1;
};

SubpixelOutput subpixel_sprite_fragment(SpriteVarying input) {
  float3 s = t_sprite.Sample(s_sprite, input.tile_position).rgb;
  if (is_bgr != 0) s = s.bgr;
  float4 color = input.color;
  float contrast = subpixel_enhanced_contrast * luma_contrast(color);
  float3 coverage = float3(enhanced_alpha(s.r, contrast, color.r), enhanced_alpha(s.g, contrast, color.g),
                           enhanced_alpha(s.b, contrast, color.b));
  SubpixelOutput o;
  o.color = float4(color.rgb, 1.0);
  o.coverage = float4(coverage * color.a, 1.0);
  return o;
}

// --- polychrome sprites -------------------------------------------------------

StructuredBuffer<PolychromeSpriteInstance> poly_sprites : register(t1);

struct PolychromeVarying {
  float4 position : SV_Position;
  float2 tile_position : POSITION0;
  nointerpolation uint sprite_id : TEXCOORD0;
  float4 clip_distance : SV_ClipDistance0;
};

PolychromeVarying polychrome_sprite_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
  uint sprite_id = instance_id + batch_start_index;
  PolychromeSpriteInstance s = poly_sprites[sprite_id];
  float2 u = unit_corner(vertex_id);
  float2 p = s.bounds.origin + u * s.bounds.size;
  PolychromeVarying o;
  o.position = to_device(p);
  o.tile_position = tile_coordinate(s.tile, u);
  o.sprite_id = sprite_id;
  o.clip_distance = clip_distances(p, s.content_mask);
  return o;
}

float4 polychrome_sprite_fragment(PolychromeVarying input) : SV_Target {
  PolychromeSpriteInstance s = poly_sprites[input.sprite_id];
  float2 half_size = s.bounds.size / 2.0;
  float2 p = input.position.xy - (s.bounds.origin + half_size);
  float coverage = saturate(0.5 - rounded_rect_distance(p, half_size, corners(s.corner_radii))) * s.opacity;
  float4 sample = t_sprite.Sample(s_sprite, input.tile_position);
  float3 rgb = sample.rgb;
  if (s.grayscale != 0) rgb = dot(sample.rgb, float3(0.2126, 0.7152, 0.0722));
  return float4(rgb, coverage * sample.a);
}

// --- paths --------------------------------------------------------------------

StructuredBuffer<PathRasterizationVertex> path_vertices : register(t1);

struct PathVarying {
  float4 position : SV_Position;
  float2 st_position : TEXCOORD0;
  // The provoking (first) vertex's index: a triangle's three vertices share
  // one path, so its background comes from there.
  nointerpolation uint vertex_id : TEXCOORD1;
  float4 clip_distance : SV_ClipDistance0;
};

PathVarying path_rasterization_vertex(uint vertex_id : SV_VertexID) {
  PathRasterizationVertex v = path_vertices[vertex_id];
  PathVarying o;
  o.position = to_device(v.xy_position);
  o.st_position = v.st_position;
  o.vertex_id = vertex_id;
  o.clip_distance = clip_distances(v.xy_position, v.bounds);
  return o;
}

float4 path_rasterization_fragment(PathVarying input) : SV_Target {
  PathRasterizationVertex v = path_vertices[input.vertex_id];
  float2 st = input.st_position;
  float2 dx = ddx(st);
  float2 dy = ddy(st);
  // Flat triangles carry constant curve coordinates and are wholly inside.
  float coverage = 1.0;
  if (dx.x != 0.0 || dy.x != 0.0) {
    float f = st.x * st.x - st.y;
    float2 gradient = float2(2.0 * st.x * dx.x - dx.y, 2.0 * st.x * dy.x - dy.y);
    coverage = saturate(0.5 - f / length(gradient));
  }
  float4 solid, stop0, stop1;
  background_colors(v.color, solid, stop0, stop1);
  float4 c = background_color(v.color, solid, stop0, stop1, v.bounds, input.position.xy);
  float a = c.a * coverage;
  return float4(c.rgb * a, a);
}

// --- path sprites -------------------------------------------------------------

StructuredBuffer<PathSpriteInstance> path_sprites : register(t1);

struct PathSpriteVarying {
  float4 position : SV_Position;
  float2 texture_position : TEXCOORD0;
};

PathSpriteVarying path_sprite_vertex(uint vertex_id : SV_VertexID, uint instance_id : SV_InstanceID) {
  PathSpriteInstance s = path_sprites[instance_id];
  float2 p = s.bounds.origin + unit_corner(vertex_id) * s.bounds.size;
  PathSpriteVarying o;
  o.position = to_device(p);
  o.texture_position = p / global_viewport_size;
  return o;
}

// The intermediate target holds the paths premultiplied; drawn unchanged.
float4 path_sprite_fragment(PathSpriteVarying input) : SV_Target {
  return t_sprite.Sample(s_sprite, input.texture_position);
}
