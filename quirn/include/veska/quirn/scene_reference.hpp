#pragma once

/// The CPU reference of the renderers' shading rules: draws a finished frame
/// scene into RGBA pixels the way the GPU pipelines do (the same distance
/// functions, backgrounds, blur integral, glyph contrast and gamma, blend
/// states, 4× multisampled paths and 8-bit targets), in single-precision
/// floats like the shaders. Renderer tests on every platform compare their
/// read-back against it, and the headless test window uses it to give
/// pictures without a GPU.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "veska/quirn/scene.hpp"

namespace veska::quirn {

/// The text system's contrast and gamma settings the glyph shading reads.
struct TextShadingParams {
  std::array<float, 4> gamma_ratios{0, 0, 0, 0};
  float grayscale_enhanced_contrast = 0;
  float subpixel_enhanced_contrast = 0;
  bool is_bgr = false;
};

/// Eight-bit RGBA pixels, rows from the top, straight from the target (what
/// blending produced, so colours over transparency are as stored).
struct RgbaImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;

  [[nodiscard]] std::array<std::uint8_t, 4> at(std::int32_t x, std::int32_t y) const {
    std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
};

/// An atlas texture as the reference samples it: pixels in the kind's format
/// (one byte for monochrome, BGRA for polychrome, RGBA for subpixel).
struct ReferenceTexture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::span<const std::uint8_t> pixels;
};

/// Finds the texture a sprite batch samples; nothing skips the batch, as the
/// renderers do for a freed slot.
using ReferenceTextureLookup = std::function<std::optional<ReferenceTexture>(SpriteTextureId)>;

/// Where the four samples of a multisampled pixel lie, as fractions of the
/// pixel from its top-left corner. The standard 4× pattern is given from the
/// top-left; OpenGL gives the same numbers from the bottom-left, so on GL the
/// pattern is mirrored vertically (the renderer reports its own).
using SamplePositions = std::array<std::array<float, 2>, 4>;
inline constexpr SamplePositions k_standard_sample_positions{
    {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}}};

enum class ClearColor : std::uint8_t {
  /// Opaque white, for opaque windows.
  OpaqueWhite,
  /// All zero, for windows whose background is not opaque.
  Transparent,
};

/// Draws `scene` (after `Scene::finish`) into a `width` × `height` target
/// cleared to `clear`, batch by batch in painting order.
/// Test seam: for the tests and the test window, which draw without a GPU.
[[nodiscard]] RgbaImage render_scene_reference(const Scene& scene, std::int32_t width, std::int32_t height,
                                               const TextShadingParams& params,
                                               const ReferenceTextureLookup& textures,
                                               ClearColor clear = ClearColor::OpaqueWhite,
                                               const SamplePositions& samples = k_standard_sample_positions);

/// Per-channel difference of two images of one size: the mean over every
/// channel of every pixel and the largest, both in 1/255 steps.
struct ImageDifference {
  double mean = 0;
  int max = 0;
  std::int32_t max_x = 0;
  std::int32_t max_y = 0;
};
/// Test seam: for the tests that compare a renderer with the reference.
[[nodiscard]] ImageDifference compare_images(const RgbaImage& a, const RgbaImage& b);

}  // namespace veska::quirn
