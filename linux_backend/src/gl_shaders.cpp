/*
 * Builds the GLSL vertex and fragment source for a pipeline kind and variant, as plain text; no GL
 * call is made here. shader_sources() picks the two stage bodies and their helpers, and assemble()
 * puts them after the version line, the variant switches, the word offsets from offset_defines()
 * and the common functions. At run time the vertex stages fetch their records from a storage
 * buffer by gl_VertexID and pass unpacked values on, mostly as flat varyings, so the fragment
 * stages never touch the records. The C++ record layouts, the macro names and the GLSL bodies
 * therefore form one contract and have to change together.
 */
#include "gl_shaders.hpp"

#include <cstddef>
#include <cstdio>

#include "veska/quirn/scene.hpp"

namespace veska::linux_backend {

namespace {

using namespace veska::quirn;

// Word offsets of every record field the shaders read, taken from the
// records' own layouts so the GPU decodes exactly what the scene wrote.
template <class T>
constexpr unsigned words(std::size_t byte_offset) {
  // The division truncates, so a field has to start on a 4-byte boundary: byte 24 becomes word 6,
  // but byte 26 would also become word 6 and the shader would read the wrong bits.
  return static_cast<unsigned>(byte_offset / 4);
}

// Returns one #define line per offset or stride. Moving a field within a record needs no shader
// edit, since the number follows offsetof. Changing what lies inside a field does, because the
// shaders read vectors as consecutive words from its start. A macro renamed here must be renamed
// in the GLSL bodies too, or they no longer compile.
std::string offset_defines() {
  std::string out;
  auto define = [&](const char* name, unsigned value) {
    // The longest name in use has 21 characters, so a line needs at most 42 characters plus the
    // terminator. snprintf would cut a line that outgrew the buffer, which would drop its newline
    // and run the next #define into it.
    char line[96];
    // The u suffix makes the literal unsigned, matching the uint index arithmetic in the shaders:
    // a value of 6 is written as 6u.
    std::snprintf(line, sizeof line, "#define %s %uu\n", name, value);
    out += line;
  };
  // Strides come from sizeof, so they include any padding at the end of the record and record i
  // starts at word i * stride, as in a C++ array.
  define("QUAD_STRIDE", sizeof(QuadInstance) / 4);
  // Only the value 1 selects dashes in the quad fragment stage, and only in variant 2, where the
  // dash code is compiled in.
  define("QUAD_BORDER_STYLE", words<QuadInstance>(offsetof(QuadInstance, border_style)));
  // Rectangles are read as origin and size, not as two corners: (10, 20, 100, 50) reaches from
  // (10, 20) to (110, 70). The content masks use the same form in set_clip().
  define("QUAD_BOUNDS", words<QuadInstance>(offsetof(QuadInstance, bounds)));
  define("QUAD_MASK", words<QuadInstance>(offsetof(QuadInstance, content_mask)));
  // This is the base of a nested GpuBackground. Shaders add a BG_ offset to it, as in record +
  // QUAD_BACKGROUND + BG_TAG, which lets the same background functions serve the path vertices as
  // well.
  define("QUAD_BACKGROUND", words<QuadInstance>(offsetof(QuadInstance, background)));
  // Colours are four floats of hue, saturation, lightness and alpha, and read_color() turns them
  // into RGB. Hue runs from 0 to 1, not in degrees: (1/3, 1, 0.5, 1) gives c = 1, x = 0 and m = 0,
  // which is pure green.
  define("QUAD_BORDER_COLOR", words<QuadInstance>(offsetof(QuadInstance, border_color)));
  // The order is top left, top right, bottom right, bottom left, as radius_of_quadrant() picks
  // them with y growing downwards.
  define("QUAD_RADII", words<QuadInstance>(offsetof(QuadInstance, corner_radii)));
  // The order is top, right, bottom, left. The fragment stage depends on it when it pairs each
  // pixel with the nearer vertical and horizontal side.
  define("QUAD_BORDER_WIDTHS", words<QuadInstance>(offsetof(QuadInstance, border_widths)));


  // The BG_ offsets count from the start of a GpuBackground, not of the record that holds it. Tag
  // 1 is a linear gradient, 2 stripes, 3 a checkerboard, and other values fall through to the
  // solid colour.
  define("BG_TAG", words<GpuBackground>(offsetof(GpuBackground, tag)));
  // The value 1 makes the two stops mix in Oklab. gradient_stops() converts them on the way in, in
  // the vertex stage, and linear_gradient() converts the mixed colour back in the fragment stage,
  // so both tests have to agree.
  define("BG_SPACE", words<GpuBackground>(offsetof(GpuBackground, color_space)));
  define("BG_SOLID", words<GpuBackground>(offsetof(GpuBackground, solid)));
  // One float with three readings. For a gradient it is an angle in degrees, where 0 runs from
  // bottom to top and 90 from left to right. For a checkerboard it is the square size in pixels.
  // For stripes it packs two numbers: 33423870 is 510 * 65535 + 1020, which unpacks to a width of
  // about 2 and an interval of about 4.
  define("BG_ANGLE", words<GpuBackground>(offsetof(GpuBackground, gradient_angle_or_pattern_height)));
  // The second stop is reached as BG_STOP0 + BG_STOP_SIZE, so the stops must be adjacent. The
  // shaders read a stop's colour at its very first word, so the colour has to stay the first
  // member of GpuColorStop.
  define("BG_STOP0", words<GpuBackground>(offsetof(GpuBackground, colors)));
  define("BG_STOP_SIZE", sizeof(GpuColorStop) / 4);
  define("STOP_PERCENTAGE", words<GpuColorStop>(offsetof(GpuColorStop, percentage)));

  define("SHADOW_STRIDE", sizeof(ShadowInstance) / 4);
  // The shaders use this value directly as the Gaussian's sigma and grow an outer shadow by three
  // times it on each side: bounds 100 wide with a blur of 10 are drawn 160 wide. Zero is handled
  // only by shadow variant 2, which then uses the sharp rounded edge; the other variants divide by
  // it.
  define("SHADOW_BLUR", words<ShadowInstance>(offsetof(ShadowInstance, blur_radius)));
  define("SHADOW_BOUNDS", words<ShadowInstance>(offsetof(ShadowInstance, bounds)));
  define("SHADOW_RADII", words<ShadowInstance>(offsetof(ShadowInstance, corner_radii)));
  define("SHADOW_MASK", words<ShadowInstance>(offsetof(ShadowInstance, content_mask)));
  define("SHADOW_COLOR", words<ShadowInstance>(offsetof(ShadowInstance, color)));
  // Matters only for inset shadows. They are drawn over the element's rectangle instead of the
  // grown shadow bounds, and the inverted shadow alpha is then cut to the element's rounded
  // outline.
  define("SHADOW_ELEMENT_BOUNDS", words<ShadowInstance>(offsetof(ShadowInstance, element_bounds)));
  define("SHADOW_ELEMENT_RADII", words<ShadowInstance>(offsetof(ShadowInstance, element_corner_radii)));
  // Flags such as this one, UNDERLINE_WAVY and POLY_GRAYSCALE are read with read_u(), which takes
  // a whole 32-bit word. A one-byte field would bring its neighbours' bytes along and could read
  // as non-zero when it is not set.
  define("SHADOW_INSET", words<ShadowInstance>(offsetof(ShadowInstance, inset)));

  define("UNDERLINE_STRIDE", sizeof(UnderlineInstance) / 4);
  define("UNDERLINE_BOUNDS", words<UnderlineInstance>(offsetof(UnderlineInstance, bounds)));
  define("UNDERLINE_MASK", words<UnderlineInstance>(offsetof(UnderlineInstance, content_mask)));
  define("UNDERLINE_COLOR", words<UnderlineInstance>(offsetof(UnderlineInstance, color)));
  define("UNDERLINE_THICKNESS", words<UnderlineInstance>(offsetof(UnderlineInstance, thickness)));
  define("UNDERLINE_WAVY", words<UnderlineInstance>(offsetof(UnderlineInstance, wavy)));

  // The monochrome and subpixel glyph pipelines both use k_sprite_vertex, so both read their
  // records with these offsets.
  define("MONO_STRIDE", sizeof(MonochromeSpriteInstance) / 4);
  define("MONO_TILE", words<MonochromeSpriteInstance>(offsetof(MonochromeSpriteInstance, tile)));
  define("MONO_BOUNDS", words<MonochromeSpriteInstance>(offsetof(MonochromeSpriteInstance, bounds)));
  define("MONO_MASK", words<MonochromeSpriteInstance>(offsetof(MonochromeSpriteInstance, content_mask)));
  define("MONO_COLOR", words<MonochromeSpriteInstance>(offsetof(MonochromeSpriteInstance, color)));
  // Six consecutive floats: a 2x2 matrix row by row, then the translation at words 4 and 5. It is
  // applied to positions in pixels, before to_clip(). Sprite variant 1 skips it, so a batch with a
  // real transform must not use that variant.
  define("MONO_TRANSFORM", words<MonochromeSpriteInstance>(offsetof(MonochromeSpriteInstance, transformation)));

  define("POLY_STRIDE", sizeof(PolychromeSpriteInstance) / 4);
  define("POLY_TILE", words<PolychromeSpriteInstance>(offsetof(PolychromeSpriteInstance, tile)));
  define("POLY_GRAYSCALE", words<PolychromeSpriteInstance>(offsetof(PolychromeSpriteInstance, grayscale)));
  define("POLY_OPACITY", words<PolychromeSpriteInstance>(offsetof(PolychromeSpriteInstance, opacity)));
  define("POLY_BOUNDS", words<PolychromeSpriteInstance>(offsetof(PolychromeSpriteInstance, bounds)));
  define("POLY_MASK", words<PolychromeSpriteInstance>(offsetof(PolychromeSpriteInstance, content_mask)));
  define("POLY_RADII", words<PolychromeSpriteInstance>(offsetof(PolychromeSpriteInstance, corner_radii)));

  // Relative to a SpriteTile, so it is added to MONO_TILE or POLY_TILE. The shaders read x, y,
  // width and height as four consecutive 32-bit integers from here, and the cast from uint to int
  // gives negative values their sign back.
  define("TILE_POSITION", words<SpriteTile>(offsetof(SpriteTile, x)));

  // Paths have one record per vertex, not one per rectangle, so gl_VertexID is the record index
  // itself.
  define("PATH_STRIDE", sizeof(PathRasterizationVertex) / 4);
  define("PATH_XY", words<PathRasterizationVertex>(offsetof(PathRasterizationVertex, xy_position)));
  define("PATH_ST", words<PathRasterizationVertex>(offsetof(PathRasterizationVertex, st_position)));
  // Despite the name this is a whole GpuBackground and not a single colour. Path variant 0 adds
  // BG_SOLID to reach the solid colour, while variant 1 reads all of it.
  define("PATH_COLOR", words<PathRasterizationVertex>(offsetof(PathRasterizationVertex, color)));
  define("PATH_BOUNDS", words<PathRasterizationVertex>(offsetof(PathRasterizationVertex, bounds)));

  // Only the stride is defined, because k_path_sprite_vertex reads the bounds at word 0 of the
  // record. They have to stay the first member of PathSpriteInstance.
  define("PATH_SPRITE_STRIDE", sizeof(PathSpriteInstance) / 4);
  return out;
}

// Shared by every stage: raw-word reads of the instance buffer, the HSL
// rule, rounded-rectangle distances and the backgrounds. Each function
// follows quirn's CPU reference of the same name step for step.
constexpr const char* k_common = R"GLSL(
layout(std430, binding = 1) readonly buffer Instances { uint words[]; };

uniform vec2 u_viewport;
uniform uint u_batch_start;
uniform vec4 u_gamma_ratios;
uniform float u_grayscale_contrast;
uniform float u_subpixel_contrast;
uniform uint u_is_bgr;

const float PI = 3.14159265358979;

float read_f(uint at) { return uintBitsToFloat(words[at]); }
uint read_u(uint at) { return words[at]; }
vec2 read_v2(uint at) { return vec2(read_f(at), read_f(at + 1u)); }
vec4 read_v4(uint at) { return vec4(read_f(at), read_f(at + 1u), read_f(at + 2u), read_f(at + 3u)); }

vec4 hsla_to_rgba(vec4 hsla) {
  float h = hsla.x, s = hsla.y, l = hsla.z;
  float c = (1.0 - abs(2.0 * l - 1.0)) * s;
  float x = c * (1.0 - abs(2.0 * fract(3.0 * h) - 1.0));
  float m = l - c / 2.0;
  vec3 rgb;
  if (h < 1.0 / 6.0) rgb = vec3(c, x, 0.0);
  else if (h < 2.0 / 6.0) rgb = vec3(x, c, 0.0);
  else if (h < 3.0 / 6.0) rgb = vec3(0.0, c, x);
  else if (h < 4.0 / 6.0) rgb = vec3(0.0, x, c);
  else if (h < 5.0 / 6.0) rgb = vec3(x, 0.0, c);
  else rgb = vec3(c, 0.0, x);
  return vec4(rgb + m, hsla.w);
}

vec4 read_color(uint at) { return hsla_to_rgba(read_v4(at)); }


float radius_of_quadrant(vec2 p, vec4 r) {
  if (p.x < 0.0) return p.y < 0.0 ? r.x : r.w;
  return p.y < 0.0 ? r.y : r.z;
}

float distance_with(vec2 q, float r) {
  if (r == 0.0) return max(q.x, q.y);
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

float rounded_rect_distance(vec2 p, vec2 half_size, vec4 radii) {
  float r = radius_of_quadrant(p, radii);
  return distance_with(abs(p) - half_size + r, r);
}

vec4 to_oklab(vec4 c) {
  vec3 lin = pow(max(c.rgb, vec3(0.0)), vec3(2.2));
  float l = pow(0.4122214708 * lin.r + 0.5363325363 * lin.g + 0.0514459929 * lin.b, 1.0 / 3.0);
  float m = pow(0.2119034982 * lin.r + 0.6806995451 * lin.g + 0.1073969566 * lin.b, 1.0 / 3.0);
  float s = pow(0.0883024619 * lin.r + 0.2817188376 * lin.g + 0.6299787005 * lin.b, 1.0 / 3.0);
  return vec4(0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
              1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
              0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s, c.a);
}

vec4 from_oklab(vec4 c) {
  float l = c.r + 0.3963377774 * c.g + 0.2158037573 * c.b;
  float m = c.r - 0.1055613458 * c.g - 0.0638541728 * c.b;
  float s = c.r - 0.0894841775 * c.g - 1.2914855480 * c.b;
  l = l * l * l; m = m * m * m; s = s * s * s;
  vec3 rgb = vec3(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
                  -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
                  -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s);
  return vec4(pow(max(rgb, vec3(0.0)), vec3(1.0 / 2.2)), c.a);
}

float dither_noise(vec2 pixel) {
  vec2 q = pixel * 0.618034005;
  return fract(sin(dot(q, vec2(12.9898, 78.233))) * 43758.5469) +
         fract(sin(dot(q, vec2(39.346, 11.135))) * 24634.6348) - 1.0;
}

// What the pixel stage needs of a background besides its colours, read
// once per vertex: tag and colour space, and the angle (or pattern size)
// with the two stop positions.
struct Background {
  uvec2 kind;
  vec3 params;
};

Background read_background(uint bg) {
  return Background(uvec2(read_u(bg + BG_TAG), read_u(bg + BG_SPACE)),
                    vec3(read_f(bg + BG_ANGLE), read_f(bg + BG_STOP0 + STOP_PERCENTAGE),
                         read_f(bg + BG_STOP0 + BG_STOP_SIZE + STOP_PERCENTAGE)));
}

vec4 linear_gradient(Background b, vec4 stop0, vec4 stop1, vec4 box, vec2 pixel) {
  float angle = b.params.x;
  float theta = radians(angle - 360.0 * trunc(angle / 360.0) - 90.0);
  float w = box.z, h = box.w;
  vec2 d = h < w ? vec2(cos(theta), h / w * sin(theta)) : vec2(w / h * cos(theta), sin(theta));
  vec2 p = pixel - (box.xy + vec2(w, h) / 2.0);
  float t = dot(p, d) / length(d);
  float tt = abs(d.x) > abs(d.y) ? (t + w / 2.0) / w : (t + h / 2.0) / h;
  float p0 = b.params.y, p1 = b.params.z;
  float f = p1 == p0 ? (tt < p0 ? 0.0 : 1.0) : clamp((tt - p0) / (p1 - p0), 0.0, 1.0);
  vec4 c = mix(stop0, stop1, f);
  if (b.kind.y == 1u) c = from_oklab(c);
  float n = dither_noise(pixel);
  return c + vec4(vec3(n * 2.0 / 255.0), n * 3.0 / 255.0);
}

vec4 stripe_pattern(Background b, vec4 solid, vec4 box, vec2 pixel) {
  float v = b.params.x;
  float interval = fract(v / 65535.0) * 257.0;
  float width = v / (65535.0 * 255.0);
  float period = interval + width;
  vec2 xy = pixel - box.xy;
  float sqrt2 = sqrt(2.0);
  float diagonal_period = period / sqrt2;
  float d = (xy.x + xy.y) / sqrt2;
  float e = d - diagonal_period * floor(d / diagonal_period);
  float distance = min(e, diagonal_period - e);
  float half_thickness = 0.5 * (width / period) * diagonal_period;
  return vec4(solid.rgb, solid.a * clamp(0.5 - (distance - half_thickness), 0.0, 1.0));
}

vec4 checkerboard(Background b, vec4 solid, vec4 box, vec2 pixel) {
  float size = b.params.x;
  float k = floor((pixel.x - box.x) / size) + floor((pixel.y - box.y) / size);
  bool odd = mod(abs(k), 2.0) == 1.0;
  return vec4(solid.rgb, odd ? solid.a : 0.0);
}

void gradient_stops(uint bg, out vec4 stop0, out vec4 stop1) {
  stop0 = read_color(bg + BG_STOP0);
  stop1 = read_color(bg + BG_STOP0 + BG_STOP_SIZE);
  if (read_u(bg + BG_SPACE) == 1u) {
    stop0 = to_oklab(stop0);
    stop1 = to_oklab(stop1);
  }
}

/// The solid colour or the two stops, converted once per vertex.
void background_colors(uint bg, out vec4 solid, out vec4 stop0, out vec4 stop1) {
  solid = vec4(0.0); stop0 = vec4(0.0); stop1 = vec4(0.0);
  if (read_u(bg + BG_TAG) == 1u) gradient_stops(bg, stop0, stop1);
  else solid = read_color(bg + BG_SOLID);
}

vec4 background_color(Background b, vec4 solid, vec4 stop0, vec4 stop1, vec4 box, vec2 pixel) {
  if (b.kind.x == 1u) return linear_gradient(b, stop0, stop1, box, pixel);
  if (b.kind.x == 2u) return stripe_pattern(b, solid, box, pixel);
  if (b.kind.x == 3u) return checkerboard(b, solid, box, pixel);
  return solid;
}
)GLSL";

// to_clip() maps pixels with y down to clip space with y up: in an 800 by 600 viewport (0, 0)
// becomes (-1, 1) and (800, 600) becomes (1, -1). set_clip() writes the signed distance to each
// mask edge, and the rasteriser cuts where one is negative, provided the four clip planes are
// enabled. The indices must number each rectangle's corners 4n to 4n + 3: vertex 6 is record 1,
// corner (0, 1), its bottom left.
constexpr const char* k_vertex_helpers = R"GLSL(
out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[4]; };

vec4 to_clip(vec2 p) { return vec4(p / u_viewport * vec2(2.0, -2.0) + vec2(-1.0, 1.0), 0.0, 1.0); }

void set_clip(vec2 p, vec4 mask) {
  gl_ClipDistance[0] = p.x - mask.x;
  gl_ClipDistance[1] = mask.x + mask.z - p.x;
  gl_ClipDistance[2] = p.y - mask.y;
  gl_ClipDistance[3] = mask.y + mask.w - p.y;
}

// Every rectangle is four corners of a plain indexed draw (two triangles):
// the vertex index gives the record and the corner.
uint primitive_index() { return uint(gl_VertexID) >> 2; }
vec2 unit_corner() { return vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)); }
)GLSL";

// Makes gl_FragCoord count rows from the top, like the scene's coordinates; by default GL counts
// from the bottom, and each comparison with a record's bounds would be mirrored. GLSL requires
// this redeclaration to come before the first use of gl_FragCoord, which is why it goes in ahead
// of the helpers and the body.
constexpr const char* k_fragment_prologue = R"GLSL(
layout(origin_upper_left) in vec4 gl_FragCoord;
)GLSL";

// --- quads -------------------------------------------------------------------

constexpr const char* k_quad_vertex = R"GLSL(
flat out vec4 v_border;
flat out vec4 v_solid;
flat out vec4 v_stop0;
flat out vec4 v_stop1;
flat out vec4 v_bounds;
flat out vec4 v_radii;
flat out vec4 v_widths;
flat out uvec2 v_bg_kind;
flat out vec3 v_bg_params;
flat out uint v_dashed;
void main() {
  uint record = (primitive_index() + u_batch_start) * QUAD_STRIDE;
  v_bounds = read_v4(record + QUAD_BOUNDS);
  v_radii = read_v4(record + QUAD_RADII);
  v_widths = read_v4(record + QUAD_BORDER_WIDTHS);
  Background b = read_background(record + QUAD_BACKGROUND);
  v_bg_kind = b.kind;
  v_bg_params = b.params;
  v_dashed = read_u(record + QUAD_BORDER_STYLE);
  vec4 bounds = read_v4(record + QUAD_BOUNDS);
  vec2 p = bounds.xy + unit_corner() * bounds.zw;
  gl_Position = to_clip(p);
  set_clip(p, read_v4(record + QUAD_MASK));
  v_border = read_color(record + QUAD_BORDER_COLOR);
  background_colors(record + QUAD_BACKGROUND, v_solid, v_stop0, v_stop1);
}
)GLSL";

// A side of zero width is treated as -0.5, which keeps the border's weight at 0 even on the edge
// pixels. Dashes repeat every three border widths, two drawn and one clear, and the period is
// stretched so that a whole number fits. On a square 60 pixel side with a 1 pixel border, units is
// 20 - 2/3, so the period becomes 19.33 / 19 units and the side both starts and ends with a full
// dash. With rounded corners the dashes instead run once round the perimeter, clockwise from the
// top left.
constexpr const char* k_quad_fragment = R"GLSL(
flat in vec4 v_border;
flat in vec4 v_solid;
flat in vec4 v_stop0;
flat in vec4 v_stop1;
flat in vec4 v_bounds;
flat in vec4 v_radii;
flat in vec4 v_widths;
flat in uvec2 v_bg_kind;
flat in vec3 v_bg_params;
flat in uint v_dashed;
out vec4 frag_color;

vec2 square_dash(vec2 pixel, vec2 qd, out float units) {
  vec4 bounds = v_bounds;
  vec4 w = v_widths;
  float t, wb;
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
  return vec2(t, 1.0 / (3.0 * wb));
}

float side_rate(float width) { return width > 0.0 ? 1.0 / (3.0 * width) : 0.0; }
float corner_rate(float a, float b) { return a == 0.0 ? b : (b == 0.0 ? a : min(a, b)); }

vec2 rounded_dash(vec2 pixel, vec2 p, vec2 qd, bool in_corner, float r, out float total) {
  vec4 bounds = v_bounds;
  vec4 w = v_widths;
  vec4 c = v_radii;
  float top = side_rate(w.x), right = side_rate(w.y), bottom = side_rate(w.z), left = side_rate(w.w);
  float tr = corner_rate(top, right), br = corner_rate(right, bottom), bl = corner_rate(bottom, left),
        tl = corner_rate(left, top);
  float quarter = PI / 2.0;
  float width = bounds.z, height = bounds.w;
  float seg[8] = float[8]((width - c.x - c.y) * top, quarter * c.y * tr, (height - c.y - c.z) * right,
                          quarter * c.z * br, (width - c.z - c.w) * bottom, quarter * c.w * bl,
                          (height - c.w - c.x) * left, quarter * c.x * tl);
  float start[9];
  start[0] = 0.0;
  for (int i = 0; i < 8; ++i) start[i + 1] = start[i] + seg[i];
  total = start[8];
  if (in_corner) {
    float angle = atan(qd.y, qd.x);
    if (p.x >= 0.0 && p.y < 0.0) return vec2(start[2] - r * angle * tr, tr);
    if (p.x >= 0.0) return vec2(start[3] + r * angle * br, br);
    if (p.y >= 0.0) return vec2(start[6] - r * angle * bl, bl);
    return vec2(start[7] + r * angle * tl, tl);
  }
  if (qd.x < qd.y) {
    if (p.y < 0.0) return vec2((pixel.x - (bounds.x + c.x)) * top, top);
    return vec2(start[4] + ((bounds.x + width - c.z) - pixel.x) * bottom, bottom);
  }
  if (p.x >= 0.0) return vec2(start[2] + (pixel.y - (bounds.y + c.y)) * right, right);
  return vec2(start[6] + ((bounds.y + height - c.w) - pixel.y) * left, left);
}

float dash_coverage(float t, float rate, float units) {
  float e = (t + units / 2.0 - 1.0 / 3.0) / units;
  e = (e - trunc(e)) * units - units / 2.0;
  return clamp(0.5 - (abs(e) - 1.0 / 3.0) / rate, 0.0, 1.0);
}

// Four variants of this stage, chosen per quad on the CPU (a software
// rasteriser runs every branch of a block of pixels under a mask, so code a
// quad does not need still costs): 0 a plain solid rectangle; 1 solid with
// corners or solid borders; 2 everything (patterns, gradients, dashes); 3
// solid with corners, no border and a clear border colour (the border's mix
// then gives the background unchanged).
vec4 shaped_quad(vec2 pixel, vec4 bounds, vec4 bg) {
  vec4 radii = v_radii;
  vec4 w = v_widths;
  vec2 half_size = bounds.zw / 2.0;
  vec2 p = pixel - (bounds.xy + half_size);
  float r = radius_of_quadrant(p, radii);
  float bx = p.x < 0.0 ? w.w : w.y;
  float by = p.y < 0.0 ? w.x : w.z;
  if (bx == 0.0) bx = -0.5;
  if (by == 0.0) by = -0.5;
  vec2 qd = abs(p) - half_size + r;
  bool in_corner = qd.x >= 0.0 && qd.y >= 0.0;
  vec2 n = vec2(abs(p.x) - half_size.x + bx, abs(p.y) - half_size.y + by);
  if (n.x < -0.5 && n.y < -0.5 && !in_corner) return bg;
  float outer = distance_with(qd, r);
  float inner;
  if (!in_corner) inner = -max(n.x, n.y);
  else if (n.x > 0.0 || n.y > 0.0) inner = -1.0;
  else if (bx == by) inner = -(outer + bx);
  else {
    float rx = max(r - bx, 0.0), ry = max(r - by, 0.0);
    inner = -0.5 * (rx + ry) * (length(vec2(qd.x / rx, qd.y / ry)) - 1.0);
  }
  if (max(outer, inner) < 0.5) {
    float border_alpha = v_border.a;
#if QUAD_VARIANT == 2
    if (v_dashed == 1u) {
      bool square = radii == vec4(0.0);
      float units = 0.0;
      vec2 d = square ? square_dash(pixel, qd, units) : rounded_dash(pixel, p, qd, in_corner, r, units);
      if (units >= 1.0) border_alpha *= dash_coverage(d.x, d.y, units / floor(units));
      else if (square && units > 2.0 / 3.0) border_alpha *= dash_coverage(d.x, d.y, units);
    }
#endif
    float a = bg.a * (1.0 - border_alpha) + border_alpha;
    vec4 over = vec4(0.0, 0.0, 0.0, a);
    if (a > 0.0) over.rgb = (v_border.rgb * border_alpha + bg.rgb * bg.a * (1.0 - border_alpha)) / a;
    bg = mix(bg, over, clamp(0.5 - inner, 0.0, 1.0));
  }
  return vec4(bg.rgb, bg.a * clamp(0.5 - outer, 0.0, 1.0));
}

void main() {
#if QUAD_VARIANT == 0
  frag_color = v_solid;
#elif QUAD_VARIANT == 3
  // As shaped_quad with no border: pixel centres inside the straight edges
  // are wholly covered.
  vec4 bounds = v_bounds;
  vec2 half_size = bounds.zw / 2.0;
  vec2 p = gl_FragCoord.xy - (bounds.xy + half_size);
  float r = radius_of_quadrant(p, v_radii);
  vec2 qd = abs(p) - half_size + r;
  bool in_corner = qd.x >= 0.0 && qd.y >= 0.0;
  vec2 n = vec2(abs(p.x) - half_size.x + -0.5, abs(p.y) - half_size.y + -0.5);
  float coverage = n.x < -0.5 && n.y < -0.5 && !in_corner ? 1.0 : clamp(0.5 - distance_with(qd, r), 0.0, 1.0);
  frag_color = vec4(v_solid.rgb, v_solid.a * coverage);
#else
  vec2 pixel = gl_FragCoord.xy;
  vec4 bounds = v_bounds;
#if QUAD_VARIANT == 2
  vec4 bg = background_color(Background(v_bg_kind, v_bg_params), v_solid, v_stop0, v_stop1, bounds, pixel);
#else
  vec4 bg = v_solid;
#endif
  frag_color = shaped_quad(pixel, bounds, bg);
#endif
}
)GLSL";

// --- shadows -----------------------------------------------------------------

// Every shadow but a blurred outer one whose straight part is wider than
// `k_saturated` is drawn over its whole area by the general stage (variant
// 2). Such a blurred outer shadow is drawn in three pieces, each with the
// cheapest stage its pixels allow: a software rasteriser shades every pixel
// of a block with every instruction of the stage. Pixels within
// `k_saturated` (in units of sqrt(2)·sigma) of no vertical edge see both
// edges' error-function terms at their limit, so their alpha depends on the
// row alone (the middle column, variant 1); the rims at the left and right
// (variant 0) take the sum across the columns too. The pieces' inner edges
// lie on the rasteriser's 4-pixel block grid: no block is shaded twice, and
// no pixel centre is on an edge shared by two pieces. (Splitting the middle
// column further, into rows whose alpha is a constant, costs more in the
// extra rectangles than it saves.)
constexpr const char* k_shadow_vertex = R"GLSL(
#if SHADOW_VARIANT == 2
flat out vec4 v_color;
flat out vec4 v_bounds;
flat out vec4 v_radii;
flat out vec4 v_element_bounds;
flat out vec4 v_element_radii;
flat out vec2 v_blur_inset;
void main() {
  uint record = (primitive_index() + u_batch_start) * SHADOW_STRIDE;
  v_bounds = read_v4(record + SHADOW_BOUNDS);
  v_radii = read_v4(record + SHADOW_RADII);
  v_element_bounds = read_v4(record + SHADOW_ELEMENT_BOUNDS);
  v_element_radii = read_v4(record + SHADOW_ELEMENT_RADII);
  v_blur_inset = vec2(read_f(record + SHADOW_BLUR), float(read_u(record + SHADOW_INSET)));
  float blur = read_f(record + SHADOW_BLUR);
  vec4 drawn = read_u(record + SHADOW_INSET) != 0u ? read_v4(record + SHADOW_ELEMENT_BOUNDS)
                                                   : read_v4(record + SHADOW_BOUNDS) + vec4(-3.0 * blur, -3.0 * blur, 6.0 * blur, 6.0 * blur);
  vec2 p = drawn.xy + unit_corner() * drawn.zw;
  gl_Position = to_clip(p);
  set_clip(p, read_v4(record + SHADOW_MASK));
  v_color = read_color(record + SHADOW_COLOR);
}
#else
// Positions and radii go to the pixel stage in units of sqrt(2)·sigma, where
// the Gaussian is exp(-y²) and the sum needs no per-shadow factor.
flat out vec4 v_color;
flat out vec4 v_centre_half;
flat out vec4 v_radii;
flat out float v_scale;
const float k_saturated = 3.0;
#if SHADOW_VARIANT == 0
const uint k_pieces = 2u;
#else
const uint k_pieces = 1u;
#endif
void main() {
  uint piece = primitive_index() % k_pieces;
  uint record = (primitive_index() / k_pieces + u_batch_start) * SHADOW_STRIDE;
  vec4 bounds = read_v4(record + SHADOW_BOUNDS);
  vec4 radii = read_v4(record + SHADOW_RADII);
  float sigma = read_f(record + SHADOW_BLUR);
  float k = sqrt(0.5) / sigma;
  vec2 half_size = bounds.zw / 2.0;
  vec2 centre = bounds.xy + half_size;
  v_centre_half = vec4(centre * k, half_size * k);
  v_radii = radii * k;
  v_scale = k;
  v_color = read_color(record + SHADOW_COLOR);
  vec4 drawn = bounds + vec4(-3.0 * sigma, -3.0 * sigma, 6.0 * sigma, 6.0 * sigma);
  float x0 = drawn.x, x3 = drawn.x + drawn.z, y0 = drawn.y, y3 = drawn.y + drawn.w;
  float band = half_size.x - max(max(radii.x, radii.y), max(radii.z, radii.w)) - k_saturated / k;
  float x1 = 4.0 * ceil((centre.x - band) / 4.0), x2 = 4.0 * floor((centre.x + band) / 4.0);
  if (!(x1 < x2)) x1 = x2 = clamp(floor(centre.x), x0, x3);
#if SHADOW_VARIANT == 0
  vec4 rect = piece == 0u ? vec4(x0, y0, x1, y3) : vec4(x2, y0, x3, y3);
#else
  vec4 rect = vec4(x1, y0, x2, y3);
#endif
  vec2 u = unit_corner();
  vec2 p = vec2(u.x == 0.0 ? rect.x : rect.z, u.y == 0.0 ? rect.y : rect.w);
  gl_Position = to_clip(p);
  set_clip(p, read_v4(record + SHADOW_MASK));
}
#endif
)GLSL";

// Both halves stop the Gaussian at three sigma and clamp that range to the rectangle's rows. A
// pixel farther above or below gets start equal to end, so step and alpha are 0. Variants 0 and 1
// work in scaled units, where a sigma of 10 gives a scale of about 0.0707 and three sigma is about
// 2.12. The closing factor 0.5 / sqrt(PI) holds both the halving of the error-function difference
// and the Gaussian's normalisation, which variant 2 applies inside its loop. The inputs differ
// too, so both stages need the same variant.
constexpr const char* k_shadow_fragment = R"GLSL(
out vec4 frag_color;

float erf_approx(float x) {
  float ax = abs(x);
  float tau = 1.0 + (0.278393 + (0.230389 + 0.078108 * x * x) * ax) * ax;
  float tau2 = tau * tau;
  return sign(x) * (1.0 - 1.0 / (tau2 * tau2));
}

#if SHADOW_VARIANT == 2
flat in vec4 v_color;
flat in vec4 v_bounds;
flat in vec4 v_radii;
flat in vec4 v_element_bounds;
flat in vec4 v_element_radii;
flat in vec2 v_blur_inset;

float blurred_rect_alpha(vec2 p, vec2 half_size, float r, float sigma) {
  float low = p.y - half_size.y, high = p.y + half_size.y;
  float start = min(high, max(low, -3.0 * sigma));
  float end = min(high, max(low, 3.0 * sigma));
  float step = (end - start) / 4.0;
  float y = start + step / 2.0;
  float alpha = 0.0;
  for (int i = 0; i < 4; ++i) {
    float m = min(half_size.y - r - abs(p.y - y), 0.0);
    float extent = half_size.x - r + sqrt(max(0.0, r * r - m * m));
    float k = sqrt(0.5) / sigma;
    float integral = (erf_approx((p.x + extent) * k) - erf_approx((p.x - extent) * k)) / 2.0;
    alpha += integral * exp(-(y * y) / (2.0 * sigma * sigma)) / (sigma * 2.50662827) * step;
    y += step;
  }
  return alpha;
}

void main() {
  vec2 pixel = gl_FragCoord.xy;
  vec4 bounds = v_bounds;
  vec4 radii = v_radii;
  float blur = v_blur_inset.x;
  vec2 half_size = bounds.zw / 2.0;
  vec2 p = pixel - (bounds.xy + half_size);
  float alpha = blur == 0.0 ? clamp(0.5 - rounded_rect_distance(p, half_size, radii), 0.0, 1.0)
                            : blurred_rect_alpha(p, half_size, radius_of_quadrant(p, radii), blur);
  if (v_blur_inset.y != 0.0) {
    vec4 element = v_element_bounds;
    vec2 eh = element.zw / 2.0;
    vec2 ep = pixel - (element.xy + eh);
    alpha = (1.0 - alpha) * clamp(0.5 - rounded_rect_distance(ep, eh, v_element_radii), 0.0, 1.0);
  }
  frag_color = vec4(v_color.rgb, v_color.a * alpha);
}
#else
flat in vec4 v_color;
flat in vec4 v_centre_half;
flat in vec4 v_radii;
flat in float v_scale;
const float k_3_sigma = 3.0 * sqrt(0.5);
const float k_log2_e = 1.44269504;

// The general stage's blurred sum in units of sqrt(2)·sigma: four samples of
// the Gaussian across the rows, each weighting the row's error-function
// integral across the columns (a constant 2 in the middle column).
void main() {
  vec2 p = gl_FragCoord.xy * v_scale - v_centre_half.xy;
  vec2 half_size = v_centre_half.zw;
  float low = p.y - half_size.y, high = p.y + half_size.y;
  float start = min(high, max(low, -k_3_sigma));
  float end = min(high, max(low, k_3_sigma));
  float step = (end - start) * 0.25;
  float y = start + step * 0.5;
  float alpha = 0.0;
#if SHADOW_VARIANT == 0
  float r = radius_of_quadrant(p, v_radii);
  float straight_y = half_size.y - r, straight_x = half_size.x - r, r2 = r * r;
  // The sum is the same on both sides of the centre; on the side taken here,
  // the far edge's term is at its limit, 1: a shadow goes in pieces only if
  // its straight part is wider than `k_saturated` (see the drawing code).
  float x = abs(p.x);
  for (int i = 0; i < 4; ++i) {
    float m = min(straight_y - abs(p.y - y), 0.0);
    float extent = straight_x + sqrt(max(0.0, r2 - m * m));
    alpha += (1.0 - erf_approx(x - extent)) * exp2(-k_log2_e * y * y);
    y += step;
  }
#else
  for (int i = 0; i < 4; ++i) {
    alpha += 2.0 * exp2(-k_log2_e * y * y);
    y += step;
  }
#endif
  frag_color = vec4(v_color.rgb, v_color.a * alpha * step * (0.5 / sqrt(PI)));
}
#endif
)GLSL";

// --- underlines --------------------------------------------------------------

constexpr const char* k_underline_vertex = R"GLSL(
flat out vec4 v_color;
flat out vec4 v_bounds;
flat out vec2 v_thickness_wavy;
void main() {
  uint record = (primitive_index() + u_batch_start) * UNDERLINE_STRIDE;
  vec4 bounds = read_v4(record + UNDERLINE_BOUNDS);
  v_bounds = bounds;
  v_thickness_wavy = vec2(read_f(record + UNDERLINE_THICKNESS), float(read_u(record + UNDERLINE_WAVY)));
  vec2 p = bounds.xy + unit_corner() * bounds.zw;
  gl_Position = to_clip(p);
  set_clip(p, read_v4(record + UNDERLINE_MASK));
  v_color = read_color(record + UNDERLINE_COLOR);
}
)GLSL";

// A straight underline fills its rectangle. A wavy one measures x and y in units of the
// rectangle's height h, which gives a wave h * h / thickness pixels long and 0.8 * thickness high
// to each side: height 6 and thickness 2 give a period of 18 and an amplitude of 1.6 pixels.
// Dividing by sqrt(1 + slope * slope) turns the vertical distance into roughly the perpendicular
// one, without which the line would look thinner on its steep parts.
constexpr const char* k_underline_fragment = R"GLSL(
flat in vec4 v_color;
flat in vec4 v_bounds;
flat in vec2 v_thickness_wavy;
out vec4 frag_color;
void main() {
  if (v_thickness_wavy.y == 0.0) { frag_color = v_color; return; }
  vec4 bounds = v_bounds;
  float h = bounds.w, tau = v_thickness_wavy.x;
  float x = (gl_FragCoord.x - bounds.x) / h;
  float y = (gl_FragCoord.y - bounds.y) / h - 0.5;
  float omega = 2.0 * PI * tau / h;
  float amplitude = 0.8 * tau / h;
  float slope = amplitude * omega * cos(omega * x);
  float d = (y - amplitude * sin(omega * x)) / sqrt(1.0 + slope * slope);
  float distance = abs(d * h) - tau / 2.0;
  frag_color = vec4(v_color.rgb, v_color.a * clamp(0.5 - distance, 0.0, 1.0));
}
)GLSL";

// --- sprites -----------------------------------------------------------------

// Glyph sprites come in two variants, chosen per batch on the CPU: 1 when
// every sprite sits on whole pixels at its tile's size without a transform,
// so each pixel centre falls on a texel centre and a plain texel fetch gives
// what filtering would (a software sampler's filtering is costly); 2 with
// filtering. The per-glyph shading factors that depend only on the colour
// are worked out per vertex.
constexpr const char* k_sprite_vertex = R"GLSL(
uniform sampler2D t_sprite;
flat out vec4 v_color;
#if SPRITE_VARIANT == 1
flat out vec2 v_texel_offset;
#else
out vec2 v_texture;
#endif
#ifdef SUBPIXEL_SPRITE
flat out float v_contrast;
flat out vec3 v_gamma_scale;
flat out vec3 v_gamma_bias;
#else
flat out vec3 v_shading;
#endif
void main() {
  uint record = (primitive_index() + u_batch_start) * MONO_STRIDE;
  vec4 bounds = read_v4(record + MONO_BOUNDS);
  vec2 u = unit_corner();
  vec2 p = bounds.xy + u * bounds.zw;
#if SPRITE_VARIANT == 1
  vec2 moved = p;  // such batches carry no transforms
#else
  uint t = record + MONO_TRANSFORM;
  vec2 moved = vec2(read_f(t) * p.x + read_f(t + 1u) * p.y + read_f(t + 4u),
                    read_f(t + 2u) * p.x + read_f(t + 3u) * p.y + read_f(t + 5u));
#endif
  gl_Position = to_clip(moved);
  set_clip(moved, read_v4(record + MONO_MASK));
  uint tile = record + MONO_TILE + TILE_POSITION;
  vec2 tile_origin = vec2(float(int(read_u(tile))), float(int(read_u(tile + 1u))));
#if SPRITE_VARIANT == 1
  v_texel_offset = tile_origin - bounds.xy;
#else
  vec2 tile_size = vec2(float(int(read_u(tile + 2u))), float(int(read_u(tile + 3u))));
  v_texture = (tile_origin + u * tile_size) / vec2(textureSize(t_sprite, 0));
#endif
  vec4 color = read_color(record + MONO_COLOR);
  v_color = color;
  float brightness = dot(color.rgb, vec3(0.3, 0.59, 0.11));
  vec4 g = u_gamma_ratios;
#ifdef SUBPIXEL_SPRITE
  v_contrast = u_subpixel_contrast * clamp(4.0 * (0.75 - brightness), 0.0, 1.0);
  v_gamma_scale = g.x * color.rgb + g.y;
  v_gamma_bias = g.z * color.rgb + g.w;
#else
  v_shading = vec3(u_grayscale_contrast * clamp(4.0 * (0.75 - brightness), 0.0, 1.0), g.x * brightness + g.y,
                   g.z * brightness + g.w);
#endif
}
)GLSL";

// Gives both glyph fragment bodies the same sprite_sample(). In variant 1 the offset is the tile
// origin minus the sprite origin: with a tile at x = 32 and a sprite at x = 100, the pixel centre
// 100.5 becomes 32.5 and truncates to texel 32. That is exact only for whole-pixel positions at
// the tile's own size. The filtered form reads level 0 explicitly, so no mipmaps are involved.
constexpr const char* k_sprite_sample = R"GLSL(
uniform sampler2D t_sprite;
#if SPRITE_VARIANT == 1
flat in vec2 v_texel_offset;
vec4 sprite_sample() { return texelFetch(t_sprite, ivec2(gl_FragCoord.xy + v_texel_offset), 0); }
#else
in vec2 v_texture;
vec4 sprite_sample() { return textureLod(t_sprite, v_texture, 0.0); }
#endif
)GLSL";

constexpr const char* k_monochrome_fragment = R"GLSL(
flat in vec4 v_color;
flat in vec3 v_shading;
out vec4 frag_color;

void main() {
  float coverage = sprite_sample().r;
  float k = v_shading.x;
  float a = coverage * (k + 1.0) / (coverage * k + 1.0);
  float alpha = a + a * (1.0 - a) * (v_shading.y * a + v_shading.z);
  frag_color = vec4(v_color.rgb, v_color.a * alpha);
}
)GLSL";

// Writes two colours to the same target for dual-source blending: index 0 is the text colour,
// index 1 the coverage of each channel, so red, green and blue can be blended by different
// amounts. The colour's own alpha is already multiplied into the coverage, and frag_color's alpha
// is 1, so the blend has to take its weights from the second output. When u_is_bgr is set, red and
// blue of the sample are swapped before the per-channel gamma terms are applied.
constexpr const char* k_subpixel_fragment = R"GLSL(
flat in vec4 v_color;
flat in float v_contrast;
flat in vec3 v_gamma_scale;
flat in vec3 v_gamma_bias;
layout(location = 0, index = 0) out vec4 frag_color;
layout(location = 0, index = 1) out vec4 frag_coverage;

void main() {
  vec3 sample_rgb = sprite_sample().rgb;
  if (u_is_bgr != 0u) sample_rgb = sample_rgb.bgr;
  float k = v_contrast;
  vec3 a = sample_rgb * (k + 1.0) / (sample_rgb * k + 1.0);
  vec3 coverage = (a + a * (1.0 - a) * (v_gamma_scale * a + v_gamma_bias)) * v_color.a;
  frag_color = vec4(v_color.rgb, 1.0);
  frag_coverage = vec4(coverage, 1.0);
}
)GLSL";

// Texture coordinates are the tile's corners divided by the atlas size: a tile at 64, 32 wide, in
// an atlas 1024 wide runs from 0.0625 to 0.09375. They are the one interpolated output; the rest
// is flat and constant over the sprite. No transform is read, and the body tests no variant macro,
// so every variant number gives the same behaviour.
constexpr const char* k_polychrome_vertex = R"GLSL(
uniform sampler2D t_sprite;
flat out vec4 v_bounds;
flat out vec4 v_radii;
flat out vec2 v_opacity_grayscale;
out vec2 v_texture;
void main() {
  uint record = (primitive_index() + u_batch_start) * POLY_STRIDE;
  vec4 bounds = read_v4(record + POLY_BOUNDS);
  v_bounds = bounds;
  v_radii = read_v4(record + POLY_RADII);
  v_opacity_grayscale = vec2(read_f(record + POLY_OPACITY), float(read_u(record + POLY_GRAYSCALE)));
  vec2 u = unit_corner();
  vec2 p = bounds.xy + u * bounds.zw;
  gl_Position = to_clip(p);
  set_clip(p, read_v4(record + POLY_MASK));
  uint tile = record + POLY_TILE + TILE_POSITION;
  vec2 tile_origin = vec2(float(int(read_u(tile))), float(int(read_u(tile + 1u))));
  vec2 tile_size = vec2(float(int(read_u(tile + 2u))), float(int(read_u(tile + 3u))));
  v_texture = (tile_origin + u * tile_size) / vec2(textureSize(t_sprite, 0));
}
)GLSL";

// Rounds the sprite's corners with the distance function the quads use, taking 0.5 minus the
// distance as coverage: a pixel centre on the outline gets 0.5, and one half a pixel inside gets
// 1. Opacity scales that coverage and leaves the colour alone. Grayscale replaces RGB by its
// weighted sum, so pure red becomes a grey of 0.2126. The output is not premultiplied.
constexpr const char* k_polychrome_fragment = R"GLSL(
uniform sampler2D t_sprite;
flat in vec4 v_bounds;
flat in vec4 v_radii;
flat in vec2 v_opacity_grayscale;
in vec2 v_texture;
out vec4 frag_color;
void main() {
  vec4 bounds = v_bounds;
  vec2 half_size = bounds.zw / 2.0;
  vec2 p = gl_FragCoord.xy - (bounds.xy + half_size);
  float coverage = clamp(0.5 - rounded_rect_distance(p, half_size, v_radii), 0.0, 1.0) * v_opacity_grayscale.x;
  vec4 s = textureLod(t_sprite, v_texture, 0.0);
  vec3 rgb = v_opacity_grayscale.y != 0.0 ? vec3(dot(s.rgb, vec3(0.2126, 0.7152, 0.0722))) : s.rgb;
  frag_color = vec4(rgb, coverage * s.a);
}
)GLSL";

// --- paths -------------------------------------------------------------------

// Two variants of the path stages, chosen per path on the CPU (a software
// rasteriser runs every branch for a block of pixels under a mask): 0 a
// solid colour, 1 every background.
// Where each path vertex (and each path sprite) sits in the multisampled
// target: a whole-pixel shift from the frame, so every sample keeps its place
// in its pixel, and the rectangle (x, y, width, height) its samples are kept
// within: the path's clip cut to the frame, which also keeps them within the
// path's own part of the target.
constexpr const char* k_path_placements = R"GLSL(
layout(std430, binding = 2) readonly buffer Placements { float placement_words[]; };
const uint PLACEMENT_STRIDE = 6u;
vec2 placement_shift(uint i) {
  return vec2(placement_words[i * PLACEMENT_STRIDE], placement_words[i * PLACEMENT_STRIDE + 1u]);
}
vec4 placement_clip(uint i) {
  uint at = i * PLACEMENT_STRIDE + 2u;
  return vec4(placement_words[at], placement_words[at + 1u], placement_words[at + 2u], placement_words[at + 3u]);
}
)GLSL";

// The position is shifted into the multisampled target, but the clip test uses the unshifted point
// because the placement's rectangle is in frame coordinates. With p = (500, 300) and a shift of
// (-480, -280) the vertex lands at (20, 20) and is still tested at (500, 300). The shift is flat,
// so a triangle's vertices must share one placement. Variant 0 leaves the stop and background
// outputs unwritten, which works because the fragment stage of the same variant does not read
// them.
constexpr const char* k_path_vertex = R"GLSL(
out vec2 v_st;
flat out vec2 v_shift;
flat out vec4 v_bounds;
flat out uvec2 v_bg_kind;
flat out vec3 v_bg_params;
flat out vec4 v_solid;
flat out vec4 v_stop0;
flat out vec4 v_stop1;
void main() {
  uint record = uint(gl_VertexID) * PATH_STRIDE;
  vec2 p = read_v2(record + PATH_XY);
  v_shift = placement_shift(uint(gl_VertexID));
  gl_Position = to_clip(p + v_shift);
  v_bounds = read_v4(record + PATH_BOUNDS);
  set_clip(p, placement_clip(uint(gl_VertexID)));
  v_st = read_v2(record + PATH_ST);
#if PATH_VARIANT == 0
  v_solid = read_color(record + PATH_COLOR + BG_SOLID);
#else
  Background b = read_background(record + PATH_COLOR);
  v_bg_kind = b.kind;
  v_bg_params = b.params;
  background_colors(record + PATH_COLOR, v_solid, v_stop0, v_stop1);
#endif
}
)GLSL";

// The curve is the line where s * s = t, with the inside at s * s < t. Dividing f by the length of
// its screen gradient gives a distance in pixels: st = (0.5, 0.25) lies on the curve and gets a
// coverage of 0.5. The derivatives are taken before the branch because they are undefined inside
// control flow that differs between neighbouring pixels. Taking v_shift off returns to frame
// coordinates, so gradients and patterns stay aligned with the path's bounds. The colour is
// premultiplied, which lets the sprite stage average samples correctly.
constexpr const char* k_path_fragment = R"GLSL(
in vec2 v_st;
flat in vec2 v_shift;
flat in vec4 v_bounds;
flat in uvec2 v_bg_kind;
flat in vec3 v_bg_params;
flat in vec4 v_solid;
flat in vec4 v_stop0;
flat in vec4 v_stop1;
out vec4 frag_color;
void main() {
  vec2 dx = dFdx(v_st);
  vec2 dy = dFdy(v_st);
  // Flat triangles carry constant curve coordinates and are wholly inside.
  float coverage = 1.0;
  if (dx.x != 0.0 || dy.x != 0.0) {
    float f = v_st.x * v_st.x - v_st.y;
    vec2 gradient = vec2(2.0 * v_st.x * dx.x - dx.y, 2.0 * v_st.x * dy.x - dy.y);
    coverage = clamp(0.5 - f / length(gradient), 0.0, 1.0);
  }
#if PATH_VARIANT == 0
  vec4 c = v_solid;
#else
  vec4 c = background_color(Background(v_bg_kind, v_bg_params), v_solid, v_stop0, v_stop1, v_bounds,
                            gl_FragCoord.xy - v_shift);
#endif
  float a = c.a * coverage;
  frag_color = vec4(c.rgb * a, a);
}
)GLSL";

// Here u_batch_start does not offset the record, only the placement: it has to hold the number of
// placements that precede the sprites'. With 300 path vertices, sprite 2 reads record 2 but
// placement 302. The clip distances are set to 1 because the planes may be enabled and an
// unwritten distance is undefined; the cutting was already done when the path was drawn into the
// target.
constexpr const char* k_path_sprite_vertex = R"GLSL(
flat out vec2 v_shift;
void main() {
  uint record = primitive_index() * PATH_SPRITE_STRIDE;
  // The sprites' placements follow the vertices'.
  v_shift = placement_shift(u_batch_start + primitive_index());
  vec4 bounds = read_v4(record);
  vec2 p = bounds.xy + unit_corner() * bounds.zw;
  gl_Position = to_clip(p);
  for (int i = 0; i < 4; ++i) gl_ClipDistance[i] = 1.0;
}
)GLSL";

// The shift moves by whole pixels, so the centre 100.5 with a shift of -80 becomes 20.5 and
// truncates to texel 20. The row is then flipped: in a target 512 high, row 10 from the top is row
// 501 from the bottom. The target needs at least the four samples fetched here. The average is
// still premultiplied, so the blend must not multiply by alpha again.
constexpr const char* k_path_sprite_fragment = R"GLSL(
uniform sampler2DMS t_sprite;
flat in vec2 v_shift;
out vec4 frag_color;
void main() {
  // The multisampled target's rows run from the bottom, like every GL
  // target's. Its four samples are averaged.
  ivec2 size = textureSize(t_sprite);
  ivec2 at = ivec2(gl_FragCoord.xy + v_shift);
  at.y = size.y - 1 - at.y;
  frag_color = (texelFetch(t_sprite, at, 0) + texelFetch(t_sprite, at, 1) + texelFetch(t_sprite, at, 2) +
                texelFetch(t_sprite, at, 3)) * 0.25;
}
)GLSL";

// Joins one stage's source in the order GLSL needs: macros before the code that expands them, and
// functions before their callers. All four variant macros receive the same number, and a body
// tests only the one for its own family, so a quad's variant 3 also defines SHADOW_VARIANT as 3
// without any effect. Each piece passed in must end with a newline, or the next directive would
// not start on its own line.
std::string assemble(const char* stage_prologue, const char* stage_helpers, const char* body, int variant,
                     const char* defines = "") {
  // The #version directive has to come before everything but comments and white space, so nothing
  // may be put ahead of it. Version 4.30 is the first core version with the shader storage buffers
  // that hold the records.
  std::string out = "#version 430 core\n#define QUAD_VARIANT " + std::to_string(variant) + "\n";
  out += "#define SPRITE_VARIANT " + std::to_string(variant) + "\n";
  out += "#define SHADOW_VARIANT " + std::to_string(variant) + "\n";
  out += defines;
  out += "#define PATH_VARIANT " + std::to_string(variant) + "\n";
  // These have to come before k_common, whose background functions already use the BG_ and STOP_
  // macros.
  out += offset_defines();
  out += stage_prologue;
  out += k_common;
  // The helpers follow k_common because to_clip() uses u_viewport, declared there, and they
  // precede the body because main() calls them.
  out += stage_helpers;
  out += body;
  return out;
}

}  // namespace

// Returns the vertex and fragment source for one program. What the variant means depends on the
// kind: quads have 0 to 3, shadows 0 to 2, glyph sprites 1 and 2, path rasterization 0 and 1, and
// the remaining kinds ignore it. The number is not checked here; the preprocessor simply takes the
// #else branch for one it does not test. The text is built afresh on each call.
ShaderSources shader_sources(PipelineKind kind, int variant) {
  // Each PipelineKind needs a case below. A kind without one would leave these null, and
  // assemble() appends them to a std::string, which is undefined for a null pointer.
  const char* vs = nullptr;
  const char* fs = nullptr;
  switch (kind) {
    case PipelineKind::Shadow: vs = k_shadow_vertex, fs = k_shadow_fragment; break;
    case PipelineKind::Quad: vs = k_quad_vertex, fs = k_quad_fragment; break;
    case PipelineKind::PathRasterization: vs = k_path_vertex, fs = k_path_fragment; break;
    case PipelineKind::PathSprite: vs = k_path_sprite_vertex, fs = k_path_sprite_fragment; break;
    case PipelineKind::Underline: vs = k_underline_vertex, fs = k_underline_fragment; break;
    case PipelineKind::MonochromeSprite: vs = k_sprite_vertex, fs = k_monochrome_fragment; break;
    // The glyph kinds share a vertex body, which switches its outputs on SUBPIXEL_SPRITE:
    // per-channel gamma terms for this kind, and terms from a single brightness for the monochrome
    // one. Each fragment body declares the matching set of inputs.
    case PipelineKind::SubpixelSprite: vs = k_sprite_vertex, fs = k_subpixel_fragment; break;
    case PipelineKind::PolychromeSprite: vs = k_polychrome_vertex, fs = k_polychrome_fragment; break;
  }
  // Only these two fragment bodies call sprite_sample(). The polychrome body declares t_sprite and
  // v_texture itself, so adding the helper there would declare them twice.
  bool glyphs = kind == PipelineKind::MonochromeSprite || kind == PipelineKind::SubpixelSprite;
  const char* defines = kind == PipelineKind::SubpixelSprite ? "#define SUBPIXEL_SPRITE 1\n" : "";
  std::string vertex_helpers = k_vertex_helpers;
  // Only the path stages look up placements, and only in their vertex stage, which hands the shift
  // on to the fragment stage. The other kinds therefore declare no buffer at binding 2.
  if (kind == PipelineKind::PathRasterization || kind == PipelineKind::PathSprite) vertex_helpers += k_path_placements;
  // The order is vertex source, then fragment source. Both get the same variant and defines,
  // because the varyings on each side change with them and a mismatch would break the interface
  // between the stages. The vertex stage has an empty prologue, as gl_FragCoord exists only in
  // fragment shaders.
  return {assemble("", vertex_helpers.c_str(), vs, variant, defines),
          assemble(k_fragment_prologue, glyphs ? k_sprite_sample : "", fs, variant, defines)};
}

}  // namespace veska::linux_backend
