/*
 * Converts colours between HSL, RGB and packed hex, and builds the backgrounds that are painted
 * with them. Hue is a fraction of a full turn, not degrees. A Background's tag decides how its one
 * shared float is read: as a gradient angle, a packed stripe size or a checkerboard cell size.
 */
#include "veska/quirn/color.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace veska::quirn {

Rgba Hsla::to_rgba() const {
  // The standard HSL rule, the same one the renderers' shaders apply.
  float c = (1 - std::fabs(2 * l - 1)) * s;
  // Wraps the hue into one turn: 1.25 and -0.75 both become 0.25.
  float hh = h - std::floor(h);
  float x = c * (1 - std::fabs(2 * (3 * hh - std::floor(3 * hh)) - 1));
  float m = l - c / 2;
  float r = 0, g = 0, b = 0;
  if (hh < 1.0f / 6) {
    r = c, g = x;
  } else if (hh < 2.0f / 6) {
    r = x, g = c;
  } else if (hh < 3.0f / 6) {
    g = c, b = x;
  } else if (hh < 4.0f / 6) {
    g = x, b = c;
  } else if (hh < 5.0f / 6) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  return {r + m, g + m, b + m, a};
}

Hsla Rgba::to_hsla() const {
  float mx = std::max({r, g, b});
  float mn = std::min({r, g, b});
  float l = (mx + mn) / 2;
  // Greys have no hue, and returning here keeps the divisions by d below from dividing by zero.
  if (mx == mn) return {0, 0, l, a};
  float d = mx - mn;
  float s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
  float h;
  if (mx == r) {
    // Adding 6 keeps hues between magenta and red positive: r=1, g=0, b=0.5 gives -0.5 + 6 = 5.5,
    // so h is about 0.917.
    h = (g - b) / d + (g < b ? 6 : 0);
  } else if (mx == g) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  return {h / 6, s, l, a};
}

std::string Hsla::to_hex() const {
  Rgba c = to_rgba();
  // Clamped first, so an out-of-range channel still prints as two digits; 0.5 becomes 127.5 and
  // rounds to 128, or 80 in hex.
  auto byte = [](float v) { return static_cast<unsigned>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b), byte(c.a));
  return buf;
}

Hsla rgba(std::uint32_t hex) {
  Rgba c{((hex >> 24) & 0xFF) / 255.0f, ((hex >> 16) & 0xFF) / 255.0f, ((hex >> 8) & 0xFF) / 255.0f,
         (hex & 0xFF) / 255.0f};
  return c.to_hsla();
}

// The shift makes room for an opaque alpha and drops any top byte: 0x336699 becomes 0x336699FF.
Hsla rgb(std::uint32_t hex) { return rgba((hex << 8) | 0xFF); }

Hsla rgb_alpha(std::uint32_t hex, float alpha) {
  Hsla c = rgb(hex);
  c.a = alpha;
  return c;
}

bool Background::is_transparent() const {
  // A gradient is judged by its two stops alone; solid is not consulted.
  if (tag == BackgroundTag::LinearGradient) return colors[0].color.a <= 0 && colors[1].color.a <= 0;
  return solid.a <= 0;
}

Background Background::fade(float factor) const {
  Background b = *this;
  // All three colours fade whatever the tag, so the ones in use are among them.
  b.solid = b.solid.fade(factor);
  b.colors[0].color = b.colors[0].color.fade(factor);
  b.colors[1].color = b.colors[1].color.fade(factor);
  return b;
}

Background linear_gradient(float angle_degrees, ColorStop from, ColorStop to, ColorSpace space) {
  Background b;
  b.tag = BackgroundTag::LinearGradient;
  b.color_space = space;
  b.solid = from.color;
  b.gradient_angle_or_pattern_height = angle_degrees;
  b.colors[0] = from;
  b.colors[1] = to;
  return b;
}

Background pattern_stripe(Hsla color, float width, float interval) {
  // v = W × 65535 + I with W and I the sizes in 1/255 pixel units; the
  // renderers recover the interval from the fraction and the width from the
  // quotient.
  float w = std::round(std::clamp(width, 0.0f, 255.0f) * 255);
  float i = std::round(std::clamp(interval, 0.0f, 255.0f) * 255);
  Background b;
  b.tag = BackgroundTag::PatternStripe;
  b.solid = color;
  // The clamp keeps i at 65025 or less, below 65535, so it cannot spill into the width's part.
  // Width 1 and interval 4 give 255 × 65535 + 1020 = 16712445.
  b.gradient_angle_or_pattern_height = w * 65535.0f + i;
  return b;
}

Background checkerboard(Hsla color, float cell_size) {
  Background b;
  b.tag = BackgroundTag::Checkerboard;
  b.solid = color;
  b.gradient_angle_or_pattern_height = cell_size;
  return b;
}

}  // namespace veska::quirn
