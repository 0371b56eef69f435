// The renderer's eight pipelines for Direct3D 11, shader model 4.1
// (vs_4_1, ps_4_1), written within what Wine's compiler (vkd3d-shader 1.6)
// takes as well as a full HLSL compiler does. That compiler has no buffer
// resources, no SV_InstanceID, no clip distances, no calls to the shader's own
// functions, no `?:`, no unsigned literals, no `[unroll]` and no frac, sqrt,
// rsqrt, trunc, sign, fmod, radians, step, all, sin, cos, exp, atan2, ddx or
// GetDimensions. So here:
//
// - Records are float4 texels of one record texture at t1 (format
//   R32G32B32A32_FLOAT, 4096 texels wide): a record of N texels takes texels
//   (i % R) × N .. + N − 1 of row i / R, R = 4096 / N records a row. Every
//   field is a float, counts and flags as exact small integers; the layouts
//   are listed with each pipeline below.
// - No instancing: an instanced pipeline draws 6 × count vertices (two
//   triangles a record), the record being vertex / 6 + batch_start_index.
// - Content masks are coverage in the pixel shader: a pixel centre outside
//   the mask gives alpha 0, the edges owned as the CPU reference owns them;
//   on the multisampled path target the clip weighs the premultiplied colour
//   by the share of the triangle's covered sample positions inside it.
// - The shared rules are macros over statements, each writing its result to
//   its first argument; their locals end in `_` and carry the macro's name,
//   so nested uses never shadow one another.
// - frac(x) is x − floor(x), trunc and sign are spelled out with `if`,
//   sqrt(x) is pow(x, 0.5) (0 at 0) or length() where it is a hypotenuse,
//   exp(x) is pow(e, x); sin and cos reduce the argument with a split 2π and
//   fold it to ±π/2 for a Taylor polynomial to x¹³ (error below float
//   rounding), atan2 in a quadrant is a minimax polynomial (error < 1e-5).
// - The atlas size comes from the batch's constants instead of GetDimensions.
// - The curve coverage of paths takes the screen derivatives of the curve
//   coordinates from the triangle itself: each vertex reads its triangle's
//   three records and solves for them (exact for the affine interpolation
//   ddx and ddy would see).
//
// The shading follows quirn's CPU reference (quirn/src/shading.cpp) step for
// step, as the OpenGL shaders of linux_backend do.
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

// 16 bytes: the first record, the sprite texture's width and height in texels, padding.
cbuffer BatchParams : register(b1) {
  uint batch_start_index;
  float2 atlas_size;
  uint batch_pad;
};

Texture2D<float4> t_sprite : register(t0);
Texture2D<float4> records : register(t1);
SamplerState s_sprite : register(s0);

#define PI 3.14159265358979
#define RECORD_ROW_TEXELS 4096
#define RECORD(id, texels, k)                                                                           \
  records.Load(int3((int(id) % (RECORD_ROW_TEXELS / (texels))) * (texels) + (k),                        \
                    int(id) / (RECORD_ROW_TEXELS / (texels)), 0))

// --- common rules -------------------------------------------------------------

#define TO_DEVICE(r_, p) r_ = float4((p) / global_viewport_size * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);

// Vertex v % 6 of a record's two triangles (0,0) (1,0) (0,1) and (0,1) (1,0) (1,1).
#define UNIT_CORNER(r_, vertex_id)                                          \
  {                                                                         \
    uint unit_corner_ = (vertex_id) % 6;                                    \
    r_ = float2(0.0, 0.0);                                                  \
    if (unit_corner_ == 1 || unit_corner_ == 4 || unit_corner_ == 5) r_.x = 1.0; \
    if (unit_corner_ == 2 || unit_corner_ == 3 || unit_corner_ == 5) r_.y = 1.0; \
  }

// 1 where the pixel centre lies in the mask (x, y, width, height): left and
// bottom edges included, right and top ones not.
#define MASK_COVERAGE(r_, pixel, mask)                                                            \
  r_ = float((pixel).x >= (mask).x) * float((pixel).x < (mask).x + (mask).z) *                     \
       float((pixel).y > (mask).y) * float((pixel).y <= (mask).y + (mask).w);

// Hue as a fraction of a turn, saturation, lightness, alpha.
#define HSLA_TO_RGBA(r_, c)                                                          \
  {                                                                                  \
    float4 hsla_ = (c);                                                              \
    float hsla_chroma_ = (1.0 - abs(2.0 * hsla_.z - 1.0)) * hsla_.y;                 \
    float hsla_sector_ = 3.0 * hsla_.x;                                              \
    float hsla_x_ = hsla_chroma_ * (1.0 - abs(2.0 * (hsla_sector_ - floor(hsla_sector_)) - 1.0)); \
    float hsla_m_ = hsla_.z - hsla_chroma_ / 2.0;                                    \
    float3 hsla_rgb_ = float3(hsla_chroma_, 0.0, hsla_x_);                           \
    if (hsla_.x < 1.0 / 6.0) hsla_rgb_ = float3(hsla_chroma_, hsla_x_, 0.0);         \
    else if (hsla_.x < 2.0 / 6.0) hsla_rgb_ = float3(hsla_x_, hsla_chroma_, 0.0);    \
    else if (hsla_.x < 3.0 / 6.0) hsla_rgb_ = float3(0.0, hsla_chroma_, hsla_x_);    \
    else if (hsla_.x < 4.0 / 6.0) hsla_rgb_ = float3(0.0, hsla_x_, hsla_chroma_);    \
    else if (hsla_.x < 5.0 / 6.0) hsla_rgb_ = float3(hsla_x_, 0.0, hsla_chroma_);    \
    r_ = float4(hsla_rgb_ + hsla_m_, hsla_.w);                                       \
  }

#define SIN(r_, x)                                                                                     \
  {                                                                                                    \
    float sin_x_ = (x);                                                                                \
    float sin_k_ = floor(sin_x_ * 0.159154943 + 0.5);                                                  \
    float sin_t_ = (sin_x_ - sin_k_ * 6.28125) - sin_k_ * 0.00193530717959;                           \
    if (sin_t_ > 1.57079632679) sin_t_ = 3.14159265359 - sin_t_;                                       \
    if (sin_t_ < -1.57079632679) sin_t_ = -3.14159265359 - sin_t_;                                     \
    float sin_s_ = sin_t_ * sin_t_;                                                                    \
    r_ = sin_t_ * (1.0 + sin_s_ * (-0.166666666667 + sin_s_ * (0.00833333333333 +                      \
         sin_s_ * (-0.000198412698413 + sin_s_ * (2.75573192240e-6 + sin_s_ * (-2.50521083854e-8 +     \
         sin_s_ * 1.60590438368e-10))))));                                                             \
  }
#define COS(r_, x)                          \
  {                                         \
    float cos_x_ = (x) + 1.57079632679;     \
    float cos_r_;                           \
    SIN(cos_r_, cos_x_)                     \
    r_ = cos_r_;                            \
  }

// atan2(y, x) for x, y >= 0.
#define ATAN2_QUADRANT(r_, y, x)                                                                 \
  {                                                                                              \
    float atan_y_ = (y), atan_x_ = (x);                                                          \
    float atan_a_ = min(atan_y_, atan_x_) / max(max(atan_y_, atan_x_), 1e-30);                   \
    float atan_s_ = atan_a_ * atan_a_;                                                           \
    r_ = atan_a_ * (0.99997726 + atan_s_ * (-0.33262347 + atan_s_ * (0.19354346 +                \
         atan_s_ * (-0.11643287 + atan_s_ * (0.05265332 + atan_s_ * -0.01172120)))));            \
    if (atan_y_ > atan_x_) r_ = PI / 2.0 - r_;                                                   \
  }

#define TRUNC(r_, x)                          \
  {                                           \
    float trunc_x_ = (x);                     \
    r_ = floor(abs(trunc_x_));                \
    if (trunc_x_ < 0.0) r_ = -r_;             \
  }

// The radius (tl, tr, br, bl) of the quadrant p lies in, p from the centre.
#define RADIUS_OF_QUADRANT(r_, p, radii)        \
  {                                             \
    r_ = (radii).z;                             \
    if ((p).x < 0.0) {                          \
      r_ = (radii).w;                           \
      if ((p).y < 0.0) r_ = (radii).x;          \
    } else if ((p).y < 0.0) {                   \
      r_ = (radii).y;                           \
    }                                           \
  }

#define DISTANCE_WITH(r_, q, r)                                                                    \
  {                                                                                                \
    float2 distance_q_ = (q);                                                                      \
    float distance_r_ = (r);                                                                       \
    r_ = max(distance_q_.x, distance_q_.y);                                                        \
    if (distance_r_ != 0.0)                                                                        \
      r_ = length(max(distance_q_, float2(0.0, 0.0))) + min(max(distance_q_.x, distance_q_.y), 0.0) - distance_r_; \
  }

#define ROUNDED_RECT_DISTANCE(r_, p, half_size, radii)                       \
  {                                                                          \
    float2 rounded_p_ = (p);                                                 \
    float4 rounded_radii_ = (radii);                                         \
    float2 rounded_q_ = abs(rounded_p_) - (half_size);                       \
    float rounded_r_, rounded_d_;                                            \
    RADIUS_OF_QUADRANT(rounded_r_, rounded_p_, rounded_radii_)               \
    rounded_q_ += rounded_r_;                                                \
    DISTANCE_WITH(rounded_d_, rounded_q_, rounded_r_)                        \
    r_ = rounded_d_;                                                         \
  }

// --- backgrounds --------------------------------------------------------------

// A background is five texels: (tag, color space, angle or pattern height, -),
// the solid colour, the two stops' colours, (stop 0 percentage, stop 1
// percentage, -, -). Tags: 0 solid, 1 linear gradient, 2 stripes, 3
// checkerboard; colour spaces (gradients): 0 sRGB, 1 Oklab.
#define BACKGROUND_TEXELS 5

#define TO_OKLAB(r_, c)                                                                          \
  {                                                                                              \
    float4 oklab_c_ = (c);                                                                       \
    float3 oklab_lin_ = pow(max(oklab_c_.rgb, float3(0.0, 0.0, 0.0)), 2.2);                      \
    float oklab_l_ = pow(0.4122214708 * oklab_lin_.r + 0.5363325363 * oklab_lin_.g + 0.0514459929 * oklab_lin_.b, 1.0 / 3.0); \
    float oklab_m_ = pow(0.2119034982 * oklab_lin_.r + 0.6806995451 * oklab_lin_.g + 0.1073969566 * oklab_lin_.b, 1.0 / 3.0); \
    float oklab_s_ = pow(0.0883024619 * oklab_lin_.r + 0.2817188376 * oklab_lin_.g + 0.6299787005 * oklab_lin_.b, 1.0 / 3.0); \
    r_ = float4(0.2104542553 * oklab_l_ + 0.7936177850 * oklab_m_ - 0.0040720468 * oklab_s_,     \
                1.9779984951 * oklab_l_ - 2.4285922050 * oklab_m_ + 0.4505937099 * oklab_s_,     \
                0.0259040371 * oklab_l_ + 0.7827717662 * oklab_m_ - 0.8086757660 * oklab_s_, oklab_c_.a); \
  }

#define FROM_OKLAB(r_, c)                                                                        \
  {                                                                                              \
    float4 lab_c_ = (c);                                                                         \
    float lab_l_ = lab_c_.r + 0.3963377774 * lab_c_.g + 0.2158037573 * lab_c_.b;                 \
    float lab_m_ = lab_c_.r - 0.1055613458 * lab_c_.g - 0.0638541728 * lab_c_.b;                 \
    float lab_s_ = lab_c_.r - 0.0894841775 * lab_c_.g - 1.2914855480 * lab_c_.b;                 \
    lab_l_ = lab_l_ * lab_l_ * lab_l_;                                                           \
    lab_m_ = lab_m_ * lab_m_ * lab_m_;                                                           \
    lab_s_ = lab_s_ * lab_s_ * lab_s_;                                                           \
    float3 lab_rgb_ = float3(4.0767416621 * lab_l_ - 3.3077115913 * lab_m_ + 0.2309699292 * lab_s_, \
                             -1.2684380046 * lab_l_ + 2.6097574011 * lab_m_ - 0.3413193965 * lab_s_, \
                             -0.0041960863 * lab_l_ - 0.7034186147 * lab_m_ + 1.7076147010 * lab_s_); \
    r_ = float4(pow(max(lab_rgb_, float3(0.0, 0.0, 0.0)), 1.0 / 2.2), lab_c_.a);                 \
  }

#define DITHER_NOISE(r_, pixel)                                               \
  {                                                                           \
    float2 dither_q_ = (pixel) * 0.618034005;                                 \
    float dither_a_, dither_b_;                                               \
    SIN(dither_a_, dot(dither_q_, float2(12.9898, 78.233)))                   \
    SIN(dither_b_, dot(dither_q_, float2(39.346, 11.135)))                    \
    dither_a_ = dither_a_ * 43758.5469;                                       \
    dither_b_ = dither_b_ * 24634.6348;                                       \
    r_ = (dither_a_ - floor(dither_a_)) + (dither_b_ - floor(dither_b_)) - 1.0; \
  }

// The solid colour or the two gradient stops (in Oklab when asked) of the
// background at texel `base` of record `id`.
#define BACKGROUND_COLORS(solid, stop0, stop1, id, texels, base)                           \
  {                                                                                        \
    uint colors_id_ = (id);                                                                \
    int colors_texels_ = (texels), colors_base_ = (base);                                  \
    float4 colors_head_ = RECORD(colors_id_, colors_texels_, colors_base_);                \
    float4 colors_solid_ = float4(0.0, 0.0, 0.0, 0.0);                                     \
    float4 colors_stop0_ = colors_solid_, colors_stop1_ = colors_solid_;                   \
    if (colors_head_.x == 1.0) {                                                           \
      HSLA_TO_RGBA(colors_stop0_, RECORD(colors_id_, colors_texels_, colors_base_ + 2))    \
      HSLA_TO_RGBA(colors_stop1_, RECORD(colors_id_, colors_texels_, colors_base_ + 3))    \
      if (colors_head_.y == 1.0) {                                                         \
        TO_OKLAB(colors_stop0_, colors_stop0_)                                             \
        TO_OKLAB(colors_stop1_, colors_stop1_)                                             \
      }                                                                                    \
    } else {                                                                               \
      HSLA_TO_RGBA(colors_solid_, RECORD(colors_id_, colors_texels_, colors_base_ + 1))    \
    }                                                                                      \
    solid = colors_solid_;                                                                 \
    stop0 = colors_stop0_;                                                                 \
    stop1 = colors_stop1_;                                                                 \
  }

// The float of a stripe pattern carries stripe width × 255 × 65535 + interval × 255.
// `head` and `stops` are the background's first and fifth texels, read once
// per primitive by its vertex shader.
#define BACKGROUND_COLOR(r_, solid, stop0, stop1, head, stops, box, pixel)                                 \
  {                                                                                                        \
    float4 bg_head_ = (head);                                                                              \
    float4 bg_box_ = (box);                                                                                \
    float2 bg_pixel_ = (pixel);                                                                            \
    float4 bg_r_ = (solid);                                                                                          \
    if (bg_head_.x == 1.0) {                                                                               \
      float4 bg_stops_ = (stops);                                                                          \
      float bg_angle_ = bg_head_.z;                                                                        \
      float bg_turns_;                                                                                     \
      TRUNC(bg_turns_, bg_angle_ / 360.0)                                                                  \
      float bg_theta_ = (bg_angle_ - 360.0 * bg_turns_ - 90.0) * (PI / 180.0);                             \
      float bg_cos_, bg_sin_;                                                                              \
      COS(bg_cos_, bg_theta_)                                                                              \
      SIN(bg_sin_, bg_theta_)                                                                              \
      float bg_w_ = bg_box_.z, bg_h_ = bg_box_.w;                                                          \
      float2 bg_d_ = float2(bg_w_ / bg_h_ * bg_cos_, bg_sin_);                                             \
      if (bg_h_ < bg_w_) bg_d_ = float2(bg_cos_, bg_h_ / bg_w_ * bg_sin_);                                 \
      float2 bg_p_ = bg_pixel_ - (bg_box_.xy + float2(bg_w_, bg_h_) / 2.0);                                \
      float bg_t_ = dot(bg_p_, bg_d_) / length(bg_d_);                                                     \
      float bg_tt_ = (bg_t_ + bg_h_ / 2.0) / bg_h_;                                                        \
      if (abs(bg_d_.x) > abs(bg_d_.y)) bg_tt_ = (bg_t_ + bg_w_ / 2.0) / bg_w_;                             \
      float bg_p0_ = bg_stops_.x, bg_p1_ = bg_stops_.y;                                                    \
      float bg_f_ = float(bg_tt_ >= bg_p0_);                                                               \
      if (bg_p1_ != bg_p0_) bg_f_ = saturate((bg_tt_ - bg_p0_) / (bg_p1_ - bg_p0_));                       \
      bg_r_ = lerp((stop0), (stop1), bg_f_);                                                                  \
      if (bg_head_.y == 1.0) FROM_OKLAB(bg_r_, bg_r_)                                                            \
      float bg_n_;                                                                                         \
      DITHER_NOISE(bg_n_, bg_pixel_)                                                                       \
      bg_r_ = bg_r_ + float4(bg_n_ * 2.0 / 255.0, bg_n_ * 2.0 / 255.0, bg_n_ * 2.0 / 255.0, bg_n_ * 3.0 / 255.0); \
    } else if (bg_head_.x == 2.0) {                                                                        \
      float bg_v_ = bg_head_.z / 65535.0;                                                                  \
      float bg_interval_ = (bg_v_ - floor(bg_v_)) * 257.0;                                                 \
      float bg_width_ = bg_head_.z / (65535.0 * 255.0);                                                    \
      float bg_period_ = bg_interval_ + bg_width_;                                                         \
      float2 bg_xy_ = bg_pixel_ - bg_box_.xy;                                                              \
      float bg_sqrt2_ = 1.41421356237;                                                                     \
      float bg_diagonal_ = bg_period_ / bg_sqrt2_;                                                         \
      float bg_e_ = (bg_xy_.x + bg_xy_.y) / bg_sqrt2_;                                                     \
      bg_e_ = bg_e_ - bg_diagonal_ * floor(bg_e_ / bg_diagonal_);                                          \
      float bg_distance_ = min(bg_e_, bg_diagonal_ - bg_e_);                                               \
      float bg_half_ = 0.5 * (bg_width_ / bg_period_) * bg_diagonal_;                                      \
      bg_r_ = float4(bg_r_.rgb, bg_r_.a * saturate(0.5 - (bg_distance_ - bg_half_)));                               \
    } else if (bg_head_.x == 3.0) {                                                                        \
      float bg_size_ = bg_head_.z;                                                                         \
      float bg_k_ = abs(floor((bg_pixel_.x - bg_box_.x) / bg_size_) + floor((bg_pixel_.y - bg_box_.y) / bg_size_)); \
      if (bg_k_ - 2.0 * floor(bg_k_ / 2.0) != 1.0) bg_r_.a = 0.0;                                             \
    }                                                                                                      \
    r_ = bg_r_;                                                                                            \
  }

// --- quads --------------------------------------------------------------------

// A quad record, 11 texels: bounds (x, y, width, height), content mask,
// (border style: 0 solid 1 dashed, -, -, -), background (5), border colour,
// corner radii (top left, top right, bottom right, bottom left), border
// widths (top, right, bottom, left).
#define QUAD_TEXELS 11

// Every value a pixel needs travels from the vertex shader as a flat
// varying: reading the record again per pixel costs more than passing it.
struct QuadVarying {
  float4 position : SV_Position;
  nointerpolation float4 bounds : TEXCOORD0;
  nointerpolation float4 mask : TEXCOORD1;
  nointerpolation float4 style : TEXCOORD2;
  nointerpolation float4 radii : TEXCOORD3;
  nointerpolation float4 widths : TEXCOORD4;
  nointerpolation float4 bg_head : TEXCOORD5;
  nointerpolation float4 bg_stops : TEXCOORD6;
  nointerpolation float4 border_color : COLOR0;
  nointerpolation float4 solid : COLOR1;
  nointerpolation float4 stop0 : COLOR2;
  nointerpolation float4 stop1 : COLOR3;
};

QuadVarying quad_vertex(uint vertex_id : SV_VertexID) {
  uint quad_id = vertex_id / 6 + batch_start_index;
  float4 bounds = RECORD(quad_id, QUAD_TEXELS, 0);
  float2 u;
  UNIT_CORNER(u, vertex_id)
  float2 p = bounds.xy + u * bounds.zw;
  QuadVarying o;
  TO_DEVICE(o.position, p)
  o.bounds = bounds;
  o.mask = RECORD(quad_id, QUAD_TEXELS, 1);
  o.style = RECORD(quad_id, QUAD_TEXELS, 2);
  o.radii = RECORD(quad_id, QUAD_TEXELS, 9);
  o.widths = RECORD(quad_id, QUAD_TEXELS, 10);
  o.bg_head = RECORD(quad_id, QUAD_TEXELS, 3);
  o.bg_stops = RECORD(quad_id, QUAD_TEXELS, 7);
  HSLA_TO_RGBA(o.border_color, RECORD(quad_id, QUAD_TEXELS, 8))
  BACKGROUND_COLORS(o.solid, o.stop0, o.stop1, quad_id, QUAD_TEXELS, 3)
  return o;
}

float4 quad_fragment(QuadVarying input) : SV_Target {
  float4 bounds = input.bounds;
  float4 mask = input.mask;
  float border_style = input.style.x;
  float4 radii = input.radii;
  float4 w = input.widths;
  float2 pixel = input.position.xy;
  float4 bg;
  BACKGROUND_COLOR(bg, input.solid, input.stop0, input.stop1, input.bg_head, input.bg_stops, bounds, pixel)
  float4 result = bg;
  bool square = radii.x == 0.0 && radii.y == 0.0 && radii.z == 0.0 && radii.w == 0.0;
  bool borderless = w.x == 0.0 && w.y == 0.0 && w.z == 0.0 && w.w == 0.0;
  if (!(square && borderless)) {
    float2 half_size = bounds.zw / 2.0;
    float2 p = pixel - (bounds.xy + half_size);
    float r;
    RADIUS_OF_QUADRANT(r, p, radii)
    float bx = w.y;
    if (p.x < 0.0) bx = w.w;
    float by = w.z;
    if (p.y < 0.0) by = w.x;
    if (bx == 0.0) bx = -0.5;
    if (by == 0.0) by = -0.5;
    float2 qd = abs(p) - half_size + r;
    bool in_corner = qd.x >= 0.0 && qd.y >= 0.0;
    float2 n = float2(abs(p.x) - half_size.x + bx, abs(p.y) - half_size.y + by);
    if (!(n.x < -0.5 && n.y < -0.5 && !in_corner)) {
      float outer;
      DISTANCE_WITH(outer, qd, r)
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
        if (border_style == 1.0) {
          // The dash position t along the border, the dash units a pixel
          // spans there (rate) and the border's length in dash units.
          float t, rate, units;
          if (square) {
            float wb;
            if (qd.x < qd.y) {
              wb = max(w.x, w.z);
              t = (pixel.x - bounds.x) / (3.0 * wb);
              units = bounds.z / (3.0 * wb);
            } else {
              wb = max(w.w, w.y);
              t = (pixel.y - bounds.y) / (3.0 * wb);
              units = bounds.w / (3.0 * wb);
            }
            units -= 2.0 / 3.0;
            rate = 1.0 / (3.0 * wb);
          } else {
            // Walked clockwise from the top edge's left end.
            float4 side = float4(0.0, 0.0, 0.0, 0.0);
            if (w.x > 0.0) side.x = 1.0 / (3.0 * w.x);
            if (w.y > 0.0) side.y = 1.0 / (3.0 * w.y);
            if (w.z > 0.0) side.z = 1.0 / (3.0 * w.z);
            if (w.w > 0.0) side.w = 1.0 / (3.0 * w.w);
            // Corner rates: tr, br, bl, tl, each the smaller non-zero of its two sides.
            float4 a = side;
            float4 b = side.yzwx;
            float4 corner = min(a, b);
            if (a.x == 0.0) corner.x = b.x;
            if (b.x == 0.0) corner.x = a.x;
            if (a.y == 0.0) corner.y = b.y;
            if (b.y == 0.0) corner.y = a.y;
            if (a.z == 0.0) corner.z = b.z;
            if (b.z == 0.0) corner.z = a.z;
            if (a.w == 0.0) corner.w = b.w;
            if (b.w == 0.0) corner.w = a.w;
            float quarter = PI / 2.0;
            float start2 = (bounds.z - radii.x - radii.y) * side.x + quarter * radii.y * corner.x;
            float start3 = start2 + (bounds.w - radii.y - radii.z) * side.y;
            float start4 = start3 + quarter * radii.z * corner.y;
            float start6 = start4 + (bounds.z - radii.z - radii.w) * side.z + quarter * radii.w * corner.z;
            float start7 = start6 + (bounds.w - radii.w - radii.x) * side.w;
            units = start7 + quarter * radii.x * corner.w;
            if (in_corner) {
              float angle;
              ATAN2_QUADRANT(angle, qd.y, qd.x)
              if (p.x >= 0.0 && p.y < 0.0) {
                t = start2 - r * angle * corner.x;
                rate = corner.x;
              } else if (p.x >= 0.0) {
                t = start3 + r * angle * corner.y;
                rate = corner.y;
              } else if (p.y >= 0.0) {
                t = start6 - r * angle * corner.z;
                rate = corner.z;
              } else {
                t = start7 + r * angle * corner.w;
                rate = corner.w;
              }
            } else if (qd.x < qd.y) {
              if (p.y < 0.0) {
                t = (pixel.x - (bounds.x + radii.x)) * side.x;
                rate = side.x;
              } else {
                t = start4 + ((bounds.x + bounds.z - radii.z) - pixel.x) * side.z;
                rate = side.z;
              }
            } else if (p.x >= 0.0) {
              t = start2 + (pixel.y - (bounds.y + radii.y)) * side.y;
              rate = side.y;
            } else {
              t = start6 + ((bounds.y + bounds.w - radii.w) - pixel.y) * side.w;
              rate = side.w;
            }
          }
          float span = 0.0;
          if (units >= 1.0) span = units / floor(units);
          else if (square && units > 2.0 / 3.0) span = units;
          if (span != 0.0) {
            float e = (t + span / 2.0 - 1.0 / 3.0) / span;
            float whole;
            TRUNC(whole, e)
            e = (e - whole) * span - span / 2.0;
            border_alpha *= saturate(0.5 - (abs(e) - 1.0 / 3.0) / rate);
          }
        }
        float a = bg.a * (1.0 - border_alpha) + border_alpha;
        float4 over = float4(0.0, 0.0, 0.0, a);
        if (a > 0.0) over.rgb = (border.rgb * border_alpha + bg.rgb * bg.a * (1.0 - border_alpha)) / a;
        result = lerp(bg, over, saturate(0.5 - inner));
      }
      result.a *= saturate(0.5 - outer);
    }
  }
  float inside;
  MASK_COVERAGE(inside, pixel, mask)
  return float4(result.rgb, result.a * inside);
}

// --- shadows ------------------------------------------------------------------

// A shadow record, 7 texels: bounds, content mask, colour, element bounds,
// corner radii, element corner radii, (blur radius, inset: 0 or 1, -, -).
#define SHADOW_TEXELS 7

struct ShadowVarying {
  float4 position : SV_Position;
  nointerpolation float4 bounds : TEXCOORD0;
  nointerpolation float4 mask : TEXCOORD1;
  nointerpolation float4 element : TEXCOORD2;
  nointerpolation float4 radii : TEXCOORD3;
  nointerpolation float4 element_radii : TEXCOORD4;
  nointerpolation float4 blur : TEXCOORD5;
  nointerpolation float4 color : COLOR0;
};

ShadowVarying shadow_vertex(uint vertex_id : SV_VertexID) {
  uint shadow_id = vertex_id / 6 + batch_start_index;
  float4 bounds = RECORD(shadow_id, SHADOW_TEXELS, 0);
  float4 blur = RECORD(shadow_id, SHADOW_TEXELS, 6);
  float4 drawn = RECORD(shadow_id, SHADOW_TEXELS, 3);
  if (blur.y == 0.0) drawn = float4(bounds.xy - 3.0 * blur.x, bounds.zw + 6.0 * blur.x);
  float2 u;
  UNIT_CORNER(u, vertex_id)
  ShadowVarying o;
  TO_DEVICE(o.position, drawn.xy + u * drawn.zw)
  o.bounds = bounds;
  o.mask = RECORD(shadow_id, SHADOW_TEXELS, 1);
  o.element = RECORD(shadow_id, SHADOW_TEXELS, 3);
  o.radii = RECORD(shadow_id, SHADOW_TEXELS, 4);
  o.element_radii = RECORD(shadow_id, SHADOW_TEXELS, 5);
  o.blur = blur;
  HSLA_TO_RGBA(o.color, RECORD(shadow_id, SHADOW_TEXELS, 2))
  return o;
}

#define ERF(r_, x)                                                                             \
  {                                                                                            \
    float erf_x_ = (x);                                                                        \
    float erf_ax_ = abs(erf_x_);                                                               \
    float erf_tau_ = 1.0 + (0.278393 + (0.230389 + 0.078108 * erf_x_ * erf_x_) * erf_ax_) * erf_ax_; \
    float erf_tau2_ = erf_tau_ * erf_tau_;                                                     \
    r_ = 1.0 - 1.0 / (erf_tau2_ * erf_tau2_);                                                  \
    if (erf_x_ < 0.0) r_ = -r_;                                                                \
    if (erf_x_ == 0.0) r_ = 0.0;                                                               \
  }

// One of the four rows sampled across the Gaussian blur of a rounded rectangle.
#define BLUR_ROW(alpha, p, half_size, r, sigma, y, step)                                                 \
  {                                                                                                      \
    float row_m_ = min((half_size).y - (r) - abs((p).y - (y)), 0.0);                                     \
    float row_extent_ = (half_size).x - (r) + pow(max(0.0, (r) * (r) - row_m_ * row_m_), 0.5);           \
    float row_k_ = 0.707106781 / (sigma);                                                                \
    float row_high_x_ = ((p).x + row_extent_) * row_k_, row_low_x_ = ((p).x - row_extent_) * row_k_;     \
    float row_hi_, row_lo_;                                                                              \
    ERF(row_hi_, row_high_x_)                                                                            \
    ERF(row_lo_, row_low_x_)                                                                             \
    alpha += (row_hi_ - row_lo_) / 2.0 * pow(2.718281828459, -((y) * (y)) / (2.0 * (sigma) * (sigma))) / \
             ((sigma) * 2.50662827) * (step);                                                            \
    y += (step);                                                                                         \
  }

float4 shadow_fragment(ShadowVarying input) : SV_Target {
  float4 bounds = input.bounds;
  float4 mask = input.mask;
  float4 element = input.element;
  float4 radii = input.radii;
  float4 element_radii = input.element_radii;
  float4 blur = input.blur;
  float sigma = blur.x;
  float2 pixel = input.position.xy;
  float2 half_size = bounds.zw / 2.0;
  float2 p = pixel - (bounds.xy + half_size);
  float alpha = 0.0;
  if (sigma == 0.0) {
    float d;
    ROUNDED_RECT_DISTANCE(d, p, half_size, radii)
    alpha = saturate(0.5 - d);
  } else {
    float r;
    RADIUS_OF_QUADRANT(r, p, radii)
    float low = p.y - half_size.y, high = p.y + half_size.y;
    float start = min(high, max(low, -3.0 * sigma));
    float end = min(high, max(low, 3.0 * sigma));
    float step = (end - start) / 4.0;
    float y = start + step / 2.0;
    BLUR_ROW(alpha, p, half_size, r, sigma, y, step)
    BLUR_ROW(alpha, p, half_size, r, sigma, y, step)
    BLUR_ROW(alpha, p, half_size, r, sigma, y, step)
    BLUR_ROW(alpha, p, half_size, r, sigma, y, step)
  }
  if (blur.y != 0.0) {
    float2 eh = element.zw / 2.0;
    float d;
    ROUNDED_RECT_DISTANCE(d, pixel - (element.xy + eh), eh, element_radii)
    alpha = (1.0 - alpha) * saturate(0.5 - d);
  }
  float inside;
  MASK_COVERAGE(inside, pixel, mask)
  return float4(input.color.rgb, input.color.a * alpha * inside);
}

// --- underlines ---------------------------------------------------------------

// An underline record, 4 texels: bounds, content mask, colour, (thickness, wavy: 0 or 1, -, -).
#define UNDERLINE_TEXELS 4

struct UnderlineVarying {
  float4 position : SV_Position;
  nointerpolation float4 bounds : TEXCOORD0;
  nointerpolation float4 mask : TEXCOORD1;
  nointerpolation float4 style : TEXCOORD2;
  nointerpolation float4 color : COLOR0;
};

UnderlineVarying underline_vertex(uint vertex_id : SV_VertexID) {
  uint underline_id = vertex_id / 6 + batch_start_index;
  float4 bounds = RECORD(underline_id, UNDERLINE_TEXELS, 0);
  float2 u;
  UNIT_CORNER(u, vertex_id)
  UnderlineVarying o;
  TO_DEVICE(o.position, bounds.xy + u * bounds.zw)
  o.bounds = bounds;
  o.mask = RECORD(underline_id, UNDERLINE_TEXELS, 1);
  o.style = RECORD(underline_id, UNDERLINE_TEXELS, 3);
  HSLA_TO_RGBA(o.color, RECORD(underline_id, UNDERLINE_TEXELS, 2))
  return o;
}

float4 underline_fragment(UnderlineVarying input) : SV_Target {
  float4 bounds = input.bounds;
  float4 mask = input.mask;
  float4 style = input.style;
  float4 result = input.color;
  if (style.y != 0.0) {
    float h = bounds.w, tau = style.x;
    float x = (input.position.x - bounds.x) / h;
    float y = (input.position.y - bounds.y) / h - 0.5;
    float omega = 2.0 * PI * tau / h;
    float amplitude = 0.8 * tau / h;
    float c, s;
    COS(c, omega * x)
    SIN(s, omega * x)
    float slope = amplitude * omega * c;
    float d = (y - amplitude * s) / length(float2(1.0, slope));
    float distance = abs(d * h) - tau / 2.0;
    result.a *= saturate(0.5 - distance);
  }
  float inside;
  MASK_COVERAGE(inside, input.position.xy, mask)
  return float4(result.rgb, result.a * inside);
}

// --- monochrome and subpixel sprites ------------------------------------------

// A monochrome or subpixel sprite record, 6 texels: bounds, content mask,
// colour, the tile in the atlas (origin x, y, width, height in texels), the
// transformation's rotation and scale (row-major 2 × 2), (translation x, y, -, -).
#define SPRITE_TEXELS 6

struct SpriteVarying {
  float4 position : SV_Position;
  float2 tile_position : TEXCOORD0;
  nointerpolation float4 color : COLOR0;
  nointerpolation float4 mask : TEXCOORD1;
};

SpriteVarying sprite_vertex(uint vertex_id : SV_VertexID) {
  uint id = vertex_id / 6 + batch_start_index;
  float4 bounds = RECORD(id, SPRITE_TEXELS, 0);
  float4 tile = RECORD(id, SPRITE_TEXELS, 3);
  float4 t = RECORD(id, SPRITE_TEXELS, 4);
  float2 translation = RECORD(id, SPRITE_TEXELS, 5).xy;
  float2 u;
  UNIT_CORNER(u, vertex_id)
  float2 p = bounds.xy + u * bounds.zw;
  float2 moved = float2(t.x * p.x + t.y * p.y, t.z * p.x + t.w * p.y) + translation;
  SpriteVarying o;
  TO_DEVICE(o.position, moved)
  o.tile_position = (tile.xy + u * tile.zw) / atlas_size;
  HSLA_TO_RGBA(o.color, RECORD(id, SPRITE_TEXELS, 2))
  o.mask = RECORD(id, SPRITE_TEXELS, 1);
  return o;
}

// Contrast first, then the gamma correction, as the text system's masks
// expect; `brightness` the luma (monochrome) or the channel (subpixel).
#define ENHANCED_ALPHA(r_, coverage, contrast, brightness)                                           \
  {                                                                                                  \
    float enhance_c_ = (coverage), enhance_k_ = (contrast), enhance_b_ = (brightness);               \
    float enhance_a_ = enhance_c_ * (enhance_k_ + 1.0) / (enhance_c_ * enhance_k_ + 1.0);            \
    r_ = enhance_a_ + enhance_a_ * (1.0 - enhance_a_) *                                              \
         ((gamma_ratios.x * enhance_b_ + gamma_ratios.y) * enhance_a_ + (gamma_ratios.z * enhance_b_ + gamma_ratios.w)); \
  }

#define LUMA_CONTRAST(r_, color) r_ = saturate(4.0 * (0.75 - dot((color).rgb, float3(0.3, 0.59, 0.11))));

float4 monochrome_sprite_fragment(SpriteVarying input) : SV_Target {
  float coverage = t_sprite.Sample(s_sprite, input.tile_position).r;
  float4 color = input.color;
  float brightness = dot(color.rgb, float3(0.3, 0.59, 0.11));
  float contrast;
  LUMA_CONTRAST(contrast, color)
  float alpha;
  ENHANCED_ALPHA(alpha, coverage, grayscale_enhanced_contrast * contrast, brightness)
  float inside;
  MASK_COVERAGE(inside, input.position.xy, input.mask)
  return float4(color.rgb, color.a * alpha * inside);
}

struct SubpixelOutput {
  float4 color : SV_Target0;
  float4 coverage : SV_Target1;
};

SubpixelOutput subpixel_sprite_fragment(SpriteVarying input) {
  float3 s = t_sprite.Sample(s_sprite, input.tile_position).rgb;
  if (is_bgr != 0) s = s.bgr;
  float4 color = input.color;
  float luma;
  LUMA_CONTRAST(luma, color)
  float contrast = subpixel_enhanced_contrast * luma;
  float3 coverage;
  ENHANCED_ALPHA(coverage.r, s.r, contrast, color.r)
  ENHANCED_ALPHA(coverage.g, s.g, contrast, color.g)
  ENHANCED_ALPHA(coverage.b, s.b, contrast, color.b)
  float inside;
  MASK_COVERAGE(inside, input.position.xy, input.mask)
  SubpixelOutput o;
  o.color = float4(color.rgb, 1.0);
  o.coverage = float4(coverage * (color.a * inside), 1.0);
  return o;
}

// --- polychrome sprites -------------------------------------------------------

// A polychrome sprite record, 5 texels: bounds, content mask, corner radii,
// the tile in the atlas, (grayscale: 0 or 1, opacity, -, -).
#define POLYCHROME_TEXELS 5

struct PolychromeVarying {
  float4 position : SV_Position;
  float2 tile_position : TEXCOORD0;
  nointerpolation float4 bounds : TEXCOORD1;
  nointerpolation float4 mask : TEXCOORD2;
  nointerpolation float4 radii : TEXCOORD3;
  nointerpolation float4 look : TEXCOORD4;
};

PolychromeVarying polychrome_sprite_vertex(uint vertex_id : SV_VertexID) {
  uint id = vertex_id / 6 + batch_start_index;
  float4 bounds = RECORD(id, POLYCHROME_TEXELS, 0);
  float4 tile = RECORD(id, POLYCHROME_TEXELS, 3);
  float2 u;
  UNIT_CORNER(u, vertex_id)
  PolychromeVarying o;
  TO_DEVICE(o.position, bounds.xy + u * bounds.zw)
  o.tile_position = (tile.xy + u * tile.zw) / atlas_size;
  o.bounds = bounds;
  o.mask = RECORD(id, POLYCHROME_TEXELS, 1);
  o.radii = RECORD(id, POLYCHROME_TEXELS, 2);
  o.look = RECORD(id, POLYCHROME_TEXELS, 4);
  return o;
}

float4 polychrome_sprite_fragment(PolychromeVarying input) : SV_Target {
  float4 bounds = input.bounds;
  float4 mask = input.mask;
  float4 radii = input.radii;
  float4 look = input.look;
  float2 half_size = bounds.zw / 2.0;
  float d;
  ROUNDED_RECT_DISTANCE(d, input.position.xy - (bounds.xy + half_size), half_size, radii)
  float coverage = saturate(0.5 - d) * look.y;
  float4 sample = t_sprite.Sample(s_sprite, input.tile_position);
  float3 rgb = sample.rgb;
  if (look.x != 0.0) rgb = dot(sample.rgb, float3(0.2126, 0.7152, 0.0722));
  float inside;
  MASK_COVERAGE(inside, input.position.xy, mask)
  return float4(rgb, coverage * sample.a * inside);
}

// --- paths --------------------------------------------------------------------

// A path vertex record, 7 texels: (x, y, s, t), the path's bounds within its
// content mask (its clip and its background's box), background (5). Three
// consecutive records make a triangle; the target is 4× multisampled.
#define PATH_VERTEX_TEXELS 7

// Whether sample position p lies in triangle a b c (of signed area `area`)
// and in the clip, counted into the three sums.
#define SAMPLE_COVERAGE(in_triangle, in_both, in_clip, p, a, b, c, area, clip)                                   \
  {                                                                                                              \
    float2 sample_p_ = (p);                                                                                      \
    float sample_sign_ = 1.0;                                                                                    \
    if ((area) < 0.0) sample_sign_ = -1.0;                                                                       \
    float sample_e0_ = sample_sign_ * (((b).x - (a).x) * (sample_p_.y - (a).y) - ((b).y - (a).y) * (sample_p_.x - (a).x)); \
    float sample_e1_ = sample_sign_ * (((c).x - (b).x) * (sample_p_.y - (b).y) - ((c).y - (b).y) * (sample_p_.x - (b).x)); \
    float sample_e2_ = sample_sign_ * (((a).x - (c).x) * (sample_p_.y - (c).y) - ((a).y - (c).y) * (sample_p_.x - (c).x)); \
    float sample_t_ = float(sample_e0_ >= 0.0) * float(sample_e1_ >= 0.0) * float(sample_e2_ >= 0.0);             \
    float sample_c_ = float(sample_p_.x >= (clip).x) * float(sample_p_.x <= (clip).x + (clip).z) *                 \
                      float(sample_p_.y >= (clip).y) * float(sample_p_.y <= (clip).y + (clip).w);                 \
    in_triangle += sample_t_;                                                                                    \
    in_both += sample_t_ * sample_c_;                                                                            \
    in_clip += sample_c_;                                                                                        \
  }

struct PathVarying {
  float4 position : SV_Position;
  float2 st_position : TEXCOORD0;
  // A triangle's three vertices share one path: its clip and background
  // come from the provoking (first) vertex.
  nointerpolation float4 bounds : TEXCOORD1;
  nointerpolation float4 bg_head : TEXCOORD5;
  nointerpolation float4 bg_stops : TEXCOORD6;
  // The curve coordinates' change a pixel right (xy) and a pixel down (zw).
  nointerpolation float4 st_slope : TEXCOORD2;
  // The triangle's corners: the first two (xy, zw), then the third.
  nointerpolation float4 corners01 : TEXCOORD3;
  nointerpolation float2 corner2 : TEXCOORD4;
  nointerpolation float4 solid : COLOR0;
  nointerpolation float4 stop0 : COLOR1;
  nointerpolation float4 stop1 : COLOR2;
};

PathVarying path_rasterization_vertex(uint vertex_id : SV_VertexID) {
  float4 v = RECORD(vertex_id, PATH_VERTEX_TEXELS, 0);
  uint first = vertex_id - vertex_id % 3;
  float4 v0 = RECORD(first, PATH_VERTEX_TEXELS, 0);
  float4 v1 = RECORD(first + 1, PATH_VERTEX_TEXELS, 0);
  float4 v2 = RECORD(first + 2, PATH_VERTEX_TEXELS, 0);
  float2 e1 = v1.xy - v0.xy, e2 = v2.xy - v0.xy;
  float2 s1 = v1.zw - v0.zw, s2 = v2.zw - v0.zw;
  float det = e1.x * e2.y - e1.y * e2.x;
  PathVarying o;
  o.st_slope = float4(0.0, 0.0, 0.0, 0.0);
  if (det != 0.0) o.st_slope = float4((s1 * e2.y - s2 * e1.y) / det, (s2 * e1.x - s1 * e2.x) / det);
  TO_DEVICE(o.position, v.xy)
  o.corners01 = float4(v0.xy, v1.xy);
  o.corner2 = v2.xy;
  o.st_position = v.zw;
  o.bounds = RECORD(vertex_id, PATH_VERTEX_TEXELS, 1);
  o.bg_head = RECORD(vertex_id, PATH_VERTEX_TEXELS, 2);
  o.bg_stops = RECORD(vertex_id, PATH_VERTEX_TEXELS, 6);
  BACKGROUND_COLORS(o.solid, o.stop0, o.stop1, vertex_id, PATH_VERTEX_TEXELS, 2)
  return o;
}

float4 path_rasterization_fragment(PathVarying input) : SV_Target {
  float4 bounds = input.bounds;
  float2 st = input.st_position;
  float2 dx = input.st_slope.xy;
  float2 dy = input.st_slope.zw;
  // Flat triangles carry constant curve coordinates and are wholly inside.
  float coverage = 1.0;
  if (dx.x != 0.0 || dy.x != 0.0) {
    float f = st.x * st.x - st.y;
    float2 gradient = float2(2.0 * st.x * dx.x - dx.y, 2.0 * st.x * dy.x - dy.y);
    coverage = saturate(0.5 - f / length(gradient));
  }
  float4 c;
  BACKGROUND_COLOR(c, input.solid, input.stop0, input.stop1, input.bg_head, input.bg_stops, bounds,
                   input.position.xy)
  // The clip cuts the triangles per sample, as clip distances would. Of the
  // samples the triangle covers (the standard four positions), the colour
  // goes at the share inside the clip: blending premultiplied colour is
  // linear, so the resolved pixel is as if only those samples were written.
  float2 ca = input.corners01.xy, cb = input.corners01.zw, cc = input.corner2;
  float area = (cb.x - ca.x) * (cc.y - ca.y) - (cb.y - ca.y) * (cc.x - ca.x);
  float in_triangle = 0.0, in_both = 0.0, in_clip = 0.0;
  SAMPLE_COVERAGE(in_triangle, in_both, in_clip, input.position.xy + float2(-0.125, -0.375), ca, cb, cc, area, bounds)
  SAMPLE_COVERAGE(in_triangle, in_both, in_clip, input.position.xy + float2(0.375, -0.125), ca, cb, cc, area, bounds)
  SAMPLE_COVERAGE(in_triangle, in_both, in_clip, input.position.xy + float2(-0.375, 0.125), ca, cb, cc, area, bounds)
  SAMPLE_COVERAGE(in_triangle, in_both, in_clip, input.position.xy + float2(0.125, 0.375), ca, cb, cc, area, bounds)
  float inside = in_clip / 4.0;
  if (in_triangle > 0.0) inside = in_both / in_triangle;
  float a = c.a * coverage * inside;
  return float4(c.rgb * a, a);
}

// --- path sprites -------------------------------------------------------------

// A path sprite record, 2 texels: bounds, (the offset of the place its
// pixels were drawn at in the paths' target, -, -). The batch constants'
// texture size is that target's.
#define PATH_SPRITE_TEXELS 2

struct PathSpriteVarying {
  float4 position : SV_Position;
  float2 texture_position : TEXCOORD0;
};

PathSpriteVarying path_sprite_vertex(uint vertex_id : SV_VertexID) {
  float4 bounds = RECORD(vertex_id / 6, PATH_SPRITE_TEXELS, 0);
  float2 offset = RECORD(vertex_id / 6, PATH_SPRITE_TEXELS, 1).xy;
  float2 u;
  UNIT_CORNER(u, vertex_id)
  float2 p = bounds.xy + u * bounds.zw;
  PathSpriteVarying o;
  TO_DEVICE(o.position, p)
  o.texture_position = (p + offset) / atlas_size;
  return o;
}

// The intermediate target holds the paths premultiplied; drawn unchanged.
float4 path_sprite_fragment(PathSpriteVarying input) : SV_Target {
  return t_sprite.Sample(s_sprite, input.texture_position);
}
