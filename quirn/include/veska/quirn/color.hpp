#pragma once

/// Colours: RGBA with straight alpha, and HSLA (hue as a fraction of a full
/// turn), which is what the frame scene carries. Backgrounds are a solid
/// colour, a linear gradient with an angle and two stops, or a pattern.

#include <cstdint>
#include <string>

namespace veska::quirn {

struct Hsla;

/// Red, green, blue and alpha, each 0..1, straight (not premultiplied) alpha.
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;

  Hsla to_hsla() const;
  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
};

/// Hue (fraction of a full turn), saturation, lightness and alpha, each 0..1.
struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 0;

  Rgba to_rgba() const;
  bool is_transparent() const { return a <= 0; }
  /// The same colour with its alpha multiplied by `factor` (subtree opacity).
  Hsla fade(float factor) const { return {h, s, l, a * factor}; }
  /// "#RRGGBBAA", for text dumps of laid-out trees.
  std::string to_hex() const;
  friend constexpr bool operator==(const Hsla&, const Hsla&) = default;
};

/// 0xRRGGBB, opaque.
Hsla rgb(std::uint32_t hex);
/// 0xRRGGBBAA.
Hsla rgba(std::uint32_t hex);
/// 0xRRGGBB at the given alpha.
Hsla rgb_alpha(std::uint32_t hex, float alpha);
constexpr Hsla hsla(float h, float s, float l, float a) { return {h, s, l, a}; }
constexpr Hsla transparent_black() { return {0, 0, 0, 0}; }
constexpr Hsla white() { return {0, 0, 1, 1}; }
constexpr Hsla black() { return {0, 0, 0, 1}; }

enum class BackgroundTag : std::uint32_t { Solid = 0, LinearGradient = 1, PatternStripe = 2, Checkerboard = 3 };
/// The space gradients interpolate in.
enum class ColorSpace : std::uint32_t { Srgb = 0, Oklab = 1 };

struct ColorStop {
  Hsla color;
  /// Position along the gradient, 0..1.
  float percentage = 0;
  friend constexpr bool operator==(const ColorStop&, const ColorStop&) = default;
};

/// What fills a box: a solid colour, a two-stop linear gradient or a pattern.
struct Background {
  BackgroundTag tag = BackgroundTag::Solid;
  ColorSpace color_space = ColorSpace::Srgb;
  Hsla solid;
  /// The gradient's angle in degrees (0 points up, 90 to the right), or the
  /// pattern's encoded size.
  float gradient_angle_or_pattern_height = 0;
  ColorStop colors[2];

  /// True when painting it cannot change a pixel.
  bool is_transparent() const;
  /// The same background with every colour's alpha multiplied by `factor`.
  Background fade(float factor) const;
  friend bool operator==(const Background&, const Background&) = default;
};

inline Background solid_background(Hsla c) {
  Background b;
  b.solid = c;
  return b;
}
Background linear_gradient(float angle_degrees, ColorStop from, ColorStop to,
                           ColorSpace space = ColorSpace::Srgb);
/// Diagonal stripes: both sizes in pixels are carried as integers in 1/255
/// pixel units packed into one float, the way the renderers decode them.
/// Framework API for painters (both renderers draw it; the program paints no
/// stripes yet).
Background pattern_stripe(Hsla color, float width, float interval);
Background checkerboard(Hsla color, float cell_size);

}  // namespace veska::quirn
